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

// The output is the child's once the child has ended, though a process it
// started still holds the pipes; and a child that reads none of a large
// input is still ended at the limit; output past the cap is dropped.
TEST(WinProcess, EndsWithTheChildAndAtTheLimit) {
  const ProcessResult left =
      run({"cmd", "/d", "/s", "/c", "echo shown& start /b ping -n 8 127.0.0.1 >nul"}, "", 5);
  EXPECT_FALSE(left.timed_out);
  EXPECT_EQ(left.out.substr(0, 5), "shown");

  ProcessCall capped{{"cmd", "/d", "/s", "/c", "echo 0123456789"}, "", 10};
  capped.max_output = 4;
  EXPECT_EQ(run_process(capped).out, "0123");

  const ProcessResult unread = run({"ping", "-n", "30", "127.0.0.1"}, std::string(4 << 20, 'x'), 1);
  EXPECT_TRUE(unread.timed_out);
}

}  // namespace
}  // namespace zib
