// A scriptable stand-in for the league server (and any other JSON service):
// listens on 127.0.0.1 with an ephemeral port, records every request, and
// answers what the test scripted per path (a status, a body, headers, a
// delay; or a list of them in turn, the last repeating), 404 otherwise.
#pragma once

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zib::testing {

// Handlers run on the server's threads while the test scripts answers and reads requests, so the
// containers they share are guarded by mu_.
class FakeLeague {
 public:
  struct Answer {
    // With the defaults, a bare Answer is a 200 with a small JSON body. Extra headers are filled
    // in after construction.
    Answer(int s = 200, std::string b = R"({"ok": true})", std::string type = "application/json",
           double delay = 0)
        : status(s), body(std::move(b)), content_type(std::move(type)), delay_secs(delay) {}
    int status;
    std::string body;
    std::string content_type;
    double delay_secs;
    std::map<std::string, std::string> headers;
  };
  struct Request {
    std::string method, path, body;
    std::multimap<std::string, std::string> headers;
    std::multimap<std::string, std::string> params;  // the query's
    // Names must match in case too, since the headers were copied into a plain multimap. A missing
    // header and an empty one both give "".
    std::string header(const std::string& name) const {
      auto it = headers.find(name);
      return it == headers.end() ? "" : it->second;
    }
  };

  FakeLeague() {
    auto handle = [this](const httplib::Request& req, httplib::Response& res) {
      // The answer is copied out under the lock, so a later answer() cannot change it while it is
      // being sent.
      Answer a;
      {
        std::lock_guard<std::mutex> lock(mu_);
        // Recorded before the lookup, so requests that end in a 404 are listed too.
        requests_.push_back(Request{req.method,
                                    req.path,
                                    req.body,
                                    {req.headers.begin(), req.headers.end()},
                                    {req.params.begin(), req.params.end()}});
        auto it = answers_.find(req.path);
        if (it == answers_.end() || it->second.empty()) {
          a.status = 404;
          a.body = R"({"ok": false, "error": "no such endpoint"})";
        } else {
          // The count before this request picks the answer: with two answers, turns 0, 1 and 2
          // give entries 0, 1 and 1. The list is not empty here, so size() - 1 cannot wrap.
          const size_t turn = served_[req.path]++;
          a = it->second[std::min(turn, it->second.size() - 1)];
        }
      }
      // Slept outside the lock, so a slow answer does not hold up other requests or the test's own
      // calls.
      if (a.delay_secs > 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(a.delay_secs));
      res.status = a.status;
      for (const auto& [k, v] : a.headers) res.set_header(k, v);
      res.set_content(a.body, a.content_type.c_str());
    };
    server_.Get(".*", handle);
    server_.Post(".*", handle);
    // Binding comes before the thread starts, so the port is known; the wait below then lets a
    // test connect as soon as the constructor returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FakeLeague() {
    // Stopping makes listen_after_bind() return, without which join() would wait forever.
    server_.stop();
    thread_.join();
  }

  void answer(const std::string& path, Answer a) { answer_in_turn(path, {std::move(a)}); }
  void answer_in_turn(const std::string& path, std::vector<Answer> answers) {
    std::lock_guard<std::mutex> lock(mu_);
    answers_[path] = std::move(answers);
    // A new script starts again from its first answer, however many the old one had served.
    served_.erase(path);
  }
  std::vector<Request> requests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }
  std::vector<Request> requests(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<Request> out;
    for (const auto& r : requests_)
      if (r.path == path) out.push_back(r);
    return out;
  }
  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::map<std::string, std::vector<Answer>> answers_;  // guarded by mu_
  std::map<std::string, size_t> served_;                // guarded by mu_
  std::vector<Request> requests_;                       // guarded by mu_
};

}  // namespace zib::testing
