/*
 * Takes the process from its arguments to a running tray icon, dashboard server and window.
 * tray_main first serves the modes that end at once, then a hand-over and the second-launch check,
 * and only then starts anything that lasts. With a working web view the main thread serves the
 * window host and ZibTray::run goes to an executor; otherwise run() keeps the main thread. Other
 * launches reach the running copy through sentinel files, which a watcher polls once a second.
 */
#include "tray/startup.h"

#include <charconv>
#include <cmath>
#include <exception>
#include <istream>
#include <memory>
#include <mutex>
#include <ostream>
#include <system_error>
#include <thread>
#include <vector>

#include "core/league/invite.h"
#include "core/league/session.h"
#include "core/limits/statusline.h"
#include "core/server/session.h"
#include "core/state/config.h"
#include "core/state/settings_keys.h"
#include "core/sys/fs.h"
#include "core/sys/json_writer.h"
#include "core/sys/truthy.h"
#include "tray/integration.h"
#include "tray/self_update.h"

namespace zib::tray {
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// The sentinel's time; an empty, unreadable or malformed file counts as 0
// (very old).
double sentinel_time(const fs::path& path) {
  const std::optional<std::string> text = read_small_file(path);
  if (!text) return 0;
  std::string t = *text;
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.pop_back();
  double value = 0;
  // The whole text must be one number: "12x" leaves a rest and counts as 0. from_chars also
  // accepts "inf" and "nan", which would upset the age comparison, hence the isfinite test.
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (ec != std::errc() || end != t.data() + t.size() || !std::isfinite(value)) return 0;
  return value;
}

std::string repr(const std::string& text) { return "'" + text + "'"; }

}  // namespace

// ---- The dashboard window ----

DashboardWindow::DashboardWindow(TrayApp& app) : app_(app), host_(app.sys().window_host()) {}

bool DashboardWindow::available() const {
  std::lock_guard<std::mutex> lock(mu_);
  return host_ && !broken_;
}

void DashboardWindow::set_active(bool active) {
  std::lock_guard<std::mutex> lock(mu_);
  active_ = active;
}

bool DashboardWindow::broken() const {
  std::lock_guard<std::mutex> lock(mu_);
  return broken_;
}

void DashboardWindow::show() {
  std::shared_ptr<WebWindow> window;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Without an active host nobody would serve the queue, so a request left there would bring up
    // nothing; the browser opens instead.
    if (!host_ || broken_ || !active_) {
      window = nullptr;
    } else {
      window = window_;
      if (!window) {
        requests_.push_back(1);
        wake_.notify_one();
        return;
      }
    }
  }
  if (!window) {
    app_.open_browser();
    return;
  }
  bool shown = false;
  // The window is called without mu_ held, so a slow window cannot block other callers. A failed
  // restore() leaves `shown` as it was: the window still counts as shown.
  try {
    shown = window->show();
    try {
      window->restore();
    } catch (...) {
    }
  } catch (...) {
  }
  if (shown) return;
  std::lock_guard<std::mutex> lock(mu_);
  requests_.push_back(1);
  wake_.notify_one();
}

void DashboardWindow::host_loop(std::ostream& err, std::optional<int> rounds) {
  for (int round = 0; !rounds || round < *rounds; ++round) {
    {
      std::unique_lock<std::mutex> lock(mu_);
      // The predicate covers a request queued before the wait began as well as a spurious wake-up.
      wake_.wait(lock, [&] { return !requests_.empty(); });
    }
    try {
      WindowSpec spec;
      spec.title = APP_NAME;
      spec.url = app_.dash_url();
      spec.width = 1220;
      spec.height = 760;
      spec.min_width = 560;
      spec.min_height = 480;
      // Closing only hides: reopening is instant and the engine starts once.
      spec.on_closing = [](WebWindow& w) {
        w.hide();
        return true;
      };
      std::shared_ptr<WebWindow> window = host_->create_window(spec);
      {
        // From here on show() acts on the window directly instead of queuing a request.
        std::lock_guard<std::mutex> lock(mu_);
        window_ = window;
      }
      const fs::path profile = app_.log_dir() / "webview";
      if (!host_->run_loop(profile, true)) host_->run_loop(profile, false);
    } catch (const std::exception& e) {
      err << "web view failed: " << e.what() << std::endl;
      {
        // The lock is released before the browser opens. Later show() calls see broken_ and go to
        // the browser too.
        std::lock_guard<std::mutex> lock(mu_);
        broken_ = true;
      }
      app_.open_browser();
    } catch (...) {
      err << "web view failed" << std::endl;
      {
        std::lock_guard<std::mutex> lock(mu_);
        broken_ = true;
      }
      app_.open_browser();
    }
    std::lock_guard<std::mutex> lock(mu_);
    window_ = nullptr;
    // Three clicks before the window was published leave three entries; clearing them makes them
    // count as one request, not three windows in turn.
    requests_.clear();
  }
}

