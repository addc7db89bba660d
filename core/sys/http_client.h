// One HTTP(S) client for every outgoing request, on libcurl.
//
// Never throws for network or HTTP failures: an answer of any status comes
// back as that status with its body and headers, and no answer at all (name
// not resolved, refused, reset, TLS failure, time-out) as status 0 with the
// failure's text. Only http and https are spoken. Thread-safe.
//
// Every answer's body is read up to a limit that the caller chooses (never
// above HTTP_BODY_LIMIT_MAX). An answer that declares or sends more fails as
// status 0 with `too_large` set: the transfer stops as soon as the limit is
// passed, and nothing past it is kept. The answer's head is bounded likewise
// (HTTP_HEAD_LIMIT).
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zib {

constexpr size_t HTTP_BODY_LIMIT_MAX = 8u << 20;    // no caller reads more than this
constexpr size_t HTTP_BODY_LIMIT_SMALL = 1u << 20;  // small JSON answers; the default
constexpr size_t HTTP_HEAD_LIMIT = 256u << 10;      // the answer's header lines, all told

struct HttpCall {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  std::optional<std::string> body;
  double timeout_secs = 15;
  // The most body bytes to accept; clamped to HTTP_BODY_LIMIT_MAX.
  size_t max_body_bytes = HTTP_BODY_LIMIT_SMALL;
};

struct HttpResult {
  int status = 0;                              // 0: no HTTP answer came
  std::string body;                            // the answer's body, as received
  std::map<std::string, std::string> headers;  // names lower-cased; the last of a repeated name
  std::string error;                           // why no answer came (status 0)
  bool too_large = false;  // status 0 because the answer passed the body or head limit
};

// The limit `call` is read with: its own, at most HTTP_BODY_LIMIT_MAX.
inline size_t body_limit(const HttpCall& call) {
  return call.max_body_bytes < HTTP_BODY_LIMIT_MAX ? call.max_body_bytes : HTTP_BODY_LIMIT_MAX;
}

// The error text of an answer refused for size.
inline std::string too_large_text(size_t limit, bool head = false) {
  return std::string(head ? "the answer's header is" : "the answer is") + " larger than " +
         std::to_string(limit) + " bytes, the most this request accepts";
}

HttpResult http_send(const HttpCall& call);

}  // namespace zib
