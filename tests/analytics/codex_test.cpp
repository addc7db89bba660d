/*
 * Feeds hand-written Codex session lines to the parser and checks the entries that come out: token
 * counts, tool calls, patched files, and the model and directory that later lines inherit. Three
 * tests write the lines to a temporary file and parse it with a fresh ParseContext, so nothing
 * carries over between cases. The first goes through build_days() instead, to check the day's
 * totals, and the last calls the patch header scanner directly on text.
 */
#include "core/analytics/codex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/analytics/ledger.h"
#include "core/sys/local_time.h"
#include "tests/support/temp_dir.h"
#include "tests/support/transcript_lines.h"

namespace zib {
namespace {

using testing::codex_line;

// Inserts info as raw JSON rather than as a quoted string, so a caller can pass null, an array or
// an object with wrong types.
std::string token_payload(const std::string& info) {
  return "{\"type\":\"token_count\",\"info\":" + info + "}";
}

// cached is a part of in, not an addition to it. With the fixed 220 reasoning tokens, a parser
// that added them to the output would report 520 for an out of 300.
std::string usage(int in, int cached, int out) {
  return "{\"last_token_usage\":{\"input_tokens\":" + std::to_string(in) +
         ",\"cached_input_tokens\":" + std::to_string(cached) +
         ",\"output_tokens\":" + std::to_string(out) + ",\"reasoning_output_tokens\":220}}";
}

TEST(CodexParse, OneSessionFoldsIntoTheDay) {
  testing::TempDir dir;
  // The doubled backslash leaves a two-character \n in the JSON text, which becomes a real line
  // break once the arguments string is decoded.
  const std::string patch =
      "*** Begin Patch\\n*** Update File: /x/a.c\\n@@\\n-a\\n+b\\n*** Add File: /x/b.c\\n+new\\n"
      "*** End Patch";
  std::string text;
  text += codex_line(
      "2026-06-23T00:01:40Z", "response_item",
      R"({"type":"message","role":"user","content":[{"type":"input_text","text":"hi"}]})");
  text +=
      codex_line("2026-06-23T00:01:41Z", "response_item",
                 R"({"type":"function_call","name":"apply_patch","arguments":")" + patch + "\"}");
  text += codex_line("2026-06-23T00:01:42Z", "response_item",
                     R"({"type":"function_call","name":"exec_command","arguments":"ls"})");
  text += codex_line("2026-06-23T00:01:43Z", "event_msg", token_payload(usage(500, 100, 300)));
  dir.write("codex/2026/06/23/rollout-x.jsonl", text);

