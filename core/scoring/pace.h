// The eight scored metrics, a day's pace at a time of day, whole-day totals
// and the statistics the ghosts are made of.
//
// Pure functions over day records. day_total() memoises on the record, which
// belongs to one build and one thread, so none of this needs a lock.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/analytics/ledger.h"
#include "core/scoring/num.h"

namespace zib {

struct MetricDef {
  const char* key;
  const char* label;
};
// In this order everywhere: every per-metric list and map follows it.
extern const std::array<MetricDef, 8> METRICS;
enum Metric {
  kChanges,
  kOutputTokens,
  kInputTokens,
  kToolCalls,
  kFilesTouched,
  kMessagesSent,
  kEfficiency,
  kLeverageRatio
};
using MetricValues = std::array<Num, 8>;

inline constexpr double EFFICIENCY_FLOOR_SECS = 600;
inline constexpr double BIG = 1'000'000'000'000.0;  // later than any time of day

// A day's metrics map: the eleven additive counters (ACC_KEYS order), the
// distinct edited paths, the session length and the two ratios, all from the
// de-duplicated counters.
struct DayTotals {
  std::array<int64_t, 11> acc{};
  int64_t files_touched = 0;
  double session_length_secs = 0;
  Num leverage_ratio;
  Num efficiency;

  int64_t counter(size_t acc_index) const { return acc[acc_index]; }
};

// The day up to time of day `s` (seconds since local midnight, inclusive).
DayTotals pace_at(const DayRecord& day, double s);
// pace_at(day, BIG), computed once per record.
const DayTotals& day_total(const DayRecord& day);
// pace_at(day, s) with the leverage ratio of the whole day.
DayTotals ghost_pace(const DayRecord& day, double s);

// The eight metrics as the user sees them: token counts from the shown
// counters, ratios from the de-duplicated ones.
MetricValues display_view(const DayTotals& m);
// The eight metrics at 0 (whole numbers), for a day without a record.
MetricValues zero_metrics();

// Linear interpolation between closest ranks; 0 for no values.
double percentile(std::vector<double> values, double p);
double mean(const std::vector<double>& values);

// Changes per local hour, 24 buckets.
std::array<int64_t, 24> hourly_changes(const DayRecord& day);

}  // namespace zib
