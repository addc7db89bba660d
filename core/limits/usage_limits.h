// The usage-limits document: the five-hour and seven-day windows merged from
// the live reading (live_limits.json) and the status-line capture
// (usage.json), the fresher source winning each window. Reads files only;
// never waits on the network.
#pragma once

#include <nlohmann/json.hpp>

#include "core/sys/platform.h"

namespace zib {

inline constexpr double LIMITS_STALE_SECS = 21600;

// Either file's object with `stale` added, or null (missing, unreadable, not
// JSON or not an object).
nlohmann::ordered_json read_live_limits(const Platform& platform,
                                        double max_age = LIMITS_STALE_SECS);
nlohmann::ordered_json read_usage_limits(const Platform& platform,
                                         double max_age = LIMITS_STALE_SECS);

// {five_hour, seven_day, context, captured_at, stale, source}, or null when
// neither file exists.
nlohmann::ordered_json combined_limits(const Platform& platform);

// "45m", "2h05m", "3d4h" until `resets_at` (Unix seconds, a number or a
// number written as text); empty when it is missing, past or unreadable.
std::string fmt_reset_in(const nlohmann::ordered_json& resets_at, double now);

}  // namespace zib
