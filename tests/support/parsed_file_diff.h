// What differs between two parses of the same lines, or two days maps (empty
// when nothing does), member by member. Header-only, for the tests and the
// fuzz targets.
#pragma once

#include <string>
#include <tuple>

#include "core/analytics/ledger.h"
#include "core/analytics/parsed_file.h"

namespace zib::testing {

inline std::string entry_diff(const Entry& a, const Entry& b) {
#define ZIB_SAME(f) \
  if (a.f != b.f) return #f ": " + std::to_string(a.f) + " vs " + std::to_string(b.f);
  ZIB_SAME(output_tokens)
  ZIB_SAME(input_tokens)
  ZIB_SAME(cache_read_tokens)
  ZIB_SAME(cache_write_tokens)
  ZIB_SAME(output_tokens_shown)
  ZIB_SAME(input_tokens_shown)
  ZIB_SAME(secs)
  ZIB_SAME(changes)
  ZIB_SAME(tool_calls)
  ZIB_SAME(reads)
  ZIB_SAME(instruction_tokens)
  ZIB_SAME(messages_sent)
  ZIB_SAME(agent_bit)
  ZIB_SAME(model_id)
  ZIB_SAME(cwd_id)
  ZIB_SAME(mid_id)
  ZIB_SAME(files_id)
#undef ZIB_SAME
  return {};
}

// Every member, in the order the days map reads them.
inline std::string parsed_file_diff(const ParsedFile& a, const ParsedFile& b) {
  auto n = [](auto x) { return std::to_string(x); };
  if (a.errors != b.errors) return "errors: " + n(a.errors) + " vs " + n(b.errors);
  if (a.entries.size() != b.entries.size())
    return "entries: " + n(a.entries.size()) + " vs " + n(b.entries.size());
  for (size_t i = 0; i < a.entries.size(); ++i)
    if (std::string d = entry_diff(a.entries[i], b.entries[i]); !d.empty())
      return "entry " + n(i) + ": " + d;
  if (a.runs.size() != b.runs.size())
    return "day runs: " + n(a.runs.size()) + " vs " + n(b.runs.size());
  for (size_t i = 0; i < a.runs.size(); ++i) {
    const DayRun &x = a.runs[i], &y = b.runs[i];
    if (std::tie(x.day, x.begin, x.end, x.min_secs, x.max_secs, x.agents, x.mids_begin,
                 x.mids_end) !=
        std::tie(y.day, y.begin, y.end, y.min_secs, y.max_secs, y.agents, y.mids_begin, y.mids_end))
      return "day run " + n(i) + " differs";
  }
  if (a.cwds != b.cwds || a.cwd_ends != b.cwd_ends) return "run cwds differ";
  if (a.mid_entries != b.mid_entries) return "mid entries differ";
  if (a.tool_lines.size() != b.tool_lines.size()) return "tool lines differ";
  for (size_t i = 0; i < a.tool_lines.size(); ++i) {
    const auto &x = a.tool_lines[i], &y = b.tool_lines[i];
    if (std::tie(x.index, x.mid, x.ordinal) != std::tie(y.index, y.mid, y.ordinal))
      return "tool line " + n(i) + " differs";
  }
  if (a.mid_lo != b.mid_lo || a.mid_hi != b.mid_hi) return "mid range differs";
  if (a.open_failed_for_now != b.open_failed_for_now) return "open_failed_for_now differs";
  return {};
}

// Two days maps: the same days in the same order, with equal entries in the
// same order and the same bounds, agents and cwds.
inline std::string days_diff(const DaysMap& a, const DaysMap& b) {
  if (a.keys() != b.keys()) return "the days differ";
  for (size_t d = 0; d < a.size(); ++d) {
    const DayRecord &x = a.days()[d], &y = b.days()[d];
    if (x.timeline.size() != y.timeline.size()) return x.date + ": entries differ in number";
    for (size_t i = 0; i < x.timeline.size(); ++i)
      if (std::string e = entry_diff(*x.timeline[i], *y.timeline[i]); !e.empty())
        return x.date + " entry " + std::to_string(i) + ": " + e;
    if (x.first_secs != y.first_secs || x.last_secs != y.last_secs) return x.date + ": bounds";
    if (x.agent_bits != y.agent_bits) return x.date + ": agents";
    if (x.cwd_ids != y.cwd_ids) return x.date + ": cwds";
  }
  return {};
}

}  // namespace zib::testing
