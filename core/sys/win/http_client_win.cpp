// http_client.h on Windows: WinHTTP, synchronous, one session per call.
//
// It sends and answers as the libcurl client on Linux does: no redirect is
// followed, no cookie kept, no authentication answered by itself; curl's
// "Accept: */*" unless the caller names one, its form Content-Type on a body
// that has none, a header with an empty value left out; a URL without a
// scheme taken as http, its fragment dropped, bytes past ASCII in the path
// and query percent-encoded; and one time limit for the whole call.

#include <chrono>
#include <climits>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/sys/http_client.h"
#include "core/sys/utf8.h"
#include "core/sys/win/wide.h"
// After windows.h, which it needs.
#include <winhttp.h>

namespace zib {
namespace {

using Clock = std::chrono::steady_clock;

constexpr DWORD READ_PIECE = 64 * 1024;

// One WinHTTP handle, closed when it goes.
class Handle {
 public:
  explicit Handle(HINTERNET h) : h_(h) {}
  ~Handle() {
    if (h_) WinHttpCloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HINTERNET get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  HINTERNET h_;
};

// The call's one time limit, as curl's CURLOPT_TIMEOUT_MS takes it: whole
// milliseconds, none at all when that is zero. WinHTTP's own time-outs are per
// step, so each step is given what is left.
class Deadline {
 public:
  explicit Deadline(double secs) : start_(Clock::now()) {
    const double ms = secs * 1000;
    if (ms >= 1) limit_ms_ = ms < double(INT_MAX) ? static_cast<long long>(ms) : INT_MAX;
  }
  long long elapsed_ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_).count();
  }
  bool passed() const { return limit_ms_ > 0 && elapsed_ms() >= limit_ms_; }
  // What is left, at least 1 ms; -1, WinHTTP's "no limit", when there is none.
  int remaining_ms() const {
    if (limit_ms_ == 0) return -1;
    const long long left = limit_ms_ - elapsed_ms();
    return left < 1 ? 1 : int(left);
  }

 private:
  Clock::time_point start_;
  long long limit_ms_ = 0;
};

// WinHttpSetTimeouts bounds resolving, connecting, sending and each read; the
// wait for the answer's head has a limit of its own, and wine honours only
// that one there, so both are set.
bool set_time_limits(HINTERNET request, const Deadline& deadline) {
  const int ms = deadline.remaining_ms();
  DWORD response_ms = DWORD(ms);  // -1 is INFINITE
  return WinHttpSetTimeouts(request, ms, ms, ms, ms) &&
         WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response_ms,
                          sizeof response_ms);
}

// Where a request goes, from its URL.
struct Target {
  bool secure = false;
  std::string host;  // as written in the URL, for error texts
  std::wstring host_w;
  INTERNET_PORT port = 0;
  std::wstring object;  // path and query, ASCII only
};

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

// The scheme's length when `url` starts with one followed by "://", else 0.
size_t scheme_length(std::string_view url) {
  size_t n = 0;
  while (n < url.size() && is_scheme_char(url[n])) ++n;
  return n > 0 && url.substr(n).starts_with("://") ? n : 0;
}

// `rest` (path, query) with every byte past ASCII as %xx, lower-case like curl.
std::string escape_non_ascii(std::string_view rest) {
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : rest) {
    if (c < 0x80) {
      out += char(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Host and port from `authority` (host, [v6], host:port), the port defaulting
// to the scheme's; false when it is not one.
bool split_authority(std::string_view authority, bool secure, Target& t) {
  std::string_view host = authority;
  std::string_view port;
  if (authority.starts_with("[")) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(0, close + 1);  // WinHTTP takes a v6 address in brackets
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after.front() != ':') return false;
    if (!after.empty()) port = after.substr(1);
  } else if (const size_t colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty() || host == "[]") return false;
  unsigned long number = secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
  if (!port.empty()) {
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos)
      return false;
    number = std::stoul(std::string(port));
    if (number == 0 || number > 65535) return false;
  }
  t.host = std::string(host);
  t.host_w = utf8_to_wide(host);
  t.port = INTERNET_PORT(number);
  return true;
}

