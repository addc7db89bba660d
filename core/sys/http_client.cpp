#include "core/sys/http_client.h"

#include <curl/curl.h>

#include <cctype>
#include <mutex>

#include "core/sys/dynamic_library.h"

namespace zib {
namespace {

// libcurl is loaded on the first request, not at start-up: with its own
// dependencies it is most of the program's libraries, and the status-line
// shim, started on every redraw of Claude Code's status line, never needs it.
struct Curl {
  bool loaded = false;
  CURLcode (*global_init)(long);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  void (*easy_cleanup)(CURL*);
  const char* (*easy_strerror)(CURLcode);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
};

const Curl& curl_api() {
  static Curl api;
  static std::once_flag once;
  std::call_once(once, [] {
    void* lib = load_library("libcurl.so.4");
    if (!lib) return;
    api.loaded = bind_symbol(lib, "curl_global_init", &api.global_init) &&
                 bind_symbol(lib, "curl_easy_init", &api.easy_init) &&
                 bind_symbol(lib, "curl_easy_setopt", &api.easy_setopt) &&
                 bind_symbol(lib, "curl_easy_perform", &api.easy_perform) &&
                 bind_symbol(lib, "curl_easy_getinfo", &api.easy_getinfo) &&
                 bind_symbol(lib, "curl_easy_cleanup", &api.easy_cleanup) &&
                 bind_symbol(lib, "curl_easy_strerror", &api.easy_strerror) &&
                 bind_symbol(lib, "curl_slist_append", &api.slist_append) &&
                 bind_symbol(lib, "curl_slist_free_all", &api.slist_free_all);
    if (api.loaded) api.global_init(CURL_GLOBAL_DEFAULT);
  });
  return api;
}

// What the callbacks fill in, and the limits they keep: returning less than
// was handed over makes curl stop the transfer at once.
struct Reading {
  std::string* body;
  std::map<std::string, std::string>* headers;
  size_t body_limit;
  size_t head_bytes = 0;
  bool too_large = false;
  bool head_too_large = false;
};

size_t on_body(char* data, size_t size, size_t n, void* out) {
  auto* r = static_cast<Reading*>(out);
  const size_t bytes = size * n;
  if (bytes > r->body_limit - r->body->size()) {
    r->too_large = true;
    return 0;
  }
  r->body->append(data, bytes);
  return bytes;
}

size_t on_header(char* data, size_t size, size_t n, void* out) {
  std::string_view line(data, size * n);
  auto* r = static_cast<Reading*>(out);
  r->head_bytes += line.size();
  if (r->head_bytes > HTTP_HEAD_LIMIT) {
    r->head_too_large = true;
    return 0;
  }
  auto* headers = r->headers;
  if (line.starts_with("HTTP/")) headers->clear();  // a new answer (after a 100 or a redirect)
  size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string name(line.substr(0, colon));
    for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
      value.remove_suffix(1);
    (*headers)[name] = std::string(value);
  }
  return size * n;
}

}  // namespace

HttpResult http_send(const HttpCall& call) {
  HttpResult result;
  const Curl& c = curl_api();
  if (!c.loaded) {
    result.error = "the HTTP library (libcurl) is not available";
    return result;
  }
  CURL* curl = c.easy_init();
  if (!curl) {
    result.error = "cannot start an HTTP request";
    return result;
  }
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = nullptr;
  for (const auto& [k, v] : call.headers) headers = c.slist_append(headers, (k + ": " + v).c_str());
  // curl would add "Expect: 100-continue" to larger bodies; servers here answer at once.
  headers = c.slist_append(headers, "Expect:");
  c.easy_setopt(curl, CURLOPT_URL, call.url.c_str());
  c.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  c.easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  c.easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(call.timeout_secs * 1000));
  c.easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  c.easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  Reading reading{&result.body, &result.headers, body_limit(call)};
  // A declared Content-Length past the limit fails before any of the body is
  // read; the write callback bounds an answer that declares none, or lies.
  c.easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(reading.body_limit));
  c.easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  c.easy_setopt(curl, CURLOPT_WRITEDATA, &reading);
  c.easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  c.easy_setopt(curl, CURLOPT_HEADERDATA, &reading);
  if (call.body) {
    c.easy_setopt(curl, CURLOPT_POSTFIELDS, call.body->data());
    c.easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(call.body->size()));
  }
  if (call.method != (call.body ? "POST" : "GET"))
    c.easy_setopt(curl, CURLOPT_CUSTOMREQUEST, call.method.c_str());
  const CURLcode rc = c.easy_perform(curl);
  long status = 0;
  c.easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (reading.too_large || reading.head_too_large || rc == CURLE_FILESIZE_EXCEEDED) {
    result.status = 0;
    result.too_large = true;
    result.error = reading.head_too_large ? too_large_text(HTTP_HEAD_LIMIT, true)
                                          : too_large_text(reading.body_limit);
    result.body = std::string();  // gives the memory back, not only the length
    result.headers.clear();
  } else if (rc != CURLE_OK || status == 0) {
    result.status = 0;
    result.error = errbuf[0] ? errbuf : c.easy_strerror(rc);
    result.body.clear();
  } else {
    result.status = int(status);
  }
  c.slist_free_all(headers);
  c.easy_cleanup(curl);
  return result;
}

}  // namespace zib
