// The /data builds, one at a time, shared by the requests waiting for them.
//
// Thread-safe: get() may be called from every connection thread at once.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "core/sys/http_server.h"

namespace zib {

// A build walks the whole history (holding a couple of hundred folders open
// at its peak on a large one), merges the days map and computes the payload
// and the insights: run once per request, many requests at once multiply the
// memory and descriptors in use while adding no answers per second, and past
// the descriptor limit the walks lose folders. So a request that comes while
// a build runs waits for the next one, which starts after it came and answers
// every request that waited for it: each answer is as fresh as a build of its
// own would have been.
class SharedBuilds {
 public:
  HttpResponse get(const std::function<HttpResponse()>& build) {
    std::unique_lock<std::mutex> lock(mu_);
    const uint64_t wanted = started_ + 1;  // the first build to start after this request came
    while (finished_ < wanted) {
      if (running_) {
        done_.wait(lock);
        continue;
      }
      running_ = true;
      const uint64_t mine = ++started_;
      lock.unlock();
      std::shared_ptr<const HttpResponse> answer;
      try {
        answer = std::make_shared<const HttpResponse>(build());
      } catch (...) {
        // The waiters try again with a build of their own; this request
        // fails as it would have alone.
        lock.lock();
        running_ = false;
        done_.notify_all();
        throw;
      }
      lock.lock();
      last_ = std::move(answer);
      finished_ = mine;
      running_ = false;
      done_.notify_all();
    }
    return *last_;
  }

 private:
  std::mutex mu_;
  std::condition_variable done_;
  uint64_t started_ = 0;   // builds started, guarded by mu_
  uint64_t finished_ = 0;  // the latest build whose answer is in last_, guarded by mu_
  bool running_ = false;   // guarded by mu_
  std::shared_ptr<const HttpResponse> last_;  // guarded by mu_
};

}  // namespace zib
