// The per-user registry kept in one JSON file, so that every process of the
// user (and a test reading the file) sees the same keys.
//
// The file, "registry.json" in the private directory, holds one object:
//
//   {"keys": {"Software\\Classes\\zib": {"": {"sz": "URL:zib deep link"},
//                                        "EditFlags": {"dword": 2}},
//             "Software\\Classes": {}}}
//
// "keys" maps every existing key (its full backslash path, compared exactly)
// to its values; a value is {"sz": text} or {"dword": number}, the value
// name "" being the key's default value. Every parent of a key is a key of
// its own. A file that is missing counts as an empty registry; one that is
// not such an object (garbled) counts as empty too and is moved aside to
// "registry.json.bad" before the next change overwrites it.
//
// Every call re-reads the file and every change rewrites it atomically, under
// a mutex of the object and a lock on "registry.json.lock" beside it, so that
// separate processes see each other's changes and never lose one. Thread
// safety: every method may be called from any thread.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "tray/tray_platform.h"

namespace zib::tray::headless {

class FileRegistry : public Registry {
 public:
  // `file`: the registry file; its folder is created (0700) at the first
  // change.
  explicit FileRegistry(std::filesystem::path file);

  // A key is a non-empty backslash path without empty parts ("a\\\\b",
  // "\\a" and "a\\" are refused: false, or nullopt from the queries).
  bool create_key(const std::string& key) override;
  bool key_exists(const std::string& key) override;
  bool set_text(const std::string& key, const std::string& name, const std::string& text) override;
  bool set_dword(const std::string& key, const std::string& name, uint32_t value) override;
  std::optional<bool> has_value(const std::string& key, const std::string& name) override;
  std::optional<RegistryValue> value(const std::string& key, const std::string& name) override;
  bool delete_value(const std::string& key, const std::string& name) override;
  bool delete_key(const std::string& key) override;

  const std::filesystem::path& file() const { return file_; }

  using Values = std::map<std::string, RegistryValue>;
  using Keys = std::map<std::string, Values>;

  // The registry as the file holds it now (empty when missing or garbled).
  Keys snapshot();

 private:
  struct Loaded {
    Keys keys;
    bool garbled = false;
  };
  Loaded load() const;
  // Loads, applies `change` (false: nothing to write, the call fails) and
  // writes the result; false when any step fails.
  template <class Change>
  bool update(Change change);
  bool set(const std::string& key, const std::string& name, RegistryValue v);

  std::filesystem::path file_;
  std::mutex mu_;  // one call at a time in this process
};

// Whether `key` is a well-formed registry path (see create_key).
bool valid_registry_key(const std::string& key);

}  // namespace zib::tray::headless
