#include "core/sys/process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>

#include "tests/support/temp_dir.h"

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

// Runs `call`, failing loudly instead of hanging the suite when the runner
// itself never returns.
ProcessResult run_or_abort(const ProcessCall& call) {
  auto result = std::async(std::launch::async, [&] { return run_process(call); });
  if (result.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "run_process did not return: " << call.argv.back();
    std::abort();
  }
  return result.get();
}

// Everything the runner does with the child sits inside the time limit: a
// child that reads nothing of a large input, writes much, closes its pipes
// or outlives them cannot hold it past the limit. A child that is ended at
// the limit never gets to leave its mark ($1); one that runs on does.
TEST(RunProcess, TheTimeLimitHoldsWhateverTheChildDoes) {
  const std::string big(4 << 20, 'x');  // more than a socket buffer holds
  struct Case {
    const char* what;
    const char* script;
    bool timed_out;
    size_t out_size;
  };
  const Case cases[] = {
      {"writes much, reads nothing, then ends", "head -c 3000000 /dev/zero; touch \"$1\"", false,
       3000000},
      {"writes much, reads nothing, runs on", "head -c 3000000 /dev/zero; sleep 4; touch \"$1\"",
       true, 0},
      {"reads nothing and runs on", "sleep 4; touch \"$1\"", true, 0},
      {"closes its output and runs on", "exec >&- 2>&-; sleep 4; touch \"$1\"", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    const std::string mark = (dir.path() / "ran-to-its-end").string();
    const ProcessResult r = run_or_abort({{"sh", "-c", c.script, "sh", mark}, big, 1});
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.timed_out, c.timed_out);
    EXPECT_EQ(std::filesystem::exists(mark), !c.timed_out);
    if (!c.timed_out) {
      EXPECT_EQ(r.exit_code, 0);
      EXPECT_EQ(r.out.size(), c.out_size);
    }
  }
}

// Output past the cap is read and dropped: the child runs to its end.
TEST(RunProcess, OutputPastTheCapIsDropped) {
  for (size_t cap : {size_t(0), size_t(1), size_t(100'000), size_t(5'000'000)}) {
    ProcessCall call{
        {"sh", "-c", "head -c 3000000 /dev/zero; head -c 200000 /dev/zero >&2"}, "", 10};
    call.max_output = cap;
    const ProcessResult r = run_or_abort(call);
    EXPECT_TRUE(r.ok()) << cap;
    EXPECT_EQ(r.out.size(), std::min<size_t>(cap, 3'000'000));
    EXPECT_EQ(r.err.size(), std::min<size_t>(cap, 200'000));
  }
}

// A process the child leaves behind holding its output open does not cost
// the child's own output once the child has ended.
TEST(RunProcess, OutputIsCompleteWhenTheChildEnds) {
  const ProcessResult r =
      run_or_abort({{"sh", "-c", "echo shown; sleep 30 & echo $! >&2"}, "input", 2});
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "shown\n");
  const long left_behind = std::strtol(r.err.c_str(), nullptr, 10);
  ASSERT_GT(left_behind, 0) << r.err;
  ::kill(pid_t(left_behind), SIGKILL);
}

}  // namespace
}  // namespace zib
