/*
 * Carries out the tray's desktop requests through Win32 calls: probing the desktop, loading
 * artwork, claiming the instance mutex, starting programs and ending the process. Artwork is tried
 * as a file first and then as a resource of the running module, with resource_dir deciding whether
 * the second step applies. Failures come back as false, nullopt or an outcome value. The list of
 * mutex handles is shared between calling threads and guarded by mu_.
 */
#include "tray/win/win32_tray.h"

#include <cstdio>
#include <iostream>

#include "core/sys/utf8.h"
#include "core/sys/win/command_line.h"
#include "core/sys/win/platform_win.h"
#include "core/sys/win/wide.h"
#include "tray/win/resources.h"
#include "tray/win/wic_image.h"
#include "tray/win/win32_icon.h"
#include "tray/win/win_text.h"
// After windows.h (wide.h).
#include <shellapi.h>
#include <shlwapi.h>

namespace zib::tray::win {
namespace fs = std::filesystem;
namespace {

// Whether this process can show anything on a desktop at all: its window
// station is the interactive one (not a service's, where no taskbar ever
// comes). A taskbar that is merely not up yet (at sign-in, or while
// Explorer restarts) is waited for by the icon itself.
bool notification_area_usable() {
  // This handle is borrowed from the process, so nothing closes it.
  HWINSTA station = ::GetProcessWindowStation();
  USEROBJECTFLAGS flags{};
  if (!station || !::GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, nullptr))
    return true;  // cannot tell: let the icon try
  return (flags.dwFlags & WSF_VISIBLE) != 0;
}

std::optional<Image> built_in_image(int id) {
  HMODULE self = ::GetModuleHandleW(nullptr);
  HRSRC found = ::FindResourceW(self, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(10));  // RT_RCDATA
  if (!found) return std::nullopt;
  HGLOBAL loaded = ::LoadResource(self, found);
  // LockResource gives a pointer into the loaded module, so there is no buffer to free once
  // decoding is done.
  const void* data = loaded ? ::LockResource(loaded) : nullptr;
  if (!data) return std::nullopt;
  return decode_image_bytes(data, ::SizeofResource(self, found));
}

bool web_address(const std::string& url) {
  const std::string head = ascii_lower(url.substr(0, 8));
  return head.rfind("http://", 0) == 0 || head.rfind("https://", 0) == 0;
}

}  // namespace

Win32Tray::Win32Tray(Platform& core) : core_(core) {}

std::vector<std::string> Win32Tray::missing_pieces() {
  std::vector<std::string> missing;
  if (!notification_area_usable())
    missing.push_back("the notification-area icon (Shell_NotifyIconW)");
  if (!imaging_available()) missing.push_back("the image decoding (Windows Imaging Component)");
  return missing;
}

std::unique_ptr<TrayIcon> Win32Tray::create_icon(const std::string& name, const Image& image,
                                                 const std::string& tooltip, Menu menu) {
  return std::make_unique<Win32Icon>(name, image, tooltip, std::move(menu));
}

std::optional<Image> Win32Tray::load_image(const fs::path& path) {
  if (std::optional<Image> image = decode_image_file(path)) return image;
  // The comparison is on the text of the paths, without touching the disk: "C:\a\x\..\b" equals
  // "C:\a\b", but another spelling through a link does not. If the executable's path is unknown
  // both sides can be empty, so a bare "zib.ico" still reaches the built-in copy.
  if (path.parent_path().lexically_normal() != resource_dir().lexically_normal())
    return std::nullopt;
  const fs::path name = path.filename();
  if (name == "zib_icon.png") return built_in_image(ZIB_RES_ICON_PNG);
  if (name == "zib.ico") return built_in_image(ZIB_RES_ICON_ICO);
  return std::nullopt;
}

fs::path Win32Tray::resource_dir() {
  const fs::path exe = core_.executable_path();
  return exe.empty() ? fs::path() : exe.parent_path();
}

MutexOutcome Win32Tray::acquire_instance_mutex(const std::string& name) {
  HANDLE h = ::CreateMutexW(nullptr, FALSE, utf8_to_wide(name).c_str());
  if (!h) return MutexOutcome::kFailed;
  // CreateMutexW returns a valid handle in both cases, so only the last error tells them apart. It
  // has to be read before another API call can overwrite it.
  const bool existed = ::GetLastError() == ERROR_ALREADY_EXISTS;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The handle is kept even when the mutex already existed. The name lives while some process
    // holds a handle, so from here on this process keeps it alive too.
    mutexes_.push_back(h);
  }
  return existed ? MutexOutcome::kAlreadyExists : MutexOutcome::kFirst;
}

bool Win32Tray::start_detached(const std::vector<std::string>& argv, const fs::path& working_dir) {
  std::optional<std::wstring> cmd = zib::windows_command_line(argv);
  if (!cmd) return false;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  const std::wstring dir = working_dir.native();
  // CreateProcessW may write into the command line, hence the modifiable cmd->data(). On success
  // both returned handles are closed, which only drops our references; the new process runs on.
  if (!::CreateProcessW(nullptr, cmd->data(), nullptr, nullptr, FALSE,
                        DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, nullptr,
                        dir.empty() ? nullptr : dir.c_str(), &si, &pi))
    return false;
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return true;
}

bool Win32Tray::shell_open(const std::string& url) { return shell_open_url(url); }

bool Win32Tray::open_in_browser(const std::string& url) {
  // The address is passed below as one quoted argument, and a quote inside it would end that
  // argument early.
  if (!web_address(url) || url.find('"') != std::string::npos) return false;
  wchar_t exe[MAX_PATH * 4];
  // Counted in characters, not bytes, as AssocQueryStringW expects.
  DWORD size = DWORD(std::size(exe));
  if (FAILED(::AssocQueryStringW(ASSOCF_NONE, ASSOCSTR_EXECUTABLE, L"http", L"open", exe, &size)))
    return false;
  std::wstring args = L"\"";
  args += utf8_to_wide(url);
  args += L'"';
  const HRESULT co = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  HINSTANCE done = ::ShellExecuteW(nullptr, L"open", exe, args.c_str(), nullptr, SW_SHOWNORMAL);
  // Each successful CoInitializeEx needs its own CoUninitialize, including S_FALSE for a thread
  // already initialised. After a failure, such as a thread in another apartment mode, there is
  // nothing to undo.
  if (SUCCEEDED(co)) ::CoUninitialize();
  // ShellExecuteW's result is not a real handle: values above 32 mean success, the others are
  // error codes.
  return reinterpret_cast<INT_PTR>(done) > 32;
}

long Win32Tray::process_id() { return long(::GetCurrentProcessId()); }

void Win32Tray::exit_process(int code) {
  // ExitProcess does not unwind the stack, so buffered output is written out first;
  // fflush(nullptr) covers all open C output streams.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  ::ExitProcess(UINT(code));
}

}  // namespace zib::tray::win
