/*
 * Keeps one session token across restarts. settle_session_token() reuses the stored text if it has
 * the shape of a token and otherwise makes a new one, but does not store it; that takes a call to
 * write_session_token().
 */
#include "core/server/session.h"

#include "core/sys/crypto.h"
#include "core/sys/fs.h"
#include "core/sys/http_server.h"
#include "core/sys/utf8.h"

namespace zib {

bool is_reusable_token(std::string_view text) {
  if (text.size() < 20 || text.size() > 64) return false;
  // isalnum() follows the locale, so the test against 0x80 keeps the letters to ASCII.
  for (unsigned char c : text)
    if (!(std::isalnum(c) && c < 0x80) && c != '_' && c != '-') return false;
  return true;
}

std::string settle_session_token(const Platform& platform) {
  if (auto text = read_small_file(platform.private_dir() / "session")) {
    std::string_view t = strip_py(*text);
    if (is_reusable_token(t)) return std::string(t);
  }
  // 24 bytes encode to 32 characters, within the 20 to 64 that is_reusable_token() accepts at the
  // next start.
  return base64url(secure_random_bytes(24));
}

void write_session_token(const Platform& platform, const std::string& token) {
  try {
    ensure_private_dir(platform.private_dir());
    write_file_atomic(platform.private_dir() / "session", token);
  } catch (const std::exception&) {
    // The server runs on with the token in memory; windows opened from
    // dashboard_url() still work.
  }
}

std::string dashboard_url(int port, std::string_view token) {
  return "http://127.0.0.1:" + std::to_string(port) + "/?k=" + percent_encode(token);
}

}  // namespace zib
