// The tray companion's process: its start-up in order, one copy per user
// session with second launches handed to the running copy, the dashboard
// server and the background loops, and the dashboard window that is created
// once and then only hidden and shown.
#pragma once

#include <condition_variable>
#include <deque>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tray/app.h"
#include "tray/zib_tray.h"

namespace zib::tray {

// The single-instance mutex's name (one copy per signed-in user session).
inline constexpr const char* SINGLETON_MUTEX = "zib-coding-vantor-singleton";
// A show-window request older than this many seconds is dropped.
inline constexpr double SHOW_WINDOW_MAX_AGE = 30;

// The dashboard window. The window host runs on the main thread; show() may
// be called from any thread and reaches it only through the wake queue.
// The window, the flags and the queue are guarded by one mutex.
class DashboardWindow {
 public:
  // `app` must outlive the object; the host is app.sys().window_host().
  explicit DashboardWindow(TrayApp& app);

  // Whether a web view exists and has not failed.
  bool available() const;
  // Marks the main thread as running the window host.
  void set_active(bool active);
  bool broken() const;

  // Opens the dashboard: the browser without a working, active web view;
  // else the existing window, shown and restored; else a request for the
  // host to create it.
  void show();

  // The window host: waits for a show request, creates the window ("zib",
  // dash_url(), 1220 x 760, at least 560 x 480, closing only hides it) and
  // runs the web view's loop with its profile in the log directory's
  // "webview" folder. A failure is written to `err`, marks the web view
  // broken for good and opens the browser. Serves `rounds` requests, or
  // forever.
  void host_loop(std::ostream& err, std::optional<int> rounds = std::nullopt);

 private:
  TrayApp& app_;
  WindowHost* host_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::deque<int> requests_;              // the wake queue; guarded by mu_
  std::shared_ptr<WebWindow> window_;     // guarded by mu_
  bool active_ = false, broken_ = false;  // guarded by mu_
};

// Takes the single-instance mutex. True in the first instance; false when
// another copy runs, after leaving the current time in the show-window
// sentinel (the caller then exits 0). Any other failure counts as first.
bool enforce_single_instance(TrayApp& app);

// One pass of the show-signal watcher: a show-window request at most 30
// seconds old shows the window (unless `open_window_on_reopen` is false), an
// older one is dropped; a waiting invite code is joined. Never throws.
void watch_show_signal_once(TrayApp& app);
// Once a second, `rounds` times or forever, until `stop`.
void watch_show_signal(TrayApp& app, std::optional<int> rounds = std::nullopt,
                       std::stop_token stop = {});

// Binds the dashboard server (from PORT on), notes a taken port and moves
// PORT to the bound one, persists the session token, starts the reporter and
// serves on the services' executor. False, with a line in zib-app.log, when
// no port could be bound.
bool start_server(TrayApp& app);

// What the start-up may be told, for tests.
struct StartupOptions {
  // Runs the three background loops; by default the services' executor.
  Executor* loops = nullptr;
};

// The whole start-up, `args` being the arguments after the program's name.
// Returns the exit status when the process should end (the status-line
// capture's, 1 for missing tray pieces, 0 after the uninstall, a hand-over
// or a second launch, or when the icon's loop ended). What it makes lives
// until it returns, the background work ended first.
int tray_main(TrayPlatform& sys, const std::vector<std::string>& args, std::istream& in,
              std::ostream& out, std::ostream& err, StartupOptions options = {});

}  // namespace zib::tray
