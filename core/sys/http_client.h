// One HTTP(S) client for every outgoing request, on libcurl.
//
// Never throws for network or HTTP failures: an answer of any status comes
// back as that status with its body and headers, and no answer at all (name
// not resolved, refused, reset, TLS failure, time-out) as status 0 with the
// failure's text. Only http and https are spoken. Thread-safe.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zib {

struct HttpCall {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  std::optional<std::string> body;
  double timeout_secs = 15;
};

struct HttpResult {
  int status = 0;                              // 0: no HTTP answer came
  std::string body;                            // the answer's body, as received
  std::map<std::string, std::string> headers;  // names lower-cased; the last of a repeated name
  std::string error;                           // why no answer came (status 0)
};

HttpResult http_send(const HttpCall& call);

}  // namespace zib
