#include "core/sys/url_policy.h"

#include <string>

#include "core/sys/utf8.h"

namespace zib {
namespace {

// The host of an http URL as a URL parser reads it: after any user-info,
// without the port; a bracketed IPv6 host keeps its brackets.
std::string url_host(std::string_view rest) {
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority = authority.substr(at + 1);
  if (authority.starts_with("[")) {
    size_t close = authority.find(']');
    return std::string(close == std::string_view::npos ? authority
                                                       : authority.substr(0, close + 1));
  }
  return std::string(authority.substr(0, authority.find(':')));
}

}  // namespace

bool is_safe_server_url(std::string_view url) {
  const std::string u = ascii_lower(strip_py(url));
  if (u.starts_with("https://")) return true;
  if (!u.starts_with("http://")) return false;
  const std::string host = url_host(std::string_view(u).substr(7));
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]" || host == "::1";
}

std::string service_base(const Platform& platform, const char* env_name, std::string built_in) {
  std::string base = std::move(built_in);
  if (auto v = platform.getenv(env_name); v && is_safe_server_url(*v)) base = *v;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

}  // namespace zib
