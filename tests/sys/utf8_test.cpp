#include "core/sys/utf8.h"

#include <gtest/gtest.h>

namespace zib {
namespace {

TEST(Utf8, RepairReplacesEachMaximalBadSubpart) {
  struct Case {
    std::string in, out;
  };
  const std::string R = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF"
       "b",
       "a" + R + "b"},
      {"\xE2\x82"
       "A",
       R + "A"},                                 // truncated 3-byte sequence: one U+FFFD
      {"\xED\xA0\x80", R + R + R},               // an encoded surrogate is three bad bytes
      {"\xC0\xAF", R + R},                       // overlong
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // emoji stays
      {"\xF0\x9F\x98", R},                       // cut at the end
      {"\xF4\x90\x80\x80", R + R + R + R},       // past U+10FFFF
  };
  for (const auto& c : cases) {
    std::string got;
    append_repaired_utf8(c.in, got);
    EXPECT_EQ(got, c.out) << c.in;
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
  }
}

TEST(Utf8, StripRemovesPythonWhiteSpaceOnly) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"  x  ", "x"},
      {"\t\n\v\f\r x \x1c\x1d\x1e\x1f", "x"},
      {"\xC2\xA0x\xE3\x80\x80", "x"},      // no-break space, ideographic space
      {"\xE2\x80\x83x\xE2\x80\xA8", "x"},  // em space, line separator
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},  // zero-width space is not white space
      {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},  // nor is a byte-order mark
      {"x\xFF ", "x\xFF"},                 // stray bytes are never trimmed
      {"   ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_py(c.in), c.out) << c.in;
}

TEST(Utf8, CountsCodePoints) {
  EXPECT_EQ(count_code_points(""), 0u);
  EXPECT_EQ(count_code_points("start"), 5u);
  EXPECT_EQ(count_code_points("caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80"), 8u);
}

}  // namespace
TEST(Utf8, MachineTextRulesAndCodePoints) {
  // C's white space only: Python's information separators and U+00A0 stay.
  EXPECT_EQ(strip_ascii(" \t\n\v\f\rok \r\n"), "ok");
  EXPECT_EQ(strip_ascii("\x1cok\xc2\xa0"), "\x1cok\xc2\xa0");
  EXPECT_EQ(strip_ascii(" \t "), "");
  EXPECT_EQ(ascii_upper("team-1abz\xc3\xa9"), "TEAM-1ABZ\xc3\xa9");
  EXPECT_EQ(ascii_lower("HTTPS://X\xc3\x89"), "https://x\xc3\x89");
  char32_t cp = 0;
  EXPECT_EQ(decode_code_point("a\xe2\x82\xac", 1, &cp), 3u);
  EXPECT_EQ(cp, U'\u20ac');
  EXPECT_EQ(decode_code_point("\xed\xa0\x80", 0, &cp), 0u);  // a surrogate is not UTF-8
  EXPECT_EQ(decode_code_point("\xe2\x82", 0, &cp), 0u);      // cut short
  EXPECT_EQ(decode_code_point("a", 1, &cp), 0u);             // past the end
  EXPECT_TRUE(is_py_space(U'\u3000'));
  EXPECT_TRUE(is_py_space(U'\x1f'));
  EXPECT_FALSE(is_py_space(U'\u200b'));  // a zero-width space is not white space to Python
}

TEST(TerminalSafe, RemovesEverySequenceAndControlATerminalActsOn) {
  struct Case {
    std::string in;
    std::string lines;  // keep_lines = true
    std::string line;   // keep_lines = false
  };
  const Case cases[] = {
      {"alice", "alice", "alice"},
      {"Zoë 团队 🚀", "Zoë 团队 🚀", "Zoë 团队 🚀"},  // printable text untouched
      {"\x1b]0;pwned\x07"
       "bob",
       "bob", "bob"},                                                // title change ended by BEL
      {"\x1b]2;pwned\x1b\\bob", "bob", "bob"},                       // ... ended by ESC backslash
      {"\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\", "link", "link"},  // hyperlink
      {"a\x1b[2J\x1b[Hb", "ab", "ab"},                               // screen clear, cursor home
      {"a\x1b[31;1mred\x1b[0m", "ared", "ared"},                     // colours
      {"a\x1b[?1049h b", "a b", "a b"},                              // private mode
      {"a\x1b"
       "cb",
       "ab", "ab"},                        // full reset (two bytes)
      {"a\x1b(Bb", "ab", "ab"},            // charset, with an intermediate
      {"a\x1bP1$r q\x1b\\b", "ab", "ab"},  // DCS
      {"a\x1b_apc\x1b\\b\x1b^pm\x1b\\c", "abc", "abc"},
      {"a\xc2\x9b"
       "2Jb",
       "ab", "ab"},  // C1 CSI (U+009B)
      {"a\xc2\x9d"
       "0;t\xc2\x9c"
       "b",
       "ab", "ab"},  // C1 OSC ended by C1 ST
      {"a\xc2\x85\xc2\x80\xc2\x8d"
       "b",
       "ab", "ab"},  // other C1: NEL, PAD, RI
      {"a\xc2\x9f"
       "apc\xc2\x9c"
       "b",
       "ab", "ab"},  // C1 APC
      {"a\x9b"
       "2Jb",
       "a\xef\xbf\xbd"
       "2Jb",
       "a\xef\xbf\xbd"
       "2Jb"},  // a lone byte is no CSI
      {std::string("a\0b", 3), "ab", "ab"},
      {"a\x07\x08\x7f\x0c\x0b\rb", "ab", "ab"},  // BEL, backspace, DEL, FF, VT, CR
      {"one\ntwo\tthree", "one\ntwo\tthree", "onetwothree"},
      {"fake\r\nzib: ok", "fake\nzib: ok", "fakezib: ok"},
      {"a\x1b]0;never ended", "a", "a"},          // an open string swallows the rest ...
      {"a\x1b]0;cut\nnext", "a\nnext", "anext"},  // ... of its line only
      {"a\x1b[12", "a", "a"},
      {"a\x1b", "a", "a"},
      {"\x1b\x1b[2Jx", "x", "x"},
      {"a\x1b[1\x1b]0;t\x07"
       "b",
       "ab", "ab"},  // a sequence cut short by another
  };
  for (const auto& c : cases) {
    EXPECT_EQ(terminal_safe(c.in), c.lines) << c.in;
    EXPECT_EQ(terminal_safe(c.in, false), c.line) << c.in;
    // Nothing a terminal acts on is left, whatever the input.
    for (unsigned char b : terminal_safe(c.in, false)) EXPECT_TRUE(b >= 0x20 && b != 0x7f) << c.in;
  }
}

}  // namespace zib
