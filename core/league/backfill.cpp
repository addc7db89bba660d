/*
 * Sends a range of days to the league server again in batches, keeping a status record that other
 * threads can read. A guarded entry point turns exceptions into an error record. Inside it,
 * everything to send is built once under the report lock, then posted batch by batch without that
 * lock. The run does not check for another in progress, so callers that may race claim the start
 * first.
 */
#include "core/league/backfill.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>
#include <vector>

#include "core/league/connection.h"
#include "core/limits/usage_limits.h"
#include "core/scoring/insights.h"
#include "core/state/applog.h"
#include "core/state/config.h"
#include "core/state/settings_keys.h"
#include "core/sys/truthy.h"

namespace zib {

using Json = nlohmann::ordered_json;

namespace {

Json counts(const char* state, size_t done, size_t ok, size_t failed, size_t total) {
  return Json{{"state", state}, {"done", done}, {"ok", ok}, {"failed", failed}, {"total", total}};
}

// Status 200 alone is not enough: the answer must be an object with a truthy `ok`, and a missing
// `ok` counts as false. The object test comes first because `value()` throws on other JSON types.
bool accepted(const PostResult& r) {
  return r.status == 200 && r.answer.is_object() && truthy(r.answer.value("ok", Json(false)));
}

}  // namespace

Json Backfill::status() const {
  std::lock_guard<std::mutex> lock(mu_);
  return status_;
}

void Backfill::set_status(Json record) {
  std::lock_guard<std::mutex> lock(mu_);
  status_ = std::move(record);
}

// Check and change happen under `start_mu_`, so of two simultaneous callers only one gets true.
// `mu_` cannot serve here: status() and set_status() each lock it themselves.
bool Backfill::claim_start() {
  std::lock_guard<std::mutex> start(start_mu_);
  const std::string state = status().value("state", "");
  if (state == "starting" || state == "running") return false;
  set_status(Json{{"state", "starting"}});
  return true;
}

Backfill::Prepared Backfill::prepare(const std::filesystem::path& root, int days_back,
                                     const Json& settings, const std::string& token) {
  Platform& platform = reports_.platform();
  Prepared p;
  std::lock_guard<std::mutex> lock(report_lock());
  const BuildResult built = build_days(platform, root);
  p.now = platform.now();
  std::vector<std::string> dates = built.days.keys();
  std::sort(dates.begin(), dates.end());
  // Cuts from the front of the sorted list: with 40 dates and `days_back` 30, the first 10 go.
  // Insights and agents below still use every built day.
  if (days_back > 0 && dates.size() > size_t(days_back))
    dates.erase(dates.begin(), dates.end() - days_back);
  const Json insights = compute_insights(built.days);
  p.shared = shared_insights(settings, insights);
  p.teams = shared_team_insights(settings, insights, combined_limits(platform));
  if (reports_.codex().profile_status().daily.buckets.empty()) reports_.codex().fetch();
  for (const auto& date : dates) {
    const Json body =
        reports_.report_payload(settings, built.days, date, p.now, token, p.shared, p.teams);
    if (body.is_object())
      for (const auto& e : body["reports"]) p.entries.push_back(e);
  }
  p.profile = reports_.codex().codex_profile_reports(settings, /*full=*/true);
  if (p.profile.is_array())
    for (const auto& e : p.profile) p.entries.push_back(e);
  for (const auto& a : agents_seen(built.days)) p.agents.push_back(a);
  return p;
}

bool Backfill::stopped() {
  set_status(Json{{"state", "error"}, {"error", "stopped"}});
  return false;
}

bool Backfill::run(const std::filesystem::path& root, int days_back, const Say& say,
                   std::stop_token stop) {
  try {
    // Without the handlers below, an exception could leave the record at "running", and
    // claim_start() would then refuse later starts.
    return run_unguarded(root, days_back, say, stop);
  } catch (const std::exception& e) {
    applog_vantor(reports_.platform(), std::string("backfill crashed: ") + e.what());
    set_status(Json{{"state", "error"}, {"error", std::string("backfill failed: ") + e.what()}});
  } catch (...) {
    set_status(Json{{"state", "error"}, {"error", "backfill failed"}});
  }
  return false;
}

bool Backfill::run_unguarded(const std::filesystem::path& root, int days_back, const Say& say,
                             std::stop_token stop) {
  Platform& platform = reports_.platform();
  const Json settings = load_config(platform);
  const std::string base = server_url(settings);
  const auto token = reports_.vault().get_token();
  if (!token) {
    set_status(Json{{"state", "error"}, {"error", "not logged in"}});
    tell(say, "Not logged in. Log in first, then re-run --backfill.");
    return false;
  }

  const Prepared prep = prepare(root, days_back, settings, *token);
  const Json &entries = prep.entries, &agents = prep.agents, &shared = prep.shared,
             &teams = prep.teams, &profile = prep.profile;
  const double now = prep.now;

  const size_t total = entries.size();
  size_t done = 0, ok = 0, failed = 0;
  set_status(counts("running", 0, 0, 0, total));
  // Rounds up: 800 entries give (800 + 379) / 380 = 3 batches of 380, 380 and 40. With no entries
  // the loop is skipped and the run ends as done.
  const size_t batches = (total + BACKFILL_BATCH - 1) / BACKFILL_BATCH;
  for (size_t b = 0; b < batches; ++b) {
    const size_t from = b * BACKFILL_BATCH, to = std::min(total, from + BACKFILL_BATCH);
    Json body = reports_.body_base(settings, now, *token, shared, teams);
    body["reports"] = Json(std::vector<Json>(entries.begin() + from, entries.begin() + to));
    body["agents"] = agents;
    PostResult r = post_report(platform, base, body);
    // Only 429 is retried, with the same body. Without a positive `retry_after` the waits are 3,
    // 6, 12 and 24 seconds; a fifth 429 makes the batch count as failed.
    for (int retry = 0; r.status == 429 && retry < BACKFILL_MAX_RETRIES; ++retry) {
      if (!platform.sleep_for(
              r.retry_after > 0 ? r.retry_after : std::min(3.0 * std::pow(2.0, retry), 30.0), stop))
        return stopped();
      r = post_report(platform, base, body);
    }
    done += to - from;
    if (r.status == 401) {
      note_league_auth(platform, 401);
      // Entries never sent count as failed too: with 800 entries and a 401 on the second batch,
      // done is 760, ok 380 and failed 420.
      Json record = counts("error", done, ok, total - ok, total);
      record["error"] = "GitHub login expired — log in again";
      set_status(std::move(record));
      tell(say, "Backfill stopped: GitHub login expired - log in again.");
      return false;
    }
    if (accepted(r)) {
      ok += to - from;
      note_league_auth(platform, 200);
    } else {
      failed += to - from;
      tell(say, "  batch " + std::to_string(b + 1) + " failed (" + std::to_string(r.status) +
                    "): " + (r.status == 429 ? "rate-limited" : "error"));
    }
    set_status(counts("running", done, ok, failed, total));
    if (b + 1 < batches && !platform.sleep_for(BACKFILL_THROTTLE_SECS, stop)) return stopped();
  }
  set_status(counts("done", total, ok, failed, total));
  // A single failed batch leaves the stored date alone, because the entries that failed may be
  // profile days it would cover.
  if (failed == 0 && profile.is_array() && !profile.empty())
    update_config(platform, {{keys::CODEX_SYNCED_THROUGH, profile.back()["date"]}});
  tell(say, "Backfilled " + std::to_string(ok) + "/" + std::to_string(total) + " day-buckets to " +
                base + ".");
  return failed == 0;
}

}  // namespace zib
