/*
 * Pins down how transcript lines turn into counted entries, at three levels. Converter decodes one
 * JSON line and hands it to event_to_entry(), which answers kEntry, kNothing or kFailed;
 * display_rule() is asked about bare paths; parse_file() reads whole files written into a TempDir.
 * Within a file the order of lines matters, because the first line with a message id takes its
 * tokens and later ones keep just the _shown counts. A line that fails to convert shows up there
 * as one more in ParsedFile::errors.
 */
#include "core/analytics/transcript.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/sys/local_time.h"
#include "tests/support/temp_dir.h"
#include "tests/support/transcript_lines.h"

namespace zib {
namespace {

using testing::Assistant;
using testing::tool_use;

// Decodes `json` and converts it; the decoder needs padding, so the text is
// copied into a padded buffer first.
struct Converter {
  // Holds the decoder, which has to stay alive until the conversion is done, since simdjson
  // elements point into their parser.
  ParseContext ctx;
  std::string buf;
  Conversion run(const std::string& json, DatedEntry* out, bool count_tokens = true,
                 bool count_shown = true) {
    buf = json;
    buf.append(kLinePadding, '\0');
    simdjson::dom::element ev;
    // The view stops at json.size(), so the zero bytes stay readable behind it without being part
    // of the text.
    auto r = ctx.decoder.decode(std::string_view(buf.data(), json.size()), &ev);
    EXPECT_EQ(r, LineDecoder::Result::kValue) << json;
    return event_to_entry(ev, count_tokens, count_shown, ctx, out);
  }
};

// Entries hold ids into the strings() table, not paths; this copies the text out in the order of
// e.files().
std::vector<std::string> paths(const Entry& e) {
  std::vector<std::string> out;
  for (uint32_t id : e.files()) out.emplace_back(strings().get(id));
  return out;
}

TEST(EventToEntry, HumanMessagesAndTheirTokenEstimate) {
  struct Case {
    std::string content;  // JSON value of message.content
    bool entry;
    // The expected values are the code points of the trimmed text divided by 4, rounded up: "hi"
    // has 2 and gives 1, "start" has 5 and gives 2, "fix it please" has 13 and gives 4. Not read
    // when `entry` is false.
    uint32_t tokens;
  };
  // White space alone as a plain string gives no entry, yet a text block holding "" gives one with
  // 0 tokens. A tool_result beside a text drops the whole message.
  const Case cases[] = {
      {"\"start\"", true, 2},
      {"\"hi\"", true, 1},
      {"\"   \\n\\t \"", false, 0},
      {"\"  caf\\u00e9!  \"", true, 2},  // 5 code points after trimming
      {"[{\"type\":\"text\",\"text\":\"abcd\"},{\"type\":\"text\",\"text\":\" e \"}]", true, 2},
      {"[{\"type\":\"text\",\"text\":\"x\"},{\"type\":\"tool_result\",\"content\":\"y\"}]", false,
       0},
      {"[{\"type\":\"image\"}]", false, 0},
      {"[\"text\"]", false, 0},
      {"{\"type\":\"text\"}", false, 0},
      {"[{\"type\":\"text\",\"text\":\"\"}]", true, 0},
      // An unpaired surrogate escape is one character, as Python reads it.
      {"\"abc\\ud83d\"", true, 1},
      {"\"ab\\udc00cd\\ud83d\\ude00\"", true, 2},  // lone low, then a pair: 6 code points
      {"\"\\\\ud800\"", true, 2},                  // an escaped backslash, not an escape
      // What Claude Code writes as user text itself: no message.
      {"\"<local-command-stdout>Set model</local-command-stdout>\"", false, 0},
      {"\"<local-command-caveat>Caveat: ...</local-command-caveat>\"", false, 0},
      {"\"<bash-stdout>a</bash-stdout><bash-stderr></bash-stderr>\"", false, 0},
      {"\"<task-notification>\\n<task-id>b1</task-id>\"", false, 0},
      {"[{\"type\":\"text\",\"text\":\"[Request interrupted by user for tool use]\"}]", false, 0},
      {"\"<system-reminder>hook said</system-reminder>\"", false, 0},
      // What the human typed, and only that: a slash command's name and
      // arguments, a ! command's line, the text after IDE context.
      {"\"<command-name>/model</command-name>\\n<command-message>model</command-message>\\n"
       "<command-args>opus</command-args>\"",
       true, 3},
      {"\"<command-message>review</command-message>\\n<command-name>/review</command-name>\"", true,
       2},
      {"\"<bash-input>ls -la</bash-input>\"", true, 2},
      {"[{\"type\":\"text\",\"text\":\"<ide_opened_file>The user opened a.c</ide_opened_file>\"},"
       "{\"type\":\"text\",\"text\":\"fix it please\"}]",
       true, 4},
      {"[{\"type\":\"text\",\"text\":\"<ide_selection>x</ide_selection>\"}]", false, 0},
  };
  for (const auto& c : cases) {
    Converter cv;
    DatedEntry de;
    std::string line =
        "{\"type\":\"user\",\"timestamp\":\"2025-03-08T00:01:40Z\",\"message\":{"
        "\"content\":" +
        c.content + "}}";
    Conversion got = cv.run(line, &de);
    ASSERT_EQ(got == Conversion::kEntry, c.entry) << c.content;
    if (!c.entry) continue;
    EXPECT_EQ(date_key(de.day), "2025-03-08");
    // 00:01:40 is 60 + 40 = 100 seconds into the day.
    EXPECT_DOUBLE_EQ(de.entry.secs, 100);
    EXPECT_EQ(de.entry.messages_sent, 1u);
    EXPECT_EQ(de.entry.instruction_tokens, c.tokens) << c.content;
  }
}

TEST(EventToEntry, LinesThatNoHumanTyped) {
  // Subagent prompts (and the prompts a subagent file copies), meta lines and
  // compaction summaries hold text, but no human typed it.
  const std::string flags[] = {"\"isSidechain\":true", "\"isMeta\":true",
                               "\"isCompactSummary\":true,\"isVisibleInTranscriptOnly\":true"};
  for (const std::string& flag : flags) {
    Converter cv;
    DatedEntry de;
    const std::string line = "{\"type\":\"user\"," + flag +
                             ",\"timestamp\":\"2025-03-08T00:01:40Z\",\"message\":{\"role\":"
                             "\"user\",\"content\":\"Explore the code base\"}}";
    // kNothing, not kFailed: the line is well formed and must not count as an error.
    EXPECT_EQ(cv.run(line, &de), Conversion::kNothing) << flag;
  }
  // The same kind of flag set to false does not hold a line back, so its value decides and not the
  // presence of the key.
  Converter cv;
  DatedEntry de;
  EXPECT_EQ(cv.run("{\"type\":\"user\",\"isSidechain\":false,\"isMeta\":false,\"timestamp\":"
                   "\"2025-03-08T00:01:40Z\",\"message\":{\"content\":\"go\"}}",
                   &de),
            Conversion::kEntry);
}

TEST(EventToEntry, AssistantToolsTokensAndCountingFlags) {
  Assistant a;
  // In order: output, input, cache read, cache write.
  a.usage = {100, 50, 7, 3};
  // Edit and Write make the 2 changes, Read the 1 read, and together with Bash they are the 4 tool
  // calls. The bare string is passed over without failing the line.
  a.blocks = tool_use("Edit", "/a.c") + "," + tool_use("Read") + "," + tool_use("Bash") + "," +
             tool_use("Write") + ",\"not an object\"";
  a.cwd = "/some/project";
  struct Case {
    bool count_tokens, count_shown;
    int64_t out, in, cache_read, out_shown, in_shown;
  };
  // The flags act apart: count_tokens off zeroes output, input and both cache counts, count_shown
  // off zeroes the _shown pair. Tool counts and paths are the same in all three rows.
  const Case cases[] = {{true, true, 100, 50, 7, 100, 50},
                        {false, true, 0, 0, 0, 100, 50},
                        {true, false, 100, 50, 7, 0, 0}};
  for (const auto& c : cases) {
    Converter cv;
    DatedEntry de;
    ASSERT_EQ(cv.run(a.line(), &de, c.count_tokens, c.count_shown), Conversion::kEntry);
    const Entry& e = de.entry;
    EXPECT_EQ(e.changes, 2);
    EXPECT_EQ(e.tool_calls, 4);
    EXPECT_EQ(e.reads, 1);
    EXPECT_EQ(paths(e), std::vector<std::string>{"/a.c"});  // the Write had no path
    EXPECT_EQ(e.output_tokens, c.out);
    EXPECT_EQ(e.input_tokens, c.in);
    EXPECT_EQ(e.cache_read_tokens, c.cache_read);
    EXPECT_EQ(e.cache_write_tokens, c.count_tokens ? 3 : 0);
    EXPECT_EQ(e.output_tokens_shown, c.out_shown);
    EXPECT_EQ(e.input_tokens_shown, c.in_shown);
    EXPECT_EQ(e.model(), "claude-sonnet-4-5");
    EXPECT_EQ(e.cwd(), "/some/project");
    EXPECT_EQ(e.agent(), Agent::kClaude);
  }
}

TEST(EventToEntry, SyntheticAndEmptyAssistantLines) {
  Converter cv;
  DatedEntry de;
  Assistant syn;
  syn.model = "<synthetic>";
  syn.usage = {999, 99};
  ASSERT_EQ(cv.run(syn.line(), &de), Conversion::kEntry);
  // The <synthetic> model keeps its real counts, while both _shown counts are 0 although
  // count_shown is on.
  EXPECT_EQ(de.entry.output_tokens, 999);
  EXPECT_EQ(de.entry.input_tokens, 99);
  EXPECT_EQ(de.entry.output_tokens_shown, 0);
  EXPECT_EQ(de.entry.input_tokens_shown, 0);

  // `de` still holds 999 and 99 from the line before, so the zeros below also show that a
  // conversion leaves nothing of the last entry behind.
  ASSERT_EQ(cv.run(R"({"type":"assistant","timestamp":"2025-03-08T00:00:00Z","message":{}})", &de),
            Conversion::kEntry);
  // Walking ACC_KEYS means that a key added to that table is tested here too.
  for (const auto& k : ACC_KEYS) EXPECT_EQ(k.get(de.entry), 0) << k.name;
  EXPECT_FALSE(de.entry.model());
}

TEST(EventToEntry, UsageValuesReadAsWholeNumbers) {
  struct Case {
    std::string value;
    bool ok;
    int64_t got;
  };
  // Numbers lose their fraction toward zero (-12.9 gives -12) and 1e300 is held at INT64_MAX.
  // Strings follow Python's int(): outer spaces and single underscores between digits pass, while
  // " ", "1.5" and "1__0" fail. The exception is "", which gives 0 like null and false. One bad
  // value fails the whole line.
  const Case cases[] = {
      {"null", true, 0},          {"false", true, 0},     {"true", true, 1},
      {"\"\"", true, 0},          {"\" 42 \"", true, 42}, {"\"-7\"", true, -7},
      {"\"1_000\"", true, 1000},  {"12.9", true, 12},     {"-12.9", true, -12},
      {"\"abc\"", false, 0},      {"\" \"", false, 0},    {"\"1.5\"", false, 0},
      {"[]", false, 0},           {"{}", false, 0},       {"\"1__0\"", false, 0},
      {"1e300", true, INT64_MAX},
  };
  for (const auto& c : cases) {
    Converter cv;
    DatedEntry de;
    std::string line =
        R"({"type":"assistant","timestamp":"2025-03-08T00:00:00Z","message":{"usage":{"output_tokens":)" +
        c.value + "}}}";
    Conversion got = cv.run(line, &de);
    ASSERT_EQ(got, c.ok ? Conversion::kEntry : Conversion::kFailed) << c.value;
    if (c.ok) {
      EXPECT_EQ(de.entry.output_tokens, c.got) << c.value;
    }
  }
}

// kNothing is for a line with nothing to count: no readable timestamp, a message that is no
// object, a type that is missing or not counted. kFailed is for an assistant line whose usage or
// tool name cannot be read.
TEST(EventToEntry, LinesThatGiveNothingOrFail) {
  struct Case {
    std::string line;
    Conversion want;
  };
  const std::string ts = R"("timestamp":"2025-03-08T00:00:00Z")";
  // Near pairs mark the borders: a usage of [1] fails but [] reads as no usage, and a tool name
  // given as a list fails but the number 7 does not.
  const Case cases[] = {
      {R"({"type":"assistant","message":{}})", Conversion::kNothing},  // no timestamp
      {R"({"type":"assistant","timestamp":"","message":{}})", Conversion::kNothing},
      {R"({"type":"assistant","timestamp":"soon","message":{}})", Conversion::kNothing},
      {R"({"type":"assistant","timestamp":17,"message":{}})", Conversion::kNothing},
      {"{\"type\":\"assistant\"," + ts + ",\"message\":\"text\"}", Conversion::kNothing},
      {"{\"type\":\"summary\"," + ts + ",\"message\":{}}", Conversion::kNothing},
      {"{" + ts + ",\"message\":{}}", Conversion::kNothing},
      {"{\"type\":\"assistant\"," + ts + ",\"message\":{\"usage\":[1]}}", Conversion::kFailed},
      {"{\"type\":\"assistant\"," + ts + ",\"message\":{\"usage\":\"x\"}}", Conversion::kFailed},
      {"{\"type\":\"assistant\"," + ts + ",\"message\":{\"usage\":[]}}", Conversion::kEntry},
      {"{\"type\":\"assistant\"," + ts +
           R"(,"message":{"content":[{"type":"tool_use","name":["Edit"]}]}})",
       Conversion::kFailed},
      {"{\"type\":\"assistant\"," + ts +
           R"(,"message":{"content":[{"type":"tool_use","name":7}]}})",
       Conversion::kEntry},
      // A later duplicate key wins, as in a Python dict.
      {"{\"type\":\"summary\",\"type\":\"assistant\"," + ts + ",\"message\":{}}",
       Conversion::kEntry},
  };
  for (const auto& c : cases) {
    Converter cv;
    DatedEntry de;
    EXPECT_EQ(cv.run(c.line, &de), c.want) << c.line;
  }
}

TEST(DisplayRule, SubagentFoldersCountOnlyAgentFiles) {
  struct Case {
    const char* path;
    bool counts, skip_sidechain;
  };
  // A folder named exactly "subagents" anywhere in the path limits counting to files whose names
  // start with "agent-" and turns skip_sidechain off. "subagents-old" is a plain folder.
  const Case cases[] = {
      {"/r/p/session.jsonl", true, true},
      {"/r/p/s/subagents/agent-abc.jsonl", true, false},
      {"/r/p/s/subagents/workflows/wf_1/agent-def.jsonl", true, false},
      {"/r/p/s/subagents/other.jsonl", false, false},
      {"/r/p/subagents-old/agent-x.jsonl", true, true},
      {"/r/subagents/p/session.jsonl", false, false},  // the root's own path counts too
  };
  for (const auto& c : cases) {
    DisplayRule r = display_rule(c.path);
    EXPECT_EQ(r.file_counts, c.counts) << c.path;
    EXPECT_EQ(r.skip_sidechain, c.skip_sidechain) << c.path;
  }
}

TEST(ParseFile, MessageIdsCountTokensOncePerFile) {
  testing::TempDir dir;
  Assistant a;
  a.id = "msg_1";
  // Three lines share one id and repeat this usage. The real counts must add up to it once, while
  // the _shown counts take all three lines: 3 x 392 = 1176 and 3 x 2 = 6.
  a.usage = {392, 2, 119565, 0};
  std::string text = a.line();
  // Tool calls are counted on repeats as well, so the Edit here and the one on the third line give
  // 2 tools and 2 changes.
  a.blocks = tool_use("Edit", "/x/one.c");
  text += a.line();
  a.blocks = tool_use("Edit", "/x/two.c");
  text += a.line();
  ParseContext ctx;
  ParsedFile f = parse_file(dir.write("p/s.jsonl", text), ctx);
  ASSERT_EQ(f.entries.size(), 3u);
  EXPECT_EQ(f.errors, 0);
  int64_t out = 0, in = 0, cache = 0, out_shown = 0, in_shown = 0, tools = 0, changes = 0;
  int with_mid = 0;
  for (const Entry& e : f.entries) {
    out += e.output_tokens, in += e.input_tokens, cache += e.cache_read_tokens;
    out_shown += e.output_tokens_shown, in_shown += e.input_tokens_shown;
    tools += e.tool_calls, changes += e.changes;
    // A repeat stores no id, so mid_id is 0 on the later two lines; the first keeps it with an "s"
    // in front.
    with_mid += e.mid_id != 0;
  }
  EXPECT_EQ(out, 392);
  EXPECT_EQ(in, 2);
  EXPECT_EQ(cache, 119565);
  EXPECT_EQ(out_shown, 1176);
  EXPECT_EQ(in_shown, 6);
  EXPECT_EQ(tools, 2);
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(with_mid, 1);
  EXPECT_EQ(f.entries[0].mid(), "smsg_1");
}

TEST(ParseFile, IdsOfLinesWithoutEntriesAreStillMarkedSeen) {
  testing::TempDir dir;
  // A "progress" line carries the id first; the assistant line after it is a repeat.
  std::string text =
      R"({"type":"progress","timestamp":"2025-03-08T00:00:00Z","message":{"id":"m"}})"
      "\n";
  // The line above makes no entry, yet its id is noted, so this reply is a repeat: 0 real tokens,
  // 10 shown. For the same reason the skim must not pass over a line with a message id.
  Assistant a;
  a.id = "m";
  a.usage = {10, 1};
  text += a.line();
  ParseContext ctx;
  ParsedFile f = parse_file(dir.write("s.jsonl", text), ctx);
  ASSERT_EQ(f.entries.size(), 1u);
  EXPECT_EQ(f.entries[0].output_tokens, 0);
  EXPECT_EQ(f.entries[0].output_tokens_shown, 10);
  EXPECT_EQ(f.entries[0].mid_id, 0u);
}

TEST(ParseFile, BadLinesCountOneErrorEachAndTheRestIsRead) {
  testing::TempDir dir;
  Assistant a;
  a.usage = {5, 1};
  std::string text;
  text += "{ this is not valid json\n";
  text += "[1,2,3]\n";  // not an object
  text += "\"just a string\"\n";
  using namespace std::string_view_literals;
  // The sv suffix keeps the literal's full length; appended as a C string it would end at the
  // \x00.
  text += "\x01\x02\xff\xfe binary \x00 garbage\n"sv;
  text += std::string(20000, '[') + "\n";  // deeply nested
  text += "\n   \n";                       // blank lines: nothing
  text +=
      R"({"type":"assistant","timestamp":"2025-03-08T00:00:00Z","message":{"usage":{"output_tokens":"lots"}}})"
      "\n";
  text += a.line();
  // Invalid UTF-8 inside a string is replaced and the line still counts.
  text +=
      "{\"type\":\"user\",\"timestamp\":\"2025-03-08T00:00:01Z\",\"message\":{\"content\":\"ab\xff"
      "cd\"}}\n";
  // No newline follows, so the reader must also take what is left at the end of the file as a
  // line.
  text += a.line().substr(0, 40);  // cut mid-line at the end
  ParseContext ctx;
  ParsedFile f = parse_file(dir.write("s.jsonl", std::string_view(text.data(), text.size())), ctx);
  // The seven are the broken object, the list, the bare string, the binary line, the deep nesting,
  // the "lots" usage and the cut end. Blank lines add none.
  EXPECT_EQ(f.errors, 7);
  ASSERT_EQ(f.entries.size(), 2u);
  EXPECT_EQ(f.entries[0].output_tokens, 5);
  EXPECT_EQ(f.entries[1].instruction_tokens, 2u);  // "ab\ufffdcd": 5 code points
}

TEST(ParseFile, UnopenableFileGivesNothing) {
  testing::TempDir dir;
  ParseContext ctx;
  ParsedFile f = parse_file(dir.path() / "missing.jsonl", ctx);
  EXPECT_TRUE(f.entries.empty());
  // `errors` counts lines, not files, so a path that does not open leaves it at 0.
  EXPECT_EQ(f.errors, 0);
}

TEST(ParseFile, AFiftyMegabyteLineIsReadWhole) {
  testing::TempDir dir;
  std::string big(50u << 20, 'x');
  std::string text =
      "{\"type\":\"user\",\"timestamp\":\"2025-03-08T00:00:00Z\",\"message\":{"
      "\"content\":\"" +
      big + "\"}}\n";
  // An ordinary line behind the long one shows that reading goes on at the right place.
  Assistant a;
  a.usage = {1, 1};
  text += a.line();
  ParseContext ctx;
  ParsedFile f = parse_file(dir.write("s.jsonl", text), ctx);
  EXPECT_EQ(f.errors, 0);
  ASSERT_EQ(f.entries.size(), 2u);
  // 50 x 1,048,576 = 52,428,800 one-byte characters, which divide by 4 without rounding into
  // 13,107,200.
  EXPECT_EQ(f.entries[0].instruction_tokens, (50u << 20) / 4);
}

}  // namespace
}  // namespace zib
