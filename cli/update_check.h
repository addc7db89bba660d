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

// A version's parts, read as decimal whole numbers: "1.14.5" → {1, 14, 5}.
// White space around a part and a leading sign are allowed; a part that is not
// a whole number counts as 0 ("1.x" → {1, 0}, "" → {0}); a part beyond the
// range of long long is clamped to it. Tuples compare element by element, the
// shorter prefix being the smaller ({1, 14} < {1, 14, 0}), as std::vector's
// operator< does.
std::vector<long long> version_tuple(std::string_view version);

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
