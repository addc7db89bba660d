#include "core/analytics/file_pieces.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/analytics/ledger.h"
#include "tests/support/same_parsed_file.h"
#include "tests/support/temp_dir.h"
#include "tests/support/transcript_lines.h"

namespace zib {
namespace {

using testing::Assistant;
using testing::expect_same_file;
using testing::tool_use;
using testing::Usage;
using testing::user_text;

std::string assistant(const std::string& ts, const std::string& id, Usage u,
                      const std::string& blocks = "", const std::string& cwd = "/p/a") {
  Assistant a;
  a.ts = ts;
  a.id = id;
  a.usage = u;
  a.blocks = blocks;
  a.cwd = cwd;
  return a.line();
}

// Every shape of line that state runs through from one line to the next: a
// reply streamed over several lines with tool calls on its later ones and
// across midnight, a later copy of it far down the file, ids whose first line
// fails or gives nothing, errors, blank runs, CR LF and lone CR ends, invalid
// UTF-8 and a last line without its LF.
std::string every_shape() {
  std::string t;
  t += user_text("2025-03-07T23:58:00Z", "fix the parser please");
  t += assistant("2025-03-07T23:59:00Z", "m1", {5, 100, 10, 20});
  t += assistant("2025-03-07T23:59:30Z", "m1", {40, 100, 10, 20}, tool_use("Edit", "/p/a/x.cc"));
  t += "\n   \n\r\n";
  t += assistant("2025-03-08T00:00:10Z", "m1", {90, 100, 17, 20}, tool_use("Read"));
  t += "not json\n[1,2]\n";
  // The first line of m2 fails, so m2 has no carrier in this file.
  t += "{\"type\":\"assistant\",\"timestamp\":\"2025-03-08T00:01:00Z\",\"message\":"
       "{\"id\":\"m2\",\"model\":\"x\",\"usage\":\"bad\"}}\n";
  t += assistant("2025-03-08T00:01:10Z", "m2", {30, 1, 2, 3}, tool_use("Write", "/p/b"), "/p/b");
  // The first line of m3 has no timestamp: it gives nothing but names the id.
  t += "{\"type\":\"assistant\",\"message\":{\"id\":\"m3\",\"model\":\"x\",\"usage\":{}}}\n";
  t += assistant("2025-03-08T00:02:00Z", "m3", {11, 0, 0, 0}, tool_use("Grep"));
  t += "{\"type\":\"user\",\"timestamp\":\"2025-03-08T00:02:05Z\",\"message\":{\"content\":"
       "[{\"type\":\"tool_result\",\"content\":\"ok\"}]}}\n";
  {
    Assistant side;
    side.ts = "2025-03-08T00:02:10Z";
    side.id = "m4";
    side.usage = {8, 8, 8, 8};
    side.sidechain = true;
    t += side.line();
  }
  t += user_text("2025-03-08T00:03:00Z", "caf\xff\xfe broken bytes");
  for (int i = 0; i < 12; ++i) t += i % 3 ? "\n" : "\r\n";
  t += assistant("2025-03-08T00:04:00Z", "m5", {1, 2, 3, 4}, tool_use("LS"), "/p/c");
  // A copy of m1 far from its first lines still raises its carrier.
  t += assistant("2025-03-08T00:05:00Z", "m1", {120, 90, 0, 25}, tool_use("Glob"));
  // One id written as 7 and as 7.0.
  t += "{\"type\":\"assistant\",\"timestamp\":\"2025-03-08T00:06:00Z\",\"message\":{\"id\":7,"
       "\"model\":\"x\",\"usage\":{\"output_tokens\":3}}}\r\n";
  t += "{\"type\":\"assistant\",\"timestamp\":\"2025-03-09T10:00:00Z\",\"message\":{\"id\":7.0,"
       "\"model\":\"x\",\"usage\":{\"output_tokens\":9},\"content\":[" +
       tool_use("NotebookEdit", "/p/n.ipynb") + "]}}\r";
  t += assistant("2025-03-09T10:01:00Z", "m5", {50, 2, 3, 4}, tool_use("Edit", "/p/c/y"), "/p/c");
  t += user_text("2025-03-09T10:02:00Z", "and again");
  t += "\n\n";
  std::string last = assistant("2025-03-09T10:03:00Z", "m5", {60, 1, 1, 1}, tool_use("Read"));
  last.pop_back();
  return t + last;
}

// The offset just after every LF of `text`.
std::vector<uint64_t> lf_cuts(const std::string& text) {
  std::vector<uint64_t> out;
  for (size_t i = 0; i + 1 < text.size(); ++i)
    if (text[i] == '\n') out.push_back(i + 1);
  return out;
}

std::vector<ByteRange> ranges_at(const std::vector<uint64_t>& cuts) {
  std::vector<ByteRange> out(1);
  for (uint64_t c : cuts) {
    out.back().end = c;
    out.push_back({c, UINT64_MAX});
  }
  return out;
}

class FilePieces : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    text_ = every_shape();
    path_ = dir_.write(GetParam(), text_);
    whole_ = parse_file(path_, ctx_);
    // The fixture is worth its name: the shapes it means to hold are there.
    ASSERT_GE(whole_.errors, 3);
    ASSERT_GE(whole_.tool_lines.size(), 4u);
    ASSERT_GE(whole_.runs.size(), 3u);
  }
  void expect_join(const std::vector<uint64_t>& cuts) {
    std::string what = "cuts";
    for (uint64_t c : cuts) what += " " + std::to_string(c);
    expect_same_file(whole_, parse_file_in_pieces(path_, ranges_at(cuts), ctx_), what);
  }

