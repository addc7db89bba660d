// A number as the dashboard's documents carry it: a whole number or a float,
// kept apart as Python keeps int and float apart, because the served JSON
// writes them differently ("500" against "500.0").
#pragma once

#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "core/sys/py_round.h"

namespace zib {

struct Num {
  bool is_float = false;
  int64_t i = 0;
  double d = 0;

  static Num integer(int64_t v) { return {false, v, 0}; }
  static Num real(double v) { return {true, 0, v}; }
  double value() const { return is_float ? d : double(i); }
  nlohmann::ordered_json json() const {
    return is_float ? nlohmann::ordered_json(d) : nlohmann::ordered_json(i);
  }
};

// Python's a - b: whole when both are whole.
inline Num sub(Num a, Num b) {
  if (!a.is_float && !b.is_float) return Num::integer(a.i - b.i);
  return Num::real(a.value() - b.value());
}

// Python's a > b, exact for two whole numbers.
inline bool greater(Num a, Num b) {
  if (!a.is_float && !b.is_float) return a.i > b.i;
  return a.value() > b.value();
}

inline bool is_zero(Num a) { return a.is_float ? a.d == 0 : a.i == 0; }

}  // namespace zib
