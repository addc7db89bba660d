/*
 * Works out the tray process's paths and port from the environment and shares them, with the
 * token, the icon and the window hook, between threads under one mutex. The constructor fixes the
 * folders and the first port; the setters replace the rest later. Showing the dashboard goes
 * through the installed hook or, without one, to the address built from port and token.
 */
#include "tray/app.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <system_error>
#include <utility>

#include "core/server/session.h"
#include "core/state/config.h"
#include "core/sys/fs.h"
#include "core/sys/time_format.h"
#include "core/sys/truthy.h"
#include "core/sys/utf8.h"

namespace zib::tray {
namespace fs = std::filesystem;

namespace {

// The number must use up the whole text: "8080" gives 8080, while "8080x" stops early and " 8080"
// fails at the blank. Both give DEFAULT_PORT, as do an empty text and a number too large for int.
int port_from_env(const Platform& p) {
  const std::optional<std::string> text = p.getenv("ZIB_PORT");
  if (!text) return DEFAULT_PORT;
  int port = 0;
  const char* end = text->data() + text->size();
  auto [ptr, ec] = std::from_chars(text->data(), end, port);
  return ec == std::errc() && ptr == end ? port : DEFAULT_PORT;
}

// A variable set to an empty text counts as not set; otherwise the log folder would become a
// relative path under the current directory.
fs::path env_dir_or(const Platform& p, const char* name, const fs::path& fallback) {
  const std::optional<std::string> v = p.getenv(name);
  return v && !v->empty() ? fs::path(*v) : fallback;
}

// Windows paths ignore case and take either slash.
std::string comparable(const fs::path& path) {
  // "C:\Zib\App.exe" and "c:/zib/app.exe" both end as "c:/zib/app.exe".
  std::string s = ascii_lower(path.lexically_normal().string());
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

}  // namespace

nlohmann::ordered_json settings_or_empty(const Platform& platform) {
  try {
    return load_config(platform);
  } catch (...) {
    return nlohmann::ordered_json::object();
  }
}

bool on_unless_false(const nlohmann::ordered_json& settings, const char* key) {
  auto it = settings.find(key);
  // An empty object has no key to find, so the fallback of settings_or_empty leaves each such
  // setting on.
  return it == settings.end() || truthy(*it);
}

TrayApp::TrayApp(TrayPlatform& sys)
    : sys_(sys),
      services_(std::make_unique<DashboardServer>(make_services(sys.core()))),
      root_(env_dir_or(sys.core(), "ZIB_ROOT", sys.core().claude_projects_root())),
      log_dir_(env_dir_or(sys.core(), "LOCALAPPDATA", sys.core().home()) / APP_NAME),
      port_(port_from_env(sys.core())) {}

fs::path TrayApp::temp_dir() const { return env_dir_or(core(), "TEMP", core().home()); }

fs::path TrayApp::show_window_sentinel() const { return core().private_dir() / "show-window"; }

bool TrayApp::development_run() const {
  const fs::path exe = core().executable_path();
  if (exe.empty()) return true;
  std::error_code ec;
  // The climb needs two stops: a relative path runs out and becomes empty, while the parent of a
  // root is that root again and would loop for ever without the break.
  for (fs::path dir = exe.parent_path(); !dir.empty(); dir = dir.parent_path()) {
    if (fs::exists(dir / "CMakeCache.txt", ec)) return true;
    if (dir == dir.root_path()) break;
  }
  return false;
}

bool TrayApp::is_installed_copy() const {
  std::error_code ec;
  const fs::path exe = fs::absolute(core().executable_path(), ec);
  return !ec && comparable(exe) == comparable(fs::absolute(installed_exe(), ec));
}

int TrayApp::port() const {
  std::lock_guard<std::mutex> lock(mu_);
  return port_;
}

void TrayApp::set_port(int port) {
  std::lock_guard<std::mutex> lock(mu_);
  port_ = port;
}

std::string TrayApp::url() const { return "http://127.0.0.1:" + std::to_string(port()); }

void TrayApp::set_token(std::string token) {
  std::lock_guard<std::mutex> lock(mu_);
  token_ = std::move(token);
}

std::string TrayApp::dash_url() const {
  std::lock_guard<std::mutex> lock(mu_);
  // Built here and not by url(), which would lock mu_ a second time through port() and deadlock.
  if (token_.empty()) return "http://127.0.0.1:" + std::to_string(port_);
  return dashboard_url(port_, token_);
}

void TrayApp::applog(const std::string& message) const {
  try {
    std::error_code ec;
    fs::create_directories(log_dir_, ec);
    std::string line(1, '[');
    line += format_local_time(core().now(), "%Y-%m-%d %H:%M:%S");
    line += "] ";
    line += message;
    line += '\n';
    append_to_file(log_dir_ / "zib-app.log", line);
  } catch (...) {
    // The log is best effort.
  }
}

void TrayApp::set_ready_icon(TrayIcon* icon) {
  std::lock_guard<std::mutex> lock(mu_);
  ready_icon_ = icon;
}

TrayIcon* TrayApp::ready_icon() const {
  std::lock_guard<std::mutex> lock(mu_);
  return ready_icon_;
}

void TrayApp::native_notify(const std::string& title, const std::string& message) const {
  // The lock is released once the pointer is read, so notify() runs without it. Whoever set the
  // icon must keep it alive during the call.
  TrayIcon* icon = ready_icon();
  if (!icon) return;
  try {
    icon->notify(title, message);
  } catch (...) {
    // A balloon that fails is simply not shown.
  }
}

void TrayApp::unotify(const std::string& message) const { native_notify("zib 🐣", message); }

void TrayApp::set_show_window(std::function<void()> show) {
  std::lock_guard<std::mutex> lock(mu_);
  show_ = std::move(show);
}

void TrayApp::show_window() const {
  // The hook is copied under the lock and called outside it, so it may itself use port() or
  // set_show_window() without a deadlock.
  std::function<void()> show;
  {
    std::lock_guard<std::mutex> lock(mu_);
    show = show_;
  }
  try {
    if (show)
      show();
    else
      open_browser();
  } catch (...) {
    // Showing the dashboard is best effort.
  }
}

void TrayApp::open_browser() const {
  const std::string address = dash_url();
  if (!sys_.shell_open(address)) sys_.open_in_browser(address);
}

}  // namespace zib::tray
