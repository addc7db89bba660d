#include "core/sys/iso_time.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>

#include "core/sys/utf8.h"

namespace zib {

int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + int64_t(doe) - 719468;
}

void civil_from_days(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = unsigned(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = int64_t(yoe) + era * 400 + (*m <= 2);
}

namespace {

// The text being read, with C-string semantics: reading past the end gives
// '\0', which is how the reference grammar detects the end of each part.
struct Text {
  std::string_view s;
  char at(size_t i) const { return i < s.size() ? s[i] : '\0'; }
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Exactly n digits at *p; advances p. False when any is not a digit.
bool parse_digits(const Text& t, size_t* p, int* out, size_t n) {
  int v = 0;
  for (size_t k = 0; k < n; ++k) {
    char c = t.at(*p + k);
    if (!is_digit(c)) return false;
    v = v * 10 + (c - '0');
  }
  *p += n;
  *out = v;
  return true;
}

bool is_leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(int64_t y, int m) {
  static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return (m == 2 && is_leap(y)) ? 29 : kDays[m - 1];
}

// Where the date part ends (the separator's position), or -1.
long find_separator(const Text& t) {
  const size_t len = t.s.size();
  if (len == 7) return 7;
  if (t.at(4) == '-') {
    if (t.at(5) != 'W') return 10;
    if (len < 8) return -1;
    if (len > 8 && t.at(8) == '-') {
      if (len == 9) return -1;
      if (len > 10 && is_digit(t.at(10))) return 8;
      return 10;
    }
    return 8;
  }
  if (t.at(4) == 'W') {
    size_t idx = 7;
    while (idx < len && is_digit(t.at(idx))) ++idx;
    if (idx < 9) return long(idx);
    return idx % 2 == 0 ? 7 : 8;
  }
  return 8;
}

// Day number of an ISO week date, or false when the week or day is out of range.
bool iso_week_day(int year, int week, int day, int64_t* out) {
  const int64_t jan1 = days_from_civil(year, 1, 1);
  // 1970-01-01 was a Thursday; weekday 0 = Monday.
  auto weekday = [](int64_t days) { return int(((days % 7) + 7 + 3) % 7); };
  bool ok = week > 0 && week < 53;
  if (week == 53) {
    int wd = weekday(jan1);  // Thursday = 3
    ok = wd == 3 || (wd == 2 && is_leap(year));
  }
  if (!ok || day < 1 || day > 7) return false;
  const int64_t jan4 = jan1 + 3;
  const int64_t week1_monday = jan4 - weekday(jan4);
  *out = week1_monday + int64_t(week - 1) * 7 + (day - 1);
  return true;
}

// Date part [0, len): its day number, or false.
bool parse_date(const Text& t, size_t len, int64_t* day_number) {
  size_t p = 0;
  int year, month, day;
  if (!parse_digits(t, &p, &year, 4)) return false;
  const bool sep = t.at(p) == '-';
  if (sep) ++p;
  if (t.at(p) == 'W') {
    ++p;
    int week, wday = 1;
    if (!parse_digits(t, &p, &week, 2)) return false;
    if (p < len) {
      if (sep && t.at(p++) != '-') return false;
      if (!parse_digits(t, &p, &wday, 1)) return false;
    }
    if (year < 1 || year > 9999) return false;
    return iso_week_day(year, week, wday, day_number);
  }
  if (!parse_digits(t, &p, &month, 2)) return false;
  if (sep && t.at(p++) != '-') return false;
  if (!parse_digits(t, &p, &day, 2)) return false;
  if (year < 1 || year > 9999 || month < 1 || month > 12) return false;
  if (day < 1 || unsigned(day) > days_in_month(year, month)) return false;
  *day_number = days_from_civil(year, unsigned(month), unsigned(day));
  return true;
}

struct Hms {
  int h = 0, m = 0, s = 0, us = 0;
};

// [HH[:?MM[:?SS]]][.,ffffff] between p and end. Returns -1 on failure, 0 when
// the text ends exactly here, 1 when something follows.
int parse_hms(const Text& t, size_t p, size_t end, Hms* out) {
  *out = Hms{};
  int* vals[3] = {&out->h, &out->m, &out->s};
  bool has_sep = true;
  for (int i = 0; i < 3; ++i) {
    if (!parse_digits(t, &p, vals[i], 2)) return -1;
    char c = t.at(p++);
    if (i == 0) has_sep = c == ':';
    if (p >= end) return c != '\0';
    if (has_sep && c == ':') continue;
    if (c == '.' || c == ',') break;
    if (!has_sep) {
      --p;
    } else {
      return -1;
    }
  }
  size_t remain = end > p ? end - p : 0;
  size_t n = remain >= 6 ? 6 : remain;
  if (n == 0) return -1;
  if (!parse_digits(t, &p, &out->us, n)) return -1;
  static const int kScale[] = {100000, 10000, 1000, 100, 10, 1};
  out->us *= kScale[n - 1];
  while (is_digit(t.at(p))) ++p;
  return t.at(p) != '\0';
}

// Time part starting at `start`: local time of day and offset (seconds and
// microseconds east of UTC).
bool parse_time(const Text& t, size_t start, Hms* hms, int64_t* off_us) {
  const size_t end = t.s.size();
  size_t tz = start;
  do {
    char c = t.at(tz);
    if (c == 'Z' || c == '+' || c == '-') break;
  } while (++tz < end);
  int rv = parse_hms(t, start, tz, hms);
  if (rv < 0) return false;
  *off_us = 0;
  if (tz >= end) return rv == 0;
  if (t.at(tz) == 'Z') return tz + 1 == end;
  const int sign = t.at(tz) == '-' ? -1 : 1;
  Hms o;
  if (parse_hms(t, tz + 1, end, &o) != 0) return false;
  int64_t us = (int64_t(o.h) * 3600 + o.m * 60 + o.s) * 1'000'000 + o.us;
  if (us >= int64_t(86400) * 1'000'000) return false;  // a zone is less than a day off
  *off_us = sign * us;
  return true;
}

}  // namespace

std::optional<Instant> parse_timestamp(std::string_view raw) {
  Text t{strip_py(raw)};
  if (t.s.size() < 7) return std::nullopt;
  long sep = find_separator(t);
  if (sep < 0 || size_t(sep) > t.s.size()) return std::nullopt;
  int64_t day;
  if (!parse_date(t, size_t(sep), &day)) return std::nullopt;
  Hms hms;
  int64_t off_us = 0;
  if (t.s.size() > size_t(sep)) {
    // Any one character separates date and time; a non-ASCII one is skipped whole.
    size_t start = size_t(sep) + 1;
    if (uint8_t(t.at(size_t(sep))) >= 0xC0)
      while (start < t.s.size() && (uint8_t(t.at(start)) & 0xC0) == 0x80) ++start;
    if (!parse_time(t, start, &hms, &off_us)) return std::nullopt;
    if (hms.h > 23 || hms.m > 59 || hms.s > 59) return std::nullopt;
  }
  int64_t us = (day * 86400 + hms.h * 3600 + hms.m * 60 + hms.s) * 1'000'000 + hms.us - off_us;
  int64_t sec = us >= 0 ? us / 1'000'000 : -((-us + 999'999) / 1'000'000);
  return Instant{sec, int32_t(us - sec * 1'000'000)};
}

Instant instant_of(double now) {
  const int64_t sec = static_cast<int64_t>(std::floor(now));
  const int32_t micros = std::min(static_cast<int32_t>((now - double(sec)) * 1e6), 999'999);
  return Instant{sec, micros};
}

}  // namespace zib
