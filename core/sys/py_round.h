// Python's rounding of floats, for documents that must read as Python wrote them.
#pragma once

#include <cstdint>

namespace zib {

// Python's round(x, digits) on a float: the correctly rounded decimal, ties
// to even on the exact binary value (the C library's printf rounds the same).
double py_round(double x, int digits);

// Python's round(x): the nearest whole number, ties to even.
int64_t py_round_int(double x);

}  // namespace zib
