// The dashboard's session token: one text per install that authorises control
// actions and the session cookie. Kept in the private directory as "session"
// so that a restart does not strand windows already open with the old one.
#pragma once

#include <string>
#include <string_view>

#include "core/sys/platform.h"

namespace zib {

// True when `text` may be reused as a token: [A-Za-z0-9_-]{20,64}.
bool is_reusable_token(std::string_view text);

// The token for this process: the trimmed content of "session" when it is
// reusable, else 24 fresh secure random bytes as unpadded URL-safe Base64
// (32 characters). Never fails on a working system.
std::string settle_session_token(const Platform& platform);

// Best effort: writes `token` to "session" through a "session.tmp.<random>" at 0600 in
// the private directory (created at 0700). Failures are ignored.
void write_session_token(const Platform& platform, const std::string& token);

// "http://127.0.0.1:PORT/?k=TOKEN", the token percent-encoded.
std::string dashboard_url(int port, std::string_view token);

}  // namespace zib
