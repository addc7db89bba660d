/*
 * Holds parse_json against nlohmann's own parser: the same texts are read to the same documents
 * and the same ones refused, except that nesting beyond MAX_JSON_DEPTH yields no value. Small
 * builders make texts of an exact depth, and json_depth measures what came back. Depth is the
 * number of containers on the longest path, so a scalar has depth 0 and an empty list 1.
 */
#include "core/sys/json_read.h"

#include <gtest/gtest.h>

#include <string>

namespace zib {
namespace {

using Json = nlohmann::ordered_json;

// `depth` containers of each shape, the innermost holding `inner`.
std::string nested_lists(int depth, const std::string& inner = "") {
  // nested_lists(2, "7") gives [[7]].
  return std::string(size_t(depth), '[') + inner + std::string(size_t(depth), ']');
}
// inner is itself the innermost container, so depth - 1 objects go around it: depth 3 gives {"k":
// {"k": {}}}. The depth must be at least 1, or the count of closing braces would wrap around.
std::string nested_objects(int depth, const std::string& inner = "{}") {
  std::string s;
  for (int i = 1; i < depth; ++i) s += "{\"k\": ";
  s += inner;
  s.append(size_t(depth - 1), '}');
  return s;
}
// Even levels are objects and odd ones lists, counted from the outside. Closers are put in front
// because the last opened closes first: depth 3 gives {"a": [{"a": 1}]}.
std::string alternating(int depth) {
  std::string open, close;
  for (int i = 0; i < depth; ++i) {
    open += i % 2 ? "[" : "{\"a\": ";
    close = (i % 2 ? "]" : "}") + close;
  }
  // The innermost is an object waiting for a value, or a list: give each one.
  return open + (depth % 2 ? "1" : "") + close;
}

TEST(JsonRead, TheDepthLimitIsExactForEveryShape) {
  const struct {
    const char* name;
    std::string (*make)(int);
  } shapes[] = {
      {"empty lists", [](int d) { return nested_lists(d); }},
      {"lists around a number", [](int d) { return nested_lists(d, "7"); }},
      {"objects", [](int d) { return nested_objects(d); }},
      {"objects around a list", [](int d) { return nested_objects(d, "[\"x\"]"); }},
      {"alternating", alternating},
  };
  for (const auto& shape : shapes) {
    for (int depth : {1, 2, MAX_JSON_DEPTH - 1, MAX_JSON_DEPTH}) {
      SCOPED_TRACE(std::string(shape.name) + " " + std::to_string(depth));
      const std::string text = shape.make(depth);
      const std::optional<Json> doc = parse_json(text);
      ASSERT_TRUE(doc.has_value());
      EXPECT_EQ(json_depth(*doc), size_t(depth));
      EXPECT_EQ(*doc, Json::parse(text));  // what nlohmann's own parse reads
    }
    // The first two find a limit that is off by one; 200'000 levels would strain the call stack of
    // a parser that recursed before refusing.
    for (int depth : {MAX_JSON_DEPTH + 1, MAX_JSON_DEPTH + 2, 200'000}) {
      SCOPED_TRACE(std::string(shape.name) + " " + std::to_string(depth));
      EXPECT_FALSE(parse_json(shape.make(depth)).has_value());
    }
  }
}

TEST(JsonRead, ReadsWhatNlohmannReadsAndRefusesWhatItRefuses) {
  const char* good[] = {
      "0",
      "-1.5e3",
      "18446744073709551615",
      "-9223372036854775808",
      "\"\\u00e9\\ud83d\\ude00\"",
      "true",
      "null",
      " \n{\"a\": [1, {\"b\": null}], \"c\": \"\xc3\xa9\"}\t",
  };
  for (const char* text : good) {
    SCOPED_TRACE(text);
    const std::optional<Json> doc = parse_json(text);
    ASSERT_TRUE(doc.has_value());
    // Comparing the written texts also tells 1 from 1.0, which nlohmann's == holds equal.
    EXPECT_EQ(doc->dump(), Json::parse(text).dump());
  }
  const char* bad[] = {"",     " ",        "{",   "[1,]", "{\"a\" 1}",     "1 2",
                       "{} x", "\"\xff\"", "nul", "'a'",  "[1] // comment"};
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_json(text).has_value());
    // With exceptions switched off by the last argument, nlohmann marks a failed parse as
    // discarded instead of throwing.
    EXPECT_TRUE(Json::parse(text, nullptr, false).is_discarded());
  }
}

// A repeated member keeps its first place and takes its last value, in small
// objects (looked up by scanning) and large ones (looked up in an index) alike.
TEST(JsonRead, RepeatedMembersKeepTheirPlaceAndTakeTheLastValue) {
  for (int members : {3, 15, 16, 17, 200}) {
    SCOPED_TRACE(members);
    std::string text = "{";
    Json want = Json::object();
    for (int i = 0; i < members; ++i) {
      text += "\"m" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
      // operator[] appends a new key and overwrites a known one in place, which is the rule
      // expected of the parser.
      want["m" + std::to_string(i)] = i;
    }
    // Every member again, last to first, then the first once more.
    for (int i = members - 1; i >= 0; --i) {
      text += "\"m" + std::to_string(i) + "\": " + std::to_string(-i) + ", ";
      want["m" + std::to_string(i)] = -i;
    }
    // Also closes the list after the loop's trailing comma. Three members end as {"m0": "last",
    // "m1": -1, "m2": -2}.
    text += "\"m0\": \"last\"}";
    want["m0"] = "last";
    const std::optional<Json> doc = parse_json(text);
    ASSERT_TRUE(doc.has_value());
    EXPECT_EQ(doc->dump(), want.dump());
    EXPECT_EQ(doc->dump(), Json::parse(text).dump());
  }
}

TEST(JsonRead, DepthOfScalarsAndContainers) {
  // In the last case both [1, [2, [3]]] and the object holding an object reach depth 3; the
  // deepest branch counts, not the sum.
  const struct {
    Json value;
    size_t depth;
  } cases[] = {
      {Json(1), 0},
      {Json("text"), 0},
      {Json(nullptr), 0},
      {Json::array(), 1},
      {Json::object(), 1},
      {Json::parse(R"({"a": [1]})"), 2},
      {Json::parse(R"([1, [2, [3]], {"x": {}}, []])"), 3},
  };
  for (const auto& c : cases) EXPECT_EQ(json_depth(c.value), c.depth) << c.value.dump();
}

}  // namespace
}  // namespace zib
