/*
 * Checks the splitting of a file into lines, and of a file into byte ranges that are read one by
 * one. read_lines passes lines without their terminator to sink.line and reports those longer than
 * max_line through sink.overlong, while find_byte searches a range for a byte. Tiny chunk sizes
 * push buffer boundaries into lines and terminators. The central rule is that ranges cut after
 * line feeds give together just what one pass over the file gives.
 */
#include "core/sys/line_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace zib {
namespace {

// Collects the lines as copies, so nothing depends on a view after its callback returns. Overlong
// lines are counted if the caller passes a counter and otherwise dropped.
std::vector<std::string> lines_of(const std::filesystem::path& p, LineReadOptions opt,
                                  int* overlong = nullptr) {
  std::vector<std::string> out;
  LineSink sink;
  sink.line = [&](std::string_view l) {
    // The padding promise: bytes past the end are readable.
    volatile char c = l.data()[l.size() + kLinePadding - 1];
    (void)c;
    out.emplace_back(l);
    return true;
  };
  sink.overlong = [&] {
    if (overlong) ++*overlong;
  };
  EXPECT_TRUE(read_lines(p, sink, opt));
  return out;
}

TEST(LineReader, SplitsAtLfCrLfAndLoneCrAcrossChunkBoundaries) {
  testing::TempDir dir;
  const std::string text = "a\nbb\r\nccc\rdddd\r\n\nlast";
  // CR LF ends one line, not two, so the single blank entry comes from the extra LF; the last line
  // counts without a terminator.
  const std::vector<std::string> want = {"a", "bb", "ccc", "dddd", "", "last"};
  auto p = dir.write("f.jsonl", text);
  // Every chunk size puts a boundary somewhere different, including between CR and LF.
  for (size_t chunk : {1, 2, 3, 4, 5, 7, 64, 4096}) {
    LineReadOptions opt;
    opt.chunk = chunk;
    EXPECT_EQ(lines_of(p, opt), want) << "chunk " << chunk;
  }
}

TEST(LineReader, LongLinesGrowTheBufferAndOverlongOnesAreSkipped) {
  testing::TempDir dir;
  std::string big(100000, 'x');
  auto p = dir.write("f.jsonl", "short\n" + big + "\n" + std::string(5000, 'y') + "\nend\n");
  LineReadOptions opt;
  opt.chunk = 1024;
  auto got = lines_of(p, opt);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[1], big);

  opt.max_line = 4096;
  int overlong = 0;
  got = lines_of(p, opt, &overlong);
  // Both long lines exceed 4096 and are reported once each, though they span several chunks of
  // 1024; the line after them is still read.
  EXPECT_EQ(overlong, 2);
  EXPECT_EQ(got, (std::vector<std::string>{"short", "end"}));
}

// What a reader hands over, overlong lines marked as such.
std::vector<std::string> events_of(const std::filesystem::path& p, LineReadOptions opt) {
  // Keeps lines and overlong reports in one sequence, so their order is compared too; the prefix
  // tells a line reading "overlong" from a report.
  std::vector<std::string> out;
  LineSink sink;
  sink.line = [&](std::string_view l) {
    out.emplace_back("line:" + std::string(l));
    return true;
  };
  sink.overlong = [&] { out.emplace_back("overlong"); };
  EXPECT_TRUE(read_lines(p, sink, opt));
  return out;
}