  testing::TempDir dir_;
  std::string text_;
  std::filesystem::path path_;
  ParseContext ctx_;
  ParsedFile whole_;
};

TEST_P(FilePieces, EveryCutAndEveryPairOfCutsJoinToTheWholeFile) {
  const std::vector<uint64_t> cuts = lf_cuts(text_);
  ASSERT_GT(cuts.size(), 30u);
  for (size_t i = 0; i < cuts.size(); ++i) {
    expect_join({cuts[i]});
    for (size_t j = i + 1; j < cuts.size(); ++j) expect_join({cuts[i], cuts[j]});
    if (HasFailure()) return;
  }
}

TEST_P(FilePieces, OnePiecePerLineJoinsToTheWholeFile) { expect_join(lf_cuts(text_)); }

TEST_P(FilePieces, PlannedPiecesJoinToTheWholeFile) {
  for (int n = 1; n <= 40; ++n) {
    auto ranges = plan_pieces(path_, text_.size(), n);
    expect_same_file(whole_, parse_file_in_pieces(path_, ranges, ctx_),
                     std::to_string(n) + " pieces");
  }
}

// The display rule follows the file's name: subagent files count differently.
INSTANTIATE_TEST_SUITE_P(Names, FilePieces,
                         ::testing::Values("s.jsonl", "p/subagents/agent-a1.jsonl",
                                           "p/subagents/other.jsonl"));

TEST(PlanPieces, CutsJustAfterLineFeedsAndCoversTheFile) {
  testing::TempDir dir;
  struct Case {
    std::string text;
    int pieces;
    size_t want;  // ranges planned
  };
  const std::vector<Case> cases = {
      {std::string(1000, 'a') + "\n" + std::string(1000, 'b') + "\n", 2, 2},
      {"a\nb\nc\nd\ne\nf\ng\nh\n", 4, 4},
      {std::string(50, '\n'), 7, 7},
      {"a\rb\rc\rd\r", 3, 1},                  // lone CRs only: nowhere to cut
      {"x\n" + std::string(5000, 'y'), 4, 1},  // an LF far from every share's end
      {std::string(999, 'y') + "\n" + std::string(3000, 'y'), 4, 2},
      {std::string(5000, 'y') + "\n", 4, 1},  // the only LF ends the file
      {"", 3, 1},
      {"a\r\nb\r\nc\r\n", 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text.substr(0, 20)) + " in " +
                 std::to_string(c.pieces));
    auto p = dir.write("f.jsonl", c.text);
    auto ranges = plan_pieces(p, c.text.size(), c.pieces);
    ASSERT_EQ(ranges.size(), c.want);
    EXPECT_EQ(ranges.front().begin, 0u);
    EXPECT_EQ(ranges.back().end, UINT64_MAX);
    for (size_t k = 1; k < ranges.size(); ++k) {
      EXPECT_EQ(ranges[k].begin, ranges[k - 1].end);
      EXPECT_GT(ranges[k].begin, ranges[k - 1].begin);
      EXPECT_LT(ranges[k].begin, c.text.size());
      EXPECT_EQ(c.text[ranges[k].begin - 1], '\n');
    }
  }
  // A file that cannot be read is one piece.
  EXPECT_EQ(plan_pieces(dir.path() / "missing.jsonl", 1 << 20, 4).size(), 1u);
}

