#include "core/analytics/commits.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <initializer_list>
#include <string_view>
#include <system_error>

#include "core/sys/utf8.h"

namespace zib {
namespace {

// git's argument list for `args`: `--no-pager` and every pinned setting,
// then `-C folder` unless `folder` is null.
std::vector<std::string> fenced(const std::filesystem::path* folder,
                                const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"git", "--no-pager"};
  for (std::string_view setting : GIT_PINNED) argv.insert(argv.end(), {"-c", std::string(setting)});
  if (folder) argv.insert(argv.end(), {"-C", folder->string()});
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// The first of `keys` that git answers with something non-blank, asked with
// `git config <key>` in `folder` (the current folder when null).
std::optional<std::string> first_config(const Platform& platform,
                                        std::initializer_list<const char*> keys,
                                        const std::filesystem::path* folder) {
  for (const char* key : keys) {
    ProcessResult r = platform.run({fenced(folder, {"config", key}), "", GIT_TIMEOUT});
    if (!r.ok()) continue;
    std::string value(strip_py(r.out));
    if (!value.empty()) return value;
  }
  return std::nullopt;
}

// The whole number `text` is, digits only; 0 for anything else.
int64_t whole_number(std::string_view text) {
  int64_t n = 0;
  if (text.empty() ||
      !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; }))
    return 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  return ec == std::errc() && end == text.data() + text.size() ? n : 0;
}

}  // namespace

std::optional<std::string> run_git(const Platform& platform, const std::vector<std::string>& args,
                                   const std::filesystem::path& folder) {
  // `-C` rather than a working folder of the child's: the runner has none,
  // and git resolves everything after it from there.
  ProcessResult r = platform.run({fenced(&folder, args), "", GIT_TIMEOUT});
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
  // `rev-list`, not `log`, and no fetching of missing objects: see the
  // header. Each option holds its value in the same argument, so that no
  // value (an author of "--all", say) is read as an option of its own.
  std::vector<std::string> args = {"rev-list",
                                   "--count",
                                   "--all",
                                   "--no-merges",
                                   "--missing=allow-any",
                                   "--since=" + date + " 00:00:00",
                                   "--until=" + date + " 23:59:59"};
  if (author) args.push_back("--author=" + *author);
  std::optional<std::string> out = run_git(platform_, args, folder);
  const int64_t count = out ? whole_number(*out) : 0;
  std::lock_guard<std::mutex> lock(mu_);
  counts_[key] = {count, platform_.monotonic()};
  return count;
}

}  // namespace zib
