// The system's local time zone, per instant.
//
// Conversions honour daylight saving at each instant: on POSIX through the C
// library's localtime_r, which follows TZ; on Windows through the system's
// own zone (GetTimeZoneInformationForYear), TZ being ignored there. Results
// for 15-minute spans without a change of offset are cached per thread,
// because the ledger converts every line of every changed file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/sys/iso_time.h"

namespace zib {

struct LocalTime {
  int64_t day = 0;     // local calendar date as days since 1970-01-01
  double secs = 0;     // local wall-clock seconds since local midnight, with fraction
  int offset_sec = 0;  // UTC offset in force at the instant
};

// `instant` in the local time zone; nullopt when the C library cannot convert
// it (an instant far outside the years 1-9999).
std::optional<LocalTime> to_local(Instant instant);

// Date key "YYYY-MM-DD" of a day number.
std::string date_key(int64_t day);
// Day number of a "YYYY-MM-DD" key; nullopt when it is not one.
std::optional<int64_t> parse_date_key(std::string_view key);

// Must be called after the process changes TZ, so cached offsets are dropped.
void reset_local_time_cache();

}  // namespace zib
