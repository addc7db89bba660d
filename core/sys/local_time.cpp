#include "core/sys/local_time.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#ifdef _WIN32
#include <map>
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace zib {
namespace {

// A span is cached only when its first and last second share one offset, so a
// change of offset inside a span is always seen.
constexpr int64_t kBucket = 900;

std::atomic<uint64_t> g_generation{1};

#ifdef _WIN32
// The zone's rules of one year (daylight saving dates and biases change over
// the years), or nullptr for the system's current rules. Looking them up
// reads the registry, so each thread keeps the years it has seen until the
// next reset.
const TIME_ZONE_INFORMATION* zone_of_year(int year) {
  struct Years {
    uint64_t generation = 0;
    std::map<int, std::optional<TIME_ZONE_INFORMATION>> zones;
  };
  thread_local Years t_years;
  const uint64_t gen = g_generation.load(std::memory_order_relaxed);
  if (t_years.generation != gen) t_years = Years{gen, {}};
  auto [it, fresh] = t_years.zones.try_emplace(year);
  TIME_ZONE_INFORMATION zone;
  if (fresh && ::GetTimeZoneInformationForYear(USHORT(year), nullptr, &zone)) it->second = zone;
  return it->second ? &*it->second : nullptr;
}

// The system's zone. TZ is not consulted: the C runtime reads it in a format
// of its own, and a POSIX name such as "Europe/Paris" (which Unix-like shells
// and wine pass on) silently means UTC there.
std::optional<int> offset_at(int64_t t) {
  constexpr int64_t kFrom1601 = 11644473600;  // seconds from 1601-01-01 to 1970
  // FILETIME starts in 1601; past the year 9999 nothing is converted anyway.
  if (t < -kFrom1601 || t > 253402300799 + 2 * 86400) return std::nullopt;
  const uint64_t ticks = uint64_t(t + kFrom1601) * 10000000;
  const FILETIME ft{DWORD(ticks & 0xFFFFFFFF), DWORD(ticks >> 32)};
  SYSTEMTIME utc, local;
  if (!::FileTimeToSystemTime(&ft, &utc)) return std::nullopt;
  if (!::SystemTimeToTzSpecificLocalTime(zone_of_year(utc.wYear), &utc, &local))
    return std::nullopt;
  const int64_t local_secs = days_from_civil(local.wYear, local.wMonth, local.wDay) * 86400 +
                             local.wHour * 3600 + local.wMinute * 60 + local.wSecond;
  return int(local_secs - t);
}
#else
std::optional<int> offset_at(int64_t t) {
  time_t tt = time_t(t);
  struct tm tm;
  if (!localtime_r(&tt, &tm)) return std::nullopt;
  return int(tm.tm_gmtoff);
}
#endif

struct Cache {
  uint64_t generation = 0;
  int64_t bucket = INT64_MIN;
  int offset = 0;
};
thread_local Cache t_cache;

std::optional<int> cached_offset(int64_t t) {
  const int64_t b = t >= 0 ? t / kBucket : -((-t + kBucket - 1) / kBucket);
  const uint64_t gen = g_generation.load(std::memory_order_relaxed);
  if (t_cache.generation == gen && t_cache.bucket == b) return t_cache.offset;
  auto first = offset_at(b * kBucket);
  auto last = offset_at(b * kBucket + kBucket - 1);
  if (!first || !last) return std::nullopt;
  if (*first != *last) return offset_at(t);  // the offset changes inside this span
  t_cache = Cache{gen, b, *first};
  return *first;
}

}  // namespace

std::optional<LocalTime> to_local(Instant instant) {
  auto off = cached_offset(instant.epoch_sec);
  if (!off) return std::nullopt;
  const int64_t local = instant.epoch_sec + *off;
  int64_t day = local >= 0 ? local / 86400 : -((-local + 86399) / 86400);
  // Years 1-9999 only, as the local calendar date must be writable as YYYY-MM-DD.
  if (day < days_from_civil(1, 1, 1) || day > days_from_civil(9999, 12, 31)) return std::nullopt;
  LocalTime lt;
  lt.day = day;
  lt.secs = double(local - day * 86400) + double(instant.micros) / 1e6;
  lt.offset_sec = *off;
  return lt;
}

std::string date_key(int64_t day) {
  int64_t y;
  unsigned m, d;
  civil_from_days(day, &y, &m, &d);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(y), m, d);
  return buf;
}

std::optional<int64_t> parse_date_key(std::string_view key) {
  if (key.size() != 10 || key[4] != '-' || key[7] != '-') return std::nullopt;
  int v[3] = {0, 0, 0};
  const int start[3] = {0, 5, 8}, len[3] = {4, 2, 2};
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < len[k]; ++i) {
      char c = key[size_t(start[k] + i)];
      if (c < '0' || c > '9') return std::nullopt;
      v[k] = v[k] * 10 + (c - '0');
    }
  if (v[1] < 1 || v[1] > 12 || v[2] < 1 || v[2] > 31) return std::nullopt;
  int64_t day = days_from_civil(v[0], unsigned(v[1]), unsigned(v[2]));
  if (date_key(day) != key) return std::nullopt;  // 2025-02-30 and the like
  return day;
}

void reset_local_time_cache() {
#ifndef _WIN32
  tzset();
#endif
  g_generation.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace zib
