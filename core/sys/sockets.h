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
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <algorithm>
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

// Many sockets waited on at once: set `fd` and `events` = kReadable, read
// `revents` (non-zero when the socket is readable, closed or in error).
#ifdef _WIN32
using PollFd = WSAPOLLFD;
inline constexpr short kReadable = POLLRDNORM;
#else
using PollFd = struct pollfd;
inline constexpr short kReadable = POLLIN;
#endif

// Waits up to `timeout_ms` for any of `n` sockets; the number ready, 0 on
// time-out, < 0 on error.
inline int wait_any(PollFd* fds, size_t n, int timeout_ms) {
#ifdef _WIN32
  return ::WSAPoll(fds, ULONG(n), timeout_ms);
#else
  return ::poll(fds, nfds_t(n), timeout_ms);
#endif
}

// An accepted connection with Nagle's delay off; kNoSocket on failure.
inline Socket accept_client(Socket listener) {
#ifdef _WIN32
  SOCKET c = ::accept(SOCKET(listener), nullptr, nullptr);
  if (c == INVALID_SOCKET) return kNoSocket;
  // A socket accepted on a non-blocking listener is non-blocking too.
  u_long blocking = 0;
  ::ioctlsocket(c, FIONBIO, &blocking);
#else
  const int c = ::accept4(int(listener), nullptr, nullptr, SOCK_CLOEXEC);
  if (c < 0) return kNoSocket;
#endif
  int one = 1;
  ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  return Socket(c);
}

// Puts `s` in non-blocking mode (accept and recv then fail at once instead of
// waiting) or back in blocking mode. False on failure.
inline bool set_nonblocking(Socket s, bool on) {
#ifdef _WIN32
  u_long mode = on ? 1 : 0;
  return ::ioctlsocket(SOCKET(s), FIONBIO, &mode) == 0;
#else
  const int flags = ::fcntl(int(s), F_GETFL);
  if (flags < 0) return false;
  return ::fcntl(int(s), F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) == 0;
#endif
}

// Raises the soft limit on open descriptors to the hard limit, at most
// `most`, and returns the soft limit then in force (Windows has no such
// limit that sockets count against: `most`).
inline size_t raise_descriptor_limit(size_t most) {
#ifdef _WIN32
  return most;
#else
  struct rlimit lim {};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return 1024;
  rlim_t want = lim.rlim_max == RLIM_INFINITY ? rlim_t(most) : std::min(lim.rlim_max, rlim_t(most));
  if (lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur < want) {
    struct rlimit raised = lim;
    raised.rlim_cur = want;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
  }
  return lim.rlim_cur == RLIM_INFINITY ? most : size_t(lim.rlim_cur);
#endif
}

// The soft limit on open descriptors now (Windows: `most`).
inline size_t descriptor_limit(size_t most) {
#ifdef _WIN32
  return most;
#else
  struct rlimit lim {};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return 1024;
  return lim.rlim_cur == RLIM_INFINITY ? most : size_t(lim.rlim_cur);
#endif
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
