#include "core/scoring/pace.h"

#include <algorithm>
#include <cmath>
#include <limits>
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

Num leverage(const Counters& acc) {
  const int64_t l = acc[Counter::kInstructionTokens] != 0 ? acc[Counter::kInstructionTokens]
                                                          : acc[Counter::kInputTokens];
  if (l <= 0) return Num::integer(0);
  return Num::real(double(acc[Counter::kOutputTokens]) / double(l));
}

// A per-thread map from an interned number to a small per-day index,
// emptied in O(1) by moving to a new generation instead of clearing. Every
// number asked for must be below `limit`.
class LocalIndex {
 public:
  LocalIndex(int which, size_t limit) : slots_(tables()[which]) {
    if (slots_.slot.size() < limit) slots_.slot.resize(limit);
    if (++slots_.generation == 0) {  // wrapped: forget every old stamp
      for (auto& x : slots_.slot) x.generation = 0;
      slots_.generation = 1;
    }
  }
  // The index stored for `id`; when `id` is new in this generation, `next`
  // is stored first and `fresh` set.
  uint32_t& find_or_add(uint32_t id, uint32_t next, bool* fresh) {
    Slot& x = slots_.slot[id];
    *fresh = x.generation != slots_.generation;
    if (*fresh) x = Slot{slots_.generation, next};
    return x.index;
  }
  // True when `id` is new in this generation (a distinct count).
  bool first_time(uint32_t id) {
    bool fresh;
    find_or_add(id, 0, &fresh);
    return fresh;
  }

 private:
  struct Slot {
    uint32_t generation = 0, index = 0;
  };
  struct Slots {
    uint32_t generation = 0;
    std::vector<Slot> slot;
  };
  static Slots* tables() {
    thread_local Slots t[3];
    return t;
  }
  Slots& slots_;
};

// Interned paths and models are equal exactly when their strings are, so
// their numbers can be counted and indexed directly.
size_t id_limit() { return size_t(strings().size()) + 1; }

enum Table { kPacePaths, kDayPaths, kModels };

void finish(const DayRecord& day, double s, DayTotals& m) {
  if (day.first_secs && day.last_secs)
    m.session_length_secs = std::max(0.0, std::min(s, *day.last_secs) - *day.first_secs);
  m.leverage_ratio = leverage(m.acc);
  const double hours = std::max(m.session_length_secs, EFFICIENCY_FLOOR_SECS) / 3600;
  m.efficiency = Num::real(double(m.acc[Counter::kOutputTokens]) / hours);
}

// Entries with no time are in every pace (a comparison with NaN is false),
// so they sort first.
double pace_key(double secs) {
  return std::isnan(secs) ? -std::numeric_limits<double>::infinity() : secs;
}

DayTotals pace_by_pass(const DayRecord& day, double s) {
  DayTotals m;
  LocalIndex paths(kPacePaths, id_limit());
  for (const Entry* e : day.timeline) {
    if (e->secs > s) continue;
    m.acc.add(*e);
    for (uint32_t p : e->files()) m.files_touched += paths.first_time(p);
  }
  finish(day, s, m);
  return m;
}

std::shared_ptr<const PaceIndex> make_pace_index(const DayRecord& day) {
  auto ix = std::make_shared<PaceIndex>();
  const auto& tl = day.timeline;
  ix->by_time.resize(tl.size());
  for (uint32_t i = 0; i < tl.size(); ++i) ix->by_time[i] = i;
  std::stable_sort(ix->by_time.begin(), ix->by_time.end(), [&](uint32_t a, uint32_t b) {
    return pace_key(tl[a]->secs) < pace_key(tl[b]->secs);
  });
  Counters run;
  ix->block_sum.reserve(tl.size() / PaceIndex::kPaceBlock + 1);
  LocalIndex paths(kPacePaths, id_limit());
  for (size_t i = 0; i < tl.size(); ++i) {
    if (i % PaceIndex::kPaceBlock == 0) ix->block_sum.push_back(run);
    const Entry& e = *tl[ix->by_time[i]];
    run.add(e);
    // In time order, a path's first edit is the first time it is met.
    for (uint32_t p : e.files())
      if (paths.first_time(p)) ix->path_first.push_back(pace_key(e.secs));
  }
  if (tl.size() % PaceIndex::kPaceBlock == 0) ix->block_sum.push_back(run);
  return ix;
}

DayTotals pace_by_index(const DayRecord& day, const PaceIndex& ix, double s) {
  const auto& tl = day.timeline;
  const size_t k =
      size_t(std::upper_bound(ix.by_time.begin(), ix.by_time.end(), s,
                              [&](double t, uint32_t pos) { return t < pace_key(tl[pos]->secs); }) -
             ix.by_time.begin());
  DayTotals m;
  const size_t block = k / PaceIndex::kPaceBlock;
  m.acc = ix.block_sum[block];
  for (size_t i = block * PaceIndex::kPaceBlock; i < k; ++i) m.acc.add(*tl[ix.by_time[i]]);
  m.files_touched =
      std::upper_bound(ix.path_first.begin(), ix.path_first.end(), s) - ix.path_first.begin();
  finish(day, s, m);
  return m;
}

}  // namespace

