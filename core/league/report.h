// The daily league report: whole-day snapshots of the counters, split into
// per-source buckets, so that the league (which overwrites each day and
// bucket with its latest snapshot, and only ever grows a bucket) never counts
// anything twice and never receives a zero day that could wipe a real one.
//
// One ReportBuilder per process. Every body is built and sent under the
// report lock, so two reports never interleave.
#pragma once

#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/analytics/commits.h"
#include "core/analytics/ledger.h"
#include "core/league/connection.h"
#include "core/limits/codex_account.h"
#include "core/limits/live_limits.h"
#include "core/state/device_id.h"
#include "core/state/token_vault.h"
#include "core/sys/executor.h"
#include "core/sys/outcome.h"
#include "core/sys/platform.h"

namespace zib {

inline constexpr double REPORT_INTERVAL = 300;
inline constexpr size_t PROFILE_ENTRIES_MAX = 300;

extern const std::array<const char*, 13> REPORT_METRIC_KEYS;

// Serialises every report build and send, and the backfill's preparation.
std::mutex& report_lock();

// One agent's share of a day: every report metric key, summed over that
// agent's entries only (files_touched = distinct paths; session_length_secs =
// the spread of their times).
nlohmann::ordered_json day_agent_part(const DayRecord& day, Agent agent);

// The public share: null (say nothing), {} (clear the board) or the shared
// members of the insights document.
nlohmann::ordered_json shared_insights(const nlohmann::ordered_json& settings,
                                       const nlohmann::ordered_json& insights);
// The per-team share: null, {} or team id → {peak_hour?, limits?}.
nlohmann::ordered_json shared_team_insights(const nlohmann::ordered_json& settings,
                                            const nlohmann::ordered_json& insights,
                                            const nlohmann::ordered_json& usage_limits);

// The local offset from UTC at `now`, in seconds east; 0 when unknown.
int tz_offset_at(double now);
// The machine's network name up to its first ".", at most 40 characters.
std::string device_name();

// The answer of one report POST: status (0 without an answer), the parsed
// answer (or text), and the Retry-After seconds of an error answer.
struct PostResult {
  int status = 0;
  nlohmann::ordered_json answer;
  int retry_after = 0;
};
// What post_report() makes of the answer it got.
PostResult post_result(const JsonAnswer& a);
PostResult post_report(const Platform& platform, const std::string& base_url,
                       const nlohmann::ordered_json& body);

class ReportBuilder {
 public:
  // The references must outlive the builder and every report it runs (the
  // dashboard's live as long as the process).
  ReportBuilder(Platform& platform, TokenVault& vault, CodexAccount& codex, LiveLimitsCache& live);

  // The body without `reports` and `agents`, members in their fixed order;
  // a null share is left out, an empty one sent.
  nlohmann::ordered_json body_base(const nlohmann::ordered_json& settings, double now,
                                   const std::string& token,
                                   const nlohmann::ordered_json& insights = nullptr,
                                   const nlohmann::ordered_json& teams = nullptr);

  // The body for day `date`, or null when that day has nothing to send.
  nlohmann::ordered_json report_payload(const nlohmann::ordered_json& settings, const DaysMap& days,
                                        const std::string& date, double now,
                                        const std::string& token,
                                        const nlohmann::ordered_json& insights = nullptr,
                                        const nlohmann::ordered_json& teams = nullptr);

  // One report of today, with the catch-up, profile and seed entries. True
  // on acceptance or when there was nothing to send. How it went is said
  // through `say`.
  bool report_once(const std::filesystem::path& root, const Say& say = {});

  Platform& platform() { return platform_; }
  TokenVault& vault() { return vault_; }
  CodexAccount& codex() { return codex_; }
  LiveLimitsCache& live() { return live_; }
  DeviceIdentity& identity() { return identity_; }

 private:
  std::string today(double now) const;
  // git_username(), asked again at most once a minute: a backfill builds
  // hundreds of bodies and must not run git twice for each.
  std::optional<std::string> git_identity();

  Platform& platform_;
  TokenVault& vault_;
  CodexAccount& codex_;
  LiveLimitsCache& live_;
  DeviceIdentity identity_;
  CommitCounter commits_;  // used under the report lock only
  std::mutex identity_mu_;
  std::optional<std::string> git_identity_;  // guarded by identity_mu_
  double git_identity_at_ = -1e18;           // guarded by identity_mu_ (monotonic)
};

// The wait after a round: REPORT_INTERVAL after a success (`streak` 0), else
// 300 × 2^min(streak, 5) capped at 3,600, plus `uniform01` × min(10% of it, 30).
double reporter_delay(int streak, double uniform01);

// The reporter's loop: each round refreshes the live limits and reports
// once; an unexpected failure is logged and counts as a failed round. Runs
// `rounds` rounds (forever without), waiting reporter_delay() through the
// platform after each, with `uniform01` as the jitter's random source. Ends
// when `stop` is requested, at its next wait.
void reporter_loop(ReportBuilder& builder, const std::filesystem::path& root,
                   std::optional<int> rounds, const std::function<double()>& uniform01,
                   std::stop_token stop = {});

// The five-minute reporter: one loop per process, on a background thread that
// is never joined, so `builder` must live as long as the process. Waits go
// through the platform.
class Reporter {
 public:
  // Starts the loop on `executor` unless no token is stored or it was
  // started already. True when this call started it.
  bool start(ReportBuilder& builder, const std::filesystem::path& root, Executor& executor);
  bool started() const { return started_.load(); }

 private:
  std::atomic<bool> started_{false};
};

}  // namespace zib
