// Windows only: the tray's Registry over HKEY_CURRENT_USER.
//
// Key paths and value names are UTF-8 and go to the registry as UTF-16
// (core/sys/win/wide.h). A key path is used as given: backslashes separate
// keys (a forward slash is an ordinary character of a key's name). Every
// call opens the key it needs and closes it again; no handle is kept.
//
// Thread safety: stateless; every method may be called from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tray/tray_platform.h"

namespace zib::tray::win {

class Win32Registry : public Registry {
 public:
  // RegCreateKeyExW: creates missing parents too.
  bool create_key(const std::string& key) override;
  // RegOpenKeyExW for reading succeeds.
  bool key_exists(const std::string& key) override;
  // REG_SZ, zero-terminated; false when the key is missing or refuses.
  bool set_text(const std::string& key, const std::string& name, const std::string& text) override;
  // REG_DWORD; false when the key is missing or refuses.
  bool set_dword(const std::string& key, const std::string& name, uint32_t value) override;
  // Whether the value exists, of any type; nullopt when the key cannot be
  // opened or the query fails for another reason than a missing value.
  std::optional<bool> has_value(const std::string& key, const std::string& name) override;
  // REG_SZ or REG_EXPAND_SZ (not expanded) as text, up to its first zero
  // character; REG_DWORD as a number; nullopt for a missing key or value or
  // any other type.
  std::optional<RegistryValue> value(const std::string& key, const std::string& name) override;
  // True when the value is gone afterwards: deleted, never there, or its key
  // missing.
  bool delete_value(const std::string& key, const std::string& name) override;
  // RegDeleteKeyW of a key without subkeys; false when it has some, is
  // missing or refuses.
  bool delete_key(const std::string& key) override;
};

}  // namespace zib::tray::win
