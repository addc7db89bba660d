// The notification-area icon without a notification area: the menu is held
// as data, and files in the log directory show and drive it.
//
// Files in the log directory (created when missing):
// - "zib-app.log": each balloon is a line "[YYYY-MM-DD HH:MM:SS] balloon:
//   <title> | <message>" (local time).
// - "tray-tooltip.txt": the current tooltip as it is, rewritten (atomically) at
//   creation and at each set_tooltip.
// - "tray-visible.txt": "visible" or "hidden" and a newline, likewise.
// - "tray-control": commands, one a line, read while run() blocks (every 200
//   ms): the loop takes the file away (it is gone once taken; write it
//   atomically, e.g. by renaming a finished file onto it) and then runs each
//   line in order on the loop's thread:
//     "menu"          writes "tray-menu.txt" (atomically): the menu as
//                     shown(), one line per item and a newline after each;
//     "click <text>"  runs the action of the item whose text is <text>;
//     "default"       runs the default item's action (a click on the icon).
//   A command that does not apply (unknown, no such item) is noted in the
//   tray log and skipped.
//
// Thread safety: every method may be called from any thread. Menu actions
// and texts run without the object's lock held, so they may call back into
// the icon (set_menu, set_tooltip, stop). The icon must not be destroyed
// while run() is still running.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "tray/tray_platform.h"

namespace zib::tray::headless {

class HeadlessIcon : public TrayIcon {
 public:
  // `core` (for the clock of log lines) must outlive the icon.
  HeadlessIcon(const Platform& core, std::filesystem::path log_dir, std::string name, Image image,
               std::string tooltip, Menu menu);

  // Runs `ready` on a thread of its own, then polls the control file every
  // 200 ms until stop(); returns once `ready` has returned too. An exception
  // from `ready` or from a menu action is noted in the tray log, never
  // passed on.
  void run(std::function<void()> ready) override;
  bool set_visible(bool visible) override;
  // False when the tooltip file could not be written (the tooltip is kept).
  bool set_tooltip(const std::string& text) override;
  bool set_menu(Menu menu) override;
  // False when the tray log could not be written.
  bool notify(const std::string& title, const std::string& message) override;
  void stop() override;

  // The menu as the user would see it: one line per item, "---" for a
  // separator, else "[x] " when checked, "(off) " when disabled, "* " when
  // the default item, then the item's text (computed now).
  std::vector<std::string> shown();
  // Runs, on the calling thread, the action of the first enabled item whose
  // computed text is `text`; false when there is none or it has no action.
  bool click(const std::string& text);
  // The same for the first enabled default item.
  bool click_default();
  // Takes and runs the control file once, as the loop does; false when
  // there was none.
  bool poll_control();

  std::string name() const { return name_; }
  std::string tooltip();
  bool visible();
  Image image() const { return image_; }

 private:
  Menu current();
  void run_action(const MenuItem& item);
  void run_command(const std::string& line);
  bool write_state_file(const char* file, const std::string& text);
  void log(const std::string& message);

  const Platform& core_;
  const std::filesystem::path log_dir_;
  const std::string name_;
  const Image image_;
  std::mutex mu_;
  std::condition_variable wake_;
  Menu menu_;             // guarded by mu_
  std::string tooltip_;   // guarded by mu_
  bool visible_ = false;  // guarded by mu_
  bool stopped_ = false;  // guarded by mu_
};

}  // namespace zib::tray::headless
