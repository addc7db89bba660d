// The update check: asks the league server which release is current and tells
// whether it is newer than this build. Nothing is downloaded or installed.
//
// Also holds the version comparison that the Windows companion's self-update
// shares. Synchronous; safe to call from any thread.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/sys/platform.h"

namespace zib::cli {

struct UpdateCheck {
  bool newer = false;                 // the remote release is newer than VERSION
  std::optional<std::string> remote;  // the remote version; nullopt without an answer
  bool operator==(const UpdateCheck&) const = default;
};

// Asks the league server's /api/agent-version (no sign-in, the JSON helper's
// default time limit). An answer object without a text or number `version`
// counts as "0". When `verbose`, prints one line to `out`: "Could not check
// version (STATUS).", "Up to date (vVERSION)." or "zib vREMOTE is available.
// Update from SERVER/download.". Never throws for network failures.
UpdateCheck check_for_update(const Platform& platform, bool verbose, std::ostream& out);

// The command line's --update: the verbose check; always 0.
int cmd_update(const Platform& platform, std::ostream& out);

}  // namespace zib::cli
