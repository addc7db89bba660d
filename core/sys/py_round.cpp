/*
 * Rounds by printing the decimal and parsing it back, or, for whole numbers, by the current
 * rounding mode.
 */
#include "core/sys/py_round.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace zib {

double py_round(double x, int digits) {
  if (!std::isfinite(x)) return x;
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.*f", digits, x);
  return std::strtod(buf, nullptr);
}

int64_t py_round_int(double x) { return int64_t(std::nearbyint(x)); }

}  // namespace zib
