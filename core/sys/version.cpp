/*
 * Cuts a version at its dots and parses each piece on its own, so the result has one element more
 * than the text has dots.
 */
#include "core/sys/version.h"

#include <charconv>
#include <climits>
#include <system_error>

#include "core/sys/utf8.h"

namespace zib {
namespace {

// One part of a version: a decimal whole number with an optional sign, else 0.
long long version_part(std::string_view text) {
  text = strip_ascii(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // A lone sign ends here, as does a blank after the sign: "- 5" gives 0.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return 0;
  unsigned long long magnitude = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  (void)end;
  // 2^63 still fits the unsigned magnitude; with a minus sign, LLONG_MIN is its exact value.
  if (ec == std::errc::result_out_of_range || magnitude > (unsigned long long)LLONG_MAX)
    return negative ? LLONG_MIN : LLONG_MAX;
  return negative ? -(long long)magnitude : (long long)magnitude;
}

}  // namespace

std::vector<long long> version_tuple(std::string_view version) {
  std::vector<long long> parts;
  for (;;) {
    const auto dot = version.find('.');
    parts.push_back(version_part(version.substr(0, dot)));
    // Tested after the push, so a trailing dot adds a part: "1." gives {1, 0}.
    if (dot == std::string_view::npos) return parts;
    version.remove_prefix(dot + 1);
  }
}

}  // namespace zib
