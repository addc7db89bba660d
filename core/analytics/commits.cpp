#include "core/analytics/commits.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>
#include <system_error>

#include "core/sys/utf8.h"

namespace zib {
namespace {

// The first of `keys` that git answers with something non-blank, asked with
// `git config <key>` in `folder` (the current folder when empty).
std::optional<std::string> first_config(const Platform& platform,
                                        std::initializer_list<const char*> keys,
                                        const std::filesystem::path* folder) {
  for (const char* key : keys) {
    std::optional<std::string> value;
    if (folder) {
      value = run_git(platform, {"config", key}, *folder);
    } else {
      ProcessResult r = platform.run({{"git", "config", key}, "", GIT_TIMEOUT});
      if (r.ok()) value = std::string(strip_py(r.out));
    }
    if (value && !value->empty()) return value;
  }
  return std::nullopt;
}

int64_t count_lines(std::string_view text) {
  int64_t n = 0;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!strip_py(line).empty()) ++n;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return n;
}

}  // namespace

std::optional<std::string> run_git(const Platform& platform, const std::vector<std::string>& args,
                                   const std::filesystem::path& folder) {
  // `-C` rather than a working folder of the child's: the runner has none,
  // and git resolves everything after it from there.
  ProcessCall call;
  call.argv = {"git", "-C", folder.string()};
  call.argv.insert(call.argv.end(), args.begin(), args.end());
  call.timeout_secs = GIT_TIMEOUT;
  ProcessResult r = platform.run(call);
  if (!r.ok()) return std::nullopt;
  return std::string(strip_py(r.out));
}

std::optional<std::string> git_username(const Platform& platform) {
  return first_config(platform, {"user.name", "user.email"}, nullptr);
}

int64_t CommitCounter::day_commits(const DayRecord* day, const std::string& today) {
  if (!day) return 0;
  int64_t total = 0;
  std::vector<std::string> counted;  // top levels already in the total
  for (const std::string& cwd : day->cwds()) {
    std::optional<std::string> top = repo_toplevel(cwd);
    if (!top || std::find(counted.begin(), counted.end(), *top) != counted.end()) continue;
    counted.push_back(*top);
    total += repo_commits(*top, day->date, today);
  }
  return total;
}

std::optional<std::string> CommitCounter::repo_toplevel(const std::string& folder) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (auto it = toplevel_.find(folder); it != toplevel_.end()) return it->second;
  }
  std::optional<std::string> top;
  std::error_code ec;
  if (std::filesystem::is_directory(folder, ec)) {
    top = run_git(platform_, {"rev-parse", "--show-toplevel"}, folder);
    if (top && top->empty()) top.reset();
  }
  std::lock_guard<std::mutex> lock(mu_);
  toplevel_[folder] = top;
  return top;
}

int64_t CommitCounter::repo_commits(const std::string& top, const std::string& date,
                                    const std::string& today) {
  const std::pair<std::string, std::string> key(top, date);
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (auto it = counts_.find(key); it != counts_.end()) {
      // A past day's commits are settled; today's may still grow.
      if (date != today || platform_.monotonic() - it->second.second < COMMIT_TODAY_TTL)
        return it->second.first;
    }
  }
  // The repository's own identity wins over the user's global one, since
  // git config answers with the most local setting.
  const std::filesystem::path folder(top);
  std::optional<std::string> author = first_config(platform_, {"user.email", "user.name"}, &folder);
  std::vector<std::string> args = {"log",
                                   "--all",
                                   "--no-merges",
                                   "--since",
                                   date + " 00:00:00",
                                   "--until",
                                   date + " 23:59:59",
                                   "--pretty=%H"};
  if (author) {
    args.push_back("--author");
    args.push_back(*author);
  }
  std::optional<std::string> out = run_git(platform_, args, folder);
  const int64_t count = out ? count_lines(*out) : 0;
  std::lock_guard<std::mutex> lock(mu_);
  counts_[key] = {count, platform_.monotonic()};
  return count;
}

}  // namespace zib
