#include "core/sys/work_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#ifdef __linux__
#include <sched.h>
#endif

namespace zib {
namespace {

#ifdef __linux__
// Pins the calling thread to the first `n` CPUs of its mask for its lifetime.
class Pinned {
 public:
  explicit Pinned(int n) {
    sched_getaffinity(0, sizeof old_, &old_);
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < n; ++cpu)
      if (CPU_ISSET(cpu, &old_)) CPU_SET(cpu, &set), ++taken;
    ok_ = sched_setaffinity(0, sizeof set, &set) == 0;
  }
  ~Pinned() { sched_setaffinity(0, sizeof old_, &old_); }
  bool ok() const { return ok_; }

 private:
  cpu_set_t old_;
  bool ok_ = false;
};

// A process pinned with taskset, or a container's cpuset, gets threads for
// the CPUs it may use, not for every CPU of the machine.
TEST(UsableCpus, FollowTheAffinityMask) {
  const int all = usable_cpus();
  ASSERT_GE(all, 1);
  {
    Pinned one(1);
    ASSERT_TRUE(one.ok());
    EXPECT_EQ(usable_cpus(), 1);
    EXPECT_EQ(resolve_threads(0), 1);
    EXPECT_EQ(resolve_threads(3), 3);  // an explicit count is taken as asked
  }
  if (all >= 2) {
    Pinned two(2);
    ASSERT_TRUE(two.ok());
    EXPECT_EQ(usable_cpus(), 2);
  }
  EXPECT_EQ(usable_cpus(), all);
}
#endif

TEST(ParallelFor, CallsEveryIndexOnceWhateverTheThreads) {
  for (int threads : {0, 1, 4}) {
    std::vector<std::atomic<int>> calls(1000);
    parallel_for(calls.size(), threads, [&](size_t i) { calls[i]++; });
    for (size_t i = 0; i < calls.size(); ++i) ASSERT_EQ(calls[i], 1) << i << " with " << threads;
  }
}

}  // namespace
}  // namespace zib
