#include "core/sys/time_format.h"

#include <cmath>
#include <ctime>

namespace zib {

std::string format_local_time(double epoch_seconds, const char* fmt) {
  const double whole = std::floor(epoch_seconds);
  // Out of time_t's range (or NaN): nothing sensible to print.
  if (!(whole >= -9.2e18 && whole <= 9.2e18)) return {};
  const std::time_t t = static_cast<std::time_t>(whole);
  std::tm tm{};
  if (::localtime_r(&t, &tm) == nullptr) return {};
  char buf[256];
  const size_t n = std::strftime(buf, sizeof buf, fmt, &tm);
  return std::string(buf, n);
}

}  // namespace zib
