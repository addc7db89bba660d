// The today payload: today's metrics so far, the all-time record, the four
// ghosts, the chart series and the best days, as one JSON document in its
// documented member order.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>

#include "core/analytics/ledger.h"
#include "core/sys/iso_time.h"

namespace zib {

// Pure: reads `days` and `now` (read in the system's local time zone) and
// writes nothing but the day records' memoised totals. Never fails; an instant
// the C library cannot convert reads as 1970-01-01 00:00:00 UTC.
nlohmann::ordered_json compute_payload(const DaysMap& days, int64_t parse_errors, Instant now);

}  // namespace zib
