// The command line's default action: the dashboard served until interrupted.
#pragma once

#include <filesystem>
#include <iosfwd>

#include "core/sys/platform.h"

namespace zib::cli {

// The command line's default action: binds, writes the session token, prints
// the banner to `out` and serves until interrupted (SIGINT/SIGTERM), then
// prints an empty line and "stopped." once the background work has ended.
// Returns the exit status (1 when no port could be bound, with the error on
// `err`).
int serve(Platform& platform, const std::filesystem::path& root, int port, std::ostream& out,
          std::ostream& err);

}  // namespace zib::cli
