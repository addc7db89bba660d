#include "core/analytics/file_pieces.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "core/analytics/ledger.h"
#include "tests/support/parsed_file_diff.h"
#include "tests/support/temp_dir.h"
#include "tests/support/transcript_lines.h"

namespace zib {
namespace {

using testing::Assistant;
using testing::tool_use;
using testing::Usage;
using testing::user_text;

std::string token_payload_bad() {
  return R"({"type":"token_count","info":{"total_token_usage":[1]}})";
}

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

std::string tokens(int in, int cached, int out, int last_in, int last_cached, int last_out) {
  auto u = [](int i, int c, int o) {
    return "{\"input_tokens\":" + std::to_string(i) +
           ",\"cached_input_tokens\":" + std::to_string(c) +
           ",\"output_tokens\":" + std::to_string(o) + "}";
  };
  return "{\"type\":\"token_count\",\"info\":{\"total_token_usage\":" + u(in, cached, out) +
         ",\"last_token_usage\":" + u(last_in, last_cached, last_out) + "}}";
}

std::string call(const std::string& name) {
  return "{\"type\":\"function_call\",\"name\":\"" + name + "\",\"arguments\":\"{}\"}";
}

std::string typed(const std::string& text) {
  return "{\"type\":\"user_message\",\"message\":\"" + text + "\"}";
}

std::string item(const std::string& text) {
  return "{\"type\":\"message\",\"role\":\"user\",\"content\":[{\"type\":\"input_text\","
         "\"text\":\"" +
         text + "\"}]}";
}

// A forked session: the parent's replayed turns (their totals are the
// baseline), then its own, a review whose mirrored events count nothing,
// running totals that repeat, grow and start again, and errors, some inside
// the review (not counted) and some outside.
std::string codex_fork() {
  using testing::codex_line;
  std::string t;
  t += codex_line("2026-06-22T23:50:00Z", "session_meta",
                  R"({"id":"S1","cwd":"/w","model":"gpt-5","forked_from_id":"P",)"
                  R"("timestamp":"2026-06-22T23:50:00Z"})");
  t += codex_line("2026-06-22T23:50:01Z", "session_meta", R"({"id":"P","cwd":"/parent"})");
  t += codex_line("2026-06-22T23:50:02Z", "event_msg", typed("an old prompt"));
  t += codex_line("2026-06-22T23:50:03Z", "response_item", call("shell"));
  t += codex_line("2026-06-22T23:50:04Z", "event_msg", tokens(100, 10, 20, 100, 10, 20));
  t += codex_line("2026-06-22T23:50:05Z", "event_msg",
                  R"({"type":"task_started","started_at":1750000000})");
  t += codex_line("2026-06-22T23:50:06Z", "event_msg", tokens(180, 20, 30, 80, 10, 10));
  t += "\n\r\n";
  t += codex_line("2026-06-22T23:51:00Z", "event_msg",
                  R"({"type":"task_started","started_at":1782172260})");
  t += codex_line("2026-06-22T23:51:01Z", "turn_context", R"({"model":"gpt-5-codex","cwd":"/w2"})");
  t += codex_line("2026-06-22T23:51:02Z", "event_msg", typed("make it faster"));
  t += codex_line("2026-06-22T23:51:03Z", "event_msg", tokens(300, 50, 60, 120, 30, 30));
  t += codex_line("2026-06-22T23:51:04Z", "event_msg", tokens(300, 50, 60, 120, 30, 30));
  t += "not json\n";
  t += codex_line("2026-06-22T23:59:59Z", "turn_context", "[1]");
  t += codex_line("2026-06-23T00:00:01Z", "event_msg", R"({"type":"entered_review_mode"})");
  t += codex_line("2026-06-23T00:00:02Z", "response_item", call("shell"));
  t += codex_line("2026-06-23T00:00:03Z", "event_msg", tokens(900, 90, 90, 600, 40, 30));
  t += codex_line("2026-06-23T00:00:04Z", "event_msg", token_payload_bad());
  t += codex_line("2026-06-23T00:00:05Z", "event_msg", R"({"type":"exited_review_mode"})");
  t += codex_line("2026-06-23T00:00:06Z", "event_msg", tokens(350, 60, 70, 50, 10, 10));
  t += codex_line("2026-06-23T00:00:07Z", "event_msg", token_payload_bad());
  // The counter starts again: a total equal to the turn's own figures.
  t += codex_line("2026-06-23T00:00:08Z", "event_msg", tokens(40, 5, 6, 40, 5, 6));
  t += codex_line("2026-06-23T00:00:09Z", "turn_context", R"({"model":"gpt-5.1"})");
  t += codex_line("2026-06-23T00:00:10Z", "event_msg", tokens(45, 5, 9, 5, 0, 3));
  // And a total that went down.
  t += codex_line("2026-06-23T00:00:11Z", "event_msg", tokens(20, 0, 2, 20, 0, 1));
  t += codex_line("2026-06-23T00:00:12Z", "response_item", item("typed twice"));
  t += codex_line("2026-06-23T00:00:13Z", "response_item", call("apply_patch"));
  std::string last = codex_line("2026-06-23T00:00:14Z", "event_msg", typed("last"));
  last.pop_back();
  return t + last;
}

// User items that count until a typed event on the last line drops them, a
// later session line that is not the file's own, and a total-less token line.
std::string codex_items() {
  using testing::codex_line;
  std::string t;
  t += codex_line("2026-06-23T09:00:00Z", "response_item", item("before any session line"));
  t += codex_line("2026-06-23T09:00:01Z", "event_msg",
                  R"({"type":"token_count","info":{"last_token_usage":{"input_tokens":7}}})");
  t += codex_line("2026-06-23T09:00:02Z", "session_meta", R"({"id":"S2","cwd":"/s"})");
  t += codex_line("2026-06-23T09:00:03Z", "session_meta",
                  R"({"id":"X","source":{"subagent":"review"}})");
  t += codex_line("2026-06-23T09:00:04Z", "response_item", item("an item"));
  t += codex_line("2026-06-23T09:00:05Z", "event_msg", tokens(10, 0, 1, 10, 0, 1));
  for (int i = 0; i < 8; ++i) t += "\n";
  t += codex_line("2026-06-23T09:00:06Z", "response_item", item("another item"));
  t += codex_line("2026-06-23T09:00:07Z", "event_msg", tokens(10, 0, 1, 10, 0, 1));
  t += codex_line("2026-06-23T09:00:08Z", "response_item", call("shell"));
  t += codex_line("2026-06-24T09:00:09Z", "event_msg", tokens(25, 3, 4, 15, 3, 3));
  t += codex_line("2026-06-24T09:00:10Z", "event_msg", typed("typed at the very end"));
  return t;
}

std::string codex_subagent() {
  using testing::codex_line;
  std::string t;
  t += codex_line("2026-06-23T10:00:00Z", "session_meta",
                  R"({"id":"S3","cwd":"/a","source":{"subagent":{"thread_spawn":{}}}})");
  t += codex_line("2026-06-23T10:00:01Z", "event_msg", typed("from the parent model"));
  t += codex_line("2026-06-23T10:00:02Z", "response_item", call("shell"));
  t += codex_line("2026-06-23T10:00:03Z", "event_msg", tokens(10, 2, 3, 10, 2, 3));
  t += codex_line("2026-06-23T10:00:04Z", "event_msg", tokens(30, 2, 5, 20, 0, 2));
  return t;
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

struct Fixture {
  const char* name;
  std::string (*text)();
  LogFormat format;
};
void PrintTo(const Fixture& f, std::ostream* os) { *os << f.name; }

ParsedFile parse_whole(const std::filesystem::path& p, LogFormat format, ParseContext& ctx) {
  return format == LogFormat::kClaude ? parse_file(p, ctx) : parse_codex_file(p, ctx);
}

class FilePieces : public ::testing::TestWithParam<Fixture> {
 protected:
  void SetUp() override {
    text_ = GetParam().text();
    path_ = dir_.write(GetParam().name, text_);
    whole_ = parse_whole(path_, GetParam().format, ctx_);
    ASSERT_GE(whole_.entries.size(), 3u);
  }
  void expect_join(const std::vector<uint64_t>& cuts) {
    std::string what = "cuts";
    for (uint64_t c : cuts) what += " " + std::to_string(c);
    EXPECT_EQ(testing::parsed_file_diff(
                  whole_, parse_file_in_pieces(path_, ranges_at(cuts), ctx_, GetParam().format)),
              "")
        << what;
  }

  testing::TempDir dir_;
  std::string text_;
  std::filesystem::path path_;
  ParseContext ctx_;
  ParsedFile whole_;
};

TEST_P(FilePieces, EveryCutAndEveryPairOfCutsJoinToTheWholeFile) {
  const std::vector<uint64_t> cuts = lf_cuts(text_);
  ASSERT_GT(cuts.size(), 3u);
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
    EXPECT_EQ(testing::parsed_file_diff(
                  whole_, parse_file_in_pieces(path_, ranges, ctx_, GetParam().format)),
              "")
        << std::to_string(n) + " pieces";
  }
}

// The display rule follows a transcript's name: subagent files count
// differently.
INSTANTIATE_TEST_SUITE_P(
    Logs, FilePieces,
    ::testing::Values(Fixture{"s.jsonl", every_shape, LogFormat::kClaude},
                      Fixture{"p/subagents/agent-a1.jsonl", every_shape, LogFormat::kClaude},
                      Fixture{"p/subagents/other.jsonl", every_shape, LogFormat::kClaude},
                      Fixture{"rollout-fork.jsonl", codex_fork, LogFormat::kCodex},
                      Fixture{"rollout-items.jsonl", codex_items, LogFormat::kCodex},
                      Fixture{"rollout-subagent.jsonl", codex_subagent, LogFormat::kCodex}),
    [](const ::testing::TestParamInfo<Fixture>& info) { return std::to_string(info.index); });

// The fixtures hold the shapes they mean to: a transcript's errors, tool lines
// and days; a session's replay, review, restarts and errors.
TEST(FilePieces, TheFixturesHoldTheirShapes) {
  testing::TempDir dir;
  ParseContext ctx;
  const ParsedFile claude = parse_file(dir.write("s.jsonl", every_shape()), ctx);
  EXPECT_GE(claude.errors, 3);
  EXPECT_GE(claude.tool_lines.size(), 4u);
  EXPECT_GE(claude.runs.size(), 3u);
  const ParsedFile fork = parse_codex_file(dir.write("r1.jsonl", codex_fork()), ctx);
  EXPECT_EQ(fork.errors, 3);  // not json, a payload of the wrong kind, a bad total outside
  int64_t out = 0, messages = 0;
  for (const Entry& e : fork.entries) out += e.output_tokens, messages += e.messages_sent;
  // 60 - 30 grown after the replay, 70 - 60, the restart's 6, 9 - 6, the drop's 1.
  EXPECT_EQ(out, 30 + 10 + 6 + 3 + 1);
  EXPECT_EQ(messages, 2);  // typed events only: the item and the replayed prompt count nothing
  const ParsedFile items = parse_codex_file(dir.write("r2.jsonl", codex_items()), ctx);
  messages = 0;
  for (const Entry& e : items.entries) messages += e.messages_sent;
  // The typed event on the last line drops every user item before it.
  EXPECT_EQ(messages, 1);
  const ParsedFile sub = parse_codex_file(dir.write("r3.jsonl", codex_subagent()), ctx);
  messages = 0;
  for (const Entry& e : sub.entries) messages += e.messages_sent;
  EXPECT_EQ(messages, 0);  // a subagent's prompts come from a model
  EXPECT_EQ(sub.entries.size(), 3u);
}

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
  EXPECT_EQ(testing::parsed_file_diff(parse_file(p, ctx), *got), "") << "gone";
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
    EXPECT_EQ(testing::days_diff(whole.days, split.days), "") << threads << " threads";
  }
  clear_parse_cache();
}

}  // namespace
}  // namespace zib
