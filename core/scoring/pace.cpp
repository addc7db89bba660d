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

// Counts distinct interned paths without sorting: a stamp per path number
// says whether this count has met it already.
class DistinctPaths {
 public:
  explicit DistinctPaths(std::vector<uint32_t>& stamps) : stamps_(stamps) {
    if (++generation() == 0) {  // wrapped: forget every old stamp
      std::fill(stamps_.begin(), stamps_.end(), 0);
      generation() = 1;
    }
    gen_ = generation();
  }
  void add(uint32_t path) {
    if (path >= stamps_.size()) stamps_.resize(std::max<size_t>(path + 1, strings().size() + 1), 0);
    if (stamps_[path] != gen_) {
      stamps_[path] = gen_;
      ++count_;
    }
  }
  int64_t count() const { return count_; }

 private:
  static uint32_t& generation() {
    thread_local uint32_t g = 0;
    return g;
  }
  std::vector<uint32_t>& stamps_;
  uint32_t gen_;
  int64_t count_ = 0;
};

std::vector<uint32_t>& stamps(int which) {
  thread_local std::vector<uint32_t> s[2];
  return s[which];
}

void finish(const DayRecord& day, double s, DayTotals& m) {
  if (day.first_secs && day.last_secs)
    m.session_length_secs = std::max(0.0, std::min(s, *day.last_secs) - *day.first_secs);
  m.leverage_ratio = leverage(m.acc);
  const double hours = std::max(m.session_length_secs, EFFICIENCY_FLOOR_SECS) / 3600;
  m.efficiency = Num::real(double(m.acc[aOutput]) / hours);
}

}  // namespace

DayTotals pace_at(const DayRecord& day, double s) {
  DayTotals m;
  DistinctPaths paths(stamps(0));
  for (const Entry* e : day.timeline) {
    if (e->secs > s) continue;
    add(m.acc, *e);
    // Interned paths are equal exactly when their strings are.
    for (uint32_t p : e->files()) paths.add(p);
  }
  m.files_touched = paths.count();
  finish(day, s, m);
  return m;
}

namespace {

// Per-thread maps from an interned number to a small per-day index, reset in
// O(1) by bumping a generation instead of clearing.
class LocalIndex {
 public:
  explicit LocalIndex(int which) : slots_(tables()[which]) {
    if (++slots_.generation == 0) {
      std::fill(slots_.stamp.begin(), slots_.stamp.end(), 0);
      slots_.generation = 1;
    }
  }
  // The index of `id`, or nullptr-like false with `fresh` set when new.
  uint32_t* find_or_add(uint32_t id, uint32_t next, bool* fresh) {
    if (id >= slots_.stamp.size()) {
      const size_t n = std::max<size_t>(id + 1, strings().size() + 1);
      slots_.stamp.resize(n, 0);
      slots_.index.resize(n, 0);
    }
    *fresh = slots_.stamp[id] != slots_.generation;
    if (*fresh) {
      slots_.stamp[id] = slots_.generation;
      slots_.index[id] = next;
    }
    return &slots_.index[id];
  }

 private:
  struct Slots {
    uint32_t generation = 0;
    std::vector<uint32_t> stamp, index;
  };
  static Slots* tables() {
    thread_local Slots t[2];
    return t;
  }
  Slots& slots_;
};

void add_model(DaySummary& sum, LocalIndex& models, const Entry& e) {
  if (!e.model_id) return;
  if (!e.input_tokens_shown && !e.output_tokens_shown && !e.cache_read_tokens &&
      !e.cache_write_tokens)
    return;
  bool fresh;
  uint32_t* at = models.find_or_add(e.model_id, uint32_t(sum.models.size()), &fresh);
  if (fresh) {
    if (strings().get(e.model_id).empty()) {
      *at = UINT32_MAX;  // an empty model id has no row
    } else {
      sum.models.push_back(ModelSums{e.model_id, e.agent()});
    }
  }
  if (*at == UINT32_MAX) return;
  ModelSums& m = sum.models[*at];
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
  DistinctPaths pace_paths(stamps(0));
  LocalIndex paths(0), models(1);
  const auto& tl = day.timeline;
  for (size_t i = 0; i < tl.size(); ++i) {
    if (i + 8 < tl.size()) __builtin_prefetch(tl[i + 8]);
    const Entry& e = *tl[i];
    add(total.acc, e);
    const bool in_pace = split && e.secs <= s;
    if (in_pace) add(split->acc, e);
    ++sum->hours[size_t(std::clamp<int64_t>(int64_t(e.secs) / 3600, 0, 23))];
    for (uint32_t p : e.files()) {
      bool fresh;
      uint32_t at = *paths.find_or_add(p, uint32_t(sum->path_edits.size()), &fresh);
      if (fresh) sum->path_edits.emplace_back(p, 0);
      ++sum->path_edits[at].second;
      if (in_pace) pace_paths.add(p);
    }
    add_model(*sum, models, e);
  }
  total.files_touched = int64_t(sum->path_edits.size());
  finish(day, BIG, total);
  if (split) {
    split->files_touched = pace_paths.count();
    finish(day, s, *split);
  } else if (pace && day.last_secs && *day.last_secs <= s) {
    *pace = total;
    finish(day, s, *pace);
  }
  return sum;
}

}  // namespace

const DaySummary& day_summary(const DayRecord& day) {
  if (!day.summary) day.summary = summarise(day, 0, nullptr);
  return *day.summary;
}

const DayTotals& day_total(const DayRecord& day) { return day_summary(day).totals; }

DayTotals pace_with_total(const DayRecord& day, double s) {
  if (day.summary) return pace_at(day, s);
  DayTotals pace;
  day.summary = summarise(day, s, &pace);
  return pace;
}

DayTotals ghost_pace(const DayRecord& day, double s) {
  DayTotals m = pace_with_total(day, s);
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
