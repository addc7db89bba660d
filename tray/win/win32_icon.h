// Windows only: the notification-area icon through Shell_NotifyIconW.
//
// run() makes a hidden top-level window of its own (top-level rather than
// message-only, so that the "TaskbarCreated" broadcast reaches it and the
// icon comes back after Explorer restarts) and adds the icon with that
// window as the owner of its callback message. When the shell refuses the
// icon (at sign-in the taskbar may not be up yet), the window retries every
// two seconds. A right click shows the popup menu, built from the current
// Menu with its texts and check marks computed at that moment; a left click
// (or Enter on the icon) runs the default item. Menu actions run on the
// loop's thread.
//
// The icon starts hidden: set_visible(true) shows it (the tray's ready
// callback does). Tooltips and balloons are cut to the shell's buffers
// (win_text.h).
//
// Thread safety: every method may be called from any thread. The shell is
// called directly from the calling thread, one call at a time; menu texts,
// checks and actions run without any lock of the object held, so they may
// call back into it (set_menu, set_tooltip, stop). run() at most once; the
// icon must not be destroyed while run() is still running.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/sys/win/wide.h"
#include "tray/tray_platform.h"
// After windows.h (wide.h).
#include <shellapi.h>

namespace zib::tray::win {

class Win32Icon : public TrayIcon {
 public:
  // Makes the icon's image now: `image` fitted into the small-icon size of
  // the screen; when it has no pixels, the program's own icon (resource 1),
  // else the system's application icon. Nothing is shown before run().
  Win32Icon(std::string name, const Image& image, std::string tooltip, Menu menu);
  ~Win32Icon() override;
  Win32Icon(const Win32Icon&) = delete;
  Win32Icon& operator=(const Win32Icon&) = delete;

  // Creates the window, adds the icon and runs the message loop on the
  // calling thread until stop(). `ready` runs once on a new thread as soon as
  // the shell first accepted the icon; run() returns once `ready` has
  // returned too. An exception from `ready` or from a menu item is written
  // to standard error, never passed on. Returns at once after stop(), or
  // when the window cannot be made (with a line on standard error).
  void run(std::function<void()> ready) override;
  // Before the shell holds the icon these keep the change for the moment it
  // does and return true (notify, which needs the icon, returns false);
  // afterwards they return the shell's answer.
  bool set_visible(bool visible) override;
  bool set_tooltip(const std::string& text) override;
  bool set_menu(Menu menu) override;
  bool notify(const std::string& title, const std::string& message) override;
  // Removes the icon from the notification area at once, then ends the
  // loop (through a message to its window).
  void stop() override;

  // Whether the shell holds the icon now.
  bool added() const;

 private:
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT handle(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  NOTIFYICONDATAW icon_data(UINT flags) const;
  bool shell_call(DWORD message, UINT flags);
  void add_icon();
  void on_icon_event(WPARAM wp, LPARAM lp);
  void show_menu(POINT at);
  void run_item(const std::shared_ptr<const Menu>& menu, size_t index);

  const std::wstring name_;
  HICON hicon_ = nullptr;
  bool owns_icon_ = false;
  UINT taskbar_created_ = 0;
  std::function<void()> ready_;  // loop thread only
  std::thread ready_thread_;     // loop thread only

  // Serialises the calls to the shell; guards added_ and version4_. Taken
  // before mu_ when both are needed.
  mutable std::mutex shell_mu_;
  bool added_ = false;     // guarded by shell_mu_
  bool version4_ = false;  // guarded by shell_mu_: the shell speaks NOTIFYICON_VERSION_4

  mutable std::mutex mu_;             // never held while the shell or a menu callback runs
  HWND hwnd_ = nullptr;               // guarded by mu_
  std::wstring tip_;                  // guarded by mu_
  std::shared_ptr<const Menu> menu_;  // guarded by mu_
  bool visible_ = false;              // guarded by mu_
  bool stopped_ = false;              // guarded by mu_
  bool in_menu_ = false;              // guarded by mu_
};

}  // namespace zib::tray::win
