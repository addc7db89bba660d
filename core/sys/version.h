// The version this build reports, and offers the league server when it asks.
#pragma once

namespace zib {

inline constexpr const char* VERSION = "1.14.5";

}  // namespace zib
