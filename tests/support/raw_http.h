// A bare HTTP client for tests: sends exactly the bytes given to a server on
// 127.0.0.1 and returns whatever comes back, so a test can send what no
// well-behaved client would.
#pragma once

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "core/sys/sockets.h"

namespace zib::testing {

// A connection to 127.0.0.1:`port`, or net::kNoSocket.
inline net::Socket connect_loopback(int port) {
  const net::Socket fd = net::open_tcp();
  if (fd == net::kNoSocket) return fd;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    net::close_socket(fd);
    return net::kNoSocket;
  }
  return fd;
}

// Reads until the server closes the connection or `timeout_secs` pass.
inline std::string read_all(net::Socket fd, double timeout_secs) {
  std::string out;
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_secs);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    if (net::wait_readable(fd, int(left.count())) <= 0) break;
    char buf[65536];
    const long n = net::recv_some(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, size_t(n));
  }
  return out;
}

inline std::string raw_request(int port, const std::string& bytes, double timeout_secs = 10) {
  const net::Socket fd = connect_loopback(port);
  if (fd == net::kNoSocket) return {};
  net::send_some(fd, bytes.data(), bytes.size());
  std::string out = read_all(fd, timeout_secs);
  net::close_socket(fd);
  return out;
}

struct RawResponse {
  int status = 0;
  std::string head, body;
  bool has_header(const std::string& line) const {
    return head.find("\r\n" + line + "\r\n") != std::string::npos;
  }
};

inline RawResponse parse_response(const std::string& text) {
  RawResponse r;
  size_t sp = text.find(' ');
  if (sp == std::string::npos) return r;
  r.status = std::atoi(text.c_str() + sp + 1);
  size_t end = text.find("\r\n\r\n");
  r.head = text.substr(0, end == std::string::npos ? text.size() : end + 2);
  if (end != std::string::npos) r.body = text.substr(end + 4);
  return r;
}

}  // namespace zib::testing