std::optional<Target> parse_target(std::string_view url, std::string& why) {
  why = "URL using bad/illegal format or missing URL";
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return std::nullopt;  // curl refuses spaces and control bytes too
  Target t;
  if (const size_t n = scheme_length(url)) {
    const std::string scheme = ascii_lower(url.substr(0, n));
    if (scheme != "http" && scheme != "https") {
      why = "Protocol \"";
      why += url.substr(0, n);
      why += "\" not supported";
      return std::nullopt;
    }
    t.secure = scheme == "https";
    url.remove_prefix(n + 3);
  }  // else http: curl's guess for a URL without a scheme
  url = url.substr(0, url.find('#'));
  const size_t authority_end = url.find_first_of("/?");
  const std::string_view authority = url.substr(0, authority_end);
  if (authority.find('@') != std::string_view::npos) {
    why = "user names and passwords in URLs are not supported";
    return std::nullopt;
  }
  if (!split_authority(authority, t.secure, t)) return std::nullopt;
  const std::string rest =
      escape_non_ascii(authority_end == std::string_view::npos ? "" : url.substr(authority_end));
  std::string object;
  if (rest.empty() || rest.front() != '/') object = "/";
  object += rest;
  t.object = utf8_to_wide(object);
  why.clear();
  return t;
}

// The system's text for a WinHTTP or Windows error code, if it has one.
std::string system_text(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                      FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_HMODULE;
  const DWORD n = FormatMessageW(flags, GetModuleHandleW(L"winhttp.dll"), code, 0,
                                 reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  std::string out = n ? wide_to_utf8(std::wstring_view(text, n)) : std::string();
  if (text) LocalFree(text);
  while (!out.empty() && (out.back() == '\r' || out.back() == '\n' || out.back() == ' '))
    out.pop_back();
  return out;
}

// Why no answer came, worded like curl's messages where there is one.
std::string failure_text(DWORD code, const Target& t, const Deadline& deadline, size_t received) {
  if (code == ERROR_WINHTTP_TIMEOUT || deadline.passed()) {
    std::string s = "Operation timed out after ";
    s += std::to_string(deadline.elapsed_ms());
    s += " milliseconds with ";
    s += std::to_string(received);
    s += " bytes received";
    return s;
  }
  std::string s;
  switch (code) {
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      s = "Could not resolve host: ";
      s += t.host;
      return s;
    case ERROR_WINHTTP_CANNOT_CONNECT:
      s = "Failed to connect to ";
      s += t.host;
      s += " port ";
      s += std::to_string(t.port);
      s += ": Couldn't connect to server";
      return s;
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "Connection reset or closed by the server";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "Empty or invalid reply from server";
    default:
      break;
  }
  const std::string system = system_text(code);
  const bool tls =
      code == ERROR_WINHTTP_SECURE_FAILURE ||
      (code >= ERROR_WINHTTP_SECURE_CERT_DATE_INVALID && code <= ERROR_WINHTTP_SECURE_INVALID_CA) ||
      code == ERROR_WINHTTP_SECURE_CHANNEL_ERROR || code == ERROR_WINHTTP_SECURE_INVALID_CERT ||
      code == ERROR_WINHTTP_SECURE_CERT_REVOKED || code == ERROR_WINHTTP_SECURE_CERT_REV_FAILED ||
      code == ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE;
  s = tls ? "TLS failure" : "HTTP request failed";
  s += " (WinHTTP error ";
  s += std::to_string(code);
  s += ")";
  if (!system.empty()) {
    s += ": ";
    s += system;
  }
  return s;
}

// One line of the answer's head, taken as the Linux client takes it: names
// lower-cased, the value without leading blanks or trailing spaces, the last
// of a repeated name kept.
void take_header_line(std::string_view line, std::map<std::string, std::string>& headers) {
  if (line.starts_with("HTTP/")) headers.clear();
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
    value.remove_suffix(1);
  headers[ascii_lower(line.substr(0, colon))] = std::string(value);
}

// The answer's head as the bytes that came, as libcurl hands them over.
// WinHTTP widens those bytes with the ANSI code page (wine with 1252), so
// that page turns them back; Latin-1, then UTF-8, where it cannot.
std::string head_bytes(std::wstring_view head) {
  if (GetACP() == CP_UTF8 || head.size() > size_t(INT_MAX)) return wide_to_utf8(head);
  BOOL lossy = FALSE;
  const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, head.data(), int(head.size()),
                                    nullptr, 0, nullptr, &lossy);
  if (n > 0 && !lossy) {
    std::string out(size_t(n), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, head.data(), int(head.size()), out.data(), n,
                        nullptr, nullptr);
    return out;
  }
  std::string out;
  for (wchar_t c : head) {
    if (c > 0xff) return wide_to_utf8(head);
    out += char(static_cast<unsigned char>(c));
  }
  return out;
}

