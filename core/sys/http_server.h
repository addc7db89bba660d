// A small HTTP/1.1 server on the loopback interface, one request per
// connection. Connections wait for their request head together on the serving
// thread; each one whose head is in is then served on a job of its own.
//
// It does only what the dashboard needs and nothing a browser on another
// origin could lean on: GET and POST (every other method is answered 501 by
// the server itself), no chunked bodies (501), headers up to 64 KiB (431), and
// a deadline per connection: a client that has not sent its whole request
// within `deadline_secs` of connecting is dropped, however it trickles.
// At most max_connections() are open at once: past that, the oldest
// connection that has not sent its whole head is closed to make room, and
// when every open one is being served, new ones wait in the listen queue.
// Answers are written with exactly the headers the handler gives, in its
// order, followed by "Connection: close".
//
// Thread safety: serve() runs on one thread; stop() may be called from any
// thread. The handler is called on connection jobs, concurrently.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/sys/executor.h"

namespace zib {

struct HttpRequest {
  std::string method;                                        // "GET" or "POST"
  std::string target;                                        // as sent: path and query
  std::string path;                                          // the target without its query
  std::string query;                                         // after the first "?", without it
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent
  // The first header of that name (case-insensitive), or nullopt.
  std::optional<std::string> header(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // in sending order
  std::string body;
};

// Reads the request body: up to `n` bytes, fewer when the client stops or the
// deadline passes. Valid only during the handler call.
using BodyReader = std::function<std::string(size_t n)>;
using HttpHandler = std::function<HttpResponse(const HttpRequest&, const BodyReader&)>;

class HttpServer {
 public:
  ~HttpServer();
  // Binds 127.0.0.1:`port` (0 = any free port). Throws std::system_error when
  // the bind fails.
  static std::unique_ptr<HttpServer> bind_loopback(int port, double deadline_secs = 30);
  int port() const { return port_; }
  // The most connections open at once, waiting for their head or served;
  // set before serve(). The default is default_max_connections().
  void set_max_connections(size_t n) { max_connections_ = n; }
  size_t max_connections() const { return max_connections_; }
  // Half the process's descriptor limit, between 16 and 4,096.
  static size_t default_max_connections();
  // Connections closed so far to make room for newer ones.
  size_t shed() const { return shed_.load(); }
  // Accepts until stop(); each connection whose head is in is a job on
  // `connections`, whose owner shuts it down after stop() to end them: a
  // connection's reads wait in slices of at most a second and end when its
  // job is asked to stop. Connections still waiting for their head are
  // closed as serve() returns. A connection that gets no job (a process or
  // memory limit reached, or the executor shutting down) is closed
  // unanswered and serving goes on, after a pause of 50 ms that leaves time
  // for jobs to end.
  void serve(HttpHandler handler, Executor& connections);
  // Asks serve() to end and returns at once; safe in a signal handler.
  void interrupt() { stopping_ = true; }
  // Ends serve(). Called from another thread, returns once serve() has
  // returned, so the server may then be destroyed; connections already
  // accepted finish on their own threads.
  void stop();

 private:
  HttpServer() = default;
  intptr_t fd_ = -1;  // a net::Socket (sockets.h)
  int port_ = 0;
  double deadline_secs_ = 30;
  size_t max_connections_ = default_max_connections();
  std::atomic<size_t> shed_{0};
  std::atomic<bool> stopping_{false};
  std::mutex serving_mu_;
  std::condition_variable served_;
  bool serving_ = false;            // guarded by serving_mu_
  std::thread::id serving_thread_;  // guarded by serving_mu_
};

// Reads a request line and headers (up to and including the last header's
// CRLF, without the blank line). False for a malformed head.
bool parse_http_head(const std::string& head, HttpRequest* req);

// The reason phrase of a status code ("OK", "Not Found", ...).
const char* http_reason(int status);

// Percent-decoding of a URL component ("+" stays "+"); bad escapes stay as they are.
std::string percent_decode(std::string_view s);
// Percent-encoding of everything outside A-Z a-z 0-9 "-._~".
std::string percent_encode(std::string_view s);
// The first value of query parameter `key` ("+" read as space), or nullopt.
std::optional<std::string> query_param(std::string_view query, std::string_view key);

}  // namespace zib
