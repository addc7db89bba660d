// What `zib` does for a parsed command line. Exactly one action runs: the first
// of the rules below that the options select, in this order.
#pragma once

#include <filesystem>
#include <ostream>

#include "cli/options.h"
#include "core/sys/platform.h"

namespace zib::cli {

enum class Action {
  kStatusline,
  kInstallStatusline,
  kUninstallStatusline,
  kVersion,
  kSelftest,
  kUpdate,
  kCreateTeam,
  kJoinTeam,
  kLeaveTeam,
  kQuietHours,
  kNotifyInterval,
  kSetName,
  kLogin,
  kSetServer,
  kReport,
  kBackfill,
  kNotify,
  kInstall,
  kUninstall,
  kServe,
};

// The first action the options ask for; kServe when they ask for none. A text
// option counts only with a non-empty value; --notify-interval and --backfill
// count with any number, 0 included.
Action choose_action(const Options& options);

// The transcript root: --root when given and non-empty, else Claude Code's
// projects folder under the platform's home.
std::filesystem::path effective_root(const Options& options, const Platform& platform);

// Runs `action` and returns the process exit status.
int run_action(Action action, const Options& options, Platform& platform, std::ostream& out,
               std::ostream& err);

}  // namespace zib::cli
