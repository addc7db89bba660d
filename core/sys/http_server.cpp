#include "core/sys/http_server.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <exception>
#include <string_view>
#include <system_error>
#include <thread>

#include "core/sys/sockets.h"
#include "core/sys/utf8.h"

namespace zib {
namespace {

constexpr size_t kMaxHead = 64 * 1024;
using Clock = std::chrono::steady_clock;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// One connection: reads within the deadline, never past it, and not past a
// stop request either.
class Connection {
 public:
  // `head` holds what the client sent before its job started.
  Connection(net::Socket fd, Clock::time_point deadline, std::string head, std::stop_token stop)
      : fd_(fd), deadline_(deadline), stop_(std::move(stop)), buf_(std::move(head)) {}
  ~Connection() { net::close_socket(fd_); }

  // Reads more bytes into buf_; false at the end, on error, past the
  // deadline or once stopped.
  bool fill() {
    for (;;) {
      if (stop_.stop_requested()) return false;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
      if (left.count() <= 0) return false;
      const int r = net::wait_readable(fd_, int(std::min<int64_t>(left.count(), 1000)));
      if (r < 0) return false;
      if (r > 0) break;
    }
    char tmp[16384];
    const long n = net::recv_some(fd_, tmp, sizeof tmp);
    if (n <= 0) return false;
    buf_.append(tmp, size_t(n));
    return true;
  }

  // The request line and headers, up to the blank line; the rest stays in buf_.
  std::optional<std::string> read_head() {
    for (;;) {
      size_t end = buf_.find("\r\n\r\n");
      if (end != std::string::npos) {
        std::string head = buf_.substr(0, end + 2);
        buf_.erase(0, end + 4);
        return head;
      }
      if (buf_.size() > kMaxHead) {
        too_big_ = true;
        return std::nullopt;
      }
      if (!fill()) return std::nullopt;
    }
  }

  std::string read_body(size_t n) {
    while (buf_.size() < n && fill()) {
    }
    std::string out = buf_.substr(0, std::min(n, buf_.size()));
    buf_.erase(0, out.size());
    return out;
  }

  void send(const HttpResponse& res) {
    std::string out =
        "HTTP/1.1 " + std::to_string(res.status) + " " + http_reason(res.status) + "\r\n";
    for (const auto& [k, v] : res.headers) out += k + ": " + v + "\r\n";
    out += "Connection: close\r\n\r\n";
    out += res.body;
    size_t sent = 0;
    while (sent < out.size()) {
      const long n = net::send_some(fd_, out.data() + sent, out.size() - sent);
      if (n <= 0) return;
      sent += size_t(n);
    }
  }

  bool too_big() const { return too_big_; }

 private:
  net::Socket fd_;
  Clock::time_point deadline_;
  std::stop_token stop_;
  std::string buf_;
  bool too_big_ = false;
};

HttpResponse plain(int status, std::string body) {
  HttpResponse r;
  r.status = status;
  r.headers = {{"Content-Type", "text/plain"}, {"Content-Length", std::to_string(body.size())}};
  r.body = std::move(body);
  return r;
}

}  // namespace

bool parse_http_head(const std::string& head, HttpRequest* req) {
  size_t eol = head.find("\r\n");
  if (eol == std::string::npos) eol = head.size();
  std::string_view line(head.data(), eol);
  size_t a = line.find(' ');
  size_t b = a == std::string_view::npos ? a : line.find(' ', a + 1);
  if (a == std::string_view::npos || b == std::string_view::npos) return false;
  req->method = std::string(line.substr(0, a));
  req->target = std::string(line.substr(a + 1, b - a - 1));
  std::string_view version = line.substr(b + 1);
  if (!version.starts_with("HTTP/") || req->target.empty()) return false;
  size_t q = req->target.find('?');
  req->path = req->target.substr(0, q);
  req->query = q == std::string::npos ? "" : req->target.substr(q + 1);
  for (size_t pos = eol + 2; pos < head.size();) {
    size_t next = head.find("\r\n", pos);
    if (next == std::string::npos) next = head.size();
    std::string_view h(head.data() + pos, next - pos);
    pos = next + 2;
    if (h.empty()) continue;
    size_t colon = h.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    req->headers.emplace_back(std::string(h.substr(0, colon)),
                              std::string(trim(h.substr(colon + 1))));
  }
  return true;
}

namespace {

void handle_connection(net::Socket fd, Clock::time_point deadline, std::string received,
                       const HttpHandler& handler, std::stop_token stop) {
  Connection conn(fd, deadline, std::move(received), std::move(stop));
  auto head = conn.read_head();
  if (!head) {
    if (conn.too_big()) conn.send(plain(431, "request header fields too large"));
    return;
  }
  HttpRequest req;
  if (!parse_http_head(*head, &req)) return conn.send(plain(400, "bad request"));
  if (req.method != "GET" && req.method != "POST")
    return conn.send(plain(501, "unsupported method"));
  // A chunked body could be longer than any limit the handler checks.
  if (req.header("Transfer-Encoding")) return conn.send(plain(501, "chunked bodies not accepted"));
  BodyReader body = [&](size_t n) { return conn.read_body(n); };
  HttpResponse res;
  try {
    res = handler(req, body);
  } catch (...) {
    res = plain(500, "internal error");
  }
  conn.send(res);
}

}  // namespace

std::optional<std::string> HttpRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (ascii_lower(k) == ascii_lower(name)) return v;
  return std::nullopt;
}

