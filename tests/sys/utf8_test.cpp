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
  EXPECT_EQ(decode_code_point("a", 1, &cp), 0u);               // past the end
  EXPECT_TRUE(is_py_space(U'\u3000'));
  EXPECT_TRUE(is_py_space(U'\x1f'));
  EXPECT_FALSE(is_py_space(U'\u200b'));  // a zero-width space is not white space to Python
}

}  // namespace zib
