/*
 * Builds the page's security policy from the page's own text and the league's address. page_csp()
 * joins the hashes of the inline elements with the origin that url_origin() cuts from the address.
 * Whatever could end or extend a directive, such as a space or a semicolon, makes that origin
 * empty. No state is kept between calls.
 */
#include "core/server/page_policy.h"

#include <cctype>

#include "core/sys/crypto.h"
#include "core/sys/utf8.h"

namespace zib {
namespace {

// Standard base64 with padding, as hash sources are written.
std::string base64(std::string_view bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // Three bytes make one 24-bit number, read out as four 6-bit digits: "Man" becomes "TWFu".
    const unsigned n = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 |
                       (unsigned char)bytes[i + 2];
    for (int s = 18; s >= 0; s -= 6) out += kDigits[(n >> s) & 63];
  }
  // One or two bytes left over are padded to four characters: "M" gives "TQ==" and "Ma" gives
  // "TWE=".
  if (const size_t left = bytes.size() - i; left > 0) {
    unsigned n = (unsigned char)bytes[i] << 16;
    if (left == 2) n |= (unsigned char)bytes[i + 1] << 8;
    out += kDigits[(n >> 18) & 63];
    out += kDigits[(n >> 12) & 63];
    out += left == 2 ? kDigits[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string sha256_base64(std::string_view text) {
  // A hash source holds the raw digest in base64, not its hex text, so the 64 hex digits are first
  // turned back into 32 bytes, which encode to 44 characters.
  const std::string hex = sha256_hex(text);
  std::string digest;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    digest += char(std::stoi(hex.substr(i, 2), nullptr, 16));
  return base64(digest);
}

bool plain_host(std::string_view host) {
  if (host.empty()) return false;
  if (host.front() == '[') {
    if (host.size() < 3 || host.back() != ']') return false;
    for (char c : host.substr(1, host.size() - 2))
      if (!std::isxdigit((unsigned char)c) && c != ':' && c != '.') return false;
    return true;
  }
  for (char c : host)
    if (!std::isalnum((unsigned char)c) && c != '-' && c != '.') return false;
  return true;
}

}  // namespace

std::string inline_hashes(std::string_view page, std::string_view tag) {
  const std::string open = "<" + std::string(tag) + ">", close = "</" + std::string(tag) + ">";
  std::string out;
  for (size_t at = page.find(open); at != std::string_view::npos; at = page.find(open, at)) {
    // The hash covers the exact text between the tags, spaces and line ends included.
    const size_t begin = at + open.size(), end = page.find(close, begin);
    // An element that is never closed ends the scan; the hashes found before it are kept.
    if (end == std::string_view::npos) break;
    if (!out.empty()) out += ' ';
    out += "'sha256-" + sha256_base64(page.substr(begin, end - begin)) + "'";
    at = end + close.size();
  }
  return out;
}

std::string url_origin(std::string_view url) {
  const std::string u = ascii_lower(strip_ascii(url));
  size_t scheme_end = 0;
  if (u.starts_with("https://"))
    scheme_end = 8;
  else if (u.starts_with("http://"))
    scheme_end = 7;
  else
    return "";
  std::string_view authority = std::string_view(u).substr(scheme_end);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority = authority.substr(at + 1);
  std::string_view host = authority, port;
  // Colons inside a bracketed address do not start a port, so "]:" is searched for instead, and
  // `skip` keeps the bracket with the host: "[::1]:8080" splits into "[::1]" and "8080".
  const size_t colon = authority.starts_with("[") ? authority.find("]:") : authority.rfind(':');
  if (colon != std::string_view::npos) {
    const size_t skip = authority.starts_with("[") ? 1 : 0;
    host = authority.substr(0, colon + skip);
    port = authority.substr(colon + skip + 1);
    if (port.empty() || port.size() > 5) return "";
    for (char c : port)
      if (c < '0' || c > '9') return "";
  }
  // Also refuses an unbracketed host that still holds a colon, such as "a:b" left from "a:b:80".
  if (!plain_host(host)) return "";
  std::string origin = u.substr(0, scheme_end) + std::string(host);
  if (!port.empty()) origin += ":" + std::string(port);
  return origin;
}

std::string page_csp(std::string_view page, std::string_view league_url) {
  std::string connect = "'self'";
  if (const std::string league = url_origin(league_url); !league.empty()) connect += " " + league;
  // What no directive names falls back to 'none'. The last three do not fall back to default-src,
  // so they have to be spelled out.
  return "default-src 'none'; script-src " + inline_hashes(page, "script") + "; style-src " +
         inline_hashes(page, "style") + "; img-src 'self' data: " + AVATAR_ORIGIN +
         "; connect-src " + connect +
         "; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

}  // namespace zib
