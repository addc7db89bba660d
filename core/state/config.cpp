#include "core/state/config.h"

#include <string>
#include <string_view>
#include <system_error>

#include "core/sys/fs.h"
#include "core/sys/json_read.h"
#include "core/sys/json_writer.h"

namespace zib {
namespace fs = std::filesystem;

namespace {

using Json = nlohmann::ordered_json;

void apply_changes(Json& settings, const auto& changes) {
  for (const auto& [key, value] : changes) {
    if (value.is_null())
      settings.erase(key);
    else
      settings[key] = value;
  }
}

// What the settings file holds: the object, or that there is a file and it
// cannot be read as one.
struct Stored {
  Json settings = Json::object();
  bool unreadable = false;
};

std::optional<Json> parse_settings(std::string_view text) {
  // Python's json.loads refuses a byte-order mark; so do we.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  // An empty file holds no settings, and losing it loses nothing.
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return Json::object();
  std::optional<Json> doc = parse_json(text);
  if (doc && !doc->is_object()) doc.reset();
  return doc;
}

Stored read_settings(const Platform& platform) {
  Stored out;
  try {
    const fs::path dir = platform.private_dir();
    const fs::path path = dir / kConfigFileName;
    std::error_code ec;
    if (fs::exists(dir, ec)) set_mode_quietly(dir, fs::perms::owner_all);
    const fs::file_status st = fs::symlink_status(path, ec);
    if (st.type() == fs::file_type::not_found) return out;
    // Something is there: from here on, whatever cannot be read is kept.
    out.unreadable = true;
    if (ec) return out;
    // Only a file of our own: a link planted here would pass the mode change on.
    if (st.type() == fs::file_type::regular)
      set_mode_quietly(path, fs::perms::owner_read | fs::perms::owner_write);
    std::optional<std::string> text = read_small_file(path);
    if (!text) return out;
    if (std::optional<Json> settings = parse_settings(*text)) {
      out.settings = std::move(*settings);
      out.unreadable = false;
    }
  } catch (...) {
  }
  return out;
}

enum class SettingsError { kUnreadable = 1, kTooDeep };

class SettingsErrorCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "settings"; }
  std::string message(int code) const override {
    const std::string limit = std::to_string(MAX_JSON_DEPTH);
    if (code == int(SettingsError::kTooDeep))
      return "the settings would nest deeper than " + limit + " levels, so they were not saved";
    return "the settings file is not a JSON object nested at most " + limit +
           " levels deep; it was left as it is";
  }
};

[[noreturn]] void fail(const Platform& platform, SettingsError error) {
  static const SettingsErrorCategory category;
  throw std::system_error(std::error_code(int(error), category), config_path(platform).string());
}

// The settings to change, read under config_lock(). A file that is there but
// cannot be read is never replaced: the user's settings may still be in it.
Json settings_to_change(const Platform& platform) {
  Stored stored = read_settings(platform);
  if (stored.unreadable) fail(platform, SettingsError::kUnreadable);
  return std::move(stored.settings);
}

}  // namespace

fs::path config_path(const Platform& platform) { return platform.private_dir() / kConfigFileName; }
fs::path usage_path(const Platform& platform) { return platform.private_dir() / kUsageFileName; }
fs::path live_limits_path(const Platform& platform) {
  return platform.private_dir() / kLiveLimitsFileName;
}
fs::path applog_path(const Platform& platform) { return platform.private_dir() / kAppLogFileName; }

std::recursive_mutex& config_lock() {
  static std::recursive_mutex lock;
  return lock;
}

Json load_config(const Platform& platform) { return read_settings(platform).settings; }

std::optional<Json> read_config(const Platform& platform) {
  Stored stored = read_settings(platform);
  if (stored.unreadable) return std::nullopt;
  return std::move(stored.settings);
}

void save_config(const Platform& platform, const Json& settings) {
  std::lock_guard<std::recursive_mutex> hold(config_lock());
  // What is saved must read back: a file the reader refuses would read as
  // empty, and no later change could be made to it.
  if (json_depth(settings) > size_t(MAX_JSON_DEPTH)) fail(platform, SettingsError::kTooDeep);
  ensure_private_dir(platform.private_dir());
  write_file_atomic(config_path(platform), python_json_dumps(settings, 2));
}

Json update_config(const Platform& platform,
                   std::initializer_list<std::pair<std::string, Json>> changes) {
  std::lock_guard<std::recursive_mutex> hold(config_lock());
  Json settings = settings_to_change(platform);
  apply_changes(settings, changes);
  save_config(platform, settings);
  return settings;
}

Json update_config(const Platform& platform, const ConfigChanges& changes) {
  std::lock_guard<std::recursive_mutex> hold(config_lock());
  Json settings = settings_to_change(platform);
  apply_changes(settings, changes);
  save_config(platform, settings);
  return settings;
}

Json mutate_config(const Platform& platform, const std::function<void(Json&)>& edit) {
  std::lock_guard<std::recursive_mutex> hold(config_lock());
  Json settings = settings_to_change(platform);
  edit(settings);
  save_config(platform, settings);
  return settings;
}

std::optional<std::string> save_failure(const std::function<void()>& save) {
  try {
    save();
    return std::nullopt;
  } catch (const std::exception& e) {
    return std::string("Could not save the settings: ") + e.what() + "\n";
  }
}

}  // namespace zib
