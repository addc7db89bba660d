// The process runner on Windows, through the real cmd of the system (wine's
// here): output, input, exit status, the verbatim cmd command, the limit.
#include <gtest/gtest.h>

#include "core/sys/process.h"

namespace zib {
namespace {

ProcessResult run(std::vector<std::string> argv, std::string input = "", double limit = 10) {
  return run_process(ProcessCall{std::move(argv), std::move(input), limit});
}

TEST(WinProcess, RunsCapturesAndEnds) {
  const ProcessResult echo = run({"cmd", "/d", "/s", "/c", R"(echo "quoted" & echo two)"});
  EXPECT_TRUE(echo.ok());
  EXPECT_EQ(echo.out, "\"quoted\" \r\ntwo\r\n");

  const ProcessResult input = run({"cmd", "/d", "/s", "/c", "find \"x\""}, "ax\r\nb\r\ncx\r\n");
  EXPECT_EQ(input.out, "ax\r\ncx\r\n");

  const ProcessResult three = run({"cmd", "/d", "/s", "/c", "exit 3"});
  EXPECT_TRUE(three.started);
  EXPECT_EQ(three.exit_code, 3);

  EXPECT_FALSE(run({"no-such-program-zib"}).started);

  const ProcessResult slow = run({"ping", "-n", "30", "127.0.0.1"}, "", 1);
  EXPECT_TRUE(slow.timed_out);
  EXPECT_FALSE(slow.ok());
}

}  // namespace
}  // namespace zib
