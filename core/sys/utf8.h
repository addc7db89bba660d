// UTF-8 helpers with Python's text rules: decoding with replacement, the
// white space that str.strip() removes, and lengths in code points.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zib {

// True when `s` is well-formed UTF-8 (no overlongs, surrogates or values past
// U+10FFFF).
bool is_valid_utf8(std::string_view s);

// Appends `s` to `out` with every maximal ill-formed subsequence replaced by
// U+FFFD, as Python's decoder does with errors="replace".
void append_repaired_utf8(std::string_view s, std::string& out);

// `s` without leading and trailing Unicode white space (Python's str.strip()
// with no argument). `s` should be valid UTF-8; stray bytes are never trimmed.
std::string_view strip_py(std::string_view s);

// `s` without leading and trailing ASCII white space as C's isspace() knows
// it (space, \t \n \v \f \r): for program output and machine text, where
// Python's rules are not asked for.
std::string_view strip_ascii(std::string_view s);

// Python's str.isspace() for one code point.
bool is_py_space(char32_t cp);

// The code point of the valid UTF-8 sequence at s[i], and its length in
// bytes; 0 (and `*cp` untouched) when the bytes there are not valid UTF-8.
size_t decode_code_point(std::string_view s, size_t i, char32_t* cp);

// `s` with A-Z turned to a-z; every other byte as it is.
std::string ascii_lower(std::string_view s);
// `s` with a-z turned to A-Z; every other byte as it is.
std::string ascii_upper(std::string_view s);

// Text from outside (a league's answer, a server's error, a name someone
// chose) made safe to print on a terminal: ill-formed UTF-8 repaired as
// append_repaired_utf8 does, then every escape sequence removed whole (ESC
// and the C1 introducers CSI, OSC, DCS, SOS, PM and APC, with what follows
// them up to their end) and every other control character dropped: C0 but
// for \n and \t when `keep_lines`, DEL and C1. Printable text is untouched.
std::string terminal_safe(std::string_view s, bool keep_lines = true);

// Number of code points in valid UTF-8 text (continuation bytes not counted).
size_t count_code_points(std::string_view s);

}  // namespace zib
