#include "core/sys/process.h"

#include <gtest/gtest.h>

namespace zib {
namespace {

TEST(RunProcess, InputOutputStatusAndTimeLimit) {
  ProcessResult r = run_process({{"cat"}, "secret on stdin\n", 10});
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.out, "secret on stdin\n");
  r = run_process({{"sh", "-c", "echo oops >&2; exit 3"}, "", 10});
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.err, "oops\n");
  // The whole group goes at the time limit, the shell's children included.
  r = run_process({{"sh", "-c", "sleep 30 & sleep 30"}, "", 0.3});
  EXPECT_TRUE(r.timed_out);
  EXPECT_FALSE(r.ok());
  r = run_process({{"no-such-program-zib"}, "", 10});
  EXPECT_FALSE(r.started);
  // A child that never reads a large input does not hang or kill us.
  r = run_process({{"true"}, std::string(1 << 20, 'x'), 10});
  EXPECT_TRUE(r.ok());
}

}  // namespace
}  // namespace zib
