/*
 * Checks that skimming a transcript line leads to the same outcome as decoding it in full. Each
 * text from cases() is split by padded_lines() and parsed twice, with Lines::kSkim and with
 * Lines::kDecode, and the two ParsedFiles must not differ. The text's first line also goes through
 * LineDecoder::structure() and on to skim_claude_line(), whose verdict is held against the table.
 * Further tests compare structure() plus finish_decode() with a plain decode(), and run a tool
 * result of over 20 MiB with an ordinary line after it.
 */
#include "core/analytics/line_skim.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/analytics/transcript.h"
#include "tests/support/parsed_file_diff.h"
#include "tests/support/transcript_lines.h"

namespace zib {
namespace {

constexpr int kAny = -1;

// A user line that carries a tool's output, `content` being the JSON of the
// result block's content and `extra` more members of the line.
std::string tool_result(
    const std::string& content = R"("line 1\nline \"two\" \u00e9 \ud83d\ude00\t\/ end")",
    const std::string& extra = "") {
  // `content` goes in as it is, without escaping, so a case can break exactly one spot of a line
  // that is otherwise valid, as 01 does with "content":01.
  return R"({"parentUuid":"p","isSidechain":false,"type":"user","message":{"role":"user","content":[{"tool_use_id":"toolu_1","type":"tool_result","content":)" +
         content +
         R"(,"is_error":false}]},"uuid":"u","timestamp":"2026-01-05T10:00:00.000Z","toolUseResult":{"stdout":"ok","durationMs":12})" +
         extra + "}";
}

// A user line whose message is `message`.
std::string user(const std::string& message, const std::string& before = "") {
  // `before` lands right behind the opening brace and must bring its own trailing comma. Without
  // it the key name type starts at offset 2, where the escaped-type case replaces four characters.
  // `message` may close its own object and open a second "message" member.
  return "{" + before + R"("type":"user","timestamp":"2026-01-05T10:00:00Z","message":)" + message +
         "}";
}

// nested(2) is [[1]]. The four levels that tool_result() puts around it come on top.
std::string nested(int depth) {
  return std::string(size_t(depth), '[') + "1" + std::string(size_t(depth), ']');
}

// kNothing: the skim may settle the line itself. kDecode: it must hand the line over. kEither
// leaves the verdict unchecked.
enum class Want { kNothing, kDecode, kEither };

struct Case {
  std::string what;
  std::string text;  // lines joined by '\n'; the skim is asked about the first
  Want skim;
  int errors;   // of the whole text; kAny leaves it to the comparison
  int entries;  // the same
};

// Hand-written rows come first, then 10 escapes at 140 offsets each, then five cut lines, from a
// lone brace up to a line lacking just its last one.
std::vector<Case> cases() {
  using testing::Assistant;
  Assistant reply;
  reply.usage = {7, 3};
  std::string reply_line = reply.line();
  reply_line.pop_back();  // its '\n'
  // Rows splice members into this line: substr(1) drops the opening brace to put something first,
  // and leaving off the final brace lets a row add something last. Either way can give it a second
  // "type" key.
  const std::string base = tool_result();
  // A kNothing row expects 0 errors and 0 entries, since a line passed over can report neither.
  // The reverse does not hold: a lone surrogate or a list 400 deep wants kDecode and still ends
  // with 0 and 0, because handing a line over costs time, not correctness. Where a key occurs
  // twice the last one decides, even if spelled with an escape. One tool_result block directly in
  // the content list is enough to drop the texts beside it.
  std::vector<Case> v = {
      {"a tool result", base, Want::kNothing, 0, 0},
      {"white space around it", " \t" + base + "  \r", Want::kNothing, 0, 0},
      {"the message before the type",
       R"({"message":{"content":[{"type":"tool_result","content":"x"}]},"type":"user"})",
       Want::kNothing, 0, 0},
      {"an empty object", "{}", Want::kNothing, 0, 0},
      {"blank lines", "\n   \n\t", Want::kEither, 0, 0},
      {"an assistant reply", reply_line, Want::kDecode, 0, 1},
      {"a human message", user(R"({"content":"please fix the build"})"), Want::kDecode, 0, 1},
      {"a message that is not an object", R"({"type":"user","message":"x"})", Want::kNothing, 0, 0},
      {"a message that is a list", R"({"type":"user","message":[1,{"id":"m"}]})", Want::kNothing, 0,
       0},
      {"another type", R"({"type":"progress","message":{"content":"hello"}})", Want::kNothing, 0,
       0},
      {"another type with a message id", R"({"type":"progress","message":{"id":"m1"}})",
       Want::kDecode, 0, 0},
      {"a null message id", R"({"type":"progress","message":{"id":null}})", Want::kNothing, 0, 0},
      // Bad escapes, control characters and invalid UTF-8 inside the output.
      {"an unknown escape", tool_result(R"("a\xb")"), Want::kDecode, 1, 0},
      {"a short \\u escape", tool_result(R"("a\u12")"), Want::kDecode, 1, 0},
      {"a \\u escape that is not hex", tool_result(R"("a\u12G4")"), Want::kDecode, 1, 0},
      {"a backslash before the closing quote", tool_result(R"("ab\")"), Want::kDecode, 1, 0},
      {"a raw control character", tool_result("\"a\x01z\""), Want::kDecode, 1, 0},
      {"a lone high surrogate", tool_result(R"("cut \ud83d")"), Want::kDecode, 0, 0},
      {"a lone low surrogate", tool_result(R"("cut \ude00 x")"), Want::kDecode, 0, 0},
      {"a high surrogate before a letter", tool_result(R"("\ud83d\u0041")"), Want::kDecode, 0, 0},
      {"an invalid byte",
       tool_result("\"ab\xff"
                   "cd\""),
       Want::kDecode, 0, 0},
      {"a cut sequence", tool_result("\"ab\xe2\x82\""), Want::kDecode, 0, 0},
      {"an overlong encoding", tool_result("\"\xc0\xaf\""), Want::kDecode, 0, 0},
      // Numbers and literals, which Python and simdjson do not all agree on:
      // the full decoder is the reference.
      {"plain numbers", tool_result("[0,-0,1.5,-0.25e-5,123456789012345678,1E+20]"), Want::kNothing,
       0, 0},
      {"literals", tool_result("[true,false,null]"), Want::kNothing, 0, 0},
      {"NaN", tool_result("NaN"), Want::kDecode, 1, 0},
      {"Infinity", tool_result("[-Infinity]"), Want::kDecode, 1, 0},
      {"a big integer", tool_result("123456789012345678901234567890"), Want::kDecode, kAny, 0},
      {"a huge exponent", tool_result("1e400"), Want::kDecode, kAny, 0},
      {"a long decimal", tool_result("0.1234567890123456789"), Want::kDecode, 0, 0},
      {"a leading zero", tool_result("01"), Want::kDecode, 1, 0},
      {"a bare point", tool_result("1."), Want::kDecode, 1, 0},
      {"a missing exponent", tool_result("1e"), Want::kDecode, 1, 0},
      {"a plus sign", tool_result("+1"), Want::kDecode, 1, 0},
      {"a cut literal", tool_result("tru"), Want::kDecode, 1, 0},
      {"a literal with a tail", tool_result("nullx"), Want::kDecode, 1, 0},
      // Nesting: the skim gives up long before simdjson's limit.
      {"nested lists", tool_result(nested(200)), Want::kNothing, 0, 0},
      {"deeper lists", tool_result(nested(400)), Want::kDecode, 0, 0},
      {"too deep for the decoder", tool_result(nested(1100)), Want::kDecode, 1, 0},
      // Broken structure.
      {"garbage after the object", base + "x", Want::kDecode, 1, 0},
      {"a second object", base + "{}", Want::kDecode, 1, 0},
      {"a trailing comma", base + ",", Want::kDecode, 1, 0},
      {"a missing colon", R"({"type" "user","message":1})", Want::kDecode, 1, 0},
      {"a missing comma", R"({"type":"user" "message":1})", Want::kDecode, 1, 0},
      {"a comma before the brace", R"({"type":"user",})", Want::kDecode, 1, 0},
      {"a comma in a list", tool_result("[1,]"), Want::kDecode, 1, 0},
      {"a key that is not a string", R"({1:2})", Want::kDecode, 1, 0},
      {"an unclosed object", R"({"type":"user","message":{"content":[]})", Want::kDecode, 1, 0},
      {"a list at the top", "[1,2]", Want::kDecode, 1, 0},
      {"a string at the top", R"("type")", Want::kDecode, 1, 0},
      {"a number at the top", "5", Want::kDecode, 1, 0},
      // Where "type" is and how it is written.
      {"type inside a string first", R"({"note":"\"type\":\"assistant\"",)" + base.substr(1),
       Want::kNothing, 0, 0},
      {"type in a nested object first",
       R"({"meta":{"type":"assistant","message":{"id":"m1"}},)" + base.substr(1), Want::kNothing, 0,
       0},
      {"an escaped type key",
       R"({"typ\u0065":"assistant","timestamp":"2026-01-05T10:00:00Z","message":{"usage":{"output_tokens":5}}})",
       Want::kDecode, 0, 1},
      {"an escaped type value",
       R"({"type":"assist\u0061nt","timestamp":"2026-01-05T10:00:00Z","message":{}})",
       Want::kDecode, 0, 1},
      {"an escaped user type",
       user(R"({"content":[{"type":"tool_result"}]})").replace(2, 4, "\\u0074ype"), Want::kDecode,
       0, 0},
      {"two types, user last", R"({"type":"assistant",)" + base.substr(1), Want::kDecode, 0, 0},
      {"two types, assistant last", base.substr(0, base.size() - 1) + R"(,"type":"assistant"})",
       Want::kDecode, 0, 1},
      {"two types, another last", base.substr(0, base.size() - 1) + R"(,"type":"summary"})",
       Want::kNothing, 0, 0},
      {"two messages, the text last",
       user(R"({"content":[{"type":"tool_result"}]},"message":{"content":"hello there"})"),
       Want::kDecode, 0, 1},
      {"two messages, the tool result last",
       user(R"({"content":"hello there"},"message":{"content":[{"type":"tool_result"}]})"),
       Want::kNothing, 0, 0},
      {"an escaped content key",
       user(R"({"content":[{"type":"tool_result"}],"c\u006fntent":"hello there"})"), Want::kDecode,
       0, 1},
      {"two contents, the text last",
       user(R"({"content":[{"type":"tool_result"}],"content":"hello there"})"), Want::kDecode, 0,
       1},
      {"an escaped block type", user(R"({"content":[{"type":"tool_\u0072esult"}]})"), Want::kDecode,
       0, 0},
      {"an escaped block key",
       user(R"({"content":[{"typ\u0065":"tool_result"},{"type":"text","text":"hello"}]})"),
       Want::kDecode, 0, 0},
      {"a block whose last type is text",
       user(
           R"({"content":[{"type":"tool_result","typ\u0065":"text"},{"type":"text","text":"hello"}]})"),
       Want::kDecode, 0, 1},
      {"a block typed twice, tool_result last",
       user(R"({"content":[{"type":"text","text":"hi","type":"tool_result"}]})"), Want::kNothing, 0,
       0},
      {"a tool result in a nested list",
       user(R"({"content":[[{"type":"tool_result"}],{"type":"text","text":"hello"}]})"),
       Want::kDecode, 0, 1},
      {"a tool result after the text",
       user(R"({"content":[{"type":"text","text":"hello"},{"type":"tool_result"}]})"),
       Want::kNothing, 0, 0},
      {"a sidechain tool result",
       user(R"({"content":[{"type":"tool_result"}]})", R"("isSidechain":true,)"), Want::kNothing, 0,
       0},
      // A message id on a line without an entry still makes the reply after
      // it a repeat.
      {"a tool result with the reply's id, then the reply",
       user(R"({"id":"msg_1","content":[{"type":"tool_result"}]})") + "\n" +
           reply_line.substr(0, reply_line.size() - 2) + R"(,"id":"msg_1"}})",
       Want::kDecode, 0, 1},
  };
  // Escapes at every place around the skim's 64-byte steps, valid or not:
  // runs of backslashes, an escaped quote, pairs, unknown escapes.
  const std::pair<const char*, Want> escapes[] = {{R"(\\)", Want::kNothing},
                                                  {R"(\")", Want::kNothing},
                                                  {R"(\\\")", Want::kNothing},
                                                  {R"(\u00e9)", Want::kNothing},
                                                  {R"(\ud83d\ude00)", Want::kNothing},
                                                  {R"(\\x)", Want::kNothing},
                                                  {R"(\x)", Want::kDecode},
                                                  {R"(\\\x)", Want::kDecode},
                                                  {R"(\ud83d)", Want::kDecode},
                                                  {R"(\u00)", Want::kDecode}};
  // The string begins at the same place in each line, so 140 offsets (more than 2 x 64) carry an
  // escape through every position of a 64-byte step at least twice, and across the borders where a
  // backslash and what it escapes fall into different steps.
  for (const auto& [esc, want] : escapes) {
    for (size_t at = 0; at < 140; ++at) {
      std::string what = "escape ";
      what += esc;
      what += " at " + std::to_string(at);
      std::string content = "\"";
      content.append(at, 'a');
      content += esc;
      content += "z\"";
      v.push_back({what, tool_result(content), want, kAny, 0});
    }
  }
  // A tool result cut at several places.
  for (size_t cut : {size_t(1), size_t(9), size_t(60), size_t(140), base.size() - 1})
    v.push_back(
        {"cut after " + std::to_string(cut) + " bytes", base.substr(0, cut), Want::kDecode, 1, 0});
  return v;
}

