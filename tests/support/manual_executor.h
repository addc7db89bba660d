// An executor that keeps the jobs it is given until the test runs them, so
// that a test decides when background work happens (or that it never does).
#pragma once

#include <stop_token>
#include <utility>
#include <vector>

#include "core/sys/executor.h"

namespace zib::testing {

class ManualExecutor final : public Executor {
 public:
  bool run(Job job) override {
    if (stop_.stop_requested()) return false;
    jobs.push_back(std::move(job));
    return true;
  }
  void shutdown() override { stop_.request_stop(); }
  // Runs every job kept so far, in order, on the calling thread.
  void run_all() {
    std::vector<Job> now = std::move(jobs);
    jobs.clear();
    for (Job& j : now) j(stop_.get_token());
  }

  std::vector<Job> jobs;

 private:
  std::stop_source stop_;
};

}  // namespace zib::testing
