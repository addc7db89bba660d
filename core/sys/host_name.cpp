/*
 * Asks the system afresh on each call, converting the wide Windows name to UTF-8 and passing POSIX
 * bytes through unchanged.
 */
#include "core/sys/host_name.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace zib {

std::string host_name() {
#ifdef _WIN32
  wchar_t wide[256] = {};
  DWORD n = sizeof wide / sizeof wide[0];
  if (!GetComputerNameExW(ComputerNameDnsHostname, wide, &n)) return "";
  // On success n excludes the terminator, so neither call counts one.
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, int(n), nullptr, 0, nullptr, nullptr);
  std::string out(size_t(bytes > 0 ? bytes : 0), '\0');
  if (bytes > 0) WideCharToMultiByte(CP_UTF8, 0, wide, int(n), out.data(), bytes, nullptr, nullptr);
  return out;
#else
  char host[256] = {};
  // The last zeroed byte is held back, so a truncated name still ends.
  if (gethostname(host, sizeof host - 1) != 0) return "";
  return host;
#endif
}

}  // namespace zib
