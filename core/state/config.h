// The settings file ~/.rovurozuduza/config.json and the names of the other
// files kept in the private directory.
//
// Settings are a JSON object written in Python's json.dumps(indent=2) text, so
// the file reads the same whichever version of the program wrote it.
//
// Every change to the settings goes through update_config() or mutate_config(),
// which hold config_lock() across the whole load-change-save. Never save an
// object that was read earlier: another thread may have changed the file since,
// and its change would be lost.
//
// Thread safety: all functions may be called from any thread. Writers are
// serialised by config_lock(); readers see either the old or the new file,
// never a partial one, because files are replaced atomically.
#pragma once

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/sys/json_read.h"
#include "core/sys/platform.h"

namespace zib {

// File names inside the private directory.
inline constexpr const char* kConfigFileName = "config.json";
inline constexpr const char* kUsageFileName = "usage.json";
inline constexpr const char* kLiveLimitsFileName = "live_limits.json";
inline constexpr const char* kAppLogFileName = "rovurozuduza.log";

std::filesystem::path config_path(const Platform& platform);
std::filesystem::path usage_path(const Platform& platform);
std::filesystem::path live_limits_path(const Platform& platform);
std::filesystem::path applog_path(const Platform& platform);

// The process-wide settings lock. Re-entrant, so code that already holds it
// may call update_config() and mutate_config(). Hold it only around work on
// the settings; never while waiting on anything else.
std::recursive_mutex& config_lock();

// The current settings. Never fails: a missing, unreadable or malformed file
// (invalid UTF-8, not JSON, nested deeper than MAX_JSON_DEPTH, or a top level
// that is not an object) gives an empty object, and so does an empty one. On
// the way it tightens the modes of the private directory (0700) and of
// config.json (0600) when they exist.
nlohmann::ordered_json load_config(const Platform& platform);

// The settings as load_config() reads them, but nullopt when a settings file
// is there and cannot be read, for a caller that must not take its settings
// for empty (the file may still hold them).
std::optional<nlohmann::ordered_json> read_config(const Platform& platform);

// Writes `settings` as the whole settings file, replacing it atomically, with
// the private directory at 0700 and the file at 0600. Holds config_lock().
// Throws std::system_error on failure, leaving any earlier file intact; so it
// does for settings nested deeper than MAX_JSON_DEPTH, which no reader would
// read back.
// Prefer update_config()/mutate_config(), which cannot lose others' changes.
void save_config(const Platform& platform, const nlohmann::ordered_json& settings);

// One settings change: a null value removes the key, any other value sets it
// (an existing key keeps its place; a new one goes last).
using ConfigChanges = std::vector<std::pair<std::string, nlohmann::ordered_json>>;

// Loads the settings, applies `changes` in order and saves them, all under
// config_lock(). Returns the object written. Throws std::system_error when the
// save fails (the file is then unchanged), and before any change when a
// settings file is there that load_config() would read as empty for being
// unreadable or malformed: such a file may hold the user's settings, so a
// change never replaces it.
nlohmann::ordered_json update_config(
    const Platform& platform,
    std::initializer_list<std::pair<std::string, nlohmann::ordered_json>> changes);
nlohmann::ordered_json update_config(const Platform& platform, const ConfigChanges& changes);

// Loads the settings, lets `edit` change them in place and saves the result,
// all under config_lock(). Unlike update_config(), a null stored by `edit` is
// kept as an explicit null. Returns the object written. Throws
// std::system_error when the save fails or the file cannot be read, as
// update_config() does; an exception from `edit` propagates and nothing is
// written.
nlohmann::ordered_json mutate_config(const Platform& platform,
                                     const std::function<void(nlohmann::ordered_json&)>& edit);

// A settings save that a command reports rather than throws: runs `save` (an
// update_config() or mutate_config() call) and gives, when it throws, the
// line to show: "Could not save the settings: <the system's reason>\n".
std::optional<std::string> save_failure(const std::function<void()>& save);

}  // namespace zib
