#include "core/sys/http_server.h"

#include <cerrno>
#include <chrono>
#include <cstring>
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
  Connection(net::Socket fd, double deadline_secs, std::stop_token stop)
      : fd_(fd),
        deadline_(Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(deadline_secs))),
        stop_(std::move(stop)) {}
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

void handle_connection(net::Socket fd, double deadline, const HttpHandler& handler,
                       std::stop_token stop) {
  Connection conn(fd, deadline, std::move(stop));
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

void HttpServer::serve(HttpHandler handler, Executor& connections) {
  auto shared = std::make_shared<HttpHandler>(std::move(handler));
  {
    std::lock_guard<std::mutex> hold(serving_mu_);
    serving_ = true;
    serving_thread_ = std::this_thread::get_id();
  }
  // However serving ends, a waiting stop() hears of it.
  struct Served {
    HttpServer& s;
    ~Served() {
      std::lock_guard<std::mutex> hold(s.serving_mu_);
      s.serving_ = false;
      s.served_.notify_all();
    }
  } served{*this};
  while (!stopping_) {
    if (net::wait_readable(fd_, 200) <= 0) continue;
    const net::Socket c = net::accept_client(fd_);
    if (c == net::kNoSocket) {
      // Out of descriptors, most likely: the connection stays queued and the
      // listener readable, so retrying at once would spin. It is taken once
      // a descriptor is free.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    const bool started = try_run(connections, [c, shared, d = deadline_secs_](std::stop_token s) {
      handle_connection(c, d, *shared, std::move(s));
    });
    if (!started) {
      // Ending here would end the whole server for want of one thread.
      net::close_socket(c);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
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