// Each line gets a string of its own with kLinePadding zero bytes behind it, because simdjson may
// read beyond the end of its input.
std::vector<std::string> padded_lines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  // With <= an empty text still yields one line, so lines[0] exists for every case, and "a\n"
  // yields "a" and an empty line. After the last line `at` is text.size() + 1, which ends the
  // loop.
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(at, end - at) + std::string(kLinePadding, '\0'));
    at = end + 1;
  }
  return out;
}

// Needs a string that ends in the padding; on a shorter one the subtraction would wrap round. The
// view points into `line`, which has to outlive it.
std::string_view unpadded(const std::string& line) {
  return std::string_view(line.data(), line.size() - kLinePadding);
}

// Each call builds its own context and parser, so message ids seen in the skimming run cannot
// influence the decoding run.
ParsedFile parse(const std::vector<std::string>& lines, TranscriptParser::Lines how) {
  ParseContext ctx;
  TranscriptParser parser("/p/session.jsonl", ctx, how);
  for (const std::string& l : lines) parser.line(unpadded(l));
  return parser.finish();
}

TEST(LineSkim, SkimmingAndDecodingAgreeOnEveryCase) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    const auto lines = padded_lines(c.text);
    LineDecoder decoder;
    LineDecoder::Structure s;
    // A line that the first stage refuses has no Structure to skim and counts as kDecode, so rows
    // with broken JSON can expect that verdict whichever stage notices.
    const bool staged = decoder.structure(unpadded(lines[0]), &s);
    const Skim skim = staged ? skim_claude_line(s) : Skim::kDecode;
    if (c.skim == Want::kNothing) {
      EXPECT_EQ(skim, Skim::kNothing);
    }
    if (c.skim == Want::kDecode) {
      EXPECT_EQ(skim, Skim::kDecode);
    }

    const ParsedFile fast = parse(lines, TranscriptParser::Lines::kSkim);
    const ParsedFile full = parse(lines, TranscriptParser::Lines::kDecode);
    // Holds for every row, kEither and kAny included. As it ties `fast` to `full`, the counts
    // below need checking on `full` alone.
    EXPECT_EQ(testing::parsed_file_diff(fast, full), "");
    if (c.errors != kAny) {
      EXPECT_EQ(full.errors, c.errors);
    }
    if (c.entries != kAny) {
      EXPECT_EQ(full.entries.size(), size_t(c.entries));
    }
  }
}

