// Windows only: the tray companion's desktop — the notification-area icon
// (win32_icon.h), the registry under HKEY_CURRENT_USER (win32_registry.h),
// the session's named mutex, detached processes, the shell's opener and the
// Windows Imaging Component for the artwork (wic_image.h).
//
// There is no embedded web view: the WebView2 SDK is not part of this
// build, so window_host() is nullptr and the start-up opens the dashboard
// in the browser instead.
//
// The artwork: resource_dir() is the executable's own folder, and
// load_image falls back to copies of zib_icon.png and zib.ico built into the
// program, since the installed copy is zib.exe alone (the relocation copies
// nothing else). A file beside the program wins over the built-in copy.
//
// Thread safety: every method may be called from any thread.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tray/tray_platform.h"
#include "tray/win/win32_registry.h"

namespace zib::tray::win {

class Win32Tray : public TrayPlatform {
 public:
  // `core` must outlive the object.
  explicit Win32Tray(Platform& core);
  // The mutexes taken stay held: they are the process's until it ends.
  ~Win32Tray() override = default;

  Platform& core() override { return core_; }
  // "the notification-area icon (Shell_NotifyIconW)" when the process's
  // window station is not the interactive one (started by a service, say); "the image decoding
  // (Windows Imaging Component)" when its factory cannot be made. Empty normally. A taskbar that is
  // not up yet is no missing piece: the icon waits for it.
  std::vector<std::string> missing_pieces() override;

  // A Win32Icon; never nullptr (it waits for the shell when run).
  std::unique_ptr<TrayIcon> create_icon(const std::string& name, const Image& image,
                                        const std::string& tooltip, Menu menu) override;
  // The file through decode_image_file; for "zib_icon.png" or "zib.ico" in
  // resource_dir() that cannot be read, the copy built into the program.
  std::optional<Image> load_image(const std::filesystem::path& path) override;
  // The folder of the running executable (empty when it cannot be told).
  std::filesystem::path resource_dir() override;

  Registry& registry() override { return registry_; }

  // CreateMutexW(nullptr, FALSE, name) in the session's namespace, its
  // handle kept open for the life of the process: kFirst when it is new,
  // kAlreadyExists when it existed (also when this process made it), kFailed
  // when it cannot be made.
  MutexOutcome acquire_instance_mutex(const std::string& name) override;

  // nullptr: no web view here (see above).
  WindowHost* window_host() override { return nullptr; }

  // CreateProcessW with DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, no
  // inherited handles, in `working_dir` (the current folder when empty), the
  // program found as CreateProcessW finds it (".exe" added, then the
  // PATH). False when argv cannot be expressed as a command line
  // (windows_command_line in core/sys/win/command_line.h) or the process did not start.
  bool start_detached(const std::vector<std::string>& argv,
                      const std::filesystem::path& working_dir) override;
  // ShellExecuteW "open" of an http or https address (shell_open_url);
  // false for any other address.
  bool shell_open(const std::string& url) override;
  // The program registered for "http" (AssocQueryStringW) started with the
  // address; http or https addresses only, without a double quote.
  bool open_in_browser(const std::string& url) override;

  long process_id() override;
  // "zib.exe".
  std::string installed_name() override { return "zib.exe"; }
  // Flushes the standard streams and ends the process (ExitProcess).
  void exit_process(int code) override;

 private:
  Platform& core_;
  Win32Registry registry_;
  std::mutex mu_;
  std::vector<void*> mutexes_;  // guarded by mu_; never closed
};

}  // namespace zib::tray::win