HttpServer::~HttpServer() { net::close_socket(fd_); }

std::unique_ptr<HttpServer> HttpServer::bind_loopback(int port, double deadline_secs) {
  const net::Socket fd = net::open_tcp();
  if (fd == net::kNoSocket)
    throw std::system_error(net::last_error(), std::system_category(), "socket");
  const int bound = net::bind_loopback(fd, port);
  if (bound < 0) {
    const int err = net::last_error();
    net::close_socket(fd);
    throw std::system_error(err, std::system_category(),
                            "cannot bind 127.0.0.1:" + std::to_string(port));
  }
  std::unique_ptr<HttpServer> s(new HttpServer);
  s->fd_ = fd;
  s->port_ = bound;
  s->deadline_secs_ = deadline_secs;
  return s;
}

size_t HttpServer::default_max_connections() {
  // Half the descriptors, the rest left for the files the handler reads.
  return std::clamp<size_t>(net::descriptor_limit(8192) / 2, 16, 4096);
}

namespace {

// A connection whose request head has not all come yet.
struct Waiting {
  net::Socket fd;
  Clock::time_point deadline;
  std::string head;
};

bool head_is_in(const std::string& buf) {
  return buf.find("\r\n\r\n") != std::string::npos || buf.size() > kMaxHead;
}

}  // namespace