TEST(SplitPieces, OnlyLargeFilesOnSeveralThreadsAndNoMorePiecesThanThreads) {
  const uint64_t mb = uint64_t(1) << 20;
  struct Case {
    uint64_t size;
    int threads;
    int want;
  };
  const std::vector<Case> cases = {
      {63 * mb, 8, 1},  {64 * mb, 1, 1},  {64 * mb, 2, 2},   {64 * mb, 8, 2},
      {100 * mb, 8, 3}, {300 * mb, 2, 2}, {300 * mb, 16, 9}, {UINT64_MAX, 4, 4},
  };
  for (const Case& c : cases)
    EXPECT_EQ(split_pieces(c.size, c.threads), c.want) << c.size << " on " << c.threads;
  EXPECT_EQ(split_pieces(10, 4, 1), 4);
  EXPECT_EQ(split_pieces(1, 4, 1), 1);
}

TEST(SplitParse, AFileGoneBeforeItsPiecesReadsAsParsingItWhole) {
  testing::TempDir dir;
  const std::string text = every_shape();
  auto p = dir.write("gone.jsonl", text);
  SplitParse split(p, plan_pieces(p, text.size(), 3));
  ASSERT_EQ(split.pieces(), 3u);
  ParseContext ctx;
  ASSERT_FALSE(split.parse_piece(2, ctx));
  std::filesystem::remove(p);
  ASSERT_FALSE(split.parse_piece(0, ctx));
  auto got = split.parse_piece(1, ctx);
  ASSERT_TRUE(got);
  expect_same_file(parse_file(p, ctx), *got, "gone");
  EXPECT_TRUE(got->entries.empty());
}

// The ledger's pool splits a big transcript among its threads and gets the
// days that parsing it whole gives.
TEST(SplitParse, TheLedgerSplitsBigTranscriptsAndCountsTheSame) {
  testing::TempDir dir;
  std::string big;
  for (int i = 0; i < 20; ++i) big += every_shape() + "\n";
  dir.write("claude/p/big.jsonl", big);
  dir.write("claude/p/small.jsonl", every_shape());
  auto days_of = [&](uint64_t split_min_bytes, int threads) {
    clear_parse_cache();
    BuildOptions o;
    o.threads = threads;
    o.split_min_bytes = split_min_bytes;
    return build_days(dir.path() / "claude", dir.path() / "none", o);
  };
  const BuildResult whole = days_of(UINT64_MAX, 4);
  ASSERT_GT(whole.parse_errors, 0);
  ASSERT_EQ(whole.files_split, 0u);
  for (int threads : {2, 3, 8}) {
    const BuildResult split = days_of(1, threads);
    EXPECT_EQ(split.files_split, 2u);
    EXPECT_EQ(split.parse_errors, whole.parse_errors);
    ASSERT_EQ(split.days.keys(), whole.days.keys());
    for (size_t d = 0; d < whole.days.days().size(); ++d) {
      const DayRecord& a = whole.days.days()[d];
      const DayRecord& b = split.days.days()[d];
      ASSERT_EQ(a.timeline.size(), b.timeline.size()) << a.date;
      for (size_t i = 0; i < a.timeline.size(); ++i)
        EXPECT_EQ(testing::entry_fields(*a.timeline[i]), testing::entry_fields(*b.timeline[i]))
            << a.date << " entry " << i;
      EXPECT_EQ(a.first_secs, b.first_secs);
      EXPECT_EQ(a.last_secs, b.last_secs);
      EXPECT_EQ(a.cwd_ids, b.cwd_ids);
      EXPECT_EQ(a.agent_bits, b.agent_bits);
    }
  }
  clear_parse_cache();
}

}  // namespace
}  // namespace zib
