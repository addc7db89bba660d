// A server that never answers: it listens on 127.0.0.1 with an ephemeral port,
// accepts every connection and reads what comes, says nothing, and closes each
// connection `hold_secs` after accepting it (or when it goes away). For
// clients' time limits, and for callers that must not wait on a peer.
//
// Also closed_loopback_port(): a port on which nothing listens, for
// "connection refused".
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "core/sys/sockets.h"

namespace zib::testing {

class SilentServer {
 public:
  explicit SilentServer(double hold_secs) : hold_(hold_secs) {
    fd_ = net::open_tcp();
    port_ = net::bind_loopback(fd_, 0);
    thread_ = std::thread([this] { run(); });
  }
  ~SilentServer() {
    stop_ = true;
    thread_.join();
    net::close_socket(fd_);
  }
  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int accepted() const { return accepted_.load(); }

 private:
  struct Held {
    net::Socket fd;
    std::chrono::steady_clock::time_point until;
  };
  void run() {
    std::vector<Held> held;
    while (!stop_) {
      if (net::wait_readable(fd_, 10) > 0) {
        const net::Socket c = net::accept_client(fd_);
        if (c != net::kNoSocket) {
          ++accepted_;
          held.push_back({c, std::chrono::steady_clock::now() +
                                 std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                     std::chrono::duration<double>(hold_))});
        }
      }
      const auto now = std::chrono::steady_clock::now();
      for (size_t i = 0; i < held.size();) {
        char buf[4096];
        bool gone = false;
        while (net::wait_readable(held[i].fd, 0) > 0) {
          if (net::recv_some(held[i].fd, buf, sizeof buf) <= 0) {
            gone = true;
            break;
          }
        }
        if (gone || now >= held[i].until) {
          net::close_socket(held[i].fd);
          held.erase(held.begin() + long(i));
        } else {
          ++i;
        }
      }
    }
    for (const Held& h : held) net::close_socket(h.fd);
  }

  double hold_;
  net::Socket fd_ = net::kNoSocket;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

// A loopback port that was free a moment ago and has no listener now.
inline int closed_loopback_port() {
  const net::Socket fd = net::open_tcp();
  const int port = net::bind_loopback(fd, 0);
  net::close_socket(fd);
  return port;
}

}  // namespace zib::testing
