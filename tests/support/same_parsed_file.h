// Member-by-member comparison of two ParsedFiles, for tests that hold one way
// of parsing a file to another.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>

#include "core/analytics/parsed_file.h"

namespace zib::testing {

inline auto entry_fields(const Entry& e) {
  return std::make_tuple(e.output_tokens, e.input_tokens, e.cache_read_tokens, e.cache_write_tokens,
                         e.output_tokens_shown, e.input_tokens_shown, e.secs, e.changes,
                         e.tool_calls, e.reads, uint32_t(e.instruction_tokens),
                         uint32_t(e.messages_sent), uint32_t(e.agent_bit), e.model_id, e.cwd_id,
                         e.mid_id, e.files_id);
}

inline auto run_fields(const DayRun& r) {
  return std::make_tuple(r.day, r.begin, r.end, r.min_secs, r.max_secs, r.agents, r.mids_begin,
                         r.mids_end);
}

// Adds a failure naming the first member where `got` differs from `want`.
inline void expect_same_file(const ParsedFile& want, const ParsedFile& got,
                             const std::string& what) {
  SCOPED_TRACE(what);
  ASSERT_EQ(want.entries.size(), got.entries.size());
  for (size_t i = 0; i < want.entries.size(); ++i) {
    ASSERT_EQ(entry_fields(want.entries[i]), entry_fields(got.entries[i])) << "entry " << i;
    // Every byte, padding included, as a cached block would hold it.
    ASSERT_EQ(std::memcmp(&want.entries[i], &got.entries[i], sizeof(Entry)), 0) << "entry " << i;
  }
  ASSERT_EQ(want.runs.size(), got.runs.size());
  for (size_t i = 0; i < want.runs.size(); ++i)
    EXPECT_EQ(run_fields(want.runs[i]), run_fields(got.runs[i])) << "run " << i;
  EXPECT_EQ(want.cwds, got.cwds);
  EXPECT_EQ(want.cwd_ends, got.cwd_ends);
  EXPECT_EQ(want.mid_entries, got.mid_entries);
  ASSERT_EQ(want.tool_lines.size(), got.tool_lines.size());
  for (size_t i = 0; i < want.tool_lines.size(); ++i) {
    const auto& a = want.tool_lines[i];
    const auto& b = got.tool_lines[i];
    EXPECT_EQ(std::make_tuple(a.index, a.mid, a.ordinal),
              std::make_tuple(b.index, b.mid, b.ordinal))
        << "tool line " << i;
  }
  EXPECT_EQ(want.mid_lo, got.mid_lo);
  EXPECT_EQ(want.mid_hi, got.mid_hi);
  EXPECT_EQ(want.errors, got.errors);
  EXPECT_EQ(want.open_failed_for_now, got.open_failed_for_now);
}

}  // namespace zib::testing