TEST(LineReader, RangesCutAfterLineFeedsReadAsTheWholeFileDoes) {
  testing::TempDir dir;
  // CR LF, lone CR, blank and white-space lines, an overlong line, bytes that
  // are not UTF-8 and a last line without its LF.
  const std::string text = "a\r\n\r\n\n\n  \nbb\rccc\r\n" + std::string(300, 'x') +
                           "\nd\xff\xfe\n\r\r\n" + std::string(200, 'z') + "\r\nlast";
  auto p = dir.write("f.jsonl", text);
  // Offsets just after an LF, where a new line begins. A lone CR gives no cut.
  std::vector<uint64_t> cuts;
  for (size_t i = 0; i + 1 < text.size(); ++i)
    if (text[i] == '\n') cuts.push_back(i + 1);
  for (size_t chunk : {size_t(3), size_t(64), size_t(4096)}) {
    LineReadOptions opt;
    opt.chunk = chunk;
    opt.max_line = 100;
    const auto whole = events_of(p, opt);
    // The runs of 300 and 200 pass the limit of 100; this makes sure that the comparison below
    // covers overlong lines.
    ASSERT_EQ(std::count(whole.begin(), whole.end(), "overlong"), 2);
    // One cut anywhere, and a cut at every LF at once.
    std::vector<std::vector<uint64_t>> sets;
    for (uint64_t c : cuts) sets.push_back({c});
    sets.push_back(cuts);
    for (const auto& set : sets) {
      std::vector<std::string> joined;
      uint64_t begin = 0;
      // One more range than cuts: a single cut at 3 gives bytes 0 to 2 and then 3 to the end, for
      // which the length is UINT64_MAX.
      for (size_t k = 0; k <= set.size(); ++k) {
        opt.offset = begin;
        opt.length = k < set.size() ? set[k] - begin : UINT64_MAX;
        for (auto& e : events_of(p, opt)) joined.push_back(e);
        if (k < set.size()) begin = set[k];
      }
      EXPECT_EQ(joined, whole) << "chunk " << chunk << ", first cut " << set.front() << " of "
                               << set.size();
    }
  }
}

TEST(LineReader, ARangeEndsItsLastLineAndAnOffsetPastTheEndReadsNothing) {
  testing::TempDir dir;
  auto p = dir.write("f.jsonl", "abc\ndef\r\nghi");
  struct Case {
    uint64_t offset, length;
    std::vector<std::string> want;
  };
  // The file has 12 bytes. Range 0+6 stops inside "def" and gives "de" as a line; 4+4 stops
  // between CR and LF and gives the same as 4+5, with no blank line added.
  const std::vector<Case> cases = {
      {0, 6, {"abc", "de"}}, {4, 4, {"def"}},      {4, 5, {"def"}}, {5, UINT64_MAX, {"ef", "ghi"}},
      {9, 100, {"ghi"}},     {12, UINT64_MAX, {}}, {99, 1, {}},     {0, 0, {}},
  };
  for (const Case& c : cases) {
    LineReadOptions opt;
    opt.offset = c.offset;
    opt.length = c.length;
    EXPECT_EQ(lines_of(p, opt), c.want) << c.offset << "+" << c.length;
  }
}

TEST(LineReader, FindByteLooksOnlyInsideItsRange) {
  testing::TempDir dir;
  std::string text(200000, 'a');
  text[7] = text[150000] = '\n';
  auto p = dir.write("f.jsonl", text);
  struct Case {
    uint64_t from, to;
    std::optional<uint64_t> want;
  };
  // from is included and to is not: the LF at 7 is found in 0 to 8 but not in 0 to 7. A range may
  // start or end past the file.
  const std::vector<Case> cases = {
      {0, 8, 7},
      {0, 7, std::nullopt},
      {8, 200000, 150000},
      {150001, UINT64_MAX, std::nullopt},
      {150000, 150001, 150000},
      {5, 5, std::nullopt},
      {300000, 400000, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(find_byte(p, '\n', c.from, c.to), c.want) << c.from;
  // A missing file gives the same answer as a byte that is not there.
  EXPECT_EQ(find_byte(dir.path() / "nope", '\n', 0, 10), std::nullopt);
}

TEST(LineReader, MissingFileAndEmptyFile) {
  testing::TempDir dir;
  LineSink sink;
  int calls = 0;
  sink.line = [&](std::string_view) { return ++calls, true; };
  // The result tells a file that could not be read from an empty one, which succeeds with no
  // lines.
  EXPECT_FALSE(read_lines(dir.path() / "nope.jsonl", sink));
  EXPECT_TRUE(read_lines(dir.write("empty.jsonl", ""), sink));
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace zib
