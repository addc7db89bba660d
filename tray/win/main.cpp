// zib.exe: the tray companion on the Windows desktop. A windowed program
// (no console of its own): when it has no standard output or error, as when
// started from Explorer or at sign-in, they go to zib-app.log in the log
// directory. Started with pipes (Claude Code's status line runs it so), it
// keeps them.
#include <cstdio>
#include <ext/stdio_sync_filebuf.h>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "core/sys/platform.h"
#include "core/sys/win/wide.h"
#include "tray/startup.h"
#include "tray/win/win32_tray.h"
// After windows.h (wide.h).
#include <shellapi.h>

namespace {

namespace fs = std::filesystem;

// The arguments after the program's name, as UTF-8.
std::vector<std::string> arguments() {
  std::vector<std::string> args;
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (!argv) return args;
  for (int i = 1; i < argc; ++i) args.push_back(zib::wide_to_utf8(argv[i]));
  ::LocalFree(argv);
  return args;
}

bool has_stream(DWORD which) {
  HANDLE h = ::GetStdHandle(which);
  return h && h != INVALID_HANDLE_VALUE && ::GetFileType(h) != FILE_TYPE_UNKNOWN;
}

// %LOCALAPPDATA%\zib, else the home directory's zib: where TrayApp keeps
// its log too.
fs::path log_dir(zib::Platform& core) {
  const std::optional<std::string> local = core.getenv("LOCALAPPDATA");
  const fs::path base =
      local && !local->empty() ? fs::path(zib::utf8_to_wide(*local)) : core.home();
  return base / "zib";
}

// Points a missing standard output or error at zib-app.log, unbuffered (a
// line is in the file as soon as it is written). The C++ streams are bound
// to the log's FILE through a stdio buffer, so that writes from several
// threads are serialised by its lock as std::cout's own are; freopen is of no
// use here, as the C runtime refuses to reopen a stream that never had a
// file. Failures leave the streams as they were.
void redirect_missing_streams(zib::Platform& core) {
  const bool out = has_stream(STD_OUTPUT_HANDLE), err = has_stream(STD_ERROR_HANDLE);
  if (out && err) return;
  const fs::path dir = log_dir(core);
  std::error_code ec;
  fs::create_directories(dir, ec);
  std::FILE* log = ::_wfopen((dir / "zib-app.log").c_str(), L"ab");
  if (!log) return;
  std::setvbuf(log, nullptr, _IONBF, 0);
  // Both live for the rest of the process.
  auto* buf = new __gnu_cxx::stdio_sync_filebuf<char>(log);
  if (!out) std::cout.rdbuf(buf);
  if (!err) std::cerr.rdbuf(buf);
}

bool has_arg(const std::vector<std::string>& args, const char* flag) {
  for (const auto& a : args)
    if (a == flag) return true;
  return false;
}

}  // namespace

int main() {
  SetConsoleOutputCP(CP_UTF8);  // a console, when there is one, shows UTF-8
  const std::vector<std::string> args = arguments();
  // Lives for the rest of the process, like everything the start-up makes.
  auto& desktop = *new zib::tray::win::Win32Tray(zib::Platform::Default());
  // The status-line capture makes no log.
  if (!has_arg(args, "--statusline")) redirect_missing_streams(desktop.core());
  const int status = zib::tray::tray_main(desktop, args, std::cin, std::cout, std::cerr);
  // Background threads may still run: end without running destructors.
  desktop.exit_process(status);
  return status;
}
