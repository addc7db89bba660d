/*
 * Reads, writes and deletes keys and values under HKEY_CURRENT_USER, with Windows error codes
 * reduced to false or nullopt. Most methods open a Key with the access they need, and its
 * destructor closes the handle on every way out. The two setters share set_raw. Since no handle
 * outlives a call, another program may change the registry between two of them.
 */
#include "tray/win/win32_registry.h"

#include <cstring>
#include <vector>

#include "core/sys/win/wide.h"

namespace zib::tray::win {
namespace {

// An open key under HKEY_CURRENT_USER, closed when it goes.
class Key {
 public:
  Key(const std::string& path, REGSAM access) {
    // A failed open leaves the handle null, which the bool test and the destructor rely on.
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, utf8_to_wide(path).c_str(), 0, access, &h_) !=
        ERROR_SUCCESS)
      h_ = nullptr;
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() {
    if (h_) ::RegCloseKey(h_);
  }
  HKEY get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  HKEY h_ = nullptr;
};

bool set_raw(const std::string& key, const std::string& name, DWORD type, const BYTE* data,
             DWORD bytes) {
  Key k(key, KEY_SET_VALUE);
  if (!k) return false;
  return ::RegSetValueExW(k.get(), utf8_to_wide(name).c_str(), 0, type, data, bytes) ==
         ERROR_SUCCESS;
}

}  // namespace

bool Win32Registry::create_key(const std::string& key) {
  HKEY h = nullptr;
  // An existing key is opened instead and also counts as success. The handle is not needed, so it
  // is closed at once.
  if (::RegCreateKeyExW(HKEY_CURRENT_USER, utf8_to_wide(key).c_str(), 0, nullptr,
                        REG_OPTION_NON_VOLATILE, KEY_QUERY_VALUE, nullptr, &h,
                        nullptr) != ERROR_SUCCESS)
    return false;
  ::RegCloseKey(h);
  return true;
}

bool Win32Registry::key_exists(const std::string& key) { return bool(Key(key, KEY_READ)); }

bool Win32Registry::set_text(const std::string& key, const std::string& name,
                             const std::string& text) {
  const std::wstring w = utf8_to_wide(text);
  // The size is in bytes: "abc" gives (3 + 1) * 2 = 8.
  const size_t bytes = (w.size() + 1) * sizeof(wchar_t);  // with the terminating zero
  if (bytes > 0xFFFFFFFFu) return false;
  return set_raw(key, name, REG_SZ, reinterpret_cast<const BYTE*>(w.c_str()), DWORD(bytes));
}

bool Win32Registry::set_dword(const std::string& key, const std::string& name, uint32_t value) {
  const DWORD v = value;
  return set_raw(key, name, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
}

std::optional<bool> Win32Registry::has_value(const std::string& key, const std::string& name) {
  Key k(key, KEY_QUERY_VALUE);
  if (!k) return std::nullopt;
  const LSTATUS rc =
      ::RegQueryValueExW(k.get(), utf8_to_wide(name).c_str(), nullptr, nullptr, nullptr, nullptr);
  // No buffer is passed, as only existence matters; ERROR_MORE_DATA also proves that the value is
  // there.
  if (rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA) return true;
  if (rc == ERROR_FILE_NOT_FOUND) return false;
  return std::nullopt;
}

std::optional<RegistryValue> Win32Registry::value(const std::string& key, const std::string& name) {
  Key k(key, KEY_QUERY_VALUE);
  if (!k) return std::nullopt;
  const std::wstring wname = utf8_to_wide(name);
  // The value may grow between the size query and the read; a few rounds
  // settle it.
  for (int round = 0; round < 4; ++round) {
    DWORD type = 0, bytes = 0;
    LSTATUS rc = ::RegQueryValueExW(k.get(), wname.c_str(), nullptr, &type, nullptr, &bytes);
    if (rc != ERROR_SUCCESS) return std::nullopt;
    std::vector<BYTE> buf(size_t(bytes) + sizeof(wchar_t), 0);  // room for a missing zero
    // Offers the queried size without the two spare bytes, so those stay zero.
    DWORD got = bytes;
    rc = ::RegQueryValueExW(k.get(), wname.c_str(), nullptr, &type, buf.data(), &got);
    // The value grew after the size query, so the next round asks again. After four such rounds
    // the answer is nullopt.
    if (rc == ERROR_MORE_DATA) continue;
    if (rc != ERROR_SUCCESS) return std::nullopt;
    RegistryValue v;
    if (type == REG_DWORD) {
      if (got < sizeof(DWORD)) return std::nullopt;
      DWORD d = 0;
      std::memcpy(&d, buf.data(), sizeof d);
      v.is_dword = true;
      v.dword = d;
      return v;
    }
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
      // Counts whole characters: 7 bytes give 3, and the odd byte is dropped.
      std::wstring w(got / sizeof(wchar_t), L'\0');
      std::memcpy(w.data(), buf.data(), w.size() * sizeof(wchar_t));
      // Stored text normally includes its terminator: 6 bytes holding "ab" and a zero make 3
      // characters, cut here to 2.
      const size_t zero = w.find(L'\0');
      if (zero != std::wstring::npos) w.resize(zero);
      v.text = wide_to_utf8(w);
      return v;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

bool Win32Registry::delete_value(const std::string& key, const std::string& name) {
  Key k(key, KEY_SET_VALUE);
  // The open fails for a missing key and for a refused one alike. key_exists tells them apart:
  // missing gives true, present but not writable gives false.
  if (!k) return !key_exists(key);  // no key, no value
  const LSTATUS rc = ::RegDeleteValueW(k.get(), utf8_to_wide(name).c_str());
  return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
}

bool Win32Registry::delete_key(const std::string& key) {
  if (key.empty()) return false;  // HKEY_CURRENT_USER itself
  {
    // The inner block closes this handle before the deletion; a deleted key is not really removed
    // until its last handle is closed.
    Key k(key, KEY_READ);
    if (!k) return false;
    DWORD subkeys = 0;
    if (::RegQueryInfoKeyW(k.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS ||
        subkeys > 0)
      return false;
  }
  return ::RegDeleteKeyW(HKEY_CURRENT_USER, utf8_to_wide(key).c_str()) == ERROR_SUCCESS;
}

}  // namespace zib::tray::win
