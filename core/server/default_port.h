// The port the dashboard asks for first (the next 19 are tried after it).
#pragma once

namespace zib {

inline constexpr int DEFAULT_PORT = 8770;

}  // namespace zib
