#include "core/state/config.h"

#include <string_view>

#include "core/sys/fs.h"
#include "core/sys/json_writer.h"

namespace zib {
namespace fs = std::filesystem;

namespace {

using Json = nlohmann::ordered_json;

// Deeper nesting than this is treated as a malformed file.
constexpr int kMaxConfigDepth = 512;

struct TooDeep {};

void apply_changes(Json& settings, const auto& changes) {
  for (const auto& [key, value] : changes) {
    if (value.is_null())
      settings.erase(key);
    else
      settings[key] = value;
  }
}

Json parse_settings(std::string_view text) {
  // Python's json.loads refuses a byte-order mark; so do we.
  if (text.starts_with("\xEF\xBB\xBF")) return Json::object();
  Json::parser_callback_t limit_depth = [](int depth, Json::parse_event_t event, Json&) {
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
        depth >= kMaxConfigDepth)
      throw TooDeep{};
    return true;
  };
  try {
    Json parsed = Json::parse(text, limit_depth, /*allow_exceptions=*/false);
    if (parsed.is_object()) return parsed;
  } catch (...) {
  }
  return Json::object();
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

Json load_config(const Platform& platform) {
  try {
    const fs::path dir = platform.private_dir();
    const fs::path path = dir / kConfigFileName;
    std::error_code ec;
    if (fs::exists(dir, ec)) set_mode_quietly(dir, fs::perms::owner_all);
    if (fs::exists(path, ec))
      set_mode_quietly(path, fs::perms::owner_read | fs::perms::owner_write);
    std::optional<std::string> text = read_small_file(path);
    if (!text) return Json::object();
    return parse_settings(*text);
  } catch (...) {
    return Json::object();
  }
}

void save_config(const Platform& platform, const Json& settings) {
  std::lock_guard<std::recursive_mutex> hold(config_lock());
  ensure_private_dir(platform.private_dir());
  write_file_atomic(config_path(platform), python_json_dumps(settings, 2));
}

Json update_config(const Platform& platform,
                   std::initializer_list<std::pair<std::string, Json>> changes) {
  std::lock_guard<std::recursive_mutex> hold(config_lock());
  Json settings = load_config(platform);
  apply_changes(settings, changes);
  save_config(platform, settings);
  return settings;
}

Json update_config(const Platform& platform, const ConfigChanges& changes) {
  std::lock_guard<std::recursive_mutex> hold(config_lock());
  Json settings = load_config(platform);
  apply_changes(settings, changes);
  save_config(platform, settings);
  return settings;
}

Json mutate_config(const Platform& platform, const std::function<void(Json&)>& edit) {
  std::lock_guard<std::recursive_mutex> hold(config_lock());
  Json settings = load_config(platform);
  edit(settings);
  save_config(platform, settings);
  return settings;
}

}  // namespace zib
