// The Windows versions of the platform members that touch the machine.
#include "core/sys/win/platform_win.h"

#include "core/sys/platform.h"
#include "core/sys/win/wide.h"
// These three need windows.h, which wide.h brings.
#include <objbase.h>
#include <shellapi.h>
#include <wincrypt.h>

#include <cstdint>
#include <cwchar>
#include <optional>

#include "core/sys/utf8.h"

namespace zib {
namespace {

// An environment variable of the process, or nullopt when it is not set.
// The system's copy rather than the C runtime's (_wgetenv): it is the one
// children inherit, it sees both runtime and Win32 changes, and reading it is
// safe from any thread.
std::optional<std::wstring> wide_env(const wchar_t* name) {
  std::wstring buf(256, L'\0');
  for (int round = 0; round < 4; ++round) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD n = ::GetEnvironmentVariableW(name, buf.data(), DWORD(buf.size()));
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::wstring();
    }
    if (n < buf.size()) {
      buf.resize(n);
      return buf;
    }
    buf.assign(n, L'\0');  // n counts the terminator when the buffer was short
  }
  return std::nullopt;
}

// The text of a DATA_BLOB the system allocated, which is then freed (wiped
// first when it held a secret).
std::string take_blob(DATA_BLOB& blob, bool wipe) {
  std::string s(reinterpret_cast<const char*>(blob.pbData), blob.cbData);
  if (wipe) ::SecureZeroMemory(blob.pbData, blob.cbData);
  ::LocalFree(blob.pbData);
  return s;
}

DATA_BLOB blob_of(const std::string& s) {
  static BYTE empty = 0;  // the API wants a pointer even for no bytes
  return DATA_BLOB{DWORD(s.size()),
                   s.empty() ? &empty : reinterpret_cast<BYTE*>(const_cast<char*>(s.data()))};
}

}  // namespace

std::filesystem::path Platform::executable_path() const {
  // The loader truncates silently when the buffer is short, so grow it until
  // the answer fits (paths reach 32767 characters at most).
  for (DWORD size = MAX_PATH; size <= 65536; size *= 2) {
    std::wstring buf(size, L'\0');
    const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), size);
    if (n == 0) return {};
    if (n < size) {
      buf.resize(n);
      return std::filesystem::path(buf);
    }
  }
  return {};
}

std::optional<std::string> Platform::protect_data(const std::string& plain) const {
  if (plain.size() > UINT32_MAX) return std::nullopt;
  DATA_BLOB in = blob_of(plain), out{};
  // The current user's key; no description, entropy or prompt; default flags.
  if (!::CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out)) return std::nullopt;
  return take_blob(out, false);
}

std::optional<std::string> Platform::unprotect_data(const std::string& sealed) const {
  if (sealed.size() > UINT32_MAX) return std::nullopt;
  DATA_BLOB in = blob_of(sealed), out{};
  if (!::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out)) return std::nullopt;
  return take_blob(out, true);
}

std::optional<std::string> Platform::registry_text(const std::string& key,
                                                   const std::string& value) const {
  HKEY h = nullptr;
  // The 64-bit view: a 32-bit build would otherwise be redirected to
  // WOW6432Node, which has no MachineGuid.
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, utf8_to_wide(key).c_str(), 0,
                      KEY_QUERY_VALUE | KEY_WOW64_64KEY, &h) != ERROR_SUCCESS)
    return std::nullopt;
  const std::wstring name = utf8_to_wide(value);
  std::optional<std::string> text;
  DWORD bytes = 0;
  // The value may grow between the two calls; a few rounds settle it.
  for (int round = 0; round < 4; ++round) {
    LSTATUS rc = ::RegGetValueW(h, nullptr, name.c_str(), RRF_RT_REG_SZ, nullptr, nullptr, &bytes);
    if (rc != ERROR_SUCCESS) break;
    std::wstring buf(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = DWORD(buf.size() * sizeof(wchar_t));
    rc = ::RegGetValueW(h, nullptr, name.c_str(), RRF_RT_REG_SZ, nullptr, buf.data(), &bytes);
    if (rc == ERROR_MORE_DATA) continue;
    if (rc != ERROR_SUCCESS) break;
    buf.resize(std::wcslen(buf.c_str()));
    text = wide_to_utf8(buf);
    break;
  }
  ::RegCloseKey(h);
  return text;
}

bool shell_open_url(const std::string& url) {
  const std::string lower = ascii_lower(url.substr(0, 8));
  if (lower.rfind("http://", 0) != 0 && lower.rfind("https://", 0) != 0) return false;
  const std::wstring w = utf8_to_wide(url);
  // Shell handlers may be COM objects; this thread may or may not have COM.
  const HRESULT co = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  HINSTANCE done = ::ShellExecuteW(nullptr, L"open", w.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  if (SUCCEEDED(co)) ::CoUninitialize();
  return reinterpret_cast<INT_PTR>(done) > 32;
}

SystemPlatform::SystemPlatform() {
  // As Python's expanduser on Windows: USERPROFILE, else HOMEDRIVE+HOMEPATH.
  auto profile = wide_env(L"USERPROFILE");
  auto path = wide_env(L"HOMEPATH");
  if (profile && !profile->empty())
    home_ = std::filesystem::path(*profile);
  else if (path && !path->empty())
    home_ = std::filesystem::path(wide_env(L"HOMEDRIVE").value_or(L"") + *path);
  else
    home_ = std::filesystem::path(".");
}

std::optional<std::string> SystemPlatform::getenv(std::string_view name) const {
  if (name.empty() || name.find('\0') != std::string_view::npos) return std::nullopt;
  auto v = wide_env(utf8_to_wide(name).c_str());
  if (!v) return std::nullopt;
  return wide_to_utf8(*v);
}

long Platform::process_id() const { return long(::GetCurrentProcessId()); }
long Platform::user_id() const { return 0; }  // Windows has SIDs, not user numbers

void use_utf8_console() {
  // Everything zib prints is UTF-8 (the banner's dash, the pings' emoji).
  ::SetConsoleOutputCP(CP_UTF8);
}

}  // namespace zib
