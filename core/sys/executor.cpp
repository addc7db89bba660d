#include "core/sys/executor.h"

#include <utility>

namespace zib {

bool ThreadExecutor::run(Job job) {
  std::lock_guard<std::mutex> lock(mu_);
  if (closed_) return false;
  auto task = tasks_.emplace(tasks_.end());
  try {
    // The thread waits for mu_ before it touches its task, so the task is
    // complete by then.
    task->thread =
        std::thread([this, task, job = std::move(job), token = stop_.get_token()]() mutable {
          try {
            job(token);
          } catch (...) {
          }
          job = nullptr;  // what it holds goes before the job counts as ended
          std::lock_guard<std::mutex> hold(mu_);
          if (closed_) return;  // shutdown() joins it
          // Nothing waits for it any more: only the thread's exit is left.
          task->thread.detach();
          tasks_.erase(task);
        });
  } catch (...) {
    tasks_.erase(task);
    throw;
  }
  return true;
}

void ThreadExecutor::shutdown() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    stop_.request_stop();
  }
  // The tasks stay listed until joined; an ending job leaves its task alone
  // once shutdown has begun.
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
