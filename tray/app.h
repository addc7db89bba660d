// The tray process's shared values and the small services every part of the
// companion uses: where it lives on disk, the dashboard's address, its own
// log, notifications through the icon once it is ready, and showing the
// dashboard window.
//
// One TrayApp exists per process (tests make their own). Thread safety: every
// method may be called from any thread; the port, the token, the ready icon
// and the show-window hook are guarded by one mutex of the object.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "core/server/dashboard.h"
#include "core/server/default_port.h"
#include "tray/tray_platform.h"

namespace zib::tray {

// The program's own name: the icon's name and the login item's value name.
inline constexpr const char* APP_NAME = "zib";

// The settings as they are now; an empty object when they cannot be read.
nlohmann::ordered_json settings_or_empty(const Platform& platform);
// A boolean setting whose absence counts as true.
bool on_unless_false(const nlohmann::ordered_json& settings, const char* key);

class TrayApp {
 public:
  // Fixes the process-wide values from the environment: ZIB_PORT (a whole
  // number, else DEFAULT_PORT) and ZIB_ROOT (else ~/.claude/projects).
  explicit TrayApp(TrayPlatform& sys);

  TrayPlatform& sys() const { return sys_; }
  // The process's token vault, limits caches, reports and league session,
  // and the dashboard server once the start-up bound it (`http` null until
  // then, or for good when no port was free). Owned by this object.
  DashboardServer& services() const { return *services_; }
  Platform& core() const { return sys_.core(); }

  // ROOT: the transcript root.
  const std::filesystem::path& root() const { return root_; }
  // %LOCALAPPDATA%\zib, or ~/zib when LOCALAPPDATA is not set: the log
  // directory and the install folder at once.
  const std::filesystem::path& log_dir() const { return log_dir_; }
  std::filesystem::path installed_exe() const { return log_dir_ / sys_.installed_name(); }
  // %TEMP%, or the home directory when TEMP is not set.
  std::filesystem::path temp_dir() const;
  // The show-window sentinel in the private directory.
  std::filesystem::path show_window_sentinel() const;

  // A development run (an executable inside a build tree, i.e. with a
  // CMakeCache.txt in its folder or one above) installs and registers
  // nothing. An executable whose path cannot be told counts as one too.
  bool development_run() const;
  // Whether the running executable is the installed one: the same absolute
  // path, compared without regard to case and with either slash.
  bool is_installed_copy() const;

  // PORT and URL ("http://127.0.0.1:" PORT).
  int port() const;
  void set_port(int port);
  std::string url() const;
  void set_token(std::string token);
  // The dashboard address with the session token, or url() without a token.
  std::string dash_url() const;

  // Appends "[YYYY-MM-DD HH:MM:SS] message" (local time) to zib-app.log,
  // straight to the file. Failures are ignored.
  void applog(const std::string& message) const;

  // The icon that notifications go through: null until its ready callback
  // ran. Not owned.
  void set_ready_icon(TrayIcon* icon);
  TrayIcon* ready_icon() const;
  // A balloon on the ready icon; dropped before it is ready; failures ignored.
  void native_notify(const std::string& title, const std::string& message) const;
  // The same under the title "zib 🐣".
  void unotify(const std::string& message) const;

  // Shows the dashboard window; until the start-up installs its window host
  // this opens the dashboard in the browser. Failures are ignored.
  void set_show_window(std::function<void()> show);
  void show_window() const;
  // Opens dash_url() with the shell's handler, else with the default browser.
  void open_browser() const;

 private:
  TrayPlatform& sys_;
  std::unique_ptr<DashboardServer> services_;
  std::filesystem::path root_, log_dir_;
  mutable std::mutex mu_;
  int port_;                        // guarded by mu_
  std::string token_;               // guarded by mu_
  TrayIcon* ready_icon_ = nullptr;  // guarded by mu_
  std::function<void()> show_;      // guarded by mu_
};

}  // namespace zib::tray
