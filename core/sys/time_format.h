// Local wall-clock text for log lines and other human-facing stamps.
#pragma once

#include <string>

namespace zib {

// `epoch_seconds` (Unix time; the fraction is dropped, rounding down) in the
// local time zone, formatted with strftime's `fmt`. Returns "" when the C
// library cannot convert the instant or the text would exceed 255 bytes.
// Safe to call from several threads.
std::string format_local_time(double epoch_seconds, const char* fmt);

}  // namespace zib
