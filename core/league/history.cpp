/*
 * Works out which past usage a report may still add and where Codex tokens are counted.
 * catchup_dates() and claude_lifetime_seed_report() read markers in the settings that
 * ReportBuilder::report_once() writes after an accepted report, so an unaccepted one leaves the
 * same days due. The two codex_profile functions decide first whether the profile carries the
 * tokens, then whether it reaches a given day. Nothing here saves or sends anything.
 */
#include "core/league/history.h"

#include <algorithm>

#include "core/limits/lifetime.h"
#include "core/state/settings_keys.h"
#include "core/sys/iso_time.h"
#include "core/sys/local_time.h"
#include "core/sys/truthy.h"

namespace zib {
namespace {

using Json = nlohmann::ordered_json;

constexpr int64_t kSecsPerDay = 86400;
constexpr int64_t kDefaultSeedDays = 30;

// A string member, or empty when absent or of another type.
std::string text_of(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

int64_t count_of(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
}

// Rounds down where C++ division truncates toward zero: second -1 belongs to day -1, not day 0.
int64_t floor_div(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

}  // namespace

std::string codex_bucket(const std::string& device_id) { return "cx" + device_id.substr(0, 14); }

std::string seed_bucket(const std::string& device_id) { return "clp" + device_id.substr(0, 13); }

std::vector<std::string> catchup_dates(const Json& settings, const DaysMap& days,
                                       const std::string& today) {
  const std::string last = text_of(settings, keys::LAST_REPORTED_DATE);
  std::vector<std::string> out;
  // Date keys compare as text in date order. The last reported day is due again, as its report may
  // predate its end. Marker on the 5th, today the 10th: the 7th, 8th and 9th remain after the cut
  // to three.
  if (last.empty() || !(last < today)) return out;
  for (const DayRecord& d : days.days())
    if (last <= d.date && d.date < today) out.push_back(d.date);
  std::sort(out.begin(), out.end());
  if (out.size() > size_t(CATCHUP_MAX_DAYS)) out.erase(out.begin(), out.end() - CATCHUP_MAX_DAYS);
  return out;
}

Json claude_lifetime_seed_report(const Json& settings, const DaysMap& days,
                                 const std::string& device_id,
                                 const std::filesystem::path& stats_path) {
  Json out = Json::array();
  if (truthy_member(settings, keys::CLAUDE_SEED_SYNCED)) return out;
  const Json stats = read_claude_stats_cache(stats_path);
  if (stats.is_null()) return out;
  const std::string first_session = text_of(stats, "first_session");
  if (first_session.empty()) return out;

  // What the days on disk already report is not seeded again; the cache
  // never holds Codex work, so Codex entries are left alone.
  int64_t in = count_of(stats, "input_tokens");
  int64_t out_tokens = count_of(stats, "output_tokens");
  std::string cutoff = text_of(stats, "last_computed");
  // Later than any date key in use, so without a cutoff each day on disk is subtracted.
  if (cutoff.empty()) cutoff = "9999-12-31";
  for (const DayRecord& d : days.days()) {
    // Days after the cutoff are not in the statistics' totals, so subtracting them would take away
    // too much.
    if (d.date > cutoff) continue;
    for (const Entry* e : d.timeline) {
      if (e->agent() == Agent::kCodex) continue;
      in -= e->input_tokens_shown;
      out_tokens -= e->output_tokens_shown;
    }
  }
  in = std::max<int64_t>(in, 0);
  out_tokens = std::max<int64_t>(out_tokens, 0);
  if (in == 0 && out_tokens == 0) return out;

  const auto first = parse_timestamp(first_session);
  if (!first) return out;
  const int64_t first_day = floor_div(first->epoch_sec, kSecsPerDay);

  int64_t n = count_of(stats, "active_days");
  if (n == 0) n = kDefaultSeedDays;
  // At least 1, since n divides the totals below.
  n = std::clamp<int64_t>(n, 1, CLAUDE_SEED_MAX_DAYS);

  const std::string device = seed_bucket(device_id);
  for (int64_t i = 0; i < n; ++i) {
    const bool last_day = i == n - 1;
    // The remainder goes to the last day: 100 tokens over 30 days make 3 on each of 29 days and 13
    // on the last.
    const int64_t in_share = in / n + (last_day ? in % n : 0);
    const int64_t out_share = out_tokens / n + (last_day ? out_tokens % n : 0);
    if (in_share == 0 && out_share == 0) continue;
    Json entry = Json::object();
    // Runs from `first_day - n` to `first_day - 1`, so no entry lands on the day of the first
    // session.
    entry["date"] = date_key(first_day - (n - i));
    entry["metrics"] = Json{{"input_tokens", in_share},
                            {"output_tokens", out_share},
                            {"input_tokens_shown", in_share},
                            {"output_tokens_shown", out_share}};
    entry["device"] = device;
    out.push_back(std::move(entry));
  }
  return out;
}

bool codex_profile_syncing(const Json& settings, const CodexAccount& account,
                           const std::string& today) {
  const CodexAccount::ProfileStatus status = account.profile_status();
  // A completed fetch decides alone; the saved marker counts only before that.
  if (status.fetched)
    return status.has_profile && status.daily.username && !status.daily.buckets.empty();
  const auto marker = parse_date_key(text_of(settings, keys::CODEX_SYNCED_THROUGH));
  const auto now = parse_date_key(today);
  return marker && now && *now - *marker <= CX_SYNC_MARKER_FRESH_DAYS;
}

bool codex_profile_covers(const CodexAccount& account, const std::string& date) {
  const CodexDaily daily = account.profile_status().daily;
  const auto day = parse_date_key(date);
  if (daily.buckets.empty() || !day) return true;
  return std::any_of(daily.buckets.begin(), daily.buckets.end(), [&](const auto& bucket) {
    const auto d = parse_date_key(bucket.first);
    // A bucket on the 9th covers the 8th, 9th and 10th.
    return d && *d >= *day - 1 && *d <= *day + 1;
  });
}

}  // namespace zib
