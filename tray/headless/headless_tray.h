// The tray companion's desktop on a machine without the Windows one: the
// registry is a JSON file in the private directory, the single-instance
// mutex a lock file beside it, the icon a menu held as data that files in
// the log directory show and drive, the web-view window the user's browser,
// and images come through libpng. See the headers of each piece:
// file_registry.h, headless_icon.h, browser_host.h, process_bits.h,
// png_image.h, tray_files.h.
//
// Thread safety: every method may be called from any thread.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tray/headless/browser_host.h"
#include "tray/headless/file_registry.h"
#include "tray/tray_platform.h"

namespace zib::tray::headless {

class HeadlessTray : public TrayPlatform {
 public:
  // `core` must outlive the object. Nothing is created on disk until used.
  explicit HeadlessTray(Platform& core);

  Platform& core() override { return core_; }
  // Empty: every piece is present (libpng is linked in).
  std::vector<std::string> missing_pieces() override;

  // A HeadlessIcon keeping its files in tray_log_dir(core); never nullptr.
  std::unique_ptr<TrayIcon> create_icon(const std::string& name, const Image& image,
                                        const std::string& tooltip, Menu menu) override;
  // A PNG, or an ICO whose first image is a PNG, as 8-bit RGBA.
  std::optional<Image> load_image(const std::filesystem::path& path) override;
  // The folder "res" beside the running executable when it exists, else the
  // source tree's tray/res that this library was built from.
  std::filesystem::path resource_dir() override;

  // The FileRegistry over registry.json in core.private_dir().
  Registry& registry() override { return registry_; }

  // A lock on "<name>.lock" in core.private_dir() (created 0700 when
  // missing), held until the process ends; see hold_lock_file. A name's
  // slashes become underscores. kFailed when the folder cannot be made.
  MutexOutcome acquire_instance_mutex(const std::string& name) override;

  // The browser-backed host, or nullptr when ZIB_TRAY_WEBVIEW is "0" (then
  // the start-up opens the dashboard in the browser itself).
  WindowHost* window_host() override;
  // The browser-backed host whatever ZIB_TRAY_WEBVIEW says (for tests).
  BrowserWindowHost& browser_host() { return host_; }

  // spawn_detached (see process_bits.h).
  bool start_detached(const std::vector<std::string>& argv,
                      const std::filesystem::path& working_dir) override;
  // Both open the address with core.open_url (xdg-open here).
  bool shell_open(const std::string& url) override;
  bool open_in_browser(const std::string& url) override;

  long process_id() override;
  // "zib-tray": the headless program's file name.
  std::string installed_name() override;
  // Flushes the standard streams and ends the process at once (std::_Exit).
  void exit_process(int code) override;

 private:
  Platform& core_;
  FileRegistry registry_;
  BrowserWindowHost host_;
};

}  // namespace zib::tray::headless
