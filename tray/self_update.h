// The companion's self-update: asks the league server which release is
// current, and when it is newer downloads the new executable, checks it
// against the SHA-256 the server publishes, and leaves a small detached
// script that ends this process, swaps the installed executable (keeping a
// backup until the new one is in place) and starts it again.
//
// The check runs by itself 15 seconds after start and then every six hours
// (update_loop), and on demand from the tray menu. Two checks may overlap; an
// update lock created exclusively on disk lets only one of them go on to
// download. Nothing the league server sends ever reaches the script or a
// command line: its version text only shows in the log and notifications,
// and only a download whose SHA-256 matches and that starts with "MZ" is
// ever started.
//
// Thread safety: every function may be called from any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "tray/app.h"

namespace zib::tray {

// zib-update.log in the log directory: plain lines without time stamps,
// appended here and by the swap script.
std::filesystem::path update_log_path(const TrayApp& app);
// zib-update.lock in the log directory: exists while an update is under way.
std::filesystem::path update_lock_path(const TrayApp& app);
// The download folder: zib-update in %TEMP%, or in the log directory when
// TEMP is not set (or empty).
std::filesystem::path update_download_dir(const TrayApp& app);

// Appends `message` and a line break to the update log, creating the log
// directory when missing. Failures are ignored.
void ulog(const TrayApp& app, const std::string& message);

// The lower-case hex SHA-256 of the file at `path`, read in pieces of
// 1048576 bytes. Throws std::runtime_error when the file cannot be read.
std::string sha256_file(const std::filesystem::path& path);

// The swap script's text: 25 lines, each ended by CR LF, in UTF-8. `log` is
// the update log, `new_exe` the verified download, `dest` the installed
// executable, `lock` the update lock and `pid` this process's id. A "%" in a
// path is doubled so that cmd reads it as itself.
std::string swap_script(const std::filesystem::path& log, const std::filesystem::path& new_exe,
                        const std::filesystem::path& dest, const std::filesystem::path& lock,
                        long pid);

// One update check; `manual` when the user asked from the tray menu (then
// every outcome is told, otherwise only what is to be installed). Logs each
// step to the update log and notifies through app.unotify. Never throws:
// an unexpected failure is logged and ends the check.
void check_app_update(TrayApp& app, bool manual);

// Downloads `server`/zib.exe into the emptied download folder, verifies it
// (at least 1 MiB, SHA-256 equal to `expected_sha` in either letter case,
// starting with "MZ"), writes the swap script next to it and starts it
// detached through cmd. `remote_version` only shows in the notification;
// `lock_path` is the update lock the script releases. Throws
// std::runtime_error (or a subclass) with the reason on any failure; nothing
// is started then.
void apply_app_update(TrayApp& app, const std::string& server, const std::string& remote_version,
                      const std::filesystem::path& lock_path, const std::string& expected_sha);

// The background update loop: waits 15 seconds (app.core().sleep_for) and
// checks, then forever waits 21600 seconds and checks again. A check that
// throws is logged and the loop goes on. `rounds`, when given, stops the
// loop after that many checks; `check` replaces the check (both for tests).
void update_loop(TrayApp& app, std::stop_token stop, std::optional<int> rounds = std::nullopt,
                 const std::function<void(TrayApp&, bool)>& check = check_app_update);

}  // namespace zib::tray
