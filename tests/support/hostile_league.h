// A league server (or any JSON service) that means harm: it listens on
// 127.0.0.1 with an ephemeral port and answers every request, whatever its
// path, with the one hostile answer the test chose:
//
//   kHuge          a 200 whose chunked body streams `huge_bytes` (100 MB) of JSON
//   kHugeDeclared  the same body sent with its Content-Length declared up front
//   kHugeHead      a 200 whose header lines never end (up to `huge_bytes`)
//   kDeep          an honest-sized body of lists nested `depth` deep
//   kSlow          a 200 whose body trickles one byte per `trickle_ms`, without end
//   kEscapes       a league answer whose texts carry terminal escape sequences
//
// It counts what it wrote, so a test can show that a client stopped reading:
// body_bytes_sent() and head_bytes_sent() over every connection, and cut()
// for the answers the client went away from before they were whole.
// Each connection has a thread of its own; all are joined on destruction.
#pragma once

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/sys/sockets.h"

namespace zib::testing {

class HostileLeague {
 public:
  enum class Kind { kHuge, kHugeDeclared, kHugeHead, kDeep, kSlow, kEscapes };

  // What kEscapes answers: a league answer (account state, standing, a
  // sign-in's login) whose texts would retitle, clear and recolour a terminal.
  static constexpr const char* kEscapeAnswer =
      R"({"ok": true, "ready": true, "login": "mallory\u001b]0;owned\u0007",)"
      R"( "name": "\u001b[2J\u001b[Hboss\u001b[31m", "error": "\u001b[1A\u001b[Kfine",)"
      R"( "version": "9.9.9\u009b2J", "teams": [{"id": "t1", "name": "\u001bP+q\u001b\\"}]})";

  explicit HostileLeague(Kind kind) : kind_(kind) {
    fd_ = net::open_tcp();
    port_ = net::bind_loopback(fd_, 0);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~HostileLeague() {
    stop_ = true;
    acceptor_.join();
    std::lock_guard<std::mutex> lock(mu_);
    for (std::thread& t : connections_) t.join();
    net::close_socket(fd_);
  }
  HostileLeague(const HostileLeague&) = delete;
  HostileLeague& operator=(const HostileLeague&) = delete;

  // Set before the first request.
  uint64_t huge_bytes = 100'000'000;
  size_t depth = 100'000;
  int trickle_ms = 50;

  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  uint64_t body_bytes_sent() const { return body_sent_.load(); }
  uint64_t head_bytes_sent() const { return head_sent_.load(); }
  int requests() const { return requests_.load(); }
  int cut() const { return cut_.load(); }

 private:
  void accept_loop() {
    while (!stop_) {
      if (net::wait_readable(fd_, 10) <= 0) continue;
      const net::Socket c = net::accept_client(fd_);
      if (c == net::kNoSocket) continue;
      set_send_wait(c, 50);
      std::lock_guard<std::mutex> lock(mu_);
      connections_.emplace_back([this, c] {
        serve(c);
        net::close_socket(c);
      });
    }
  }

  // A blocked send gives up after `ms`, so that a client that stops reading
  // cannot keep the double from stopping.
  static void set_send_wait(net::Socket c, int ms) {
#ifdef _WIN32
    DWORD wait = DWORD(ms);
    ::setsockopt(SOCKET(c), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&wait),
                 sizeof wait);
#else
    timeval wait{0, ms * 1000};
    ::setsockopt(int(c), SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
#endif
  }

  static bool would_block() {
#ifdef _WIN32
    return net::last_error() == WSAETIMEDOUT || net::last_error() == WSAEWOULDBLOCK;
#else
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
#endif
  }

  // Sends all of `bytes` unless the client goes away or the double stops.
  bool send_all(net::Socket c, const std::string& bytes, std::atomic<uint64_t>& counter) {
    size_t at = 0;
    while (at < bytes.size()) {
      if (stop_) return false;
      const long n = net::send_some(c, bytes.data() + at, bytes.size() - at);
      if (n < 0 && would_block()) continue;
      if (n <= 0) return false;
      at += size_t(n);
      counter += uint64_t(n);
    }
    return true;
  }

  // Reads the request's head and body (by its Content-Length), whatever they say.
  bool read_request(net::Socket c) {
    std::string got;
    size_t head_end = std::string::npos;
    size_t want = 0;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!stop_ && std::chrono::steady_clock::now() < give_up) {
      if (head_end != std::string::npos && got.size() >= head_end + 4 + want) return true;
      if (net::wait_readable(c, 10) <= 0) continue;
      char buf[16384];
      const long n = net::recv_some(c, buf, sizeof buf);
      if (n <= 0) return false;
      got.append(buf, size_t(n));
      if (head_end == std::string::npos && (head_end = got.find("\r\n\r\n")) != got.npos) {
        std::string head = got.substr(0, head_end);
        for (char& ch : head) ch = char(std::tolower(static_cast<unsigned char>(ch)));
        const size_t at = head.find("\r\ncontent-length:");
        if (at != std::string::npos)
          want = size_t(std::strtoull(head.c_str() + at + 17, nullptr, 10));
      }
    }
    return false;
  }

  // Bytes [sent, sent + n) of the endless JSON text a huge answer is made of:
  // a league answer whose one text member runs on, closed after `huge_bytes`.
  std::string huge_piece(uint64_t sent, size_t n) const {
    static const std::string kOpen = R"({"ok": true, "rows": ")";
    static const std::string kClose = "\"}";
    std::string piece(n, 'x');
    auto lay = [&](const std::string& text, uint64_t at) {
      for (size_t i = 0; i < text.size(); ++i)
        if (at + i >= sent && at + i < sent + n) piece[size_t(at + i - sent)] = text[i];
    };
    lay(kOpen, 0);
    if (huge_bytes >= kOpen.size() + kClose.size()) lay(kClose, huge_bytes - kClose.size());
    return piece;
  }

  void serve(net::Socket c) {
    if (!read_request(c)) return;
    ++requests_;
    const std::string json_head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
    switch (kind_) {
      case Kind::kHuge:
      case Kind::kHugeDeclared: {
        const bool declared = kind_ == Kind::kHugeDeclared;
        std::string head = json_head + "Connection: close\r\n";
        head += declared ? "Content-Length: " + std::to_string(huge_bytes) + "\r\n\r\n"
                         : "Transfer-Encoding: chunked\r\n\r\n";
        if (!send_all(c, head, head_sent_)) return note_cut();
        constexpr size_t kPiece = 64 * 1024;
        for (uint64_t sent = 0; sent < huge_bytes;) {
          const size_t n = size_t(std::min<uint64_t>(kPiece, huge_bytes - sent));
          std::string piece = huge_piece(sent, n);
          if (!declared) piece = hex(n) + "\r\n" + piece + "\r\n";
          if (!send_all(c, piece, body_sent_)) return note_cut();
          sent += n;
        }
        if (!declared) send_all(c, "0\r\n\r\n", body_sent_);
        return;
      }
      case Kind::kHugeHead: {
        if (!send_all(c, json_head, head_sent_)) return note_cut();
        const std::string line = "X-Pad: " + std::string(1000, 'h') + "\r\n";
        for (uint64_t sent = 0; sent < huge_bytes; sent += line.size())
          if (!send_all(c, line, head_sent_)) return note_cut();
        send_all(c, "Content-Length: 2\r\n\r\n{}", head_sent_);
        return;
      }
      case Kind::kDeep: {
        const std::string body = std::string(depth, '[') + std::string(depth, ']');
        send_whole(c, json_head, body);
        return;
      }
      case Kind::kSlow: {
        if (!send_all(c, json_head + "Transfer-Encoding: chunked\r\n\r\n", head_sent_))
          return note_cut();
        const std::string opening = R"({"ok": true, "pad": ")";
        for (size_t i = 0; !stop_; ++i) {
          const char byte = i < opening.size() ? opening[i] : ' ';
          if (!send_all(c, std::string("1\r\n") + byte + "\r\n", body_sent_)) return note_cut();
          std::this_thread::sleep_for(std::chrono::milliseconds(trickle_ms));
        }
        return;
      }
      case Kind::kEscapes:
        send_whole(c, json_head, kEscapeAnswer);
        return;
    }
  }

  void send_whole(net::Socket c, const std::string& head, const std::string& body) {
    if (!send_all(c, head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n",
                  head_sent_) ||
        !send_all(c, body, body_sent_))
      note_cut();
  }

  void note_cut() { ++cut_; }

  static std::string hex(size_t n) {
    static const char* kDigits = "0123456789abcdef";
    std::string out;
    do {
      out.insert(out.begin(), kDigits[n % 16]);
      n /= 16;
    } while (n);
    return out;
  }

  const Kind kind_;
  net::Socket fd_ = net::kNoSocket;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> body_sent_{0};
  std::atomic<uint64_t> head_sent_{0};
  std::atomic<int> requests_{0};
  std::atomic<int> cut_{0};
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<std::thread> connections_;  // guarded by mu_
};

}  // namespace zib::testing