// ---- Single instance and the show signal ----

bool enforce_single_instance(TrayApp& app) {
  // Starts as kFailed so that a throwing platform is treated like a refused mutex: the companion
  // starts rather than not running at all.
  MutexOutcome outcome = MutexOutcome::kFailed;
  try {
    outcome = app.sys().acquire_instance_mutex(SINGLETON_MUTEX);
  } catch (...) {
  }
  if (outcome != MutexOutcome::kAlreadyExists) return true;
  try {
    ensure_private_dir(app.core().private_dir());
    // The time is written as text that sentinel_time() parses in the running copy.
    write_file_atomic(app.show_window_sentinel(), python_float_repr(app.core().now()));
  } catch (...) {
    // The running copy simply does not come forward.
  }
  return false;
}

void watch_show_signal_once(TrayApp& app) {
  try {
    const fs::path sentinel = app.show_window_sentinel();
    std::error_code ec;
    if (fs::exists(sentinel, ec)) {
      const double asked = sentinel_time(sentinel);
      // Removed before its age is judged, so a request acts once and a stale one is not looked at
      // again each second. Written at 100 and seen at 130 it still counts; at 131 it is dropped.
      fs::remove(sentinel, ec);
      if (app.core().now() - asked <= SHOW_WINDOW_MAX_AGE &&
          on_unless_false(settings_or_empty(app.core()), keys::OPEN_WINDOW_ON_REOPEN))
        app.show_window();
    }
  } catch (...) {
  }
  // A try block of its own, so a failure while showing the window does not hold back a waiting
  // invite.
  try {
    if (std::optional<std::string> code = consume_invite_sentinel(app.core()))
      handle_invite_code(app, *code);
  } catch (...) {
  }
}

void watch_show_signal(TrayApp& app, std::optional<int> rounds, std::stop_token stop) {
  for (int round = 0; !rounds || round < *rounds; ++round) {
    watch_show_signal_once(app);
    if (!app.core().sleep_for(1, stop)) return;
  }
}

// ---- The server ----

bool start_server(TrayApp& app) {
  DashboardServer& s = app.services();
  // Kept from before the bind, to compare with the port the server really got.
  const int asked = app.port();
  try {
    bind_server(s, app.core(), app.root(), asked, settle_session_token(app.core()));
  } catch (const std::exception& e) {
    app.applog("dashboard server couldn't bind any port near " + std::to_string(asked) + ": " +
               repr(e.what()));
    return false;
  }
  if (s.port() != asked) {
    app.applog("port " + std::to_string(asked) + " was taken - dashboard is on " +
               std::to_string(s.port()) + " instead");
    app.set_port(s.port());
  }
  app.set_token(s.token);
  write_session_token(app.core(), s.token);
  s.league->reporter.start(*s.reports, app.root(), *s.executor);
  // An exception from run() is logged here instead of reaching the executor. A true result
  // therefore means only that the job was accepted; a later failure shows in the log alone.
  const bool serving = try_run(*s.executor, [&app, &s](std::stop_token) {
    try {
      s.run();
    } catch (const std::exception& e) {
      app.applog(std::string("dashboard server died: ") + repr(e.what()));
    }
  });
  if (!serving) app.applog("dashboard server couldn't start serving");
  return serving;
}

// ---- ZibTray's part of the start-up ----

