/*
 * Keeps registry keys and values in one JSON file. Changes go through update, which takes the
 * locks, loads the whole file, lets a callback edit the map and writes everything back. Reads take
 * a snapshot and search that copy. Nothing loaded is kept between calls, so what another process
 * wrote is seen at the next one.
 */
#include "tray/headless/file_registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>

#include "core/sys/fs.h"
#include "core/sys/json_read.h"

namespace zib::tray::headless {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// An advisory lock on a file beside the registry, shared or exclusive, held
// while the object lives. A lock that cannot be taken (say, the folder does
// not exist yet) is simply not held: the in-process mutex still orders this
// process's calls.
class FileLock {
 public:
  FileLock(const fs::path& path, bool exclusive) {
    // Close-on-exec keeps a program started meanwhile from inheriting the descriptor and holding
    // the lock longer than this object.
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    // Only a wait broken by a signal is tried again; another error ends the loop without the lock.
    while (::flock(fd_, exclusive ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {
    }
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_ = -1;
};

fs::path beside(const fs::path& file, const char* suffix) {
  fs::path p = file;
  p += suffix;
  return p;
}

std::optional<RegistryValue> parse_value(const nlohmann::ordered_json& v) {
  // Exactly one member is allowed, as in {"sz": "on"} or {"dword": 5}. A dword must fit 32 bits:
  // 4294967295 passes, 4294967296 and -1 do not.
  if (!v.is_object() || v.size() != 1) return std::nullopt;
  if (auto sz = v.find("sz"); sz != v.end() && sz->is_string())
    return RegistryValue{false, sz->get<std::string>(), 0};
  if (auto dw = v.find("dword");
      dw != v.end() && dw->is_number_unsigned() && dw->get<uint64_t>() <= 0xFFFFFFFFull)
    return RegistryValue{true, "", uint32_t(dw->get<uint64_t>())};
  return std::nullopt;
}

json to_json(const FileRegistry::Keys& keys) {
  json out = json::object();
  json& all = out["keys"] = json::object();
  for (const auto& [key, values] : keys) {
    json& k = all[key] = json::object();
    for (const auto& [name, v] : values)
      k[name] = v.is_dword ? json{{"dword", v.dword}} : json{{"sz", v.text}};
  }
  return out;
}

bool has_subkeys(const FileRegistry::Keys& keys, const std::string& key) {
  // The keys are ordered, so looking at the first one not below "A\" is enough. The added
  // backslash keeps "AB" from counting as a subkey of "A".
  const std::string prefix = key + '\\';
  auto it = keys.lower_bound(prefix);
  return it != keys.end() && it->first.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

bool valid_registry_key(const std::string& key) {
  // No part of the path may be empty: "A\B" passes, while "\A", "A\" and "A\\B" do not.
  if (key.empty() || key.front() == '\\' || key.back() == '\\') return false;
  return key.find("\\\\") == std::string::npos;
}

FileRegistry::FileRegistry(fs::path file) : file_(std::move(file)) {}

FileRegistry::Loaded FileRegistry::load() const {
  Loaded out;
  std::error_code ec;
  if (!fs::exists(file_, ec)) return out;
  const std::optional<std::string> text = read_small_file(file_);
  const nlohmann::ordered_json doc = text ? parse_json(*text).value_or(nullptr) : nullptr;
  const auto keys = doc.is_object() ? doc.find("keys") : doc.end();
  // A file that exists but yields no "keys" object is marked, unlike a missing file, which is
  // simply an empty registry. update uses the mark to put the old file aside.
  if (!doc.is_object() || keys == doc.end() || !keys->is_object()) {
    out.garbled = true;
    return out;
  }
  for (const auto& [key, values] : keys->items()) {
    // One bad entry is skipped and does not spoil the others.
    if (!valid_registry_key(key) || !values.is_object()) continue;
    // Made before the values are read, so a key without values still exists.
    Values& held = out.keys[key];
    for (const auto& [name, v] : values.items())
      if (std::optional<RegistryValue> parsed = parse_value(v)) held[name] = std::move(*parsed);
  }
  return out;
}

template <class Change>
bool FileRegistry::update(Change change) {
  try {
    std::lock_guard<std::mutex> lock(mu_);
    // Must come before the lock, whose file lies in the same folder.
    ensure_private_dir(file_.parent_path());
    // Held from load to write; otherwise two processes could start from the same state and the
    // later write would drop the earlier change.
    FileLock file_lock(beside(file_, ".lock"), true);
    Loaded loaded = load();
    // A refused change returns before anything is renamed or written.
    if (!change(loaded.keys)) return false;
    if (loaded.garbled) {
      std::error_code ec;
      fs::rename(file_, beside(file_, ".bad"), ec);
    }
    // Text that is not valid UTF-8 gets replacement characters; a strict dump would throw and lose
    // the whole change.
    const std::string text =
        to_json(loaded.keys).dump(1, ' ', false, json::error_handler_t::replace) + "\n";
    write_file_atomic(file_, text);
    return true;
  } catch (...) {
    return false;
  }
}

FileRegistry::Keys FileRegistry::snapshot() {
  try {
    std::lock_guard<std::mutex> lock(mu_);
    std::error_code ec;
    if (!fs::exists(file_.parent_path(), ec)) return {};
    FileLock file_lock(beside(file_, ".lock"), false);
    return load().keys;
  } catch (...) {
    return {};
  }
}

bool FileRegistry::create_key(const std::string& key) {
  if (!valid_registry_key(key)) return false;
  return update([&](Keys& keys) {
    // For "A\B\C" the loop makes "A" and "A\B", and the line after it the full key. Indexing
    // leaves the values of existing keys alone.
    for (size_t at = key.find('\\'); at != std::string::npos; at = key.find('\\', at + 1))
      keys[key.substr(0, at)];
    keys[key];
    return true;
  });
}

bool FileRegistry::key_exists(const std::string& key) {
  return valid_registry_key(key) && snapshot().count(key) > 0;
}

bool FileRegistry::set(const std::string& key, const std::string& name, RegistryValue v) {
  if (!valid_registry_key(key)) return false;
  return update([&](Keys& keys) {
    auto it = keys.find(key);
    // Setting a value does not make its key; create_key has to come first.
    if (it == keys.end()) return false;
    it->second[name] = std::move(v);
    return true;
  });
}

bool FileRegistry::set_text(const std::string& key, const std::string& name,
                            const std::string& text) {
  return set(key, name, RegistryValue{false, text, 0});
}

bool FileRegistry::set_dword(const std::string& key, const std::string& name, uint32_t value) {
  return set(key, name, RegistryValue{true, "", value});
}

std::optional<bool> FileRegistry::has_value(const std::string& key, const std::string& name) {
  if (!valid_registry_key(key)) return std::nullopt;
  const Keys keys = snapshot();
  auto it = keys.find(key);
  // Nullopt means the key is missing or malformed, false that the key is there without this value.
  if (it == keys.end()) return std::nullopt;
  return it->second.count(name) > 0;
}

std::optional<RegistryValue> FileRegistry::value(const std::string& key, const std::string& name) {
  if (!valid_registry_key(key)) return std::nullopt;
  const Keys keys = snapshot();
  auto it = keys.find(key);
  if (it == keys.end()) return std::nullopt;
  auto v = it->second.find(name);
  if (v == it->second.end()) return std::nullopt;
  return v->second;
}

bool FileRegistry::delete_value(const std::string& key, const std::string& name) {
  if (!valid_registry_key(key)) return false;
  const std::optional<bool> present = has_value(key, name);
  if (!present || !*present) return true;  // already gone; nothing to write
  return update([&](Keys& keys) {
    // Looked up again because the locks were released after has_value, and the key may be gone by
    // now. That still counts as success.
    auto it = keys.find(key);
    if (it != keys.end()) it->second.erase(name);
    return true;
  });
}

bool FileRegistry::delete_key(const std::string& key) {
  if (!valid_registry_key(key)) return false;
  return update([&](Keys& keys) {
    auto it = keys.find(key);
    // A key with subkeys is refused, so children must be deleted first and none is left without
    // its parent.
    if (it == keys.end() || has_subkeys(keys, key)) return false;
    keys.erase(it);
    return true;
  });
}

}  // namespace zib::tray::headless
