// The benchmark corpus, read by the real ledger, counts exactly what the
// generator meant to write: every version's shapes, the copies, the repeated
// events and the resumed sessions included.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>

#include "bench/corpus_gen.h"
#include "core/analytics/ledger.h"
#include "tests/support/temp_dir.h"

namespace zib::bench {

// googletest finds PrintTo by argument-dependent lookup, which does not look into an unnamed
// namespace, so it stands outside the one below. A failed comparison then prints readable totals.
void PrintTo(const DayTotals& t, std::ostream* os) {
  *os << "out " << t.output_tokens << ", in " << t.input_tokens << ", cache read "
      << t.cache_read_tokens << ", cache write " << t.cache_write_tokens << ", tools "
      << t.tool_calls << ", changes " << t.changes << ", messages " << t.messages_sent;
}

namespace {

using Days = std::map<std::string, DayTotals>;

// Adds up one agent's entries per date. A date without such entries gets no key, which lets the
// test compare the number of days.
Days counted(const DaysMap& days, Agent agent) {
  Days out;
  for (const DayRecord& d : days.days()) {
    for (const Entry* e : d.timeline) {
      if (e->agent() != agent) continue;
      // operator[] starts a new date with zero totals.
      DayTotals& t = out[d.date];
      t.output_tokens += uint64_t(e->output_tokens);
      t.input_tokens += uint64_t(e->input_tokens);
      t.cache_read_tokens += uint64_t(e->cache_read_tokens);
      t.cache_write_tokens += uint64_t(e->cache_write_tokens);
      t.tool_calls += uint64_t(e->tool_calls);
      t.changes += uint64_t(e->changes);
      t.messages_sent += e->messages_sent;
    }
  }
  return out;
}

TEST(CorpusOracle, TheLedgerCountsWhatTheGeneratorWrote) {
  zib::testing::TempDir dir;
  CorpusSpec spec;
  spec.seed = 11;
  spec.projects = 6;
  spec.sessions = 260;
  spec.target_bytes = 48ull << 20;
  spec.big_files = 1;
  spec.big_file_bytes = 6ull << 20;
  spec.codex_rollouts = 60;
  spec.days = 120;  // long enough for every agent version of the generator
  spec.resume_fraction = 0.25;
  const CorpusStats stats = generate_corpus(dir.path() / "claude", dir.path() / "codex", spec);
  // Guards against a corpus so small that the loops below would pass with little to compare.
  ASSERT_GT(stats.claude_days.size(), 20u);
  ASSERT_GT(stats.codex_days.size(), 10u);

  // Makes build_days() parse the files anew instead of using results kept from earlier.
  clear_parse_cache();
  const BuildResult built = build_days(dir.path() / "claude", dir.path() / "codex");
  EXPECT_EQ(built.parse_errors, 0);
  const Days claude = counted(built.days, Agent::kClaude);
  const Days codex = counted(built.days, Agent::kCodex);
  // Equal sizes plus a match for each wanted date rule out extra days in the ledger, which the
  // loop alone would miss.
  EXPECT_EQ(claude.size(), stats.claude_days.size());
  for (const auto& [date, want] : stats.claude_days) {
    auto it = claude.find(date);
    // ASSERT leaves the test here, before an end iterator could be dereferenced.
    ASSERT_NE(it, claude.end()) << date;
    EXPECT_EQ(it->second, want) << "Claude Code on " << date;
  }
  EXPECT_EQ(codex.size(), stats.codex_days.size());
  for (const auto& [date, want] : stats.codex_days) {
    auto it = codex.find(date);
    ASSERT_NE(it, codex.end()) << date;
    EXPECT_EQ(it->second, want) << "Codex on " << date;
  }
}

}  // namespace
}  // namespace zib::bench
