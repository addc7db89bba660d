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

// `s` with A-Z turned to a-z; every other byte as it is.
std::string ascii_lower(std::string_view s);

// Number of code points in valid UTF-8 text (continuation bytes not counted).
size_t count_code_points(std::string_view s);

}  // namespace zib
