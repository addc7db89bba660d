// Where the headless tray keeps the files a person or a test reads and
// writes to see and drive it, and its way of writing the tray log.
#pragma once

#include <filesystem>
#include <string>

#include "core/sys/platform.h"

namespace zib::tray::headless {

// The tray's log directory: $LOCALAPPDATA/zib, or ~/zib when LOCALAPPDATA is
// unset or empty (the same folder the tray's own log goes to).
std::filesystem::path tray_log_dir(const Platform& core);

// The tray log "zib-app.log" in `log_dir`.
std::filesystem::path tray_log_file(const std::filesystem::path& log_dir);

// Appends "[YYYY-MM-DD HH:MM:SS] message" (local time of core.now()) to the
// tray log in `log_dir`, creating the folder when missing. False on any
// failure; never throws. Safe from any thread (each line is one append).
bool append_tray_log(const Platform& core, const std::filesystem::path& log_dir,
                     const std::string& message);

}  // namespace zib::tray::headless