  clear_parse_cache();
  // The first folder is never created: a missing Claude tree must add no parse error.
  BuildResult r = build_days(dir.path() / "no-claude", dir.path() / "codex");
  EXPECT_EQ(r.parse_errors, 0);
  const DayRecord* day = r.days.find("2026-06-23");
  ASSERT_NE(day, nullptr);
  int64_t tools = 0, changes = 0, msgs = 0, instr = 0, out = 0, in = 0, cache = 0;
  std::vector<std::string> files;
  // Sums over the timeline, so the checks below do not depend on how many entries the four lines
  // become.
  for (const Entry* e : day->timeline) {
    tools += e->tool_calls, changes += e->changes, msgs += e->messages_sent;
    instr += e->instruction_tokens, out += e->output_tokens, in += e->input_tokens;
    cache += e->cache_read_tokens;
    EXPECT_EQ(e->output_tokens, e->output_tokens_shown);
    EXPECT_EQ(e->input_tokens, e->input_tokens_shown);
    EXPECT_EQ(e->mid_id, 0u);
    for (uint32_t f : e->files()) files.emplace_back(strings().get(f));
  }
  EXPECT_EQ(tools, 2);
  // One patch call is one change, even though it touches two files.
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(files, (std::vector<std::string>{"/x/a.c", "/x/b.c"}));
  EXPECT_EQ(msgs, 1);
  EXPECT_EQ(instr, 1);
  EXPECT_EQ(out, 300);
  // The cached 100 of the 500 input tokens are counted apart, which leaves 400.
  EXPECT_EQ(in, 400);
  EXPECT_EQ(cache, 100);
  EXPECT_EQ(day->agents(), std::vector<std::string>{"codex"});
  EXPECT_EQ(agents_seen(r.days), std::vector<std::string>{"codex"});
}

TEST(CodexParse, ModelAndDirectoryCarryForward) {
  testing::TempDir dir;
  std::string text;
  // Comes before any model or directory is known, so entry 0 must have neither; later lines do not
  // fill it in.
  text += codex_line("2026-06-23T00:00:01Z", "event_msg", token_payload(usage(10, 0, 1)));
  text += codex_line("2026-06-23T00:00:02Z", "session_meta", R"({"cwd":"/w","model":""})");
  // A cwd of 7 is not a string and must leave the /w from the line before in place, while the
  // model is still taken.
  text += codex_line("2026-06-23T00:00:03Z", "turn_context", R"({"model":"gpt-5-codex","cwd":7})");
  text += codex_line("2026-06-23T00:00:04Z", "event_msg", token_payload(usage(10, 50, 1)));
  text += codex_line("2026-06-23T00:00:05Z", "response_item",
                     R"({"type":"function_call","name":"shell"})");
  ParseContext ctx;
  ParsedFile f = parse_codex_file(dir.write("r.jsonl", text), ctx);
  ASSERT_EQ(f.entries.size(), 3u);
  EXPECT_FALSE(f.entries[0].model());
  EXPECT_FALSE(f.entries[0].cwd());
  EXPECT_EQ(f.entries[1].model(), "gpt-5-codex");
  EXPECT_EQ(f.entries[1].cwd(), "/w");
  EXPECT_EQ(f.entries[1].input_tokens, 0);  // cached above input: never negative
  EXPECT_EQ(f.entries[1].cache_read_tokens, 50);
  EXPECT_FALSE(f.entries[2].model());  // only token entries carry the model
  EXPECT_EQ(f.entries[2].cwd(), "/w");
}

TEST(CodexParse, NothingErrorsAndOddPayloads) {
  struct Case {
    std::string line;
    size_t entries;
    int64_t errors;
  };
  const std::string ts = "2026-06-23T00:00:00Z";
  // A missing or null usage, or an empty [] or {} where an object belongs, passes silently; [1]
  // there, or a token count that is not a number, is one error. Response items are more lenient:
  // [1] as the payload, or an unreadable timestamp, only drops the line.
  const Case cases[] = {
      {codex_line(ts, "event_msg", token_payload("null")), 0, 0},
      {codex_line(ts, "event_msg", token_payload("{\"last_token_usage\":{}}")), 0, 0},
      {codex_line(ts, "event_msg", R"({"type":"token_count"})"), 0, 0},
      {codex_line(ts, "event_msg", token_payload("[1]")), 0, 1},
      {codex_line(ts, "event_msg", token_payload("{\"last_token_usage\":[1]}")), 0, 1},
      {codex_line(ts, "event_msg",
                  token_payload("{\"last_token_usage\":{\"input_tokens\":\"x\"}}")),
       0, 1},
      {codex_line(ts, "response_item", "[1]"), 0, 0},  // payload not an object
      {codex_line(ts, "turn_context", "[1]"), 0, 1},   // carried payload of the wrong kind
      {codex_line(ts, "turn_context", "[]"), 0, 0},
      {codex_line("later", "response_item", R"({"type":"function_call"})"), 0, 0},
      {codex_line(ts, "response_item", R"({"type":"message","role":"assistant","content":"x"})"), 0,
       0},
      {codex_line(ts, "response_item",
                  R"({"type":"function_call","name":"apply_patch","arguments":{"a":1}})"),
       1, 0},
      {codex_line(ts, "response_item", R"({"type":"custom_tool_call","name":"apply_patch"})"), 1,
       0},
      {codex_line(ts, "event_msg", token_payload("{\"total_token_usage\":[1]}")), 0, 1},
      {codex_line(ts, "event_msg", token_payload("{\"total_token_usage\":{\"output_tokens\":{}}}")),
       0, 1},
      {codex_line(ts, "event_msg", token_payload("{\"total_token_usage\":{}}")), 0, 0},
      {codex_line(ts, "event_msg",
                  R"({"type":"user_message","message":"hi","kind":"environment_context"})"),
       0, 0},
      {"not json\n", 0, 1},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    ParseContext ctx;
    ParsedFile f = parse_codex_file(dir.write("r.jsonl", c.line), ctx);
    EXPECT_EQ(f.entries.size(), c.entries) << c.line;
    EXPECT_EQ(f.errors, c.errors) << c.line;
    // Just the two apply_patch calls without usable patch text get here: each still counts as a
    // tool call and a change, but names no file.
    if (f.entries.size() == 1) {
      EXPECT_EQ(f.entries[0].changes, 1);
      EXPECT_EQ(f.entries[0].tool_calls, 1);
      EXPECT_TRUE(f.entries[0].files().empty());
    }
  }
}

TEST(CodexPatch, EveryWayCodexAppliesAPatch) {
  // The custom tool (every edit in current logs), the JSON tool, and a patch
  // run through a shell tool, which Codex intercepts and applies itself.
  struct Case {
    std::string payload;
    int64_t changes;
    std::vector<std::string> files;
  };
  // In a raw string \n stays two characters, the escape for one layer of JSON.
  const std::string patch =
      R"(*** Begin Patch\n*** Update File: src/a.rs\n@@\n-a\n+b\n*** End Patch)";
  // Function call arguments are JSON text inside a JSON string, so each line break is escaped
  // twice: the outer decode turns \\n into \n, the inner one turns that into a line break.
  const std::string escaped = R"(*** Begin Patch\\n*** Update File: src/a.rs\\n*** End Patch)";
  const Case cases[] = {
      {R"({"type":"custom_tool_call","name":"apply_patch","input":")" + patch + "\"}",
       1,
       {"src/a.rs"}},
      {R"({"type":"function_call","name":"apply_patch","arguments":"{\"input\":\")" + escaped +
           R"(\"}"})",
       1,
       {"src/a.rs"}},
      {R"({"type":"function_call","name":"shell","arguments":"{\"command\":[\"apply_patch\",\")" +
           escaped + R"(\"]}"})",
       1,
       {"src/a.rs"}},
      {R"({"type":"function_call","name":"shell","arguments":"{\"command\":[\"bash\",\"-lc\",\"apply_patch <<'EOF'\\n)" +
           escaped + R"(\\nEOF\"]}"})",
       1,
       {"src/a.rs"}},
      {R"({"type":"local_shell_call","action":{"type":"exec","command":["apply_patch",")" + patch +
           "\"]}}",
       1,
       {"src/a.rs"}},
      // Shell calls that only mention a patch, or run something else.
      {R"({"type":"function_call","name":"shell_command","arguments":"{\"command\":\"rg apply_patch\"}"})",
       0,
       {}},
      {R"({"type":"function_call","name":"exec_command","arguments":"not json apply_patch"})",
       0,
       {}},
      {R"({"type":"web_search_call","status":"completed","action":{"type":"search"}})", 0, {}},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    ParseContext ctx;
    ParsedFile f = parse_codex_file(
        dir.write("r.jsonl", codex_line("2026-06-23T00:00:00Z", "response_item", c.payload)), ctx);
    // Each call yields one entry and one tool call, patch or not, and shell arguments that are not
    // JSON are no parse error.
    ASSERT_EQ(f.entries.size(), 1u) << c.payload;
    EXPECT_EQ(f.errors, 0) << c.payload;
    EXPECT_EQ(f.entries[0].tool_calls, 1) << c.payload;
    EXPECT_EQ(f.entries[0].changes, c.changes) << c.payload;
    std::vector<std::string> files;
    for (uint32_t id : f.entries[0].files()) files.emplace_back(strings().get(id));
    EXPECT_EQ(files, c.files) << c.payload;
  }
}

TEST(CodexPatch, HeaderLinesOnly) {
  std::vector<std::string> got;
  // A header must start in the first column with exactly one space after the stars, so the double
  // space and the indented line yield nothing, and neither does Move File. Blanks and a carriage
  // return around the name are trimmed, inner spaces stay, an empty name is skipped, and the last
  // line needs no line break.
  for_each_patch_file(
      "*** Begin Patch\n*** Update File:  /a b.c \n***  Add File: /no\n  *** Add File: /no\n"
      "*** Delete File: /gone\r\n*** Move File: /no\n*** Add File: \n*** Add File: /last",
      [&](std::string_view n) { got.emplace_back(n); });
  EXPECT_EQ(got, (std::vector<std::string>{"/a b.c", "/gone", "/last"}));
}

}  // namespace
}  // namespace zib
