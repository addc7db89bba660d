/*
 * Turns the two usage readings on disk into one document, and a reset time into a short countdown.
 * Both readers share one helper that parses a file and adds a stale flag; combined_limits calls
 * them, orders the results by captured_at and fills each window from the newest reading that has
 * it. A file that can't be used becomes JSON null, which combined_limits tests before it looks
 * inside.
 */
#include "core/limits/usage_limits.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include "core/state/config.h"
#include "core/sys/fs.h"
#include "core/sys/json_read.h"
#include "core/sys/utf8.h"

namespace zib {
namespace {

using Json = nlohmann::ordered_json;

double number_or_zero(const Json& v) {
  if (v.is_number()) return v.get<double>();
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  return 0;
}

Json read_with_stale(const std::filesystem::path& path, const Platform& platform, double max_age) {
  auto text = read_small_file(path);
  if (!text) return nullptr;
  std::optional<Json> parsed = parse_json(*text);
  if (!parsed || !parsed->is_object()) return nullptr;
  Json doc = std::move(*parsed);
  auto at = doc.find("captured_at");
  const double captured = at == doc.end() ? 0 : number_or_zero(*at);
  // A missing or zero capture time counts as stale. An age equal to max_age is still fresh, so
  // with 21600 the flag turns true just past six hours.
  doc["stale"] = captured == 0 || platform.now() - captured > max_age;
  return doc;
}

// The window `key` of `source` when its used_percentage is set.
const Json* window(const Json& source, const char* key) {
  auto w = source.find(key);
  if (w == source.end() || !w->is_object()) return nullptr;
  auto used = w->find("used_percentage");
  // A null percentage counts as absent, so combined_limits moves on to the other reading for this
  // window.
  return used == w->end() || used->is_null() ? nullptr : &*w;
}

}  // namespace

Json read_live_limits(const Platform& platform, double max_age) {
  return read_with_stale(live_limits_path(platform), platform, max_age);
}

Json read_usage_limits(const Platform& platform, double max_age) {
  return read_with_stale(usage_path(platform), platform, max_age);
}

Json combined_limits(const Platform& platform) {
  const Json live = read_live_limits(platform);
  const Json captured = read_usage_limits(platform);
  if (live.is_null() && captured.is_null()) return nullptr;
  auto time_of = [](const Json& s) {
    if (s.is_null()) return 0.0;
    auto at = s.find("captured_at");
    return at == s.end() ? 0.0 : number_or_zero(*at);
  };
  const double t_live = time_of(live), t_cap = time_of(captured);
  // Newest first; on equal times the live reading first.
  std::vector<const Json*> order;
  if (!live.is_null()) order.push_back(&live);
  if (!captured.is_null()) {
    if (!live.is_null() && t_cap > t_live) {
      order.insert(order.begin(), &captured);
    } else {
      order.push_back(&captured);
    }
  }
  Json doc = Json::object();
  for (const char* key : {"five_hour", "seven_day"}) {
    Json w = Json{{"used_percentage", nullptr}, {"resets_at", nullptr}};
    for (const Json* s : order) {
      // Percentage and reset time come from the same reading, so a new percentage is not paired
      // with an old reset time. A reading without this window leaves the turn to the older one.
      if (const Json* found = window(*s, key)) {
        w["used_percentage"] = (*found)["used_percentage"];
        auto reset = found->find("resets_at");
        w["resets_at"] = reset == found->end() ? Json(nullptr) : *reset;
        break;
      }
    }
    doc[key] = std::move(w);
  }
  Json context = nullptr;
  // The context percentage comes from the status-line capture alone, even when the live reading is
  // newer.
  if (!captured.is_null()) {
    auto c = captured.find("context");
    if (c != captured.end() && c->is_object() && c->contains("used_percentage"))
      context = (*c)["used_percentage"];
  }
  doc["context"] = Json{{"used_percentage", context}};
  const double newest = std::max(t_live, t_cap);
  auto whole = [](double t) -> Json {
    // Whole times are stored as integers, 1700000000 and not 1700000000.0; the bound keeps the
    // cast within int64_t.
    if (t == std::floor(t) && std::fabs(t) < 9e15) return int64_t(t);
    return t;
  };
  doc["captured_at"] = newest == 0 ? Json(nullptr) : whole(newest);
  doc["stale"] = newest == 0 || platform.now() - newest > LIMITS_STALE_SECS;
  if (newest == 0) {
    doc["source"] = nullptr;
  } else {
    // This names the newer reading, though a single window may have been filled from the other
    // one.
    doc["source"] = !live.is_null() && t_live >= t_cap ? "live" : "statusline";
  }
  return doc;
}

std::string fmt_reset_in(const Json& resets_at, double now) {
  double at = 0;
  if (resets_at.is_number()) {
    at = resets_at.get<double>();
  } else if (resets_at.is_string()) {
    std::string t(strip_py(resets_at.get<std::string>()));
    if (!t.empty()) {
      char* end = nullptr;
      at = std::strtod(t.c_str(), &end);
      if (end == t.c_str() || *end != '\0' || !std::isfinite(at)) return "";
    }
  } else if (!resets_at.is_null()) {
    return "";
  }
  if (at <= 0) return "";
  if (!(at - now < 9e18)) return "";  // no whole number of seconds away: unreadable
  const int64_t left = int64_t(std::trunc(at - now));
  if (left <= 0) return "";
  const int64_t minutes = left / 60;
  // Under a minute still shows as 1m, because 0m would read as no time left.
  if (minutes < 60) return std::to_string(std::max<int64_t>(1, minutes)) + "m";
  const int64_t hours = minutes / 60, mins = minutes % 60;
  // 7500 seconds are 125 minutes and give 2h05m; 273600 seconds are 76 hours and give 3d4h.
  if (hours < 24) {
    if (mins == 0) return std::to_string(hours) + "h";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lldh%02lldm", (long long)hours, (long long)mins);
    return buf;
  }
  const int64_t days = hours / 24, rest = hours % 24;
  return std::to_string(days) + "d" + (rest ? std::to_string(rest) + "h" : "");
}

}  // namespace zib
