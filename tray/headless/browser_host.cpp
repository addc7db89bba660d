/*
 * Hands out windows that open their address in the browser and remembers the newest for the loop.
 * run_loop shows that window, then sleeps until stop_loop, called from another thread or
 * beforehand, sets a flag under the shared mutex.
 */
#include "tray/headless/browser_host.h"

#include <stdexcept>
#include <system_error>
#include <utility>

#include "tray/headless/tray_files.h"

namespace zib::tray::headless {
namespace fs = std::filesystem;

BrowserWindow::BrowserWindow(Platform& core, fs::path log_dir, WindowSpec spec)
    : core_(core), log_dir_(std::move(log_dir)), spec_(std::move(spec)) {}

bool BrowserWindow::show() {
  const bool opened = core_.open_url(spec_.url);
  append_tray_log(core_, log_dir_,
                  opened ? "window: shown" : "window: the browser did not open " + spec_.url);
  return opened;
}

bool BrowserWindow::hide() {
  append_tray_log(core_, log_dir_, "window: hidden");
  return true;
}

bool BrowserWindow::restore() { return true; }

BrowserWindowHost::BrowserWindowHost(Platform& core, fs::path log_dir)
    : core_(core), log_dir_(std::move(log_dir)) {}

std::shared_ptr<WebWindow> BrowserWindowHost::create_window(const WindowSpec& spec) {
  auto window = std::make_shared<BrowserWindow>(core_, log_dir_, spec);
  std::lock_guard<std::mutex> lock(mu_);
  window_ = window;
  return window;
}

bool BrowserWindowHost::run_loop(const fs::path& profile_dir, bool /*persistent*/) {
  std::error_code ec;
  fs::create_directories(profile_dir, ec);
  if (ec) throw std::runtime_error("cannot create " + profile_dir.string() + ": " + ec.message());
  std::shared_ptr<BrowserWindow> window;
  {
    // Copied under the lock and shown outside it, so a slow browser start does not hold up
    // stop_loop. The shared pointer keeps the window alive if a newer one replaces it.
    std::lock_guard<std::mutex> lock(mu_);
    window = window_;
  }
  if (window) window->show();
  std::unique_lock<std::mutex> lock(mu_);
  // The flag is tested before sleeping, so an earlier stop is not lost.
  stop_.wait(lock, [this] { return stop_requested_; });
  // Cleared so that the next loop blocks again; two stops before one loop count as one.
  stop_requested_ = false;
  return true;
}

void BrowserWindowHost::stop_loop() {
  std::lock_guard<std::mutex> lock(mu_);
  stop_requested_ = true;
  stop_.notify_all();
}

std::optional<WindowSpec> BrowserWindowHost::last_spec() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!window_) return std::nullopt;
  return window_->spec();
}

}  // namespace zib::tray::headless
