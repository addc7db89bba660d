// Invite links ("zib://invite/CODE") and the invite-code sentinel through
// which a second launch hands a code to the running tray.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/sys/platform.h"

namespace zib {

// How long a sentinel's code is honoured after it was written, in seconds.
inline constexpr double INVITE_MAX_AGE = 120;

// The code of an invite link, upper-cased: "zib:", an optional "//",
// "invite/", 4 to 20 ASCII letters and digits, an optional "/", nothing else;
// any case, surrounding white space trimmed. nullopt for anything else.
std::optional<std::string> parse_invite_url(std::optional<std::string_view> text);

// Writes "invite-code" in the private directory (created 0700 when missing;
// the file 0600 through a ".tmp.<random>") holding the current time and the code.
// Failures are ignored.
void leave_invite_sentinel(const Platform& platform, const std::string& code);

// Takes the waiting code at most once: the file is deleted whatever it held.
// nullopt when there is none, it is garbled, or older than `max_age` seconds.
std::optional<std::string> consume_invite_sentinel(const Platform& platform,
                                                   double max_age = INVITE_MAX_AGE);

}  // namespace zib
