// What differs between two parses of the same lines (empty when nothing
// does): the entries field by field, the error count and the message bookkeeping
// that the days map reads. Header-only, for the tests and the fuzz targets.
#pragma once

#include <string>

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

inline std::string parsed_file_diff(const ParsedFile& a, const ParsedFile& b) {
  if (a.errors != b.errors)
    return "errors: " + std::to_string(a.errors) + " vs " + std::to_string(b.errors);
  if (a.entries.size() != b.entries.size())
    return "entries: " + std::to_string(a.entries.size()) + " vs " +
           std::to_string(b.entries.size());
  for (size_t i = 0; i < a.entries.size(); ++i)
    if (std::string d = entry_diff(a.entries[i], b.entries[i]); !d.empty())
      return "entry " + std::to_string(i) + ": " + d;
  if (a.runs.size() != b.runs.size()) return "day runs differ";
  for (size_t i = 0; i < a.runs.size(); ++i)
    if (a.runs[i].day != b.runs[i].day || a.runs[i].begin != b.runs[i].begin ||
        a.runs[i].end != b.runs[i].end)
      return "day run " + std::to_string(i) + " differs";
  if (a.mid_entries != b.mid_entries) return "mid entries differ";
  if (a.tool_lines.size() != b.tool_lines.size()) return "tool lines differ";
  for (size_t i = 0; i < a.tool_lines.size(); ++i)
    if (a.tool_lines[i].index != b.tool_lines[i].index ||
        a.tool_lines[i].mid != b.tool_lines[i].mid ||
        a.tool_lines[i].ordinal != b.tool_lines[i].ordinal)
      return "tool line " + std::to_string(i) + " differs";
  return {};
}

}  // namespace zib::testing
