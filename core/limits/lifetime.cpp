/*
 * Adds up the per-model token counts of the cache file into one lifetime document, then tops that
 * up from the ledger. The cache's last computed day is the dividing line between the two sources,
 * so no day is counted from both. Without a usable last day the cache figures are returned as they
 * are.
 */
#include "core/limits/lifetime.h"

#include <cmath>

#include "core/sys/fs.h"
#include "core/sys/json_read.h"

namespace zib {
namespace {

using Json = nlohmann::ordered_json;

// A count as the cache holds it: a number with its fraction cut off (a
// boolean counts as 1 or 0, as it does in Python); anything else is 0.
int64_t count_of(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) return 0;
  if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
  if (it->is_number_integer()) return it->get<int64_t>();
  if (it->is_number_unsigned()) return int64_t(it->get<uint64_t>());
  if (it->is_number_float()) {
    const double d = it->get<double>();
    // Casting a double beyond the int64_t range is undefined behaviour, so such a value counts as
    // 0, as do infinities.
    return std::isfinite(d) && std::fabs(d) < 9e18 ? int64_t(std::trunc(d)) : 0;
  }
  return 0;
}

Json copied(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() ? Json(nullptr) : *it;
}

}  // namespace

Json read_claude_stats_cache(const std::filesystem::path& path) {
  auto text = read_small_file(path);
  if (!text) return nullptr;
  std::optional<Json> parsed = parse_json(*text);
  if (!parsed || !parsed->is_object()) return nullptr;
  const Json& cache = *parsed;
  auto usage = cache.find("modelUsage");
  if (usage == cache.end() || !usage->is_object()) return nullptr;
  int64_t in = 0, out = 0;
  for (const auto& [model, counts] : usage->items()) {
    // A model whose entry is not an object is passed over and the other models still count.
    if (!counts.is_object()) continue;
    in += count_of(counts, "inputTokens");
    out += count_of(counts, "outputTokens");
  }
  Json doc = Json::object();
  doc["total_tokens"] = in + out;
  doc["output_tokens"] = out;
  doc["input_tokens"] = in;
  doc["sessions"] = count_of(cache, "totalSessions");
  doc["messages"] = count_of(cache, "totalMessages");
  auto active = cache.find("dailyActivity");
  // Null means the cache has no activity list, and 0 means the list is there but empty.
  doc["active_days"] =
      active != cache.end() && active->is_array() ? Json(int64_t(active->size())) : Json(nullptr);
  doc["first_session"] = copied(cache, "firstSessionDate");
  doc["last_computed"] = copied(cache, "lastComputedDate");
  return doc;
}

Json lifetime_with_topup(const DaysMap& days, const std::filesystem::path& path) {
  Json doc = read_claude_stats_cache(path);
  if (doc.is_null()) return doc;
  const Json& last = doc["last_computed"];
  if (!last.is_string() || last.get_ref<const std::string&>().empty()) return doc;
  // This refers into `doc`. Adding a member, as the topup_tokens line does, can move the
  // document's storage, so `cutoff` must not be used after that.
  const std::string& cutoff = last.get_ref<const std::string&>();
  int64_t in = 0, out = 0;
  for (const DayRecord& d : days.days()) {
    if (!(d.date > cutoff)) continue;  // the cache's own last day is never added twice
    for (const Entry* e : d.timeline) {
      if (e->agent() == Agent::kCodex) continue;  // the cache never holds Codex work
      in += e->input_tokens_shown;
      out += e->output_tokens_shown;
    }
  }
  if (in == 0 && out == 0) return doc;
  // All three figures grow together to keep the total equal to input plus output. A cache with 100
  // in and 50 out, topped up by 10 and 5, ends at 110, 55 and 165, with topup_tokens 15.
  doc["input_tokens"] = doc["input_tokens"].get<int64_t>() + in;
  doc["output_tokens"] = doc["output_tokens"].get<int64_t>() + out;
  doc["total_tokens"] = doc["total_tokens"].get<int64_t>() + in + out;
  doc["topup_tokens"] = in + out;
  return doc;
}

}  // namespace zib