void ZibTray::first_run() {
  const Json settings = settings_or_empty(app_.core());
  // The find() must come first: operator[] on a const Json is undefined for a missing key. The
  // result is kept for on_ready(), which opens the window on a first launch.
  first_launch_ = settings.find(keys::FIRST_RUN_DONE) == settings.end() ||
                  !truthy(settings[keys::FIRST_RUN_DONE]);
  auto disabled = settings.find(keys::LOGIN_DISABLED);
  // Applied at each start, not just the first, unless the user's settings disable it; a missing
  // key counts as enabled.
  if (disabled == settings.end() || !truthy(*disabled)) set_login_item(app_, true);
  ensure_uninstall_entry(app_);
  register_url_scheme(app_);
  if (first_launch_) {
    try {
      // If this write fails, the next start counts as a first launch again.
      update_config(app_.core(), {{keys::FIRST_RUN_DONE, true}});
    } catch (...) {
    }
  }
}

void ZibTray::run(Executor& loops) {
  // The result is not checked: without a server the loops and the icon still start.
  start_server(app_);
  first_run();
  try_run(loops, [this](std::stop_token stop) { tick_loop(std::nullopt, stop); });
  try_run(loops, [this](std::stop_token stop) { update_loop(app_, stop); });
  try_run(loops, [this](std::stop_token stop) { watch_show_signal(app_, std::nullopt, stop); });
  // Blocks until the icon is stopped, so the loops must be queued before it.
  if (icon_) icon_->run([this] { on_ready(); });
}

void ZibTray::stop() {
  // An icon that throws must not keep the services from being stopped, nor let its exception
  // escape the destructor in tray_main that calls this.
  try {
    if (icon_) icon_->stop();
  } catch (...) {
  }
  app_.services().stop();
}

void ZibTray::on_ready() {
  app_.set_ready_icon(icon_.get());
  try {
    icon_->set_visible(true);
  } catch (...) {
  }
  tick();
  if (first_launch_) app_.show_window();
}

// ---- The start-up ----

namespace {

bool has_arg(const std::vector<std::string>& args, const char* flag) {
  for (const auto& a : args)
    if (a == flag) return true;
  return false;
}

std::string joined(const std::vector<std::string>& pieces) {
  std::string out;
  for (const auto& p : pieces) out += (out.empty() ? "" : ", ") + p;
  return out;
}

}  // namespace

int tray_main(TrayPlatform& sys, const std::vector<std::string>& args, std::istream& in,
              std::ostream& out, std::ostream& err, StartupOptions options) {
  Platform& core = sys.core();
  // Handled before the check for missing pieces, so the status line also works where the tray
  // cannot run.
  if (has_arg(args, "--statusline")) {
    out << run_statusline(core, read_statusline_input(in));
    out.flush();
    return 0;
  }
  const std::vector<std::string> missing = sys.missing_pieces();
  if (!missing.empty()) {
    err << "zib: the tray companion cannot start: this system lacks " << joined(missing)
        << ". The browser-only form still works: run `zib` from a terminal and open the "
           "dashboard it prints.\n";
    return 1;
  }
  TrayApp app(sys);
  app.set_token(settle_session_token(core));
  std::error_code ec;
  fs::create_directories(app.log_dir(), ec);

  if (has_arg(args, "--uninstall")) {
    do_uninstall(app);
    return 0;
  }
  for (const auto& a : args) {
    // Only the first invite link counts. It is left on disk before the two early returns below, so
    // whichever copy goes on running picks it up in its watcher.
    if (std::optional<std::string> code = parse_invite_url(a)) {
      leave_invite_sentinel(core, *code);
      break;
    }
  }
  // Comes before the mutex: a process already holding it would make a copy started by the
  // hand-over look like a second launch.
  if (ensure_relocated(app)) return 0;
  if (!enforce_single_instance(app)) return 0;

  Executor& loops = options.loops ? *options.loops : *app.services().executor;
  ZibTray tray(app);
  DashboardWindow window(app);
  app.set_show_window([&window] { window.show(); });
  // However the start-up ends, the background work ends before what it uses.
  struct Ending {
    ZibTray& tray;
    // `ending` is the last local declared and so the first destroyed: stop() runs while `window`
    // and `tray` still exist, on each return below and on an exception.
    ~Ending() { tray.stop(); }
  } ending{tray};
  if (window.available()) {
    // Set before tray.run() is queued, so that an early show() waits for the host instead of
    // opening the browser.
    window.set_active(true);
    if (!try_run(*app.services().executor, [&tray, &loops](std::stop_token) { tray.run(loops); }))
      return 1;
    window.host_loop(err);
    return 0;
  }
  tray.run(loops);
  return 0;
}

}  // namespace zib::tray