TEST(LineSkim, DecodingAfterTheFirstStageReadsTheSameDocument) {
  // finish_decode() must give the element decode() gives, on a line the first
  // stage accepts and on one only the repairs save.
  for (const std::string& text : {tool_result(), tool_result(R"("\udc00")")}) {
    SCOPED_TRACE(text);
    const std::string line = text + std::string(kLinePadding, '\0');
    const std::string_view v = unpadded(line);
    // Two decoders, because a simdjson element points into the parser that made it, and a second
    // parse with the same one would invalidate `a`.
    LineDecoder staged, whole;
    LineDecoder::Structure s;
    // finish_decode() continues from what structure() left in this decoder, so both calls need
    // this order and the same text.
    ASSERT_TRUE(staged.structure(v, &s));
    EXPECT_EQ(s.text, v);
    simdjson::dom::element a, b;
    ASSERT_EQ(staged.finish_decode(v, &a), LineDecoder::Result::kValue);
    ASSERT_EQ(whole.decode(v, &b), LineDecoder::Result::kValue);
    // Minified text compares both trees whole, with strings as they are after any repair.
    EXPECT_EQ(simdjson::minify(a), simdjson::minify(b));
  }
}

// The repeated piece is 28 bytes long, which does not divide 64, so its escapes fall on shifting
// places of the 64-byte steps all along the line.
TEST(LineSkim, AToolResultOfManyMegabytesIsSkimmed) {
  // Larger than the decoder keeps between lines, so its buffers are dropped
  // after it and the next line still reads.
  std::string big = "\"";
  while (big.size() < (size_t(20) << 20)) big += "0123456789abcdef\\n\\\"x\\u00e9 ";
  big += "\"";
  // This human message yields the one entry expected below, which would go missing if the decoder
  // did not recover after the big line.
  const std::string text = tool_result(big) + "\n" + user(R"({"content":"hello there"})");
  const auto lines = padded_lines(text);
  LineDecoder decoder;
  LineDecoder::Structure s;
  ASSERT_TRUE(decoder.structure(unpadded(lines[0]), &s));
  EXPECT_EQ(skim_claude_line(s), Skim::kNothing);
  const ParsedFile fast = parse(lines, TranscriptParser::Lines::kSkim);
  EXPECT_EQ(testing::parsed_file_diff(fast, parse(lines, TranscriptParser::Lines::kDecode)), "");
  EXPECT_EQ(fast.errors, 0);
  EXPECT_EQ(fast.entries.size(), 1u);
}

}  // namespace
}  // namespace zib
