/*
 * Builds the league report from the local days and posts it, once or on a schedule.
 * ReportBuilder::report_once() loads settings and token, then under report_lock() builds the days,
 * gathers today's figures with catch-up, profile and seed entries into one body and posts it; an
 * accepted answer moves the settings markers that later reports read. report_payload() makes a
 * day's entries from day_agent_part() sums, and body_base() adds the token, device and name.
 * reporter_loop() repeats this with a growing delay after failures, and Reporter::start() puts the
 * loop on an executor.
 */
#include "core/league/report.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <exception>
#include <random>
#include <set>
#include <thread>

#include "core/league/connection.h"
#include "core/league/history.h"
#include "core/limits/usage_limits.h"
#include "core/scoring/insights.h"
#include "core/state/applog.h"
#include "core/state/config.h"
#include "core/state/settings_keys.h"
#include "core/sys/host_name.h"
#include "core/sys/local_time.h"
#include "core/sys/py_round.h"
#include "core/sys/truthy.h"
#include "core/sys/version.h"

namespace zib {

using Json = nlohmann::ordered_json;

const std::array<const char*, 13> REPORT_METRIC_KEYS = {
    "changes",           "output_tokens",      "input_tokens",        "instruction_tokens",
    "cache_read_tokens", "cache_write_tokens", "tool_calls",          "reads",
    "files_touched",     "messages_sent",      "session_length_secs", "output_tokens_shown",
    "input_tokens_shown"};

// Built on first use, which C++ makes thread-safe, and shared by the whole process.
std::mutex& report_lock() {
  static std::mutex lock;
  return lock;
}

namespace {

// The Codex token keys, which the profile bucket may carry instead.
constexpr std::array<const char*, 7> kCodexTokenKeys = {
    "output_tokens",      "input_tokens",        "instruction_tokens", "cache_read_tokens",
    "cache_write_tokens", "output_tokens_shown", "input_tokens_shown"};

bool all_zero(const Json& metrics) {
  for (auto it = metrics.begin(); it != metrics.end(); ++it)
    if (it->is_number() && it->get<double>() != 0) return false;
  return true;
}

int64_t whole(const Json& part, const char* key) {
  auto it = part.find(key);
  return it != part.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
}

// Leaves the Codex tokens to the profile bucket: muted on a covered day,
// else folded into `input_tokens` so the day still weighs what it did.
void mute_or_fold(Json& cx, bool covered) {
  // Summed before the loop zeroes the keys. Input 100, cache reads 50, cache writes 20 and output
  // 30 become an input of 200 on an uncovered day and 0 on a covered one; counts such as
  // `tool_calls` stay either way.
  const int64_t folded = whole(cx, "input_tokens") + whole(cx, "cache_read_tokens") +
                         whole(cx, "cache_write_tokens") + whole(cx, "output_tokens");
  for (const char* k : kCodexTokenKeys) cx[k] = 0;
  if (!covered) cx["input_tokens"] = cx["input_tokens_shown"] = folded;
}

// Just a JSON true switches something on; 1 or "true" does not.
bool on(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

// Missing members and non-objects yield a shared null, so lookups can be chained without checks.
// The result refers into `object`: when that is a temporary, use it within the same statement, as
// report_once() does.
const Json& member(const Json& object, const char* key) {
  static const Json null_value = nullptr;
  if (!object.is_object()) return null_value;
  auto it = object.find(key);
  return it == object.end() ? null_value : *it;
}

std::string non_empty_text(const Json& settings, const char* key) {
  const Json& v = member(settings, key);
  return v.is_string() ? v.get<std::string>() : "";
}

}  // namespace

Json day_agent_part(const DayRecord& day, Agent agent) {
  Counters sums;
  std::set<uint32_t> files;
  std::optional<double> first, last;
  for (const Entry* e : day.timeline) {
    if (e->agent() != agent) continue;
    sums.add(*e);
    for (uint32_t f : e->files()) files.insert(f);
    // Earliest and latest are tracked by value, so the timeline's order does not matter here. The
    // session length is their distance, pauses included; a single entry gives 0.
    first = first ? std::min(*first, e->secs) : e->secs;
    last = last ? std::max(*last, e->secs) : e->secs;
  }
  auto sum_of = [&](std::string_view key) -> int64_t {
    for (const CounterDef& c : ACC_KEYS)
      if (key == c.name) return sums[c.id];
    return 0;
  };
  Json part = Json::object();
  for (const char* key : REPORT_METRIC_KEYS) {
    const std::string_view k = key;
    if (k == "files_touched")
      part[key] = int64_t(files.size());
    else if (k == "session_length_secs")
      part[key] = first ? std::max(0.0, *last - *first) : 0.0;
    else
      part[key] = sum_of(k);
  }
  return part;
}

// The result has three forms: an empty object when sharing is off altogether, null when something
// is on but there is no data for it, else the chosen values. body_base() sends the empty object
// but leaves a null out.
Json shared_insights(const Json& settings, const Json& insights) {
  const Json& share = member(settings, keys::INSIGHTS_SHARE);
  const bool model = on(share, "model"), language = on(share, "language");
  const Json& cost_flag = member(share, "cost");
  // Cost is shared unless switched off: a missing flag counts as on, while false or an explicit
  // null turns it off. Model and language need an explicit true.
  const bool cost = !(cost_flag.is_boolean() && !cost_flag.get<bool>()) &&
                    !(share.is_object() && share.contains("cost") && cost_flag.is_null());
  if (!model && !language && !cost) return Json::object();
  Json out = Json::object();
  const Json& models = member(insights, "models");
  if (model && models.is_array() && !models.empty() && models[0].contains("model"))
    out["model"] = models[0]["model"];
  const Json& languages = member(insights, "languages");
  if (language && languages.is_array() && !languages.empty() && languages[0].contains("ext"))
    out["language"] = languages[0]["ext"];
  if (cost) {
    const Json& total = member(member(insights, "cost"), "total_usd");
    out["cost_usd"] = total.is_number() ? total : Json(0.0);
  }
  return out.empty() ? Json(nullptr) : out;
}

// No teams configured gives null, teams with both switches off an empty object, and switches on
// without data null again.
Json shared_team_insights(const Json& settings, const Json& insights, const Json& usage) {
  const Json& teams = member(settings, keys::INSIGHTS_TEAMS);
  if (!teams.is_object() || teams.empty()) return nullptr;
  bool any_on = false;
  for (auto it = teams.begin(); it != teams.end(); ++it)
    any_on = any_on || on(*it, "hours") || on(*it, "limits");
  if (!any_on) return Json::object();
  const Json& peak = member(insights, "peak_hour");
  // The limits are the same for each team, so they are worked out once; a used percentage of 42.37
  // becomes 42.4.
  Json limits = Json::object();
  for (auto [window, key] :
       {std::pair{"five_hour", "five_hour_pct"}, std::pair{"seven_day", "seven_day_pct"}}) {
    const Json& used = member(member(usage, window), "used_percentage");
    if (used.is_number()) limits[key] = py_round(used.get<double>(), 1);
  }
  Json out = Json::object();
  for (auto it = teams.begin(); it != teams.end(); ++it) {
    Json entry = Json::object();
    if (on(*it, "hours") && peak.is_number()) entry["peak_hour"] = peak;
    if (on(*it, "limits") && !limits.empty()) entry["limits"] = limits;
    if (!entry.empty()) out[it.key()] = std::move(entry);
  }
  return out.empty() ? Json(nullptr) : out;
}

int tz_offset_at(double now) {
  const std::optional<LocalTime> local = to_local(instant_of(now));
  return local ? local->offset_sec : 0;
}

std::string device_name() {
  std::string name = host_name();
  name = name.substr(0, name.find('.'));
  return name.substr(0, 40);
}

PostResult post_report(const Platform& platform, const std::string& base_url, const Json& body) {
  const JsonAnswer a = http_json(platform, base_url + "/api/report", body,
                                 {{"Content-Type", "application/json"},
                                  {"Accept", "application/json"},
                                  {"User-Agent", "zibcompanion-agent"}},
                                 std::nullopt, 15);
  return post_result(a);
}

PostResult post_result(const JsonAnswer& a) {
  PostResult r;
  r.status = a.status;
  if (a.status == 0) {
    r.answer = a.value;
    return r;
  }
  const bool success = a.status >= 200 && a.status < 300;
  // Text in place of JSON on a failure, such as a proxy's error page, is dropped; on success it is
  // kept.
  r.answer = a.value.is_string() && !success ? Json(nullptr) : a.value;
  if (!success) {
    auto it = a.headers.find("retry-after");
    if (it != a.headers.end()) {
      try {
        size_t used = 0;
        // "120" is taken, "120s" is not, because the whole header must be used up; text that
        // starts with no number makes stoi throw and leaves `retry_after` unset.
        const int secs = std::stoi(it->second, &used);
        if (used == it->second.size()) r.retry_after = secs;
      } catch (const std::exception&) {
      }
    }
  }
  return r;
}

ReportBuilder::ReportBuilder(Platform& platform, TokenVault& vault, CodexAccount& codex,
                             LiveLimitsCache& live)
    : platform_(platform),
      vault_(vault),
      codex_(codex),
      live_(live),
      identity_(platform),
      commits_(platform) {}

std::string ReportBuilder::today(double now) const {
  const int64_t sec = int64_t(std::floor(now));
  const auto local = to_local(Instant{sec, 0});
  return local ? date_key(local->day) : "";
}

std::optional<std::string> ReportBuilder::git_identity() {
  // The lock is held through git_username(), so callers that arrive meanwhile wait for its result.
  // A lookup that found nothing is cached as well, and the monotonic clock keeps the age right
  // when the system time is changed.
  std::lock_guard<std::mutex> lock(identity_mu_);
  const double now = platform_.monotonic();
  if (now - git_identity_at_ >= COMMIT_TODAY_TTL) {
    git_identity_ = git_username(platform_);
    git_identity_at_ = now;
  }
  return git_identity_;
}

Json ReportBuilder::body_base(const Json& settings, double now, const std::string& token,
                              const Json& insights, const Json& teams) {
  Json body = Json::object();
  body["token"] = token;
  body["tz_offset"] = tz_offset_at(now);
  body["version"] = VERSION;
  body["device"] = identity_.device_id();
  const std::string host = device_name();
  body["device_name"] = host.empty() ? Json(nullptr) : Json(host);
  // First non-empty wins: chosen name, GitHub name, then git. git_identity() is called when the
  // other two are empty.
  std::string name = non_empty_text(settings, keys::CUSTOM_NAME);
  if (name.empty()) name = non_empty_text(settings, keys::GITHUB_NAME);
  if (name.empty()) name = git_identity().value_or("");
  body["name"] = name.empty() ? Json(nullptr) : Json(name);
  const std::string theme = non_empty_text(settings, keys::THEME);
  if (!theme.empty()) body["theme"] = theme;
  if (!insights.is_null()) body["insights"] = insights;
  if (!teams.is_null()) body["insights_teams"] = teams;
  return body;
}

Json ReportBuilder::report_payload(const Json& settings, const DaysMap& days,
                                   const std::string& date, double now, const std::string& token,
                                   const Json& insights, const Json& teams) {
  const DayRecord* day = days.find(date);
  if (!day) return nullptr;
  Json main = day_agent_part(*day, Agent::kClaude);
  Json cx = day_agent_part(*day, Agent::kCodex);
  // Whether syncing is on is judged as of today, whether the profile covers it by the reported
  // day.
  if (codex_profile_syncing(settings, codex_, today(now)))
    mute_or_fold(cx, codex_profile_covers(codex_, date));
  // Tested before commits are added, so a day with commits but no recorded work is not reported.
  // Past this point a non-zero commit count alone is enough for the main entry, even when just
  // Codex was used.
  if (all_zero(main) && all_zero(cx)) return nullptr;
  main["commits"] = commits_.day_commits(day, today(now));
  const std::string id = identity_.device_id();
  Json reports = Json::array();
  if (!all_zero(main)) reports.push_back(Json{{"date", date}, {"metrics", main}, {"device", id}});
  if (!all_zero(cx))
    reports.push_back(Json{{"date", date}, {"metrics", cx}, {"device", codex_bucket(id)}});
  Json body = body_base(settings, now, token, insights, teams);
  body["reports"] = std::move(reports);
  Json agents = Json::array();
  for (const auto& a : agents_seen(days)) agents.push_back(a);
  body["agents"] = std::move(agents);
  return body;
}

namespace {

std::string text_or(const Json& answer, const char* key, const std::string& fallback) {
  const Json& v = member(answer, key);
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return fallback;
  return v.dump();
}

// A null, which is what a day without a payload yields, adds nothing.
void append_entries(Json& to, const Json& from) {
  if (!from.is_array()) return;
  for (const auto& e : from) to.push_back(e);
}

}  // namespace

// True when the report was accepted or there was nothing to send, so reporter_loop() backs off
// after real failures and not on idle days. A missing token gives false.
bool ReportBuilder::report_once(const std::filesystem::path& root, const Say& say) {
  const Json settings = load_config(platform_);
  const std::string base = server_url(settings);
  const auto token = vault_.get_token();
  if (!token) {
    tell(say, "Not logged in. Use the dashboard's 'Log in with GitHub' or vantor --login.");
    return false;
  }
  // One instant serves the whole run, so date and offset agree even when midnight passes
  // meanwhile.
  const double now = platform_.now();
  const std::string day = today(now);
  Json profile = Json::array(), seed = Json::array();
  JsonAnswer answer;
  {
    // Held until the answer is in, so a second report_once() in this process waits instead of
    // posting alongside.
    std::lock_guard<std::mutex> lock(report_lock());
    const BuildResult built = build_days(platform_, root);
    Json agents = Json::array();
    for (const auto& a : agents_seen(built.days)) agents.push_back(a);
    // Saved when the list has changed, so an unchanged one costs no settings write; an empty list
    // does not replace a known one.
    if (!agents.empty() && member(settings, keys::AGENTS_LAST) != agents)
      update_config(platform_, {{keys::AGENTS_LAST, agents}});
    const Json insights = compute_insights(built.days);
    const Json shared = shared_insights(settings, insights);
    const Json teams = shared_team_insights(settings, insights, combined_limits(platform_));
    Json body = report_payload(settings, built.days, day, now, *token, shared, teams);
    Json extras = Json::array();
    for (const auto& date : catchup_dates(settings, built.days, day))
      append_entries(extras,
                     member(report_payload(settings, built.days, date, now, *token), "reports"));
    codex_.codex_lifetime_cached();
    const Json all_profile = codex_.codex_profile_reports(settings);
    // At most PROFILE_ENTRIES_MAX entries, from the front; the marker written below follows the
    // last one kept.
    for (size_t i = 0; all_profile.is_array() && i < all_profile.size() && i < PROFILE_ENTRIES_MAX;
         ++i)
      profile.push_back(all_profile[i]);
    seed = claude_lifetime_seed_report(settings, built.days, identity_.device_id(),
                                       platform_.home() / ".claude" / "stats-cache.json");
    append_entries(extras, profile);
    append_entries(extras, seed);
    if (body.is_null() && !extras.empty()) {
      body = body_base(settings, now, *token, shared, teams);
      body["reports"] = extras;
    } else if (!body.is_null()) {
      append_entries(body["reports"], extras);
    }
    if (body.is_null()) {
      tell(say, "Nothing to report for " + day + " yet.");
      return true;
    }
    answer = http_json(platform_, base + "/api/report", body, {}, std::nullopt, 15);
  }
  // The object test comes first because value() throws on other types. A 200 without a truthy `ok`
  // is still a failure.
  const bool ok = answer.status == 200 && answer.value.is_object() &&
                  truthy(answer.value.value("ok", Json(false)));
  note_league_auth(platform_, answer.status);
  if (ok) {
    // Moved after an accepted report alone, so a failed one leaves its days and seed due for the
    // next. An empty seed sets no flag and is worked out again.
    ConfigChanges markers{{keys::LAST_REPORTED_DATE, day}};
    if (!profile.empty()) markers.emplace_back(keys::CODEX_SYNCED_THROUGH, profile.back()["date"]);
    if (!seed.empty()) markers.emplace_back(keys::CLAUDE_SEED_SYNCED, true);
    update_config(platform_, markers);
    tell(say, "Reported " + day + " as " + text_or(answer.value, "name", "?") + ".");
  } else if (answer.status == 401) {
    tell(say,
         "Report rejected: GitHub login expired or revoked - log in again from the dashboard (or "
         "vantor --login).");
  } else {
    const std::string error = answer.value.is_object() ? text_or(answer.value, "error", "None")
                                                       : std::string("request failed");
    tell(say, "Report failed (" + std::to_string(answer.status) + "): " + error);
  }
  return ok;
}

// Doubles the interval with each failure in a row, up to 32 times from the fifth on, capped at
// 3600 seconds. A random extra of up to a tenth, at most 30 seconds, is added: at the cap the wait
// is 3600 to 3630 seconds. Without failures the plain interval is used.
double reporter_delay(int streak, double uniform01) {
  if (streak <= 0) return REPORT_INTERVAL;
  const double delay = std::min(REPORT_INTERVAL * std::pow(2.0, std::min(streak, 5)), 3600.0);
  return delay + std::clamp(uniform01, 0.0, 1.0) * std::min(delay * 0.1, 30.0);
}

void reporter_loop(ReportBuilder& builder, const std::filesystem::path& root,
                   std::optional<int> rounds, const std::function<double()>& uniform01,
                   std::stop_token stop) {
  int streak = 0;
  for (int round = 0; !rounds || round < *rounds; ++round) {
    // Stays false when an exception cuts the round short, so a crash counts as a failed attempt.
    bool ok = false;
    try {
      builder.live().live_limits_cached();
      ok = builder.report_once(root);
    } catch (const std::exception& e) {
      applog_vantor(builder.platform(), std::string("reporter crashed: ") + e.what());
    } catch (...) {
      applog_vantor(builder.platform(), "reporter crashed: unknown failure");
    }
    streak = ok ? 0 : streak + 1;
    // This line appears for the first five failures in a row, so a long outage does not fill the
    // log with it.
    if (streak > 0 && streak <= 5)
      applog_vantor(builder.platform(),
                    "report attempt failed (streak=" + std::to_string(streak) + ")");
    if (!builder.platform().sleep_for(reporter_delay(streak, uniform01()), stop)) return;
  }
}

bool Reporter::start(ReportBuilder& builder, const std::filesystem::path& root,
                     Executor& executor) {
  // Tested before `started_` is touched, so a call made after a later sign-in can still start the
  // loop.
  if (!builder.vault().get_token()) return false;
  bool expected = false;
  if (!started_.compare_exchange_strong(expected, true)) return false;
  // `builder` is captured by reference and must outlive the task; `root` is copied.
  const bool started = try_run(executor, [&builder, root](std::stop_token stop) {
    std::mt19937_64 random{std::random_device{}()};
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    reporter_loop(
        builder, root, std::nullopt, [&] { return uniform(random); }, stop);
  });
  if (!started) started_ = false;  // a later sign-in or start tries again
  return started;
}

}  // namespace zib
