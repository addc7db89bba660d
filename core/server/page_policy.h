// What the dashboard page may load and run: its Content-Security-Policy.
//
// The page is one HTML file with one inline style sheet and inline scripts.
// They are allowed by their SHA-256 hashes, so no other inline script, style
// element or style attribute runs; the page may reach only its own server,
// the league it is configured for, and GitHub's avatar host for pictures.
#pragma once

#include <string>
#include <string_view>

namespace zib {

// Where league members' pictures come from.
inline constexpr const char* AVATAR_ORIGIN = "https://avatars.githubusercontent.com";

// "'sha256-<base64>'" for the text of every `<tag>…</tag>` element of `page`
// (the tag written bare, without attributes), in page order and separated by
// single spaces; empty when there is none.
std::string inline_hashes(std::string_view page, std::string_view tag);

// The origin of an http or https URL as a browser writes it: lower-case
// "scheme://host" with ":port" when one is given. Empty when `url` is neither
// http nor https, or its host or port holds anything but the characters of a
// plain DNS name, an IPv4 address or a bracketed IPv6 address (so that
// nothing read from the settings can add to or end a policy directive).
std::string url_origin(std::string_view url);

// The policy for `page` when the configured league is `league_url` (an
// address that passed the URL policy; without a usable origin, the page may
// reach only its own server).
std::string page_csp(std::string_view page, std::string_view league_url);

}  // namespace zib
