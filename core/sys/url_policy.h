// Which base addresses may receive a secret (the GitHub token, the Claude
// sign-in): https anywhere, plain http only to this machine itself.
#pragma once

#include <string>
#include <string_view>

#include "core/sys/platform.h"

namespace zib {

// https, or http only when the URL's host (after any user-info, without the
// port) is 127.0.0.1, localhost or the IPv6 loopback. Case and surrounding
// white space do not matter; anything else, the empty text included, is unsafe.
bool is_safe_server_url(std::string_view url);

// A service's base address: `built_in`, or the value of the environment
// variable `env_name` when it passes is_safe_server_url(); without trailing
// slashes. Tests point services at doubles on 127.0.0.1 this way.
std::string service_base(const Platform& platform, const char* env_name, std::string built_in);

}  // namespace zib
