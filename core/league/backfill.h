// Sending a whole range of days again on request: newer figures overwrite
// the league's stored ones day by day and bucket by bucket, so a backfill
// can correct history without a reset and never counts anything twice.
#pragma once

#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stop_token>

#include "core/league/report.h"
#include "core/sys/outcome.h"

namespace zib {

inline constexpr size_t BACKFILL_BATCH = 380;
inline constexpr double BACKFILL_THROTTLE_SECS = 1.05;
inline constexpr int BACKFILL_MAX_RETRIES = 4;

// One per process: the run and its status record, which is always replaced
// whole, so a reader on another thread sees one consistent record.
class Backfill {
 public:
  explicit Backfill(ReportBuilder& reports) : reports_(reports) {}

  // Sends the last `days_back` days that have data (every day when ≤ 0) and
  // the full Codex profile history, in batches. True when every batch was
  // accepted. The preparation holds the report lock; the posting does not.
  // Never throws: an unexpected failure ends in an "error" record from which
  // a new run can start. A `stop` requested during the run ends it at its
  // next wait, as an "error" record ("stopped").
  // How it went is said through `say`, a line per batch and one at the end.
  bool run(const std::filesystem::path& root, int days_back = 30, const Say& say = {},
           std::stop_token stop = {});

  // Everything a run sends, built under the report lock: every kept day's
  // entries, then the full Codex profile history.
  struct Prepared {
    nlohmann::ordered_json entries = nlohmann::ordered_json::array();
    nlohmann::ordered_json agents = nlohmann::ordered_json::array();
    nlohmann::ordered_json shared, teams, profile;
    double now = 0;
  };
  Prepared prepare(const std::filesystem::path& root, int days_back,
                   const nlohmann::ordered_json& settings, const std::string& token);

  // The dashboard's start: true when the record moved to "starting" (the
  // caller then runs the backfill), false when one is starting or running.
  bool claim_start();

  nlohmann::ordered_json status() const;
  void set_status(nlohmann::ordered_json record);

 private:
  bool run_unguarded(const std::filesystem::path& root, int days_back, const Say& say,
                     std::stop_token stop);

  bool stopped();  // the record of a run ended by its stop token; false

  ReportBuilder& reports_;
  mutable std::mutex mu_;
  nlohmann::ordered_json status_ = {{"state", "idle"}};  // guarded by mu_
  std::mutex start_mu_;                                  // the start lock
};

}  // namespace zib
