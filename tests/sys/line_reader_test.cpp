#include "core/sys/line_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace zib {
namespace {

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
  EXPECT_EQ(overlong, 2);
  EXPECT_EQ(got, (std::vector<std::string>{"short", "end"}));
}

TEST(LineReader, MissingFileAndEmptyFile) {
  testing::TempDir dir;
  LineSink sink;
  int calls = 0;
  sink.line = [&](std::string_view) { return ++calls, true; };
  EXPECT_FALSE(read_lines(dir.path() / "nope.jsonl", sink));
  EXPECT_TRUE(read_lines(dir.write("empty.jsonl", ""), sink));
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace zib
