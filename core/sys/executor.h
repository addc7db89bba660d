// Background work with one owner and an end.
//
// Every job that outlives the call that starts it (the reporter, the limits
// refreshes, the sign-in poll, a connection, the tray's loops) runs on an
// Executor. A job receives a std::stop_token; shutdown() requests stop of
// every job and returns once all of them have returned, and the executor runs
// no job after that. So whoever owns an executor owns the work it started,
// and destroying the owner ends that work before the objects it uses go.
//
// Jobs must watch their token: sleep through Platform::sleep_for with it, and
// wait on sockets or conditions in slices of a second or less.
//
// A job that throws ends there; the exception goes no further.
//
// Thread safety: run() and shutdown() may be called from any thread, and a job
// may run() another job. A job must not call shutdown() on its own executor.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <stop_token>
#include <thread>

namespace zib {

using Job = std::function<void(std::stop_token)>;

class Executor {
 public:
  virtual ~Executor() = default;
  // Starts `job`. False, and the job does not run, once shutdown() began.
  // Throws std::system_error when no thread can be started for it (a process
  // or memory limit); the job has then not run.
  virtual bool run(Job job) = 0;
  // Requests stop of every job and waits for all of them. Idempotent.
  virtual void shutdown() = 0;
};

// Starts `job` on `executor`, absorbing a failure to start a thread: false
// when the job did not start, for whatever reason.
bool try_run(Executor& executor, Job job) noexcept;

// Each job on a thread of its own. A job that ends before shutdown() lets its
// thread go, so a long-lived executor holds only what still runs, and one
// that is never shut down (a process-lifetime one) leaves nothing behind.
class ThreadExecutor final : public Executor {
 public:
  ThreadExecutor() = default;
  ~ThreadExecutor() override { shutdown(); }
  ThreadExecutor(const ThreadExecutor&) = delete;
  ThreadExecutor& operator=(const ThreadExecutor&) = delete;

  bool run(Job job) override;
  void shutdown() override;
  // Jobs running now (started and not ended).
  size_t pending() const;

 private:
  struct Task {
    std::thread thread;
  };

  mutable std::mutex mu_;
  std::stop_source stop_;
  std::list<Task> tasks_;  // guarded by mu_
  bool closed_ = false;    // guarded by mu_
};

// Runs each job at once on the calling thread, for tests that want the work
// done before run() returns. After shutdown() it runs nothing.
class InlineExecutor final : public Executor {
 public:
  bool run(Job job) override;
  void shutdown() override { stop_.request_stop(); }

 private:
  std::stop_source stop_;
};

// Starts nothing: for a process that ends before background work could
// finish, such as a one-shot command, whose caches then refresh nothing.
class RefusingExecutor final : public Executor {
 public:
  bool run(Job) override { return false; }
  void shutdown() override {}
};

}  // namespace zib
