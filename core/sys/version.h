// The version this build reports, and offers the league server when it asks,
// and how versions compare.
#pragma once

#include <string_view>
#include <vector>

namespace zib {

inline constexpr const char* VERSION = "1.14.5";

// A version's parts, read as decimal whole numbers: "1.14.5" → {1, 14, 5}.
// White space around a part and a leading sign are allowed; a part that is not
// a whole number counts as 0 ("1.x" → {1, 0}, "" → {0}); a part beyond the
// range of long long is clamped to it. Tuples compare element by element, the
// shorter prefix being the smaller ({1, 14} < {1, 14, 0}), as std::vector's
// operator< does.
std::vector<long long> version_tuple(std::string_view version);

}  // namespace zib
