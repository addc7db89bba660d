/*
 * Runs the iterations of a loop on the calling thread and on pooled workers, which together claim
 * indexes from one shared counter. parallel_for() queues one reference to the loop per helper,
 * works on it itself, then waits until the finished iterations add up to n. Since the caller takes
 * part, the loop completes even when every worker is busy with another one.
 */
#include "core/sys/work_pool.h"

#ifdef _WIN32
#include <windows.h>
#elif defined(__linux__)
#include <sched.h>
#endif

#include <algorithm>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "core/sys/executor.h"
#include "core/sys/no_destructor.h"

namespace zib {
namespace {

// Shared ownership matters because a helper may dequeue the loop after parallel_for() has
// returned. By then fn dangles, but next is already at or past n, so work() returns 0 without
// touching it.
struct Loop {
  const std::function<void(size_t)>* fn;
  size_t n;
  std::atomic<size_t> next{0};
  std::mutex mu;
  std::condition_variable done_cv;
  size_t done = 0;  // guarded by mu

  // Runs iterations until none are left; returns how many this thread ran.
  size_t work() {
    size_t ran = 0;
    for (size_t i; (i = next.fetch_add(1)) < n; ++ran) (*fn)(i);
    return ran;
  }
  void finished(size_t ran) {
    std::lock_guard<std::mutex> lock(mu);
    done += ran;
    if (done >= n) done_cv.notify_all();
  }
};

class Pool {
 public:
  void run(const std::shared_ptr<Loop>& loop, int helpers) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Grows to the largest helper count requested so far and never shrinks: 3 helpers, then 7,
      // start 4 more threads the second time.
      while (int(workers_) < helpers) {
        threads_.run([this](std::stop_token) { serve(); });
        ++workers_;
      }
      for (int i = 0; i < helpers; ++i) queue_.push_back(loop);
    }
    cv_.notify_all();
  }

 private:
  void serve() {
    for (;;) {
      std::shared_ptr<Loop> loop;
      {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait(lock, [this] { return !queue_.empty(); });
        loop = std::move(queue_.front());
        queue_.pop_front();
      }
      loop->finished(loop->work());
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<Loop>> queue_;  // guarded by mu_
  size_t workers_ = 0;                       // guarded by mu_
  ThreadExecutor threads_;  // the workers, never shut down (the pool is never destroyed)
};

Pool& pool() {
  static NoDestructor<Pool> p;  // its workers wait for work until the process ends
  return *p;
}

}  // namespace

int usable_cpus() {
#ifdef _WIN32
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0)
    return std::popcount(static_cast<unsigned long long>(process));
#elif defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
#endif
  // hardware_concurrency() may return 0 when the count is unknown.
  return int(std::max(1u, std::thread::hardware_concurrency()));
}

int resolve_threads(int threads) { return threads > 0 ? threads : usable_cpus(); }

void parallel_for(size_t n, int threads, const std::function<void(size_t)>& fn) {
  if (n == 0) return;
  // The caller counts as one of the threads: n = 3 with threads = 8 gives 2 helpers, and n = 1
  // gives none, so the loop runs inline.
  const int helpers = int(std::min<size_t>(n, size_t(resolve_threads(threads)))) - 1;
  if (helpers <= 0) {
    for (size_t i = 0; i < n; ++i) fn(i);
    return;
  }
  auto loop = std::make_shared<Loop>();
  loop->fn = &fn;
  loop->n = n;
  pool().run(loop, helpers);
  loop->finished(loop->work());
  std::unique_lock<std::mutex> lock(loop->mu);
  loop->done_cv.wait(lock, [&] { return loop->done >= loop->n; });
}

}  // namespace zib
