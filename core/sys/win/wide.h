// Windows only: text between zib's UTF-8 and the system's UTF-16.
//
// Both conversions are total: ill-formed input (stray UTF-8 bytes, unpaired
// surrogates) comes out as U+FFFD, never as an error. Pure functions, safe
// from any thread.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <climits>
#include <string>
#include <string_view>

namespace zib {

inline std::wstring utf8_to_wide(std::string_view s) {
  if (s.empty() || s.size() > size_t(INT_MAX)) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring w(size_t(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), n);
  return w;
}

inline std::string wide_to_utf8(std::wstring_view w) {
  if (w.empty() || w.size() > size_t(INT_MAX)) return {};
  const int n =
      ::WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string s(size_t(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

}  // namespace zib
