// ISO-8601 timestamps as Python's datetime.fromisoformat reads them, plus a
// trailing "Z" for UTC.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zib {

// An instant: whole seconds since the Unix epoch (UTC) and microseconds.
struct Instant {
  int64_t epoch_sec = 0;
  int32_t micros = 0;  // 0..999999
  bool operator==(const Instant&) const = default;
};

// The instant of a wall-clock reading in seconds since the epoch (the
// fraction kept to the microsecond, truncated).
Instant instant_of(double epoch_seconds);

// Reads `raw` after trimming surrounding white space. Accepted: a date
// (YYYY-MM-DD, YYYYMMDD, or ISO week dates YYYY-Www[-D] / YYYYWww[D]), alone
// (its midnight) or followed by any one separator character and a time
// (HH, HH:MM, HH:MM:SS, HHMM, HHMMSS, with a fraction of the second after
// "." or ","), and then optionally "Z" or an offset (+HH, +HH:MM, +HHMM,
// +HH:MM:SS[.ffffff]). Without an offset the time is taken as UTC. Returns
// nullopt for anything else, for an empty string and for an impossible date or
// time. Fractions beyond microseconds are truncated.
std::optional<Instant> parse_timestamp(std::string_view raw);

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d);
void civil_from_days(int64_t z, int64_t* y, unsigned* m, unsigned* d);

}  // namespace zib
