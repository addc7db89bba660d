// The few socket calls the dashboard server makes, for POSIX and for
// Winsock, so that the server itself is written once.
//
// A Socket is the descriptor (POSIX) or the SOCKET handle (Windows) widened
// to intptr_t; kNoSocket marks none. Every function reports failure in its
// result and never throws.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <mutex>

namespace zib::net {

using Socket = intptr_t;
inline constexpr Socket kNoSocket = -1;

// The error of the last failed call (errno, or WSAGetLastError()).
inline int last_error() {
#ifdef _WIN32
  return WSAGetLastError();
#else
  return errno;
#endif
}

// A TCP socket not inherited by child processes; kNoSocket on failure.
inline Socket open_tcp() {
#ifdef _WIN32
  static std::once_flag started;
  std::call_once(started, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
  SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  return s == INVALID_SOCKET ? kNoSocket : Socket(s);
#else
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  return fd < 0 ? kNoSocket : Socket(fd);
#endif
}

inline void close_socket(Socket s) {
  if (s == kNoSocket) return;
#ifdef _WIN32
  ::closesocket(SOCKET(s));
#else
  ::close(int(s));
#endif
}

// Binds 127.0.0.1:`port` (0 for any) exclusively and listens. The bound port,
// or -1 with last_error() set.
inline int bind_loopback(Socket s, int port) {
  int one = 1;
#ifdef _WIN32
  // Windows' SO_REUSEADDR would let another program take a port in use.
  ::setsockopt(SOCKET(s), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one),
               sizeof one);
#else
  ::setsockopt(int(s), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
#endif
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The system's deepest queue: when many idle connections are dropped at
  // once and come back together, a short queue makes them wait a second.
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(s, SOMAXCONN) != 0)
    return -1;
  socklen_t len = sizeof addr;
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return -1;
  return ntohs(addr.sin_port);
}

// Waits up to `timeout_ms` for `s` to be readable: > 0 when it is, 0 on time-out,
// < 0 on error.
inline int wait_readable(Socket s, int timeout_ms) {
#ifdef _WIN32
  WSAPOLLFD p{SOCKET(s), POLLRDNORM, 0};
  return ::WSAPoll(&p, 1, timeout_ms);
#else
  struct pollfd p {
    int(s), POLLIN, 0
  };
  return ::poll(&p, 1, timeout_ms);
#endif
}

// An accepted connection with Nagle's delay off; kNoSocket on failure.
inline Socket accept_client(Socket listener) {
#ifdef _WIN32
  SOCKET c = ::accept(SOCKET(listener), nullptr, nullptr);
  if (c == INVALID_SOCKET) return kNoSocket;
#else
  const int c = ::accept4(int(listener), nullptr, nullptr, SOCK_CLOEXEC);
  if (c < 0) return kNoSocket;
#endif
  int one = 1;
  ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  return Socket(c);
}

// Bytes received (0 at the end, < 0 on error).
inline long recv_some(Socket s, char* buf, size_t n) {
#ifdef _WIN32
  return ::recv(SOCKET(s), buf, int(n), 0);
#else
  return long(::recv(int(s), buf, n, 0));
#endif
}

// Bytes sent (< 0 on error); never raises SIGPIPE.
inline long send_some(Socket s, const char* buf, size_t n) {
#ifdef _WIN32
  return ::send(SOCKET(s), buf, int(n), 0);
#else
  return long(::send(int(s), buf, n, MSG_NOSIGNAL));
#endif
}

}  // namespace zib::net
