#include "core/state/config.h"

#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/sys/fs.h"
#include "core/sys/json_writer.h"

namespace zib {
namespace fs = std::filesystem;

namespace {

using Json = nlohmann::ordered_json;

// Deeper nesting than this is treated as a malformed file.
constexpr int kMaxConfigDepth = 512;

void apply_changes(Json& settings, const auto& changes) {
  for (const auto& [key, value] : changes) {
    if (value.is_null())
      settings.erase(key);
    else
      settings[key] = value;
  }
}

// Reads the settings in one pass. nlohmann's own ordered parse looks each key
// up in a list, which is quadratic in the members of an object; an index per
// open object keeps even a huge file linear. As with that parse, a repeated
// key keeps its first place and takes the last value.
class SettingsReader : public nlohmann::json_sax<Json> {
 public:
  Json result;

  bool null() override { return put(nullptr); }
  bool boolean(bool v) override { return put(v); }
  bool number_integer(number_integer_t v) override { return put(v); }
  bool number_unsigned(number_unsigned_t v) override { return put(v); }
  bool number_float(number_float_t v, const string_t&) override { return put(v); }
  bool string(string_t& v) override { return put(std::move(v)); }
  bool binary(binary_t& v) override { return put(Json::binary(std::move(v))); }
  bool start_object(std::size_t) override { return open(Json::object()); }
  bool key(string_t& k) override {
    open_.back().key = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  struct Open {
    Json* node;
    std::unordered_map<std::string, size_t> index;  // member name -> place
    std::string key;                                // the member being read
  };

  // Stores `v` where the reading stands and remembers its place in `last_`.
  bool put(Json v) {
    if (open_.empty()) {
      result = std::move(v);
      last_ = &result;
      return true;
    }
    Open& o = open_.back();
    if (o.node->is_array()) {
      o.node->push_back(std::move(v));
      last_ = &o.node->back();
      return true;
    }
    auto& members = static_cast<Json::object_t::Container&>(o.node->get_ref<Json::object_t&>());
    auto [at, fresh] = o.index.try_emplace(o.key, members.size());
    if (fresh)
      members.emplace_back(o.key, std::move(v));
    else
      members[at->second].second = std::move(v);
    last_ = &members[at->second].second;
    return true;
  }
  bool open(Json empty) {
    if (open_.size() >= size_t(kMaxConfigDepth)) return false;
    put(std::move(empty));
    open_.push_back(Open{last_, {}, {}});
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  std::vector<Open> open_;
  Json* last_ = nullptr;
};

Json parse_settings(std::string_view text) {
  // Python's json.loads refuses a byte-order mark; so do we.
  if (text.starts_with("\xEF\xBB\xBF")) return Json::object();
  try {
    SettingsReader reader;
    if (Json::sax_parse(text, &reader) && reader.result.is_object())
      return std::move(reader.result);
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
    // Only a file of our own: a link planted here would pass the mode change on.
    if (fs::is_regular_file(fs::symlink_status(path, ec)))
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

std::optional<std::string> save_failure(const std::function<void()>& save) {
  try {
    save();
    return std::nullopt;
  } catch (const std::exception& e) {
    return std::string("Could not save the settings: ") + e.what() + "\n";
  }
}

}  // namespace zib
