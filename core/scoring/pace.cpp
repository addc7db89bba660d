#include "core/scoring/pace.h"

#include <algorithm>
#include <memory>

namespace zib {

const std::array<MetricDef, 8> METRICS = {{
    {"changes", "Changes"},
    {"output_tokens", "Output Tokens"},
    {"input_tokens", "Input Tokens"},
    {"tool_calls", "Tool Calls"},
    {"files_touched", "Files Touched"},
    {"messages_sent", "Messages"},
    {"efficiency", "Efficiency"},
    {"leverage_ratio", "Leverage"},
}};

namespace {

// Positions of the counters in ACC_KEYS.
enum Acc {
  aChanges,
  aOutput,
  aInput,
  aInstruction,
  aCacheRead,
  aCacheWrite,
  aToolCalls,
  aReads,
  aMessages,
  aOutputShown,
  aInputShown
};

void add(std::array<int64_t, 11>& acc, const Entry& e) {
  acc[aChanges] += e.changes;
  acc[aOutput] += e.output_tokens;
  acc[aInput] += e.input_tokens;
  acc[aInstruction] += e.instruction_tokens;
  acc[aCacheRead] += e.cache_read_tokens;
  acc[aCacheWrite] += e.cache_write_tokens;
  acc[aToolCalls] += e.tool_calls;
  acc[aReads] += e.reads;
  acc[aMessages] += e.messages_sent;
  acc[aOutputShown] += e.output_tokens_shown;
  acc[aInputShown] += e.input_tokens_shown;
}

Num leverage(const std::array<int64_t, 11>& acc) {
  const int64_t l = acc[aInstruction] != 0 ? acc[aInstruction] : acc[aInput];
  if (l <= 0) return Num::integer(0);
  return Num::real(double(acc[aOutput]) / double(l));
}

}  // namespace

DayTotals pace_at(const DayRecord& day, double s) {
  DayTotals m;
  std::vector<uint32_t> paths;
  for (const Entry* e : day.timeline) {
    if (e->secs > s) continue;
    add(m.acc, *e);
    for (uint32_t p : e->files()) paths.push_back(p);
  }
  // Interned paths are equal exactly when their strings are.
  std::sort(paths.begin(), paths.end());
  m.files_touched = std::unique(paths.begin(), paths.end()) - paths.begin();
  if (day.first_secs && day.last_secs)
    m.session_length_secs = std::max(0.0, std::min(s, *day.last_secs) - *day.first_secs);
  m.leverage_ratio = leverage(m.acc);
  const double hours = std::max(m.session_length_secs, EFFICIENCY_FLOOR_SECS) / 3600;
  m.efficiency = Num::real(double(m.acc[aOutput]) / hours);
  return m;
}

const DayTotals& day_total(const DayRecord& day) {
  if (!day.total) day.total = std::make_shared<const DayTotals>(pace_at(day, BIG));
  return *day.total;
}

DayTotals ghost_pace(const DayRecord& day, double s) {
  DayTotals m = pace_at(day, s);
  m.leverage_ratio = day_total(day).leverage_ratio;
  return m;
}

MetricValues display_view(const DayTotals& m) {
  return {Num::integer(m.acc[aChanges]),
          Num::integer(m.acc[aOutputShown]),
          Num::integer(m.acc[aInputShown]),
          Num::integer(m.acc[aToolCalls]),
          Num::integer(m.files_touched),
          Num::integer(m.acc[aMessages]),
          m.efficiency,
          m.leverage_ratio};
}

MetricValues zero_metrics() {
  MetricValues v;
  v.fill(Num::integer(0));
  return v;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  if (values.size() == 1) return values[0];
  std::sort(values.begin(), values.end());
  const double idx = p * double(values.size() - 1);
  const size_t lo = size_t(idx);
  const size_t hi = std::min(lo + 1, values.size() - 1);
  return values[lo] + (values[hi] - values[lo]) * (idx - double(lo));
}

double mean(const std::vector<double>& values) {
  if (values.empty()) return 0;
  double sum = 0;
  for (double v : values) sum += v;
  return sum / double(values.size());
}

std::array<int64_t, 24> hourly_changes(const DayRecord& day) {
  std::array<int64_t, 24> buckets{};
  for (const Entry* e : day.timeline) {
    if (e->changes == 0) continue;
    const int64_t h = int64_t(e->secs / 3600);
    if (h >= 0 && h < 24) buckets[size_t(h)] += e->changes;
  }
  return buckets;
}

}  // namespace zib