void HttpServer::serve(HttpHandler handler, Executor& connections) {
  auto shared = std::make_shared<HttpHandler>(std::move(handler));
  {
    std::lock_guard<std::mutex> hold(serving_mu_);
    serving_ = true;
    serving_thread_ = std::this_thread::get_id();
  }
  // Connections waiting for their head, oldest first. They are read here,
  // all on this thread, so an idle connection costs a descriptor and a few
  // bytes, not a thread; a connection gets a job of its own once its whole
  // head is in.
  std::deque<Waiting> waiting;
  // However serving ends, the waiting connections are closed and a waiting
  // stop() hears of it.
  struct Served {
    HttpServer& s;
    std::deque<Waiting>& waiting;
    ~Served() {
      for (const Waiting& w : waiting) net::close_socket(w.fd);
      std::lock_guard<std::mutex> hold(s.serving_mu_);
      s.serving_ = false;
      s.served_.notify_all();
    }
  } served{*this, waiting};
  // Connections whose jobs run; a job counts itself out as it ends, which
  // may be after this server is gone.
  auto working = std::make_shared<std::atomic<size_t>>(0);
  const size_t cap = std::max<size_t>(max_connections_, 1);
  const auto deadline_after =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(deadline_secs_));
  // Takes connections off the listen queue without waiting for them.
  net::set_nonblocking(fd_, true);

  auto start = [&](Waiting& w) {
    const net::Socket c = w.fd;
    w.fd = net::kNoSocket;
    working->fetch_add(1);
    const bool started =
        try_run(connections, [c, shared, working, deadline = w.deadline,
                              head = std::move(w.head)](std::stop_token s) mutable {
          struct Done {
            std::atomic<size_t>& n;
            ~Done() { n.fetch_sub(1); }
          } done{*working};
          handle_connection(c, deadline, std::move(head), *shared, std::move(s));
        });
    if (!started) {
      // Ending here would end the whole server for want of one thread.
      working->fetch_sub(1);
      net::close_socket(c);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  };
  // Closes the oldest waiting connection, to make room for a new one.
  auto shed_oldest = [&] {
    net::close_socket(waiting.front().fd);
    waiting.pop_front();
    shed_.fetch_add(1);
  };

  // Reads what `w` sent, once: false when that closed it or started its job.
  auto read_some = [&](Waiting& w) {
    char tmp[16384];
    const long n = net::recv_some(w.fd, tmp, sizeof tmp);
    if (n <= 0) {
      net::close_socket(w.fd);
      w.fd = net::kNoSocket;
      return false;
    }
    w.head.append(tmp, size_t(n));
    if (!head_is_in(w.head)) return true;
    start(w);
    return false;
  };

  std::vector<net::PollFd> fds;
  while (!stopping_) {
    // The listener is watched while a connection can be taken: below the
    // cap, or with a waiting one to shed for it. At the cap with every
    // connection at work, new ones wait in the listen queue.
    const bool can_take = waiting.size() + working->load() < cap || !waiting.empty();
    fds.assign(waiting.size() + 1, net::PollFd{});
    fds[0].fd = decltype(fds[0].fd)(fd_);
    fds[0].events = can_take ? net::kReadable : 0;
    for (size_t i = 0; i < waiting.size(); ++i) {
      fds[i + 1].fd = decltype(fds[i + 1].fd)(waiting[i].fd);
      fds[i + 1].events = net::kReadable;
    }
    int timeout_ms = can_take ? 200 : 20;
    if (!waiting.empty()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          waiting.front().deadline - Clock::now());
      timeout_ms = int(std::clamp<int64_t>(left.count() + 1, 0, timeout_ms));
    }
    if (net::wait_any(fds.data(), fds.size(), timeout_ms) < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    // What the waiting connections sent; a whole head starts a job.
    const auto now = Clock::now();
    for (size_t i = 0; i < waiting.size(); ++i) {
      Waiting& w = waiting[i];
      if (fds[i + 1].revents != 0 && !read_some(w)) continue;
      if (w.deadline <= now) {  // however it trickles
        net::close_socket(w.fd);
        w.fd = net::kNoSocket;
      }
    }
    std::erase_if(waiting, [](const Waiting& w) { return w.fd == net::kNoSocket; });
    if (!can_take || fds[0].revents == 0) continue;
    // New connections, up to a round's worth so that the waiting ones are
    // read again soon, each past the cap making room by shedding the oldest
    // waiting one: a connection that has sent no whole request is the one
    // that goes. Only those read since they came may go (the ones waiting
    // as this round began), so a request is never shed unread.
    size_t sheddable = waiting.size();
    auto shed = [&] {
      shed_oldest();
      --sheddable;
    };
    for (int taken = 0; taken < 512; ++taken) {
      const bool full = waiting.size() + working->load() >= cap;
      if (full && sheddable == 0) break;
      const net::Socket c = net::accept_client(fd_);
      if (c == net::kNoSocket) {
        const int err = net::last_error();
#ifndef _WIN32
        if ((err == EMFILE || err == ENFILE) && sheddable > 0) {
          // Out of descriptors: one waiting connection gives its own up.
          shed();
          continue;
        }
        if (err == EMFILE || err == ENFILE)
          // The connection stays queued and the listener readable, so
          // retrying at once would spin. It is taken once a descriptor is free.
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
#else
        (void)err;
#endif
        break;
      }
      if (full) shed();
      Waiting w{c, Clock::now() + deadline_after, {}};
      // A head sent with the connection is read at once: its request starts
      // now, however many connections come after it.
      if (net::wait_readable(c, 0) > 0 && !read_some(w)) continue;
      waiting.push_back(std::move(w));
    }
  }
}

void HttpServer::stop() {
  stopping_ = true;
  std::unique_lock<std::mutex> hold(serving_mu_);
  if (serving_thread_ == std::this_thread::get_id()) return;
  served_.wait(hold, [this] { return !serving_; });
}

const char* http_reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 413:
      return "Payload Too Large";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    default:
      return "Unknown";
  }
}

std::string percent_decode(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += char(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string percent_encode(std::string_view s) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += char(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::optional<std::string> query_param(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view part = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    size_t eq = part.find('=');
    if (eq == std::string_view::npos) continue;  // a name without a value is dropped
    std::string name(part.substr(0, eq)), value(part.substr(eq + 1));
    for (char& c : name) c = c == '+' ? ' ' : c;
    for (char& c : value) c = c == '+' ? ' ' : c;
    if (percent_decode(name) != key) continue;
    std::string decoded = percent_decode(value);
    if (decoded.empty()) continue;  // blank values are dropped, as parse_qs does
    return decoded;
  }
  return std::nullopt;
}

}  // namespace zib
