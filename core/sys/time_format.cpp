#include "core/sys/time_format.h"

#include <cmath>
#include <ctime>

#ifdef _WIN32
#include "core/sys/local_time.h"
#endif

namespace zib {

std::string format_local_time(double epoch_seconds, const char* fmt) {
  const double whole = std::floor(epoch_seconds);
  // Out of time_t's range (or NaN): nothing sensible to print.
  if (!(whole >= -9.2e18 && whole <= 9.2e18)) return {};
#ifdef _WIN32
  // The same local time as everywhere else in zib (the system's zone, see
  // local_time.cpp), broken down for strftime.
  auto lt = to_local(Instant{static_cast<int64_t>(whole), 0});
  if (!lt) return {};
  int64_t y;
  unsigned m, d;
  civil_from_days(lt->day, &y, &m, &d);
  const int secs = int(lt->secs);
  std::tm tm{};
  tm.tm_year = int(y - 1900);
  tm.tm_mon = int(m) - 1;
  tm.tm_mday = int(d);
  tm.tm_hour = secs / 3600;
  tm.tm_min = secs / 60 % 60;
  tm.tm_sec = secs % 60;
  tm.tm_wday = int(((lt->day % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  tm.tm_yday = int(lt->day - days_from_civil(y, 1, 1));
  tm.tm_isdst = -1;
#else
  const std::time_t t = static_cast<std::time_t>(whole);
  std::tm tm{};
  if (::localtime_r(&t, &tm) == nullptr) return {};
#endif
  char buf[256];
  const size_t n = std::strftime(buf, sizeof buf, fmt, &tm);
  return std::string(buf, n);
}

}  // namespace zib
