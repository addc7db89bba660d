// The four ghosts: past versions of the user's day, each taken at the same
// time of day as now.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "core/analytics/ledger.h"
#include "core/scoring/pace.h"

namespace zib {

inline constexpr std::array<const char*, 4> GHOST_ORDER = {"RECORD", "TYPICAL", "YESTERDAY",
                                                           "7D_AVG"};

struct Ghost {
  std::string name;
  MetricValues values;  // whole-day values
  MetricValues pace;    // values at the current time of day
  MetricValues lead;    // today minus pace
  MetricValues pct;     // lead as a percentage of pace; 0 when the pace is 0
  bool beat = false;    // level or ahead on at least 5 of 8
};

// One ghost from today's values at now, its whole-day values and its pace.
Ghost make_ghost(std::string name, const MetricValues& today_now, const MetricValues& totals,
                 const MetricValues& pace);

// The ghosts present, in GHOST_ORDER: none when no day before `today_key` has
// data. `s` is now as seconds since local midnight, `today_now` today's
// display metrics at `s`.
std::vector<Ghost> build_ghosts(const DaysMap& days, const std::string& today_key, double s,
                                const MetricValues& today_now);

}  // namespace zib
