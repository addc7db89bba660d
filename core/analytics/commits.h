// The day's git commits by the local user in the repositories the agents
// worked in: the receipt that vouches for a day's changes on the league board.
//
// Counting runs only while a league report is being built, and every report
// build holds the report lock, so the memos see one thread at a time; the
// class adds a mutex of its own all the same, so a stray caller cannot
// corrupt them.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/analytics/ledger.h"
#include "core/sys/platform.h"

namespace zib {

inline constexpr double GIT_TIMEOUT = 5;        // seconds, every git run
inline constexpr double COMMIT_TODAY_TTL = 60;  // seconds a count for today stays valid

// `git` with `args` (an argument list, never a shell) run in `folder` through
// the platform's process runner: its trimmed standard output when it exits
// with 0, nullopt when it exits otherwise, cannot start or runs past 5 s.
std::optional<std::string> run_git(const Platform& platform, const std::vector<std::string>& args,
                                   const std::filesystem::path& folder);

// `git config user.name`, else `git config user.email`, in the current
// folder: the first non-blank, trimmed; nullopt when neither gives one.
std::optional<std::string> git_username(const Platform& platform);

// One per process (the report builder owns it): the memos of repository top
// levels (never expiring) and of commit counts per (top level, date), today's
// refreshed after COMMIT_TODAY_TTL seconds of the monotonic clock.
class CommitCounter {
 public:
  explicit CommitCounter(const Platform& platform) : platform_(platform) {}

  // Commits of `day.date` across the distinct repositories of `day.cwds()`;
  // 0 for a missing day (nullptr). `today` is the local date key now.
  int64_t day_commits(const DayRecord* day, const std::string& today);

  // The top level of the repository holding `folder`, or nullopt (memoised,
  // nullopt included; a folder that does not exist runs no git).
  std::optional<std::string> repo_toplevel(const std::string& folder);
  // The commits on `date` in repository `top` by its local author (memoised).
  int64_t repo_commits(const std::string& top, const std::string& date, const std::string& today);

 private:
  const Platform& platform_;
  std::mutex mu_;
  std::map<std::string, std::optional<std::string>> toplevel_;  // guarded by mu_
  std::map<std::pair<std::string, std::string>, std::pair<int64_t, double>>
      counts_;  // guarded by mu_
};

}  // namespace zib