DayTotals pace_at(const DayRecord& day, double s) {
  auto sum = day.summary.get();
  if (!sum) return pace_by_pass(day, s);
  const PaceIndex& ix = sum->pace_index.get_or_fill([&] { return make_pace_index(day); });
  return pace_by_index(day, ix, s);
}

namespace {

void add_model(DaySummary& sum, LocalIndex& models, const Entry& e) {
  if (!e.model_id) return;
  if (!e.input_tokens_shown && !e.output_tokens_shown && !e.cache_read_tokens &&
      !e.cache_write_tokens)
    return;
  bool fresh;
  uint32_t& at = models.find_or_add(e.model_id, uint32_t(sum.models.size()), &fresh);
  if (fresh) {
    if (strings().get(e.model_id).empty()) {
      at = UINT32_MAX;  // an empty model id has no row
    } else {
      sum.models.push_back(ModelSums{e.model_id, e.agent()});
    }
  }
  if (at == UINT32_MAX) return;
  ModelSums& m = sum.models[at];
  m.input += e.input_tokens_shown;
  m.output += e.output_tokens_shown;
  m.cache_read += e.cache_read_tokens;
  m.cache_write += e.cache_write_tokens;
  m.dedup_input += e.input_tokens;
  m.dedup_output += e.output_tokens;
}

// The summary of `day` and, when `pace` is given, its pace at `s`, in one pass.
std::shared_ptr<const DaySummary> summarise(const DayRecord& day, double s, DayTotals* pace) {
  // A day that was over by `s` has its total as its pace, and one that had
  // not begun has nothing: only a day in progress at `s` needs the split.
  DayTotals* split = pace;
  if (pace && day.last_secs && *day.last_secs <= s) split = nullptr;
  if (pace && day.first_secs && *day.first_secs > s) {
    split = nullptr;
    *pace = DayTotals{};
    finish(day, s, *pace);
  }
  auto sum = std::make_shared<DaySummary>();
  DayTotals& total = sum->totals;
  const bool from_end =
      split && day.first_secs && day.last_secs && s - *day.first_secs > *day.last_secs - s;
  Counters part;
  const size_t limit = id_limit();
  LocalIndex pace_paths(kPacePaths, limit), paths(kDayPaths, limit), models(kModels, limit);
  const auto& tl = day.timeline;
  for (size_t i = 0; i < tl.size(); ++i) {
    const Entry& e = *tl[i];
    total.acc.add(e);
    const bool in_pace = split && e.secs <= s;
    // Late in a day most entries come before `s`: summing the few after it
    // and taking them from the total costs less than summing the many.
    if (split && in_pace != from_end) part.add(e);
    ++sum->hours[size_t(std::clamp<int64_t>(int64_t(e.secs) / 3600, 0, 23))];
    for (uint32_t p : e.files()) {
      bool fresh;
      uint32_t at = paths.find_or_add(p, uint32_t(sum->path_edits.size()), &fresh);
      if (fresh) sum->path_edits.emplace_back(p, 0);
      ++sum->path_edits[at].second;
      if (in_pace) split->files_touched += pace_paths.first_time(p);
    }
    add_model(*sum, models, e);
  }
  total.files_touched = int64_t(sum->path_edits.size());
  finish(day, BIG, total);
  if (split) {
    for (size_t k = 0; k < part.values.size(); ++k)
      split->acc.values[k] = from_end ? total.acc.values[k] - part.values[k] : part.values[k];
    finish(day, s, *split);
  } else if (pace && day.last_secs && *day.last_secs <= s) {
    *pace = total;
    finish(day, s, *pace);
  }
  return sum;
}

}  // namespace

const DaySummary& day_summary(const DayRecord& day) {
  return day.summary.get_or_fill([&] { return summarise(day, 0, nullptr); });
}

const DayTotals& day_total(const DayRecord& day) { return day_summary(day).totals; }

DayTotals pace_with_total(const DayRecord& day, double s) {
  if (day.summary.get()) return pace_at(day, s);
  DayTotals pace;
  day.summary.fill(summarise(day, s, &pace));
  return pace;
}

DayTotals ghost_pace(const DayRecord& day, double s) {
  DayTotals m = pace_with_total(day, s);
  m.leverage_ratio = day_total(day).leverage_ratio;
  return m;
}

MetricValues display_view(const DayTotals& m) {
  return {Num::integer(m.acc[Counter::kChanges]),
          Num::integer(m.acc[Counter::kOutputTokensShown]),
          Num::integer(m.acc[Counter::kInputTokensShown]),
          Num::integer(m.acc[Counter::kToolCalls]),
          Num::integer(m.files_touched),
          Num::integer(m.acc[Counter::kMessagesSent]),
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
