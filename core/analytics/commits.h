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
#include <string_view>
#include <utility>
#include <vector>

#include "core/analytics/ledger.h"
#include "core/sys/platform.h"

namespace zib {

inline constexpr double GIT_TIMEOUT = 5;        // seconds, every git run
inline constexpr double COMMIT_TODAY_TTL = 60;  // seconds a count for today stays valid

// Every git run of zib's reads the repository and starts nothing else, whatever
// the repository's config (or a file it includes) says. The repositories are
// whatever folders the transcripts name, an unpacked archive included, so
// their config is not the user's word. Two layers:
//
// - Commands that reach no configured program. Commits are counted by
//   `rev-list`, the plumbing, not `log`: it reads none of `log.*` (so no
//   `log.showSignature`, hence no `gpg.program`, `gpg.ssh.program` or
//   `gpg.x509.program`; no mailmap blob) and writes no diff (no
//   `diff.external`, no textconv). No alias replaces a built-in command, and
//   no pager starts (`--no-pager`, and the output is a pipe).
//   `--missing=allow-any` turns off fetching a missing object from a promisor
//   remote: the one path by which reading history starts a transport, and
//   with it `remote.*.uploadpack`, `core.sshCommand`, `ext::` commands and
//   credential helpers.
// - `--no-pager` and `-c` with each of GIT_PINNED ahead of every command.
//   Settings on git's command line outrank every config file, so
//   `core.fsmonitor`, `core.hooksPath`, every transport and
//   `log.showSignature` stay off even where a later command would reach them,
//   and a bare repository that git finds inside a checkout is refused.
//
// The user's own system and global config still apply: the global identity is
// the usual author, and git's own refusal of a repository owned by another
// user (`safe.directory`) stays in force.
inline constexpr std::string_view GIT_PINNED[] = {
    // The index is never read by these commands; were it read, the
    // repository's monitor command would start.
    "core.fsmonitor=false",
    // No hook event happens here either; a path that is no folder holds none.
    "core.hooksPath=/dev/null",
    // Signatures are checked only by `log`, and only when asked.
    "log.showSignature=false",
    // No remote at all: a per-protocol setting outranks the default, so each
    // built-in transport is named as well.
    "protocol.allow=never",
    "protocol.file.allow=never",
    "protocol.ext.allow=never",
    "protocol.ssh.allow=never",
    "protocol.git.allow=never",
    "protocol.http.allow=never",
    "protocol.https.allow=never",
    // A bare repository is used only when named, never when found inside a
    // folder: an archive can carry one, config and all.
    "safe.bareRepository=explicit",
};

// `git`, `--no-pager`, the pinned settings, `-C folder`, then `args` (an
// argument list, never a shell) through the platform's process runner: its
// trimmed standard output when it exits with 0, nullopt when it exits
// otherwise, cannot start or runs past 5 s.
std::optional<std::string> run_git(const Platform& platform, const std::vector<std::string>& args,
                                   const std::filesystem::path& folder);

// `git config user.name`, else `git config user.email`, with the pinned
// settings, in the current folder: the first non-blank, trimmed; nullopt when
// neither gives one.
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
  // The commits on `date` in repository `top` by its local author (memoised):
  // the number `git rev-list --count` gives, 0 when git fails or answers
  // anything but a whole number.
  int64_t repo_commits(const std::string& top, const std::string& date, const std::string& today);

 private:
  const Platform& platform_;
  std::mutex mu_;
  std::map<std::string, std::optional<std::string>> toplevel_;  // guarded by mu_
  std::map<std::pair<std::string, std::string>, std::pair<int64_t, double>>
      counts_;  // guarded by mu_
};

}  // namespace zib
