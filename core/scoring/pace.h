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

// A day's metrics map: the eleven additive counters, the distinct edited
// paths, the session length and the two ratios, all from the de-duplicated
// counters.
struct DayTotals {
  Counters acc;
  int64_t files_touched = 0;
  double session_length_secs = 0;
  Num leverage_ratio;
  Num efficiency;
};

// One model's sums over a day, for the insights document.
struct ModelSums {
  uint32_t model_id = 0;
  Agent agent = Agent::kClaude;  // of the day's first qualifying entry
  int64_t input = 0, output = 0, cache_read = 0, cache_write = 0;  // shown and cache counts
  int64_t dedup_input = 0, dedup_output = 0;

  void add(const ModelSums& o) {
    input += o.input, output += o.output, cache_read += o.cache_read;
    cache_write += o.cache_write, dedup_input += o.dedup_input, dedup_output += o.dedup_output;
  }
};

// A day's pace at any time of day without a pass over its timeline: the
// timeline's positions in time order, the sums of each run of kPaceBlock of
// them, and when each edited path was first edited. Positions, not pointers,
// so that it serves every timeline of equal entries.
struct PaceIndex {
  static constexpr size_t kPaceBlock = 64;
  std::vector<uint32_t> by_time;    // timeline positions by time, earlier position first on a tie
  std::vector<Counters> block_sum;  // [b]: the sum of the first b * kPaceBlock of by_time
  std::vector<double> path_first;   // per edited path its first time, sorted
};

// What one pass over a day's timeline gives, memoised on the record: the
// whole-day metrics and the day's share of the insights document, so that
// neither the payload nor the insights walk the entries a second time.
struct DaySummary {
  DayTotals totals;                                      // pace_at(day, BIG)
  std::array<int64_t, 24> hours{};                       // entries per local hour
  std::vector<std::pair<uint32_t, int64_t>> path_edits;  // path → edits, first-met order
  std::vector<ModelSums> models;                         // models with usage, first-met order
  FillOnce<PaceIndex> pace_index;                        // built when a pace is first asked of it
};

// The day up to time of day `s` (seconds since local midnight, inclusive).
// Once the day has its summary, this comes from the summary's pace index
// (built on the first such call) instead of a pass over the timeline.
DayTotals pace_at(const DayRecord& day, double s);
// The day's summary, computed once per record.
const DaySummary& day_summary(const DayRecord& day);
// pace_at(day, BIG), from the summary.
const DayTotals& day_total(const DayRecord& day);
// pace_at(day, s); when the summary is not there yet, it comes from the same
// pass over the timeline.
DayTotals pace_with_total(const DayRecord& day, double s);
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