std::map<std::string, std::string> answer_headers(HINTERNET request) {
  std::map<std::string, std::string> headers;
  DWORD bytes = 0;
  WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                      WINHTTP_NO_OUTPUT_BUFFER, &bytes, WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || bytes == 0) return headers;
  std::wstring raw(bytes / sizeof(wchar_t), L'\0');
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                           raw.data(), &bytes, WINHTTP_NO_HEADER_INDEX))
    return headers;
  raw.resize(bytes / sizeof(wchar_t));
  const std::string text = head_bytes(raw);
  std::string_view rest = text;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    take_header_line(rest.substr(0, end), headers);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return headers;
}

bool has_line_break(std::string_view s) {
  return s.find_first_of("\r\n") != std::string_view::npos || s.find('\0') != s.npos;
}

bool is_blank(std::string_view s) { return s.find_first_not_of(" \t") == std::string_view::npos; }

// Adds curl's Accept unless the caller names one, the caller's headers in
// order, then curl's form Content-Type on a body that has none. An empty value
// leaves its header out (and its default too), as curl does; a line break in
// a name or value is refused rather than sent.
bool add_headers(HINTERNET request, const HttpCall& call, std::string& why) {
  bool named_accept = false;
  bool named_type = false;
  for (const auto& [name, value] : call.headers) {
    if (name.empty() || has_line_break(name) || has_line_break(value) ||
        name.find(':') != std::string::npos) {
      why = "invalid request header: " + name;
      return false;
    }
    const std::string key = ascii_lower(name);
    named_accept = named_accept || key == "accept";
    named_type = named_type || key == "content-type";
  }
  auto add = [&](std::string_view name, std::string_view value) {
    std::string line(name);
    line += ": ";
    line += value;
    const std::wstring wide = utf8_to_wide(line);
    if (WinHttpAddRequestHeaders(request, wide.c_str(), DWORD(wide.size()),
                                 WINHTTP_ADDREQ_FLAG_ADD))
      return true;
    why = "invalid request header: ";
    why += name;
    return false;
  };
  if (!named_accept && !add("Accept", "*/*")) return false;
  for (const auto& [name, value] : call.headers)
    if (!is_blank(value) && !add(name, value)) return false;
  if (call.body && !named_type && !add("Content-Type", "application/x-www-form-urlencoded"))
    return false;
  return true;
}

bool valid_method(std::string_view method) {
  if (method.empty()) return false;
  for (unsigned char c : method)
    if (c <= 0x20 || c >= 0x7f) return false;
  return true;
}

void set_dword(HINTERNET h, DWORD option, DWORD value) {
  WinHttpSetOption(h, option, &value, sizeof value);
}

HttpResult failure(std::string why) {
  HttpResult r;
  r.error = std::move(why);
  return r;
}

HttpResult too_large(size_t limit, bool head = false) {
  HttpResult r = failure(too_large_text(limit, head));
  r.too_large = true;
  return r;
}

// The Content-Length the answer declares, when it declares a whole number.
std::optional<unsigned long long> declared_length(const std::map<std::string, std::string>& h) {
  const auto it = h.find("content-length");
  if (it == h.end() || it->second.empty() ||
      it->second.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  if (it->second.size() > 19) return ULLONG_MAX;  // past any limit, and past what stoull reads
  return std::stoull(it->second);
}

}  // namespace

