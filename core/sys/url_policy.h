// Which base addresses may receive a secret (the GitHub token, the Claude
// sign-in): https anywhere, plain http only to this machine itself.
#pragma once

#include <string_view>

namespace zib {

// https, or http only when the URL's host (after any user-info, without the
// port) is 127.0.0.1, localhost or the IPv6 loopback. Case and surrounding
// white space do not matter; anything else, the empty text included, is unsafe.
bool is_safe_server_url(std::string_view url);

}  // namespace zib
