// What the tray companion asks of the desktop it runs on, in small interfaces
// of its own: the notification-area icon with its menu and balloons, the
// per-user registry, the single-instance mutex, the web-view window host, the
// detached process launcher, the shell opener and image loading.
//
// The tray's logic (ZibTray, the start-up, the Windows integration and the
// self-update) is written against these alone. On Windows each interface maps
// onto one family of calls (Shell_NotifyIconW; RegCreateKeyExW and friends
// under HKEY_CURRENT_USER; CreateMutexW; WebView2; CreateProcessW with
// DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP; ShellExecuteW). Elsewhere the
// headless stand-in in tray/headless/ implements them with files, a lock
// file and the browser, so the whole companion runs and is tested here.
//
// Thread safety: every method may be called from any thread unless it says
// otherwise.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/sys/platform.h"

namespace zib::tray {

// An image as 32-bit RGBA, row by row, `width` * `height` * 4 bytes.
struct Image {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

// One menu entry. Texts and check marks are functions, computed each time the
// menu is shown; a fixed text is a function returning it.
struct MenuItem {
  std::function<std::string()> text;
  std::function<void()> action;  // empty: the item does nothing
  bool is_default = false;       // run when the icon itself is clicked
  bool enabled = true;
  std::function<bool()> checked;  // empty: never shows a check mark
  bool separator = false;

  static MenuItem Separator() {
    MenuItem m;
    m.separator = true;
    m.enabled = false;
    return m;
  }
};
using Menu = std::vector<MenuItem>;

// The notification-area icon. Created by TrayPlatform::create_icon, then run.
class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  // Runs the icon's message loop on the calling thread until stop(). Once the
  // icon exists, `ready` runs once on a thread of the platform's own. Every
  // menu action runs on the loop's thread.
  virtual void run(std::function<void()> ready) = 0;
  // Each of the following returns false when the platform refused.
  virtual bool set_visible(bool visible) = 0;
  virtual bool set_tooltip(const std::string& text) = 0;
  // Installs `menu` and has the change shown.
  virtual bool set_menu(Menu menu) = 0;
  // A balloon notification on the icon.
  virtual bool notify(const std::string& title, const std::string& message) = 0;
  // Ends run(); safe to call before run() and more than once.
  virtual void stop() = 0;
};

// A registry value as stored: text (REG_SZ) or a 32-bit number (REG_DWORD).
struct RegistryValue {
  bool is_dword = false;
  std::string text;
  uint32_t dword = 0;
};

// The current user's registry (HKEY_CURRENT_USER). Keys are backslash paths
// such as "Software\\Classes\\zib"; the value name "" is the key's default
// value. Every method reports failure in its result and never throws.
class Registry {
 public:
  virtual ~Registry() = default;
  // Creates the key and any missing parents; true when it exists afterwards.
  virtual bool create_key(const std::string& key) = 0;
  virtual bool key_exists(const std::string& key) = 0;
  // Sets a value of an existing key; false when the key is missing.
  virtual bool set_text(const std::string& key, const std::string& name,
                        const std::string& text) = 0;
  virtual bool set_dword(const std::string& key, const std::string& name, uint32_t value) = 0;
  // Whether the value exists; nullopt when the key cannot be opened.
  virtual std::optional<bool> has_value(const std::string& key, const std::string& name) = 0;
  virtual std::optional<RegistryValue> value(const std::string& key, const std::string& name) = 0;
  // True when the value is gone afterwards (also when it never existed).
  virtual bool delete_value(const std::string& key, const std::string& name) = 0;
  // Deletes a key that has no subkeys; false when it has some or the key is
  // missing.
  virtual bool delete_key(const std::string& key) = 0;
};

// The outcome of taking the single-instance mutex.
enum class MutexOutcome { kFirst, kAlreadyExists, kFailed };

// A window of the embedded web view. show/hide/restore may be called from
// any thread; each returns false when the window refused.
class WebWindow {
 public:
  virtual ~WebWindow() = default;
  virtual bool show() = 0;
  virtual bool hide() = 0;
  virtual bool restore() = 0;  // back from the minimised state
};

struct WindowSpec {
  std::string title, url;
  int width = 0, height = 0, min_width = 0, min_height = 0;
  // Runs when the user closes the window; returning true cancels the close.
  std::function<bool(WebWindow&)> on_closing;
};

// The embedded web view's window host. Only the main thread calls it.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // Creates the window (not yet shown). Throws std::runtime_error on failure.
  virtual std::shared_ptr<WebWindow> create_window(const WindowSpec& spec) = 0;
  // Runs the GUI loop until the window is gone, keeping cookies and local
  // storage in `profile_dir` when `persistent`; returns false when the host
  // does not accept those options (the caller then runs it without them).
  // Throws std::runtime_error when the loop fails.
  virtual bool run_loop(const std::filesystem::path& profile_dir, bool persistent) = 0;
};

// Everything above, for one process.
class TrayPlatform {
 public:
  virtual ~TrayPlatform() = default;

  // The machine's core seam: clock, home, environment, processes, HTTP,
  // interrupts.
  virtual Platform& core() = 0;

  // The pieces the tray cannot work without that this machine lacks (named
  // for the user, e.g. "the notification-area icon"); empty when complete.
  virtual std::vector<std::string> missing_pieces() = 0;

  // Creates the notification-area icon; nullptr when the platform cannot.
  virtual std::unique_ptr<TrayIcon> create_icon(const std::string& name, const Image& image,
                                                const std::string& tooltip, Menu menu) = 0;
  // Loads an image file; nullopt when it is missing or cannot be decoded.
  virtual std::optional<Image> load_image(const std::filesystem::path& path) = 0;
  // Where the program's resource files (the icon images) are shipped.
  virtual std::filesystem::path resource_dir() = 0;

  virtual Registry& registry() = 0;

  // Creates or opens the named mutex of this user session and holds it for
  // the life of the process.
  virtual MutexOutcome acquire_instance_mutex(const std::string& name) = 0;

  // The web view's window host; nullptr when no web view is available.
  virtual WindowHost* window_host() = 0;

  // Starts `argv` detached from the console, in a new process group, in
  // `working_dir`, inheriting no handles, and does not wait. True when it
  // started.
  virtual bool start_detached(const std::vector<std::string>& argv,
                              const std::filesystem::path& working_dir) = 0;
  // Opens `url` with the shell's default handler for it, or with the default
  // web browser. True when the opener reported success.
  virtual bool shell_open(const std::string& url) = 0;
  virtual bool open_in_browser(const std::string& url) = 0;

  // This process's id.
  virtual long process_id() = 0;
  // The installed executable's file name ("zib.exe" on Windows).
  virtual std::string installed_name() = 0;
  // Ends the whole process at once with `code`; threads are not waited for.
  // (A test's platform records the code and returns.)
  virtual void exit_process(int code) = 0;
};

}  // namespace zib::tray
