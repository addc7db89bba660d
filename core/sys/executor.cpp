#include "core/sys/executor.h"

#include <utility>

namespace zib {

bool ThreadExecutor::run(Job job) {
  std::lock_guard<std::mutex> lock(mu_);
  if (closed_) return false;
  reap();
  auto task = tasks_.emplace(tasks_.end());
  try {
    task->thread = std::thread([this, task, job = std::move(job), token = stop_.get_token()] {
      try {
        job(token);
      } catch (...) {
      }
      std::lock_guard<std::mutex> hold(mu_);
      task->done = true;
    });
  } catch (...) {
    tasks_.erase(task);
    throw;
  }
  return true;
}

void ThreadExecutor::reap() {
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (!it->done) {
      ++it;
      continue;
    }
    // Past its last touch of the task: the join waits for the thread's exit only.
    if (it->thread.joinable()) it->thread.join();
    it = tasks_.erase(it);
  }
}

void ThreadExecutor::shutdown() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    stop_.request_stop();
  }
  // The tasks stay listed until joined: a job marks its own task done last.
  for (;;) {
    std::thread thread;
    {
      std::lock_guard<std::mutex> lock(mu_);
      for (Task& t : tasks_) {
        if (t.thread.joinable()) {
          thread = std::move(t.thread);
          break;
        }
      }
    }
    if (!thread.joinable()) break;
    thread.join();
  }
  std::lock_guard<std::mutex> lock(mu_);
  tasks_.clear();
}

size_t ThreadExecutor::pending() const {
  std::lock_guard<std::mutex> lock(mu_);
  return tasks_.size();
}

bool try_run(Executor& executor, Job job) noexcept {
  try {
    return executor.run(std::move(job));
  } catch (...) {
    return false;
  }
}

bool InlineExecutor::run(Job job) {
  if (stop_.stop_requested()) return false;
  try {
    job(stop_.get_token());
  } catch (...) {
  }
  return true;
}

}  // namespace zib