HttpResult http_send(const HttpCall& call) {
  const Deadline deadline(call.timeout_secs);
  std::string why;
  const std::optional<Target> target = parse_target(call.url, why);
  if (!target) return failure(why);
  if (!valid_method(call.method)) return failure("invalid request method: " + call.method);
  if (call.body && call.body->size() > MAXDWORD) return failure("the request body is too large");

  // No agent string: WinHTTP then sends no User-Agent of its own, like libcurl.
  Handle session(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                             WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return failure("cannot start an HTTP request");
  set_dword(session.get(), WINHTTP_OPTION_REDIRECT_POLICY, WINHTTP_OPTION_REDIRECT_POLICY_NEVER);
  // TLS 1.2 and later, as OpenSSL on Debian allows; older Windows that does
  // not know 1.3 takes 1.2 alone, and failing that its own default.
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
#ifdef WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3
  protocols |= WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
#endif
  if (!WinHttpSetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                        sizeof protocols))
    set_dword(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2);

  Handle connection(WinHttpConnect(session.get(), target->host_w.c_str(), target->port, 0));
  if (!connection) return failure(failure_text(GetLastError(), *target, deadline, 0));
  const std::wstring method = utf8_to_wide(call.method);
  const DWORD flags = (target->secure ? WINHTTP_FLAG_SECURE : 0) | WINHTTP_FLAG_ESCAPE_DISABLE |
                      WINHTTP_FLAG_ESCAPE_DISABLE_QUERY;
  Handle request(WinHttpOpenRequest(connection.get(), method.c_str(), target->object.c_str(),
                                    nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                    flags));
  if (!request) return failure(failure_text(GetLastError(), *target, deadline, 0));
  set_dword(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, WINHTTP_DISABLE_REDIRECTS);
  set_dword(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, WINHTTP_DISABLE_COOKIES);
  set_dword(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, WINHTTP_DISABLE_AUTHENTICATION);
  // The head is held to the curl client's bound (WinHTTP's own default is smaller).
  set_dword(request.get(), WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE, DWORD(HTTP_HEAD_LIMIT));
  if (!add_headers(request.get(), call, why)) return failure(why);

  const DWORD body_size = call.body ? DWORD(call.body->size()) : 0;
  void* body = call.body ? const_cast<char*>(call.body->data()) : WINHTTP_NO_REQUEST_DATA;
  if (!set_time_limits(request.get(), deadline) ||
      !WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, body, body_size,
                          body_size, 0))
    return failure(failure_text(GetLastError(), *target, deadline, 0));
  if (deadline.passed() || !set_time_limits(request.get(), deadline) ||
      !WinHttpReceiveResponse(request.get(), nullptr)) {
    const DWORD code = GetLastError();
    if (code == ERROR_WINHTTP_HEADER_SIZE_OVERFLOW) return too_large(HTTP_HEAD_LIMIT, true);
    return failure(failure_text(code, *target, deadline, 0));
  }

  HttpResult result;
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX) ||
      status == 0)
    return failure(failure_text(GetLastError(), *target, deadline, 0));
  // WinHTTP keeps the whole head itself; what it took is bounded here after
  // the fact, as the curl client bounds it while it comes.
  DWORD head_size = 0;
  WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                      WINHTTP_NO_OUTPUT_BUFFER, &head_size, WINHTTP_NO_HEADER_INDEX);
  if (head_size / sizeof(wchar_t) > HTTP_HEAD_LIMIT) return too_large(HTTP_HEAD_LIMIT, true);
  result.headers = answer_headers(request.get());

  // The body as it comes, each wait bounded by what is left of the limit; a
  // declared length past the size limit fails before any of it is read.
  const size_t limit = body_limit(call);
  if (const auto length = declared_length(result.headers); length && *length > limit)
    return too_large(limit);
  std::string piece;
  for (;;) {
    DWORD available = 0;
    if (deadline.passed() || !set_time_limits(request.get(), deadline) ||
        !WinHttpQueryDataAvailable(request.get(), &available))
      return failure(failure_text(GetLastError(), *target, deadline, result.body.size()));
    if (available == 0) break;
    // One byte past the limit is enough to know the answer is too large.
    const size_t room = limit - result.body.size() + 1;
    size_t want = available < READ_PIECE ? available : READ_PIECE;
    if (want > room) want = room;
    piece.resize(want);
    DWORD read = 0;
    if (!WinHttpReadData(request.get(), piece.data(), DWORD(piece.size()), &read))
      return failure(failure_text(GetLastError(), *target, deadline, result.body.size()));
    if (read == 0) break;
    if (read > limit - result.body.size()) return too_large(limit);
    result.body.append(piece.data(), read);
  }
  result.status = int(status);
  return result;
}

}  // namespace zib
