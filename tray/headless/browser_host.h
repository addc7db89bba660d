// The web view's window host without a web view: the window is the user's
// browser. Showing the window opens its address in the browser (a new tab
// each time), hiding only notes it, and the GUI loop never ends by itself,
// since a browser tab cannot be told to go away.
//
// Thread safety: every method may be called from any thread.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "tray/tray_platform.h"

namespace zib::tray::headless {

// The window: show() opens the window's address with core.open_url and notes
// "window: shown" in the tray log (true when the browser opened); hide()
// notes "window: hidden"; restore() has nothing to do. All return true
// unless the browser did not open.
class BrowserWindow : public WebWindow {
 public:
  // `core` must outlive the window.
  BrowserWindow(Platform& core, std::filesystem::path log_dir, WindowSpec spec);
  bool show() override;
  bool hide() override;
  bool restore() override;
  const WindowSpec& spec() const { return spec_; }

 private:
  Platform& core_;
  const std::filesystem::path log_dir_;
  const WindowSpec spec_;
};

class BrowserWindowHost : public WindowHost {
 public:
  // `core` must outlive the host.
  BrowserWindowHost(Platform& core, std::filesystem::path log_dir);

  // Never throws: a browser window can always be made.
  std::shared_ptr<WebWindow> create_window(const WindowSpec& spec) override;
  // Creates `profile_dir` (a browser keeps its own profile; the folder only
  // marks the place) and shows the window created last, as a web view's
  // loop does when it starts, then blocks until stop_loop(). Accepts both
  // options (returns true). Throws std::runtime_error when the folder
  // cannot be created.
  bool run_loop(const std::filesystem::path& profile_dir, bool persistent) override;

  // Ends one run_loop: the one blocking now, or else the next one (at once).
  void stop_loop();
  // The description of the window created last; nullopt before the first.
  std::optional<WindowSpec> last_spec();

 private:
  Platform& core_;
  const std::filesystem::path log_dir_;
  std::mutex mu_;
  std::condition_variable stop_;
  std::shared_ptr<BrowserWindow> window_;  // guarded by mu_
  bool stop_requested_ = false;            // guarded by mu_
};

}  // namespace zib::tray::headless
