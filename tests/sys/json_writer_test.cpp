/*
 * Checks that numbers and whole documents are written character for character as Python writes
 * them. Tables of value, indent and expected text go through expect_dumps, which compares the
 * output of python_json_dumps; python_float_repr has a table of its own. Without an indent the
 * output is one line with ", " and ": " as separators; with one, even 0, members and elements go
 * on lines of their own. Output is pure ASCII, as other characters are escaped.
 */
#include "core/sys/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace zib {
namespace {

using Json = nlohmann::ordered_json;

// Expected texts are what Python 3.11's repr() and json.dumps() print.
TEST(PythonFloatRepr, MatchesPython) {
  const double inf = std::numeric_limits<double>::infinity();
  // Values lie on both sides of the changes of notation: 9999999999999998.0 is still fixed and
  // 1e16 is not, 0.0001 is fixed and 1e-5 is not. Exponents have a sign when positive and at least
  // two digits. NaN and the infinities are spelled as json.dumps does; repr would print nan and
  // inf.
  const struct {
    double value;
    std::string expected;
  } cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {100.0, "100.0"},
      {12345.678, "12345.678"},
      {1.0 / 3.0, "0.3333333333333333"},
      // Fixed notation up to 1e16, with ".0" on integral values.
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e+16"},
      {1.2345e20, "1.2345e+20"},
      {1e22, "1e+22"},
      {123456789012345680.0, "1.2345678901234568e+17"},
      {1e100, "1e+100"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      // Fixed notation down to 1e-4.
      {0.0001, "0.0001"},
      {0.00012345, "0.00012345"},
      {1e-5, "1e-05"},
      {1.5e-7, "1.5e-07"},
      {-2.5e-10, "-2.5e-10"},
      {5e-324, "5e-324"},
      {std::nan(""), "NaN"},
      {inf, "Infinity"},
      {-inf, "-Infinity"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    // Texts are compared because NaN equals nothing, itself included, and -0.0 == 0.0 would hide a
    // lost sign.
    EXPECT_EQ(python_float_repr(c.value), c.expected);
  }
}

// An indent of nullopt means one line, which differs from an indent of 0.
struct DumpCase {
  Json value;
  std::optional<int> indent;
  std::string expected;
};

void expect_dumps(const std::vector<DumpCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(python_json_dumps(c.value, c.indent), c.expected);
  }
}

TEST(PythonJsonDumps, Scalars) {
  // Integers are covered to the ends of int64 and uint64, which a detour through double would
  // round. 2.0 keeps its ".0" so that it reads back as a float.
  expect_dumps({
      {Json(nullptr), std::nullopt, "null"},
      {Json(true), std::nullopt, "true"},
      {Json(false), 2, "false"},
      {Json(0), std::nullopt, "0"},
      {Json(-1), std::nullopt, "-1"},
      {Json(std::numeric_limits<int64_t>::min()), std::nullopt, "-9223372036854775808"},
      {Json(std::numeric_limits<uint64_t>::max()), std::nullopt, "18446744073709551615"},
      {Json(2.0), std::nullopt, "2.0"},
      {Json(1e-5), 2, "1e-05"},
      {Json(std::nan("")), std::nullopt, "NaN"},
  });
}

TEST(PythonJsonDumps, StringEscapes) {
  // The tilde, 0x7e, is the last character written as itself; 0x7f is escaped like the control
  // characters below the space. The text with a NUL needs its explicit length, as a char pointer
  // would end at the NUL.
  expect_dumps({
      {Json(""), std::nullopt, "\"\""},
      {Json("plain text"), std::nullopt, "\"plain text\""},
      {Json("say \"hi\" \\ bye"), std::nullopt, "\"say \\\"hi\\\" \\\\ bye\""},
      {Json("\n\r\t\b\f"), std::nullopt, "\"\\n\\r\\t\\b\\f\""},
      {Json("\x01\x1f \x7e\x7f"), std::nullopt, "\"\\u0001\\u001f ~\\u007f\""},
      {Json(std::string("a\0b", 3)), std::nullopt, "\"a\\u0000b\""},
  });
}

TEST(PythonJsonDumps, NonAsciiIsEscaped) {
  // A pair comes from the code point less 0x10000: U+1F600 leaves 0xF600, whose upper bits 0x3D
  // give d83d and whose lower ten bits 0x200 give de00. U+FFFF is the last to fit a single escape.
  expect_dumps({
      {Json("caf\xc3\xa9 \xe2\x82\xac"), std::nullopt, "\"caf\\u00e9 \\u20ac\""},
      {Json("\xef\xbf\xbf"), std::nullopt, "\"\\uffff\""},
      // Above U+FFFF: a surrogate pair.
      {Json("\xf0\x9f\x98\x80"), std::nullopt, "\"\\ud83d\\ude00\""},
      {Json("\xf4\x8f\xbf\xbf"), std::nullopt, "\"\\udbff\\udfff\""},
  });
}

TEST(PythonJsonDumps, InvalidUtf8BecomesReplacementPerMaximalSubpart) {
  // Bytes that begin a valid sequence share one replacement: e2 82 before x gives one, and x
  // survives. Where the second byte can't follow the first, as a0 after ed, the bytes are replaced
  // one by one, so ed a0 80 gives three.
  expect_dumps({
      {Json("\xff"), std::nullopt, "\"\\ufffd\""},
      {Json("\x80\xbf"), std::nullopt, "\"\\ufffd\\ufffd\""},
      {Json("a\xc3"), std::nullopt, "\"a\\ufffd\""},                      // cut short
      {Json("\xe2\x82x"), std::nullopt, "\"\\ufffdx\""},                  // cut short
      {Json("\xf0\x9f\x98"), std::nullopt, "\"\\ufffd\""},                // cut short
      {Json("\xc0\xaf"), std::nullopt, "\"\\ufffd\\ufffd\""},             // overlong
      {Json("\xe0\x80\x80"), std::nullopt, "\"\\ufffd\\ufffd\\ufffd\""},  // overlong
      {Json("\xed\xa0\x80"), std::nullopt, "\"\\ufffd\\ufffd\\ufffd\""},  // surrogate
      {Json("\xf4\x90\x80\x80"), std::nullopt,                            // past U+10FFFF
       "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},
  });
}

TEST(PythonJsonDumps, Containers) {
  const Json nested = Json::parse(R"({"a": [1, 2], "b": {}})");
  // The parser turns the escaped key into the real character, so the escape in the output is the
  // writer's own work.
  const Json mixed = Json::parse(R"({"z": 1, "a": [true, false, null, []], "\u00e9": {"x": {}}})");
  const Json wide =
      Json::parse(R"({"k": [{"n": -9223372036854775808, "u": 18446744073709551615}]})");
  // Empty containers stay closed on one line at any indent.
  expect_dumps({
      {Json::array(), std::nullopt, "[]"},
      {Json::array(), 2, "[]"},
      {Json::object(), 2, "{}"},
      {nested, std::nullopt, R"({"a": [1, 2], "b": {}})"},
      {nested, 2, "{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": {}\n}"},
      // Keys stay in insertion order; indent 0 still breaks lines.
      {mixed, 0,
       "{\n\"z\": 1,\n\"a\": [\ntrue,\nfalse,\nnull,\n[]\n],\n\"\\u00e9\": {\n\"x\": {}\n}\n}"},
      {wide, std::nullopt, R"({"k": [{"n": -9223372036854775808, "u": 18446744073709551615}]})"},
      {wide, 4,
       "{\n    \"k\": [\n        {\n            \"n\": -9223372036854775808,\n"
       "            \"u\": 18446744073709551615\n        }\n    ]\n}"},
  });
}

// A document nested far deeper than any reader accepts (one built in memory)
// is written whole, without exhausting the stack.
TEST(PythonJsonDumps, AnyDepthIsWritten) {
  constexpr size_t kDepth = 200'000;
  Json deep = 1;
  for (size_t i = 0; i < kDepth; ++i) {
    Json outer = i % 2 ? Json::array() : Json::object();
    // Built from the inside out by moves; a copy at each level would duplicate all that is nested
    // so far.
    if (i % 2)
      outer.push_back(std::move(deep));
    else
      outer["k"] = std::move(deep);
    deep = std::move(outer);
  }
  // Level i (0 innermost) is a list when i is odd, else an object.
  std::string want;
  // Openers run from the outermost level down to 0; testing before the decrement keeps the
  // unsigned i from wrapping. The closers below run the other way.
  for (size_t i = kDepth; i-- > 0;) want += i % 2 ? "[" : "{\"k\": ";
  want += "1";
  for (size_t i = 0; i < kDepth; ++i) want += i % 2 ? "]" : "}";
  EXPECT_EQ(python_json_dumps(deep), want);

  // Indented, each level one step further in.
  Json lists = Json::array({true});
  // Two rounds turn [true] into [[[true], []], []], so closing brackets and empty lists are seen
  // at different depths.
  for (int i = 0; i < 2; ++i) lists = Json::array({std::move(lists), Json::array()});
  EXPECT_EQ(python_json_dumps(lists, 1), "[\n [\n  [\n   true\n  ],\n  []\n ],\n []\n]");
}

}  // namespace
}  // namespace zib
