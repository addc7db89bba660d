// A bare HTTP client for tests: sends exactly the bytes given to a server on
// 127.0.0.1 and returns whatever comes back, so a test can send what no
// well-behaved client would.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace zib::testing {

inline int connect_loopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads until the server closes the connection or `timeout_secs` pass.
inline std::string read_all(int fd, double timeout_secs) {
  std::string out;
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_secs);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    struct pollfd p {
      fd, POLLIN, 0
    };
    if (::poll(&p, 1, int(left.count())) <= 0) break;
    char buf[65536];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, size_t(n));
  }
  return out;
}

inline std::string raw_request(int port, const std::string& bytes, double timeout_secs = 10) {
  int fd = connect_loopback(port);
  if (fd < 0) return {};
  ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  std::string out = read_all(fd, timeout_secs);
  ::close(fd);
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
