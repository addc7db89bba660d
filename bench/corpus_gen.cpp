// Synthetic Claude Code transcripts and Codex rollouts for the benchmarks.
//
// Speed matters (a 2 GiB corpus has to appear in seconds), so nothing here goes
// through a JSON library: lines are appended to reusable string buffers from
// text pools that are escaped once at start-up, and whole files are written
// with one fwrite. Determinism matters as much: every random choice comes from
// integer arithmetic (no <random> distributions, no libm), and every file has
// its own stream derived from the corpus seed in a fixed planning order, so the
// thread that happens to write a file never changes its bytes. One rule keeps
// compilers from disagreeing: never draw from a stream twice among the
// arguments of one call (compilers evaluate arguments in different orders).
#include "bench/corpus_gen.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zib::bench {
namespace fs = std::filesystem;

namespace {

// A 128-bit integer is a compiler extension, and __extension__ keeps pedantic builds from warning
// about it. It holds the full product of two 64-bit values in Rng::below, scale_pow2 and
// normalize, where 64 bits would overflow.
__extension__ typedef unsigned __int128 u128;

constexpr uint64_t kKiB = 1024;
constexpr uint64_t kMiB = 1024 * 1024;
// Times here are milliseconds since the epoch in UTC, so kDay is 86,400,000 and dividing a
// timestamp by it gives the day number used as key in Expected.
constexpr int64_t kSecond = 1000;
constexpr int64_t kMinute = 60 * kSecond;
constexpr int64_t kHour = 60 * kMinute;
constexpr int64_t kDay = 24 * kHour;

// ------------------------------------------------------------------ randomness

uint64_t splitmix64(uint64_t& x) {
  // The caller's x is advanced by a fixed step and then scrambled into the result, so calling
  // again with the same variable yields the next value of the sequence. Rng relies on this to fill
  // its four state words from one seed.
  uint64_t z = (x += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

// Folds two numbers into one seed. The first is scrambled before the second is XORed in, so
// swapping the arguments gives another result, and neighbouring indices lead to unrelated streams.
// The middle call only advances x; its output is dropped.
uint64_t mix(uint64_t a, uint64_t b) {
  uint64_t x = a;
  x = splitmix64(x) ^ b;
  splitmix64(x);
  return splitmix64(x);
}

// Floor of the square root, found one binary digit at a time from the largest power of four not
// above n. For n = 10: bit is 4, so n becomes 6 and r 4; then bit is 1, 6 >= 5 holds, and r
// becomes 2 + 1 = 3. For n = 0 the first loop runs bit down to 0 and the result is 0.
uint64_t isqrt(uint64_t n) {
  uint64_t r = 0;
  uint64_t bit = 1ull << 62;
  while (bit > n) bit >>= 2;
  while (bit != 0) {
    if (n >= r + bit) {
      n -= r + bit;
      r = (r >> 1) + bit;
    } else {
      r >>= 1;
    }
    bit >>= 2;
  }
  return r;
}

// 2^(2^-k) in Q30 for k = 0..16, by repeated integer square roots.
const std::array<uint64_t, 17>& pow2_roots() {
  // Worker threads reach this table through their random draws. C++ runs the initialiser of a
  // local static once, even with several threads arriving together, and the table is only read
  // afterwards.
  static const std::array<uint64_t, 17> table = [] {
    std::array<uint64_t, 17> t{};
    uint64_t v = 2ull << 30;
    t[0] = v;
    for (int k = 1; k <= 16; ++k) {
      // With v = a * 2^30, the shifted value is a * 2^60, whose root is sqrt(a) * 2^30, so each
      // entry is again in Q30. v never exceeds 2^31, hence the shift stays within 64 bits.
      v = isqrt(v << 30);
      t[k] = v;
    }
    return t;
  }();
  return table;
}

// base * 2^(e / 65536), integers only.
uint64_t scale_pow2(uint64_t base, int64_t e) {
  const auto& roots = pow2_roots();
  // The right shift rounds towards minus infinity, so the fraction is never negative. For e =
  // -32768 whole is -1 and frac is 32768: half of the square root of two, which is 2^-0.5 as
  // wanted.
  const int64_t whole = e >> 16;
  const uint64_t frac = static_cast<uint64_t>(e & 0xFFFF);
  uint64_t m = 1ull << 30;
  for (int k = 1; k <= 16; ++k) {
    // Bit 16 - k of the fraction stands for 2^-k, so a set bit multiplies by the k-th root. m
    // stays below 2^31, and the product of two such values fits in 64 bits.
    if (frac & (1ull << (16 - k))) m = (m * roots[k]) >> 30;
  }
  // The whole octaves are applied before the Q30 scale is removed, so a left shift keeps the
  // fraction's precision. Shift counts are capped because shifting by the full width or more is
  // undefined. Example: base 65536 with e = 65536 has whole 1 and m 2^30, giving 131072.
  u128 v = static_cast<u128>(base) * m;
  if (whole >= 0) {
    v <<= std::min<int64_t>(whole, 60);
  } else {
    v >>= std::min<int64_t>(-whole, 120);
  }
  v >>= 30;
  return v > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(v);
}

// log2(x) in Q16, integers only (x >= 1).
int64_t log2_q16(uint64_t x) {
  // Zero has no logarithm, and countl_zero(0) is 64, which would make whole -1; treating it as 1
  // returns 0 instead.
  if (x == 0) x = 1;
  const int whole = 63 - std::countl_zero(x);
  // y is x scaled to [1, 2) in Q30. Squaring it doubles its logarithm, so each crossing of 2
  // yields the next fractional bit. For x = 3, y is 1.5; its square 2.25 sets bit 15, worth one
  // half, and 1.125 goes on. y stays below 2^31, so the square fits in 64 bits.
  uint64_t y = whole >= 30 ? x >> (whole - 30) : x << (30 - whole);
  int64_t r = static_cast<int64_t>(whole) << 16;
  for (int b = 15; b >= 0; --b) {
    y = (y * y) >> 30;
    if (y >= (2ull << 30)) {
      y >>= 1;
      r |= int64_t{1} << b;
    }
  }
  return r;
}

// xoshiro256**
class Rng {
 public:
  explicit Rng(uint64_t seed) {
    // Successive splitmix64 outputs differ from each other, so the four words cannot all be zero,
    // the one state xoshiro never leaves.
    for (auto& w : s_) w = splitmix64(seed);
  }

  uint64_t next() {
    const uint64_t r = std::rotl(s_[1] * 5, 7) * 9;
    const uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = std::rotl(s_[3], 45);
    return r;
  }

  // Uniform in [0, n).
  uint64_t below(uint64_t n) {
    // The high half of the 128-bit product maps a 64-bit draw onto [0, n) without a division. n =
    // 0 yields 0, though one value is drawn all the same; callers that index with the result need
    // a non-empty container.
    return static_cast<uint64_t>((static_cast<u128>(next()) * n) >> 64);
  }
  // Uniform in [lo, hi].
  int64_t range(int64_t lo, int64_t hi) {
    // An empty or reversed interval returns lo without drawing. The number of values taken from
    // the stream therefore depends on the bounds, and changing a bound can shift every later
    // choice made from the same Rng. urange and log_uniform behave alike.
    return hi <= lo ? lo : lo + static_cast<int64_t>(below(static_cast<uint64_t>(hi - lo) + 1));
  }
  uint64_t urange(uint64_t lo, uint64_t hi) { return hi <= lo ? lo : lo + below(hi - lo + 1); }
  // Compares the top 53 bits of a draw with p scaled by 2^53, a product that is exact in a double.
  // p = 0 never succeeds and p = 1 always does, and one value is drawn in both cases.
  bool chance(double p) { return (next() >> 11) < static_cast<uint64_t>(p * 9007199254740992.0); }
  // Spread evenly on a log scale over [lo, hi).
  uint64_t log_uniform(uint64_t lo, uint64_t hi) {
    if (hi <= lo) return lo;
    // Draws an exponent evenly instead of a size, so each doubling is equally likely. Between 5
    // KiB and 50 KiB the span is about 3.3 octaves, and a draw at its middle gives roughly 16 KiB,
    // far below the arithmetic middle of 27.5 KiB.
    const int64_t span = log2_q16(hi) - log2_q16(lo);
    return scale_pow2(
        lo, static_cast<int64_t>(below(static_cast<uint64_t>(std::max<int64_t>(span, 1)))));
  }
  // A bell around `median`, `octaves_pct` / 100 octaves of spread per unit
  // (sum of four uniforms, so at most two units either way).
  uint64_t bell(uint64_t median, int64_t octaves_pct) {
    // Four draws add up to 0..262140, and taking away 131072 centres them on 0. With a median of
    // 64 KiB and octaves_pct 200 the exponent runs from -4 to just under +4 octaves, so results
    // lie between 4 KiB and just under 1 MiB, with most near the median.
    int64_t u = 0;
    for (int i = 0; i < 4; ++i) u += static_cast<int64_t>(below(65536));
    u -= 2 * 65536;
    return scale_pow2(median, u * octaves_pct / 100);
  }
  // Takes the array by reference, so its length is known at compile time and an entry added to a
  // table takes part without further change. It also shifts which entry a given draw selects, and
  // with that the generated bytes.
  template <class T, size_t N>
  const T& pick(const T (&a)[N]) {
    return a[below(N)];
  }

 private:
  uint64_t s_[4];
};

struct Uuid {
  // hi holds the first 16 hex digits and lo the last 16. The all-zero value is a filler where no
  // id exists: lines without a uuid, and paths built only for their directory.
  uint64_t hi = 0, lo = 0;
};

Uuid make_uuid(Rng& r) {
  // Unlike function arguments, the items of a braced list are evaluated left to right, so two
  // draws here have a fixed order. Writing this as a call with parentheses would lose that
  // guarantee. The masks below set version 4 and the variant bits of a random UUID.
  Uuid u{r.next(), r.next()};
  u.hi = (u.hi & ~0xF000ull) | 0x4000ull;
  u.lo = (u.lo & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull;
  return u;
}

// ------------------------------------------------------------------ output helpers

constexpr char kHex[] = "0123456789abcdef";
constexpr char kBase62[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void put_u(std::string& o, uint64_t v) {
  // A 64-bit value has at most 20 decimal digits, so to_chars cannot run out of room and its error
  // code need not be looked at.
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  // (pointer, length), not an iterator pair: with clang and libstdc++ 12 the
  // iterator form copies the whole string on every call.
  o.append(buf, static_cast<size_t>(res.ptr - buf));
}

// Writes the lowest `digits` hex digits with leading zeros; higher bits are dropped. digits may be
// at most 16, the size of the buffer, which is why a 40-digit commit hash is written as 16 + 16 +
// 8 from three draws.
void put_hex(std::string& o, uint64_t v, int digits) {
  char buf[16];
  for (int i = digits - 1; i >= 0; --i) {
    buf[i] = kHex[v & 15];
    v >>= 4;
  }
  o.append(buf, static_cast<size_t>(digits));
}

// Gives the 8-4-4-4-12 layout. The first three groups are the 16 digits of hi, so dashes come
// before its digits 8 and 12; lo holds the last two groups, with dashes before digits 0 and 4.
// append_claude reverses this split when it reads a uuid back.
void put_uuid(std::string& o, const Uuid& u) {
  char b[36];
  int p = 0;
  for (int i = 0; i < 16; ++i) {
    if (i == 8 || i == 12) b[p++] = '-';
    b[p++] = kHex[(u.hi >> (60 - 4 * i)) & 15];
  }
  for (int i = 0; i < 16; ++i) {
    if (i == 0 || i == 4) b[p++] = '-';
    b[p++] = kHex[(u.lo >> (60 - 4 * i)) & 15];
  }
  o.append(b, 36);
}

std::string uuid_string(const Uuid& u) {
  std::string s;
  put_uuid(s, u);
  return s;
}

// One draw supplies up to ten characters, as 62^10 is well below 2^64. An id of 22 characters
// takes three draws: 10, 10 and 2.
void put_b62(std::string& o, Rng& r, int n) {
  while (n > 0) {
    uint64_t x = r.next();
    for (int i = 0; i < 10 && n > 0; ++i, --n) {
      o += kBase62[x % 62];
      x /= 62;
    }
  }
}

// Six bits make one character, so ten characters use 60 of the 64 bits of a draw. Padding is left
// to the callers, which write the closing equals sign themselves.
void put_b64(std::string& o, Rng& r, size_t n) {
  while (n > 0) {
    uint64_t x = r.next();
    for (int i = 0; i < 10 && n > 0; ++i, --n) {
      o += kBase64[x & 63];
      x >>= 6;
    }
  }
}

// JSON string body: quotes, backslashes and control characters escaped,
// everything else (UTF-8 included) as is, the way JSON.stringify writes it.
void put_escaped(std::string& o, std::string_view s) {
  // start marks the beginning of a run that needs no escape, and runs are copied whole when an
  // escape or the end is reached. For a"b the pieces are a, then the escaped quote, then b.
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    // The unsigned cast matters for UTF-8: where char is signed, bytes from 0x80 up would be
    // negative, compare below 0x20 and be written as control escapes.
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    o.append(s.data() + start, i - start);
    switch (c) {
      case '"':
        o += "\\\"";
        break;
      case '\\':
        o += "\\\\";
        break;
      case '\n':
        o += "\\n";
        break;
      case '\r':
        o += "\\r";
        break;
      case '\t':
        o += "\\t";
        break;
      case '\b':
        o += "\\b";
        break;
      case '\f':
        o += "\\f";
        break;
      default:
        o += "\\u00";
        o += kHex[c >> 4];
        o += kHex[c & 15];
    }
    start = i + 1;
  }
  o.append(s.data() + start, s.size() - start);
}

void put_lineno(std::string& o, uint64_t n) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, n);
  const auto len = static_cast<size_t>(res.ptr - buf);
  // Pads to a width of six, so 7 gets five spaces in front. A longer number is written in full and
  // widens the column.
  if (len < 6) o.append(6 - len, ' ');
  o.append(buf, len);
}

// ------------------------------------------------------------------ calendar

int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // Counts years from March, which puts the leap day at the end of the year and lets one formula
  // cover all month lengths. Check with 1970-01-01: the year becomes 1969, era 4, yoe 369, doy 306
  // and doe 135080; 4 * 146097 + 135080 - 719468 is 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

struct Civil {
  int64_t year;
  unsigned month, day, hour, minute, second, milli;
};

Civil civil(int64_t ms) {
  // Rounds down for times before the epoch too, where plain division would round towards zero. For
  // -1 the day is -1 and the remainder kDay - 1, the last millisecond of the day before the epoch.
  int64_t z = ms >= 0 ? ms / kDay : -((-ms + kDay - 1) / kDay);
  const int64_t rem = ms - z * kDay;
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // mp counts months from March, so 0 is March and 10 is January. January and February belong to
  // the March-based year before, hence the extra year added for them below. This is the inverse of
  // days_from_civil.
  const unsigned mp = (5 * doy + 2) / 153;
  Civil c{};
  c.day = doy - (153 * mp + 2) / 5 + 1;
  c.month = mp < 10 ? mp + 3 : mp - 9;
  c.year = static_cast<int64_t>(yoe) + era * 400 + (c.month <= 2);
  c.hour = static_cast<unsigned>(rem / kHour);
  c.minute = static_cast<unsigned>(rem / kMinute % 60);
  c.second = static_cast<unsigned>(rem / kSecond % 60);
  c.milli = static_cast<unsigned>(rem % 1000);
  return c;
}

void d2(char* p, unsigned v) {
  p[0] = static_cast<char>('0' + v / 10 % 10);
  p[1] = static_cast<char>('0' + v % 10);
}

void d4(char* p, int64_t v) {
  // Years are held to four digits because put_ts relies on a fixed width: a negative year is
  // written as 0000 and a larger one keeps its last four digits.
  const auto u = static_cast<unsigned>(v < 0 ? 0 : v % 10000);
  d2(p, u / 100);
  d2(p + 2, u % 100);
}

// "2025-03-08T14:01:40.123Z"
void put_ts(std::string& o, int64_t ms) {
  const Civil c = civil(ms);
  // Every field has a fixed place and the 24 bytes are filled completely, without a terminator, so
  // the length is passed to append. parse_ts reads the same positions back.
  char b[24];
  d4(b, c.year);
  b[4] = '-';
  d2(b + 5, c.month);
  b[7] = '-';
  d2(b + 8, c.day);
  b[10] = 'T';
  d2(b + 11, c.hour);
  b[13] = ':';
  d2(b + 14, c.minute);
  b[16] = ':';
  d2(b + 17, c.second);
  b[19] = '.';
  b[20] = static_cast<char>('0' + c.milli / 100);
  d2(b + 21, c.milli % 100);
  b[23] = 'Z';
  o.append(b, 24);
}

std::optional<int64_t> parse_ts(std::string_view s) {
  // Nineteen characters reach through the seconds, so the fixed positions read below are all
  // inside the text. The separators themselves are not compared, and the time is taken as UTC.
  if (s.size() < 19) return std::nullopt;
  auto num = [&](size_t pos, size_t len) -> int64_t {
    int64_t v = 0;
    for (size_t i = pos; i < pos + len; ++i) {
      // Digits can never give a negative number, so -1 marks a field that is not numeric. The
      // checks below turn it into nullopt, except for the milliseconds, where it becomes 0.
      if (s[i] < '0' || s[i] > '9') return -1;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  const int64_t y = num(0, 4), mo = num(5, 2), d = num(8, 2), h = num(11, 2), mi = num(14, 2),
                se = num(17, 2);
  if (y < 0 || mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || mi < 0 || se < 0) {
    return std::nullopt;
  }
  int64_t ms = 0;
  if (s.size() >= 23 && s[19] == '.') ms = std::max<int64_t>(num(20, 3), 0);
  return days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * kDay +
         h * kHour + mi * kMinute + se * kSecond + ms;
}

// ------------------------------------------------------------------ vocabulary

constexpr std::string_view kVerbs[] = {
    "parse",   "load",     "flush",   "merge",  "read",     "write",   "scan",   "build",
    "encode",  "decode",   "resolve", "update", "reset",    "split",   "render", "compute",
    "collect", "validate", "emit",    "apply",  "register", "refresh", "drain",  "index"};
constexpr std::string_view kNouns[] = {
    "buffer",  "parser",  "token",   "config",   "session", "cache",   "index",   "record",
    "request", "handler", "stream",  "queue",    "schema",  "report",  "counter", "window",
    "entry",   "bucket",  "cursor",  "snapshot", "ledger",  "batch",   "frame",   "packet",
    "layout",  "widget",  "router",  "metric",   "budget",  "timer",   "socket",  "chunk",
    "digest",  "offset",  "payload", "reader",   "writer",  "profile", "quota",   "archive"};
constexpr std::string_view kTypes[] = {
    "Parser", "Config", "Session", "Entry",    "Report",  "Bucket",  "Snapshot", "Ledger",
    "Cursor", "Frame",  "Request", "Response", "Store",   "Index",   "Options",  "Context",
    "Result", "Token",  "Window",  "Counter",  "Archive", "Profile", "Quota",    "Digest"};
constexpr std::string_view kUnicode[] = {
    "é",       "naïve",  "résumé", "中文",   "日本語のテキスト",
    "Ünïcödé", "→",      "✓",      "✗",      "🚀",
    "😅",       "🎉",      "…",      "—",      "°C",
    "µs",      "Привет", "한국어", "straße", "Ωmega",
    "café ☕",  "北京",   "½",      "€42"};
// expand() calls itself for @S with one of these sentences. None of them contains @S, so the
// recursion ends after one level; a sentence with @S in it could nest without a bound.
constexpr std::string_view kDocSentences[] = {
    "Reads the @n from disk and validates it.",
    "Returns the number of @n entries written, or -1 on error.",
    "Merges two @n maps; keys in the second one win.",
    "Callers must hold the @n lock (voir « @u »).",
    "Fast path for ASCII input — falls back to the slow @n scan otherwise.",
    "Keeps the @n sorted by offset so lookups stay O(log n).",
    "TODO(dev): drop this once the old @n format is gone.",
    "Escapes quotes and backslashes before the @n is written out.",
};
constexpr std::pair<std::string_view, std::string_view> kTodoVerbs[] = {
    {"Fix", "Fixing"},           {"Add", "Adding"},        {"Update", "Updating"},
    {"Refactor", "Refactoring"}, {"Test", "Testing"},      {"Remove", "Removing"},
    {"Document", "Documenting"}, {"Profile", "Profiling"}, {"Review", "Reviewing"}};

// Code, one template per language. @v verb, @n noun, @T type, @N number,
// @u unicode snippet, @S doc sentence, @@ a literal @.
enum Lang { kC, kPy, kRs, kTs, kCpp, kLangCount };
// Indexed by Lang, then by source or header form; the rows have to stay in the order of the enum,
// as do the entries of kCodeTemplates. Languages with a single extension repeat it so that
// below(2) is valid for each.
constexpr std::string_view kExt[kLangCount][2] = {
    {".c", ".h"}, {".py", ".py"}, {".rs", ".rs"}, {".ts", ".tsx"}, {".cpp", ".hpp"}};

// Each template ends with a newline, and add_lines turns that into an empty line in the pool,
// which separates one function from the next when consecutive lines are written out.
constexpr std::string_view kCodeTemplates[kLangCount] = {
    R"~(/*
 * @S
 */
static int @v_@n(struct @n_ctx *ctx, const char *buf, size_t len)
{
	if (ctx == NULL || buf == NULL) {
		return -EINVAL;
	}
	size_t pos = 0;
	while (pos < len) {
		if (buf[pos] == '\n' || buf[pos] == '\\') {
			ctx->@n_count++;
		}
		pos++;
	}
	/* @u */
	fprintf(stderr, "@v_@n: read %zu bytes from \"%s\"\n", len, ctx->name);
	return (int)(pos % @N);
}
)~",
    R"~(class @T@T:
    """@S"""

    def __init__(self, path: str, limit: int = @N) -> None:
        self.path = path
        self.limit = limit
        self._@n: dict[str, int] = {}

    def @v(self, key: str) -> int:
        # @u
        if key not in self._@n:
            raise KeyError(f"unknown key {key!r} in '{self.path}'")
        return self._@n[key] * @N
)~",
    R"~(/// @S
pub fn @v_@n(input: &str) -> Result<Vec<@T>, Error> {
    let mut out = Vec::with_capacity(input.len() / @N);
    for (idx, ch) in input.char_indices() {
        match ch {
            '"' => out.push(@T::Quote(idx)),
            '\\' => out.push(@T::Escape(idx)),
            '\t' => continue,
            _ => {}
        }
    }
    log::debug!("@v_@n: {} items — \"{}\"", out.len(), "@u");
    Ok(out)
}
)~",
    R"~(// @S
export async function @v@T(id: string): Promise<@T> {
  const res = await fetch(`/api/@n/${encodeURIComponent(id)}`);
  if (!res.ok) {
    throw new Error(`@v failed: ${res.status} "${res.statusText}"`);
  }
  const body = (await res.json()) as { @n: @T; label: string };
  console.log("@u", body.label.replace(/\\/g, "/"));
  return body.@n;
}
)~",
    R"~(// @S
std::optional<@T> @T::@v_@n(std::string_view text) const {
  if (text.empty()) return std::nullopt;
  std::string escaped;
  escaped.reserve(text.size() + @N);
  for (char c : text) {
    if (c == '"' || c == '\\') escaped.push_back('\\');
    escaped.push_back(c);
  }
  spdlog::info("@v_@n: \"{}\" ({} bytes) @u", escaped, text.size());
  return @T{std::move(escaped), @N};
}
)~",
};

// Command output. @p relative path, @H commit hash, @h short hash, @E escape
// character, @R carriage return.
constexpr std::string_view kOutputTemplates[] = {
    "[@N/@N] Building CXX object core/CMakeFiles/@n.dir/@v_@n.cpp.o\n"
    "@p:@N:@N: warning: unused variable '@n' [-Wunused-variable]\n"
    "   @N |     int @n = @v_@n(ctx);\n"
    "      |         ^~~~~",
    "@p:@N:@N: error: expected ';' before '}' token\n"
    "   @N |     return @n_count\n"
    "      |                   ^\n"
    "      |                   ;\n"
    "make[2]: *** [CMakeFiles/@n.dir/build.make:@N: CMakeFiles/@n.dir/@n.c.o] Error 1",
    "running @N tests\n"
    "test @n::tests::@v_@n ... ok\n"
    "test @n::tests::@v_empty ... ok\n"
    "test @n::tests::@v_unicode ... FAILED\n"
    "\n"
    "---- @n::tests::@v_unicode stdout ----\n"
    "thread '@n::tests::@v_unicode' panicked at src/@n.rs:@N:@N:\n"
    "assertion `left == right` failed\n"
    "  left: \"@u\"\n"
    " right: \"\\\"@u\\\"\"",
    "@E[32m✓@E[0m @v @n (@N ms)\n"
    "@E[32m✓@E[0m @v @T with empty input (@N ms)\n"
    "@E[31m✗@E[0m @v @T handles \"@u\" (@N ms)",
    "-rw-r--r--  1 dev dev  @N Mar  8 14:01 @v_@n.c\n"
    "drwxr-xr-x  4 dev dev  4096 Mar  8 14:01 @n\n"
    "-rwxr-xr-x  1 dev dev  @N Mar  9 09:12 run_@n.sh",
    "commit @H\n"
    "Author: Dev Example <dev@@example.com>\n"
    "Date:   Sat Mar 8 14:01:40 2025 +0100\n"
    "\n"
    "    @v: @S\n",
    "Traceback (most recent call last):\n"
    "  File \"/home/dev/src/app/@n.py\", line @N, in @v\n"
    "    return self._@n[key]\n"
    "KeyError: '@u'",
    "npm WARN deprecated @n@@@N.@N.@N: this package is no longer supported\n"
    "added @N packages, and audited @N packages in @Ns\n"
    "found 0 vulnerabilities",
    "Downloading @n-@N.tar.gz  12%@RDownloading @n-@N.tar.gz  57%@RDownloading @n-@N.tar.gz 100%\n"
    "   Compiling @n v0.@N.0 (/home/dev/src/@n)\n"
    "    Finished `dev` profile [unoptimized + debuginfo] target(s) in @N.@Ns",
    "diff --git a/@p b/@p\n"
    "index @h..@h 100644\n"
    "--- a/@p\n"
    "+++ b/@p\n"
    "@@@@ -@N,7 +@N,8 @@@@ fn @v_@n\n"
    "-    let @n = @v(&input)?;\n"
    "+    let @n = @v(&input).context(\"@v @n\")?;\n"
    "     Ok(@n)",
    "============================= test session starts ==============================\n"
    "collected @N items\n"
    "\n"
    "tests/test_@n.py ........F...                                            [ @N%]\n"
    "FAILED tests/test_@n.py::test_@v_@n - AssertionError: assert '@u' == \"@n\"",
    "@p:@N:    if (@n == \"\\\\\") {\n"
    "@p:@N:        @v_@n(\"tab\\there\");\n"
    "@p:@N:    // @u",
    "[ RUN      ] @T.@v@T\n"
    "[       OK ] @T.@v@T (@N ms)\n"
    "[ RUN      ] @T.Handles@T\n"
    "[       OK ] @T.Handles@T (@N ms)\n"
    "[----------] @N tests from @T (@N ms total)",
};

constexpr std::string_view kHumanTemplates[] = {
    "can you fix the failing test in @p?",
    "the @n is broken again after the last change, please look",
    "add a --@n flag to the cli that prints the @n as json",
    "why is @v_@n so slow on big inputs? it takes like @N ms per call",
    "peux-tu corriger le bug où « é » s'affiche mal dans le @n ?",
    "请帮我修复这个测试，谢谢",
    "looks good, ship it 🚀",
    "no, revert that and try a different approach",
    "write a unit test for @T::@v that covers the empty case and unicode like \"@u\"",
    "run the benchmarks and tell me if anything regressed",
    "ok now commit this with a good message",
    "explain what @p does, I don't remember writing it 😅",
    "here's the error:\n```\n@p:@N: error: '@n' was not declared in this scope\n```",
    "the path on windows is C:\\Users\\dev\\@n, make sure backslashes work",
    "rename @v_@n to @v_@n_v2 everywhere and update the docs",
    "hmm, the output still shows \"@u\" instead of the right text",
    "Can you make the @n configurable? Default should be @N.",
    "continue",
    "yes",
    "great, now do the same for the @n module",
};

constexpr std::string_view kProseTemplates[] = {
    "I'll start by reading `@p` to see how `@v_@n` is wired up.",
    "The failure comes from `@v_@n` returning early when the @n is empty.",
    "Let me run the test suite again to confirm the fix.",
    "Now I understand the issue: the @n is flushed before the @n is written.",
    "I need to check whether `@T::@v` is called from more than one thread.",
    "The user wants the @n to survive a restart, so it has to be persisted.",
    "Good — all @N tests pass now.",
    "Looking at the output, the warning about `@n` is harmless but worth fixing.",
    "This approach avoids copying the @n on every call.",
    "I should also update the docs in `@p`.",
    "Hmm, the escape handling for `\"` and `\\` looks wrong here.",
    "Summary of changes:\n- Fixed `@v_@n` in `@p`\n- Added a regression test for the empty @n case",
    "```bash\nmake -j8 && ./build/tests --gtest_filter='@T*'\n```",
    "Le test échoue toujours — I'll look at the encoding (@u).",
    "The @n cache is keyed by path, so two files with the same name no longer collide.",
    "Let me search for other callers of `@v_@n` before changing its signature.",
    "**Root cause:** `@T` assumed the @n was always UTF-8.",
    "That fixed the build; the remaining failure is in `@p`, line @N.",
};

constexpr std::string_view kSummaryTemplates[] = {
    "Fix @n parsing in @v_@n", "@T refactor and new tests",       "Add @n cache with eviction",
    "Débogage du @n (@u)",     "Investigate slow @v on large @n", "CLI flag for @n output",
    "Migrate @n schema to v@N"};

constexpr std::string_view kCommandTemplates[] = {
    "make -j8 test",
    "cargo test --all 2>&1 | tail -50",
    "npm run build",
    "pytest -x tests/test_@n.py",
    "git status",
    "git diff --stat",
    "ls -la src/@n",
    "grep -rn \"@v_@n\" src/ | head -40",
    "cd build && ctest --output-on-failure -R @T",
    "python3 -c \"import json; print(json.load(open('config.json'))['@n'])\"",
    "git log --oneline -20",
    "cargo clippy -- -D warnings",
    "find . -name '*.rs' | xargs wc -l | sort -n | tail",
    "sed -n '1,120p' src/@v_@n.c",
    "rg -n \"@n\\s*=\" --type rust",
    "printf 'a\\tb\\n' | ./build/@n --stdin",
};

constexpr std::string_view kBashDescriptions[] = {
    "Run the test suite", "Show working tree status", "Build the project", "Search for usages",
    "List files",         "Show recent commits",      "Run the linter",    "Print the file header"};

constexpr std::string_view kPatternTemplates[] = {
    "fn @v_@n\\(", "TODO|FIXME", "@T::@v", "import .*@n", "\"@n\":\\s*\\d+", "@v_@n", "class @T"};

constexpr std::string_view kSystemMessages[] = {
    "Running \\u001b[1mPostToolUse\\u001b[22m hooks…",
    "PostToolUse:Edit [prettier --write] completed successfully",
    "Claude Opus 4 limit reached, now using Sonnet 4.5",
    "Auto-update failed · Try claude doctor or npm i -g @anthropic-ai/claude-code",
};

// Ordered from oldest to newest, because setup_session maps a session's day to a position in this
// list. The constants below are positions too: 4 is 2.0.5, 9 is 2.1.39, 10 is 2.1.87 and 11 is
// 2.1.101. Inserting or removing an entry means adjusting them.
constexpr std::string_view kClaudeVersions[] = {"1.0.51", "1.0.72", "1.0.98", "1.0.113",
                                                "2.0.5",  "2.0.14", "2.0.27", "2.0.37",
                                                "2.0.50", "2.1.39", "2.1.87", "2.1.101"};
constexpr int kFirstModernVersion = 4;
// From 2.1.x a reply's output is written as it streams: it grows line by line.
constexpr int kFirstStreamingVersion = 9;
// From 2.1.78 the last line of a reply holds the final count and stop reason,
// and compaction runs as an agent whose file starts with a copy of the session.
constexpr int kFirstFinalLineVersion = 10;
// From 2.1.97 every line of a reply holds the final usage and stop reason.
constexpr int kFirstFinalEveryLineVersion = 11;
constexpr std::string_view kModels[] = {"claude-sonnet-4-5-20250929", "claude-opus-4-1-20250805",
                                        "claude-haiku-4-5-20251001"};
// Ordered like the Claude list and indexed by codex_version: position 6 is 0.58.0, 7 is 0.77.0 and
// 8 is 0.98.0, which the constants below depend on.
constexpr std::string_view kCodexVersions[] = {"0.20.0", "0.29.0", "0.36.0", "0.42.0", "0.46.0",
                                               "0.50.0", "0.58.0", "0.77.0", "0.98.0", "0.119.0"};
// From 0.58 (as far as current logs go back): patches as a custom tool, every
// token event written twice, AGENTS.md instructions as a user message,
// restarts that start the token counter again in the same file.
constexpr int kFirstCurrentCodex = 6;
constexpr int kFirstShellCommandCodex = 7;  // "shell_command" with a string
constexpr int kFirstExecCommandCodex = 8;   // "exec_command" with "cmd"
// Repeated entries act as weights, since pick() chooses by position: three of four rollouts get
// the first name. The effort, sandbox and branch lists work the same way.
constexpr std::string_view kCodexModels[] = {"gpt-5-codex", "gpt-5-codex", "gpt-5-codex", "gpt-5"};
constexpr std::string_view kEfforts[] = {"low", "medium", "medium", "high"};
constexpr std::string_view kSandboxes[] = {"workspace-write", "workspace-write", "read-only",
                                           "danger-full-access"};

void put_path(std::string& o, Rng& r) {
  static constexpr std::string_view dirs[] = {"src", "src/core", "lib", "tests", "tools", "app"};
  static constexpr std::string_view exts[] = {".c", ".py", ".rs", ".ts", ".cpp", ".h"};
  o += r.pick(dirs);
  o += '/';
  o += r.pick(kVerbs);
  o += '_';
  o += r.pick(kNouns);
  o += r.pick(exts);
}

void expand(std::string& o, std::string_view t, Rng& r) {
  // Each placeholder draws anew, so two @n in one template usually become different words. A lone
  // @ at the very end stays as it is, and an unknown letter is copied together with its @, which
  // makes a mistyped placeholder visible in the output.
  for (size_t i = 0; i < t.size(); ++i) {
    const char ch = t[i];
    if (ch != '@' || i + 1 == t.size()) {
      o += ch;
      continue;
    }
    switch (t[++i]) {
      case '@':
        o += '@';
        break;
      case 'v':
        o += r.pick(kVerbs);
        break;
      case 'n':
        o += r.pick(kNouns);
        break;
      case 'T':
        o += r.pick(kTypes);
        break;
      case 'N':
        // The inner chance() is finished before below() runs, so the two draws have a fixed order:
        // four in five numbers are below 1000, the others below 100000.
        put_u(o, r.below(r.chance(0.8) ? 1000 : 100000));
        break;
      case 'u':
        o += r.pick(kUnicode);
        break;
      case 'S':
        expand(o, r.pick(kDocSentences), r);
        break;
      case 'p':
        put_path(o, r);
        break;
      case 'H':
        put_hex(o, r.next(), 16), put_hex(o, r.next(), 16), put_hex(o, r.next(), 8);
        break;
      case 'h':
        put_hex(o, r.next(), 7);
        break;
      case 'E':
        o += '\x1b';
        break;
      case 'R':
        o += '\r';
        break;
      default:
        o += '@';
        o += t[i];
    }
  }
}

// ------------------------------------------------------------------ text pools

// Lines of text, already escaped for a JSON string, packed in one buffer.
struct Pool {
  std::string text;
  // Entry i is the text between off[i] and off[i + 1]; the leading 0 makes this hold for the first
  // entry and lets size() be one less than the number of offsets. Offsets are 32-bit, so a pool
  // must stay below 4 GiB. Views from at() are valid only until the next add().
  std::vector<uint32_t> off{0};

  void add(std::string_view s) {
    text.append(s);
    off.push_back(static_cast<uint32_t>(text.size()));
  }
  size_t size() const { return off.size() - 1; }
  std::string_view at(size_t i) const {
    return {text.data() + off[i], static_cast<size_t>(off[i + 1] - off[i])};
  }
};

struct Pools {
  Pool code[kLangCount];   // source lines, escaped once
  Pool code2[kLangCount];  // the same, escaped twice (JSON inside a JSON string)
  Pool out, out2;          // command output lines
  Pool prose, human, commands, patterns;
};

void add_lines(Pool& once, Pool* twice, std::string_view raw, std::string& e1, std::string& e2) {
  size_t b = 0;
  // The comparison includes equality, so text that ends in a newline gives a last empty entry:
  // "a\n" becomes "a" and "". Without a trailing newline the last piece is still taken, because nl
  // is set to the end of the text.
  while (b <= raw.size()) {
    size_t nl = raw.find('\n', b);
    if (nl == std::string_view::npos) nl = raw.size();
    e1.clear();
    put_escaped(e1, raw.substr(b, nl - b));
    once.add(e1);
    if (twice != nullptr) {
      e2.clear();
      // The second pass works on the escaped form, not on the raw line: a quote becomes \" and
      // then \\\". Unescaping the outer JSON string yields the inner document with its own escapes
      // intact. Both pools receive the line at the same index.
      put_escaped(e2, e1);
      twice->add(e2);
    }
    b = nl + 1;
  }
}

template <size_t N>
void add_expansions(Pool& p, const std::string_view (&tpl)[N], int count, Rng& r, std::string& raw,
                    std::string& esc) {
  for (int i = 0; i < count; ++i) {
    raw.clear();
    expand(raw, r.pick(tpl), r);
    esc.clear();
    put_escaped(esc, raw);
    p.add(esc);
  }
}

Pools build_pools() {
  // The seed is fixed rather than taken from the corpus spec, so every corpus draws on the same
  // pools and the spec's seed only decides what is taken from them. One stream feeds all the loops
  // in turn; changing a template, a table or a count alters everything built after it.
  Rng r(0x7a69622d636f7270ull);
  Pools p;
  std::string raw, e1, e2;
  for (int lang = 0; lang < kLangCount; ++lang) {
    for (int i = 0; i < 700; ++i) {
      raw.clear();
      expand(raw, kCodeTemplates[lang], r);
      add_lines(p.code[lang], &p.code2[lang], raw, e1, e2);
    }
  }
  for (int i = 0; i < 5000; ++i) {
    raw.clear();
    expand(raw, r.pick(kOutputTemplates), r);
    add_lines(p.out, &p.out2, raw, e1, e2);
  }
  add_expansions(p.prose, kProseTemplates, 4000, r, raw, e1);
  add_expansions(p.human, kHumanTemplates, 3000, r, raw, e1);
  add_expansions(p.commands, kCommandTemplates, 800, r, raw, e1);
  add_expansions(p.patterns, kPatternTemplates, 300, r, raw, e1);
  return p;
}

const Pools& pools() {
  // Built by the first caller and only read from then on, so the worker threads share it without a
  // lock. generate_corpus asks for it before starting them, so that none waits for the build.
  static const Pools p = build_pools();
  return p;
}

// Appends pool lines from a random start, joined by `sep`, until at least
// `target` bytes were added. Returns the number of lines.
uint64_t put_lines(std::string& o, const Pool& p, Rng& r, uint64_t target, std::string_view sep) {
  // The target is a lower bound: the line that reaches it is written whole, and separators count
  // towards it. A target of 1 stops after one line, or after two if the first is empty. The pool
  // must not be empty, and reading wraps round at its end.
  const size_t start = o.size();
  size_t i = r.below(p.size());
  uint64_t n = 0;
  while (o.size() - start < target) {
    if (n != 0) o += sep;
    o += p.at(i);
    if (++i == p.size()) i = 0;
    ++n;
  }
  return n;
}

// Writes exactly n entries starting at `from`, wrapping at the end of the pool, so `from` may lie
// past the end. put_tool_use depends on that when it passes idx + 1 for the last entry.
void put_slice(std::string& o, const Pool& p, size_t from, int n, std::string_view sep) {
  for (int k = 0; k < n; ++k) {
    if (k != 0) o += sep;
    o += p.at((from + static_cast<size_t>(k)) % p.size());
  }
}

// Random pool entries joined by `sep` until at least `target` bytes were added.
void put_text(std::string& o, Rng& r, const Pool& p, uint64_t target, std::string_view sep) {
  // Unlike put_lines, each entry is drawn on its own, so the text is a mix of unrelated sentences
  // and the number of draws grows with the target.
  const size_t start = o.size();
  bool first = true;
  while (o.size() - start < target) {
    if (!first) o += sep;
    first = false;
    o += p.at(r.below(p.size()));
  }
}

// Read-tool style: "     1→line" joined by escaped newlines.
uint64_t put_numbered(std::string& o, const Pool& p, Rng& r, uint64_t target, uint64_t first) {
  // The returned count is what a Read result reports as numLines; with the first number it also
  // gives the last line shown, first + n - 1.
  const size_t start = o.size();
  size_t i = r.below(p.size());
  uint64_t n = 0;
  while (o.size() - start < target) {
    if (n != 0) o += "\\n";
    put_lineno(o, first + n);
    o += "→";
    o += p.at(i);
    if (++i == p.size()) i = 0;
    ++n;
  }
  return n;
}

// ------------------------------------------------------------------ projects

struct FileRef {
  std::string rel;
  int lang = 0;
};

struct Project {
  std::string cwd;     // "/home/dev/src/proj12"
  std::string folder;  // "-home-dev-src-proj12"
  std::vector<FileRef> files;
  int day_lo = 0, day_hi = 0;  // active days, relative to the corpus start
  uint64_t weight = 1;
};

std::vector<FileRef> make_files(Rng& r, int primary) {
  static constexpr std::string_view dirs[] = {"src",   "src/core", "lib",     "tests",
                                              "tools", "include",  "app/api", "pkg/util"};
  std::vector<FileRef> files;
  const int n = static_cast<int>(r.range(12, 60));
  for (int i = 0; i < n; ++i) {
    FileRef f;
    // Three quarters of the files share the project's main language and the others may be of any,
    // the main one included. Duplicate paths are not filtered out, so two entries may name the
    // same file.
    f.lang = r.chance(0.75) ? primary : static_cast<int>(r.below(kLangCount));
    f.rel += r.pick(dirs);
    f.rel += '/';
    f.rel += r.pick(kVerbs);
    f.rel += '_';
    f.rel += r.pick(kNouns);
    if (r.chance(0.3)) put_u(f.rel, r.below(10));
    f.rel += kExt[f.lang][r.below(2)];
    files.push_back(std::move(f));
  }
  return files;
}

std::string folder_for(std::string_view cwd) {
  // Each byte other than an ASCII letter or digit becomes a dash, the leading slash included.
  // "/home/dev/src/proj5.web" turns into "-home-dev-src-proj5-web".
  std::string f(cwd);
  for (char& c : f) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) c = '-';
  }
  return f;
}

Project make_project(int i, Rng& r) {
  Project p;
  // The shape of the name follows from the index alone, without a draw. Project 38 is 3 modulo 7
  // and 5 modulo 11, so it becomes "/home/dev/src/proj38_tools.web" with the folder
  // "-home-dev-src-proj38-tools-web". The number keeps the folders of different projects apart.
  p.cwd = (i % 10 == 9) ? "/home/dev/work/proj" : "/home/dev/src/proj";
  put_u(p.cwd, static_cast<uint64_t>(i));
  if (i % 7 == 3) p.cwd += "_tools";
  if (i % 11 == 5) p.cwd += ".web";
  p.folder = folder_for(p.cwd);
  p.files = make_files(r, static_cast<int>(r.below(kLangCount)));
  return p;
}

// ------------------------------------------------------------------ Claude Code transcripts

enum Tool { kRead, kBash, kEdit, kWrite, kGrep, kGlob, kTodo, kNotebook, kTask };
// Indexed by Tool, so the names have to follow the order of the enum.
constexpr std::string_view kToolNames[] = {"Read", "Bash",      "Edit",         "Write", "Grep",
                                           "Glob", "TodoWrite", "NotebookEdit", "Task"};

struct LineMeta {
  // There is one entry per line of the text, so the position in the vector is the line number.
  // copy_prefix cuts at `end`, takes up the chain from the last uuid and counts the human lines
  // again on the day of their ts.
  uint64_t end = 0;  // offset just past the line's newline
  bool has_uuid = false;
  int64_t ts = 0;
  Uuid uuid;
  bool human = false;  // a prompt a human typed
};

// What the ledger must count, per day since the epoch (UTC).
using Expected = std::map<int64_t, DayTotals>;

// A null map means that nobody keeps totals, as when exchanges are appended later, and callers
// then skip the counting. Otherwise the day's entry is created on first use with zeros. Pass the
// same time that the line will carry, before ticking on.
DayTotals* expected_at(Expected* e, int64_t ms) { return e ? &(*e)[ms / kDay] : nullptr; }

// A subagent file to write beside its session: name and content.
struct AgentFile {
  std::string name, text;
  uint64_t lines = 0;
};

// One finished main session, kept around as a source for resumed sessions.
struct Kept {
  // The three members describe the same text and are cleared and filled together: meta has one
  // entry per line, and each exchange end is a count of those entries.
  std::string text;
  std::vector<LineMeta> meta;
  std::vector<uint32_t> exchange_ends;  // line counts after which an exchange is complete
};

struct Call {
  Tool tool = kRead;
  int file = 0;
  std::string id;
  size_t idx = 0;  // Edit: first replaced pool line
  int n = 0;       // Edit: replaced lines
  size_t ins = 0;  // Edit: inserted pool line
  std::string todos;
};

struct Ctx {
  // Only references are stored, so the generator, the output string and the file list must outlive
  // the context. The output may already hold text; append_exchange starts with a newline in it
  // when the file's last line was left open.
  Ctx(Rng& r, std::string& o, const std::vector<FileRef>& f) : rng(r), out(o), files(f) {}

  Rng& rng;
  std::string& out;
  const std::vector<FileRef>& files;
  const Pools& P = pools();

  std::string sid, cwd, version, branch, agent;
  bool side = false;   // every line is a sidechain line (subagent files)
  bool modern = true;  // 2.x: file-history snapshots, cache_creation breakdown
  int version_index = 0;
  Expected* expect = nullptr;                // what the ledger must count, when kept
  std::vector<AgentFile>* agents = nullptr;  // compaction agents, when the session keeps them
  bool human_line = false;                   // the line being finished is a typed prompt
  bool allow_task = false;
  int model = 0;
  int max_rounds = 0;  // 0: no limit
  int64_t now = 0;
  bool has_parent = false;
  Uuid parent;
  uint64_t context = 0;  // tokens the next request reads from cache
  uint64_t pending = 0;  // tokens added since the last request
  uint64_t lines = 0;
  uint64_t flushed = 0;  // bytes already written out of `out`
  std::vector<LineMeta>* meta = nullptr;
  std::vector<uint32_t>* exchange_ends = nullptr;

  std::string usage, msg_id, req_id;
  uint64_t usage_in = 0, usage_read = 0, usage_creation = 0;  // of the last build_usage
  // Four slots are enough: one thinking block, one text block and at most two tool calls. A reply
  // always has at least one, since a final one has text and any other a tool call. The strings
  // live here so that their memory is reused from reply to reply.
  std::array<std::string, 4> blocks;
  std::array<Call, 2> calls;

  // Targets are compared with the size of the whole file, so the bytes run_big has already written
  // and cleared from the buffer must still be included.
  uint64_t size() const { return flushed + out.size(); }
  uint64_t left(uint64_t target) const { return target > size() ? target - size() : 0; }
  // Time only moves forward, by at least lo and on a log scale, so short waits are as common as
  // long ones per doubling. lo should be above 0: scaling a base of 0 always gives 0.
  void tick(int64_t lo, int64_t hi) {
    now +=
        static_cast<int64_t>(rng.log_uniform(static_cast<uint64_t>(lo), static_cast<uint64_t>(hi)));
  }
  const FileRef& file(int i) const { return files[static_cast<size_t>(i)]; }
  const Pool& code_for(int i) const { return P.code[file(i).lang]; }
};

void head(Ctx& c, bool side) {
  // Opens the JSON object and leaves it open: the caller adds its own fields, each starting with a
  // comma, and finish() adds uuid and timestamp and closes it. cwd, version and branch are written
  // without escaping, so they must be valid inside a JSON string already.
  std::string& o = c.out;
  o += "{\"parentUuid\":";
  if (c.has_parent) {
    o += '"';
    put_uuid(o, c.parent);
    o += '"';
  } else {
    o += "null";
  }
  o += side ? ",\"isSidechain\":true" : ",\"isSidechain\":false";
  o += ",\"userType\":\"external\",\"cwd\":\"";
  o += c.cwd;
  o += "\",\"sessionId\":\"";
  o += c.sid;
  o += "\",\"version\":\"";
  o += c.version;
  o += "\",\"gitBranch\":\"";
  o += c.branch;
  o += '"';
  if (!c.agent.empty()) {
    o += ",\"agentId\":\"";
    o += c.agent;
    o += '"';
  }
}

void note_line(Ctx& c, bool has_uuid, const Uuid& u) {
  ++c.lines;
  if (c.meta != nullptr) {
    // The offset is taken from the buffer, not from size(), so meta is right only while nothing
    // has been flushed. run_big, which does flush, leaves meta unset.
    c.meta->push_back(LineMeta{c.out.size(), has_uuid, c.now, u, c.human_line});
  }
  // The flag belongs to a single line. Without the reset, the replies after a prompt would be
  // recorded as typed by a human and counted as messages when a resumed session copies them.
  c.human_line = false;
}

void finish(Ctx& c, const Uuid& u) {
  std::string& o = c.out;
  o += ",\"uuid\":\"";
  put_uuid(o, u);
  o += "\",\"timestamp\":\"";
  put_ts(o, c.now);
  o += "\"}\n";
  // The line just written becomes the parent of the next one, which is how the chain forms without
  // the callers passing ids around.
  c.parent = u;
  c.has_parent = true;
  note_line(c, true, u);
}

// For lines that carry no uuid, such as summaries and file snapshots. The parent is left alone, so
// the next chained line points past them to the last line that has an id.
void finish_plain(Ctx& c) {
  c.out += '\n';
  note_line(c, false, Uuid{});
}

void put_abs(std::string& o, const Ctx& c, int f) {
  o += c.cwd;
  o += '/';
  o += c.file(f).rel;
}

void write_summary(Ctx& c) {
  std::string& o = c.out;
  o += "{\"type\":\"summary\",\"summary\":\"";
  expand(o, c.rng.pick(kSummaryTemplates), c.rng);
  o += "\",\"leafUuid\":\"";
  put_uuid(o, make_uuid(c.rng));
  o += "\"}";
  finish_plain(c);
}

// The snapshot comes before the prompt it belongs to, so the prompt's uuid has to be drawn first
// and passed in; write_exchange then gives the same id to write_human.
void write_snapshot(Ctx& c, const Uuid& message) {
  std::string& o = c.out;
  o += "{\"type\":\"file-history-snapshot\",\"messageId\":\"";
  put_uuid(o, message);
  o += "\",\"snapshot\":{\"messageId\":\"";
  put_uuid(o, message);
  o += "\",\"trackedFileBackups\":{";
  if (c.rng.chance(0.4)) {
    const int n = static_cast<int>(c.rng.range(1, 3));
    const size_t first = c.rng.below(c.files.size());
    for (int k = 0; k < n; ++k) {
      if (k != 0) o += ',';
      o += '"';
      o += c.files[(first + static_cast<size_t>(k)) % c.files.size()].rel;
      o += "\":{\"backupFileName\":\"";
      put_hex(o, c.rng.next(), 16);
      // This goes straight to the output and not through expand(), so @v is literal text here, as
      // in a backup name ending in "@v3".
      o += "@v";
      const uint64_t v = c.rng.urange(1, 6);
      put_u(o, v);
      o += "\",\"version\":";
      put_u(o, v);
      o += ",\"backupTime\":\"";
      put_ts(o, c.now - static_cast<int64_t>(c.rng.below(kHour)));
      o += "\"}";
    }
  }
  o += "},\"timestamp\":\"";
  put_ts(o, c.now);
  o += "\"},\"isSnapshotUpdate\":false}";
  finish_plain(c);
}

// A prompt: typed by a human in a main session, written by the parent model
// in a subagent (a sidechain line, no message).
void write_human(Ctx& c, const Uuid& u, uint64_t len) {
  std::string& o = c.out;
  if (!c.side) {
    c.human_line = true;
    if (DayTotals* t = expected_at(c.expect, c.now)) ++t->messages_sent;
  }
  head(c, c.side);
  o += ",\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":";
  // One prompt in four has its content as a list holding a text block, the others as a plain
  // string, so a reader of the corpus meets both forms.
  const bool list = c.rng.chance(0.25);
  o += list ? "[{\"type\":\"text\",\"text\":\"" : "\"";
  put_text(o, c.rng, c.P.human, len, c.rng.chance(0.2) ? "\\n\\n" : " ");
  o += list ? "\"}]}" : "\"}";
  finish(c, u);
}

void write_command(Ctx& c) {
  static constexpr std::string_view commands[] = {"model", "clear", "compact", "cost", "status"};
  std::string& o = c.out;
  const std::string_view name = c.rng.pick(commands);
  // The command line is what the human typed; its output below is not.
  c.human_line = !c.side;
  if (DayTotals* t = c.side ? nullptr : expected_at(c.expect, c.now)) ++t->messages_sent;
  head(c, c.side);
  o += ",\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":\"<command-name>/";
  o += name;
  o += "</command-name>\\n            <command-message>";
  o += name;
  o += "</command-message>\\n            <command-args></command-args>\"}";
  finish(c, make_uuid(c.rng));
  c.tick(50, 2000);
  head(c, c.side);
  o += ",\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":\"<local-command-stdout>";
  o += name == "model" ? "Set model to \\u001b[1mSonnet 4.5\\u001b[22m" : "Done ✓";
  o += "</local-command-stdout>\"},\"isMeta\":false";
  finish(c, make_uuid(c.rng));
}

void write_synthetic(Ctx& c) {
  std::string& o = c.out;
  // Nothing is added to the expected totals here: the line states 0 for every token figure and
  // holds no tool call.
  const bool api_error = c.rng.chance(0.3);
  head(c, c.side);
  o += ",\"type\":\"assistant\",\"message\":{\"id\":\"";
  put_uuid(o, make_uuid(c.rng));
  o += "\",\"container\":null,\"model\":\"<synthetic>\",\"role\":\"assistant\","
       "\"stop_reason\":\"stop_sequence\",\"stop_sequence\":\"\",\"type\":\"message\","
       "\"usage\":{\"input_tokens\":0,\"output_tokens\":0,\"cache_creation_input_tokens\":0,"
       "\"cache_read_input_tokens\":0,\"server_tool_use\":{\"web_search_requests\":0},"
       "\"service_tier\":null,\"cache_creation\":{\"ephemeral_1h_input_tokens\":0,"
       "\"ephemeral_5m_input_tokens\":0}},\"content\":[{\"type\":\"text\",\"text\":\"";
  o += api_error ? "API Error: 529 {\\\"type\\\":\\\"error\\\",\\\"error\\\":{\\\"type\\\":"
                   "\\\"overloaded_error\\\",\\\"message\\\":\\\"Overloaded\\\"}}"
                 : "No response requested.";
  o += "\"}]},";
  o += api_error ? "\"isApiErrorMessage\":true" : "\"isApiErrorMessage\":false";
  finish(c, make_uuid(c.rng));
}

void write_system(Ctx& c) {
  std::string& o = c.out;
  head(c, c.side);
  o += ",\"type\":\"system\",\"content\":\"";
  o += c.rng.pick(kSystemMessages);
  o += "\",\"isMeta\":false,\"level\":\"info\"";
  finish(c, make_uuid(c.rng));
}

void write_response(Ctx& c, bool final, uint64_t target);

// From 2.1.78 compaction runs as an agent: its file starts with the session
// so far, every line marked a sidechain line, then the summary it was asked
// for. Only the summary request counts.
void write_compaction_agent(Ctx& c) {
  // The agent gets its own generator, seeded by a single draw. However many values its prompt and
  // reply use up, the main session's stream moves on by just one.
  Rng rng(c.rng.next());
  AgentFile file;
  Ctx a(rng, file.text, c.files);
  a.sid = c.sid;
  a.cwd = c.cwd;
  a.version = c.version;
  a.version_index = c.version_index;
  a.modern = c.modern;
  a.branch = c.branch;
  a.model = c.model;
  a.side = true;
  a.now = c.now;
  a.context = c.context;
  // Shares the session's map, so the summary reply is counted like any other. The copied lines
  // below never touch it: they are plain text, and their replies were counted when first written.
  a.expect = c.expect;
  put_hex(a.agent, rng.next(), 6);
  constexpr std::string_view kMain = "\"isSidechain\":false";
  constexpr std::string_view kSide = "\"isSidechain\":true";
  for (size_t at = 0; at < c.out.size();) {
    size_t end = c.out.find('\n', at);
    end = end == std::string::npos ? c.out.size() : end + 1;
    const std::string_view line(c.out.data() + at, end - at);
    const size_t flag = line.find(kMain);
    // Summary and snapshot lines carry no sidechain flag and are copied unchanged. In the others
    // only the flag differs, so message ids, uuids and timestamps are the same as in the main
    // file, and a reader has to recognise them as repeats.
    if (flag == std::string_view::npos) {
      file.text += line;
    } else {
      file.text += line.substr(0, flag);
      file.text += kSide;
      file.text += line.substr(flag + kMain.size());
    }
    ++a.lines;
    at = end;
  }
  // The request that follows starts a chain of its own instead of hanging on the last copied line.
  a.has_parent = false;
  write_human(a, make_uuid(rng), rng.urange(400, 1200));
  write_response(a, true, 0);
  file.lines = a.lines;
  file.name = "agent-acompact-" + a.agent + ".jsonl";
  c.agents->push_back(std::move(file));
}

// Context ran full: a compact boundary starts a new chain, followed by the
// summary that seeds it.
void write_compaction(Ctx& c) {
  std::string& o = c.out;
  // The copy needs the whole session in the buffer, hence the test on flushed, and a place to put
  // the file, which only run_project provides. It has to happen before the boundary is written, so
  // that the agent's file ends where the main conversation stood.
  if (c.agents != nullptr && !c.side && c.flushed == 0 &&
      c.version_index >= kFirstFinalLineVersion) {
    write_compaction_agent(c);
  }
  // The boundary starts a chain with a null parentUuid, and the old end of the chain survives only
  // as logicalParentUuid. It must be saved first, because finish() overwrites the parent.
  const Uuid logical = c.parent;
  const bool had_parent = c.has_parent;
  c.has_parent = false;
  c.tick(500, 20 * kSecond);
  head(c, c.side);
  o += ",\"type\":\"system\",\"subtype\":\"compact_boundary\",\"content\":\"Conversation "
       "compacted\",\"isMeta\":false,\"level\":\"info\",\"compactMetadata\":{\"trigger\":\"auto\","
       "\"preTokens\":";
  put_u(o, c.context);
  o += "}";
  if (had_parent) {
    o += ",\"logicalParentUuid\":\"";
    put_uuid(o, logical);
    o += '"';
  }
  finish(c, make_uuid(c.rng));
  c.tick(10 * kSecond, 90 * kSecond);
  head(c, c.side);
  o += ",\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":\"This session is being "
       "continued from a previous conversation that ran out of context. The conversation is "
       "summarized below:\\nAnalysis:\\n";
  put_text(o, c.rng, c.P.prose, c.rng.urange(2 * kKiB, 6 * kKiB), "\\n");
  o += "\"},\"isVisibleInTranscriptOnly\":true,\"isCompactSummary\":true";
  finish(c, make_uuid(c.rng));
  // The summary replaces the whole conversation, so the count starts again far below the 160000
  // that triggers a compaction, and the next exchange cannot set off another at once.
  c.context = c.rng.urange(18000, 40000);
  c.pending = 0;
}

Tool pick_tool(Ctx& c) {
  const uint64_t x = c.rng.below(100);
  if (c.side) return x < 40 ? kRead : x < 60 ? kGrep : x < 70 ? kGlob : kBash;
  if (x < 30) return kRead;
  if (x < 55) return kBash;
  if (x < 72) return kEdit;
  if (x < 80) return kGrep;
  if (x < 85) return kGlob;
  if (x < 90) return kWrite;
  if (x < 97) return kTodo;
  if (x < 98) return kNotebook;
  return c.allow_task ? kTask : kRead;
}

void put_todos(std::string& o, Ctx& c) {
  static constexpr std::string_view states[] = {"completed", "in_progress", "pending"};
  const int n = static_cast<int>(c.rng.range(2, 6));
  // Entries before this position are done, this one is in progress and the rest are pending. With
  // n = 4 and active = 1 the states are completed, in_progress, pending, pending.
  const int active = static_cast<int>(c.rng.below(static_cast<uint64_t>(n)));
  o += '[';
  for (int k = 0; k < n; ++k) {
    const auto& v = c.rng.pick(kTodoVerbs);
    const std::string_view noun = c.rng.pick(kNouns);
    const int f = static_cast<int>(c.rng.below(c.files.size()));
    if (k != 0) o += ',';
    o += "{\"content\":\"";
    o += v.first;
    o += " the ";
    o += noun;
    o += " handling in ";
    o += c.file(f).rel;
    o += "\",\"status\":\"";
    o += states[k < active ? 0 : k == active ? 1 : 2];
    o += "\",\"activeForm\":\"";
    o += v.second;
    o += " the ";
    o += noun;
    o += " handling in ";
    o += c.file(f).rel;
    o += "\"}";
  }
  o += ']';
}

// Writes the block into `o`, which is a block buffer and not the transcript, so that
// write_response can measure it before any line is started. The choices that the result line
// repeats are kept in `call`.
void put_tool_use(std::string& o, Ctx& c, Call& call) {
  Rng& r = c.rng;
  o += "{\"type\":\"tool_use\",\"id\":\"";
  o += call.id;
  o += "\",\"name\":\"";
  o += kToolNames[call.tool];
  o += "\",\"input\":{";
  switch (call.tool) {
    case kRead:
      o += "\"file_path\":\"";
      put_abs(o, c, call.file);
      o += '"';
      if (r.chance(0.2)) {
        o += ",\"offset\":";
        put_u(o, r.urange(1, 800));
        o += ",\"limit\":";
        put_u(o, r.urange(50, 400));
      }
      break;
    case kBash:
      o += "\"command\":\"";
      o += c.P.commands.at(r.below(c.P.commands.size()));
      o += "\",\"description\":\"";
      o += r.pick(kBashDescriptions);
      o += '"';
      if (r.chance(0.1)) o += ",\"timeout\":120000";
      break;
    case kEdit: {
      const Pool& p = c.code_for(call.file);
      call.idx = r.below(p.size());
      call.n = static_cast<int>(r.range(1, 8));
      call.ins = r.below(p.size());
      o += "\"file_path\":\"";
      put_abs(o, c, call.file);
      o += "\",\"old_string\":\"";
      put_slice(o, p, call.idx, call.n, "\\n");
      o += "\",\"new_string\":\"";
      // The new text is the old one with a single pool line inserted after its first line, so
      // three replaced lines become four. The result line states n and n + 1 as its old and new
      // line counts to match.
      o += p.at(call.idx);
      o += "\\n";
      o += p.at(call.ins);
      // With a single replaced line nothing follows the inserted one; without the test the text
      // would end in a stray line break.
      if (call.n > 1) {
        o += "\\n";
        put_slice(o, p, call.idx + 1, call.n - 1, "\\n");
      }
      o += '"';
      if (r.chance(0.1)) o += ",\"replace_all\":false";
      break;
    }
    case kWrite:
      o += "\"file_path\":\"";
      put_abs(o, c, call.file);
      o += "\",\"content\":\"";
      put_lines(o, c.code_for(call.file), r, r.log_uniform(kKiB, 8 * kKiB), "\\n");
      o += '"';
      break;
    case kGrep:
      o += "\"pattern\":\"";
      o += c.P.patterns.at(r.below(c.P.patterns.size()));
      o += "\",\"path\":\"";
      o += c.cwd;
      o += "/src\",\"output_mode\":\"content\",\"-n\":true";
      break;
    case kGlob:
      o += "\"pattern\":\"**/*";
      o += kExt[c.file(call.file).lang][0];
      o += '"';
      break;
    case kTodo:
      call.todos.clear();
      put_todos(call.todos, c);
      o += "\"todos\":";
      o += call.todos;
      break;
    case kNotebook:
      o += "\"notebook_path\":\"";
      o += c.cwd;
      o += "/notebooks/";
      o += r.pick(kNouns);
      o += ".ipynb\",\"cell_id\":\"cell-";
      put_u(o, r.below(40));
      o += "\",\"new_source\":\"";
      put_lines(o, c.P.code[kPy], r, r.urange(200, 1500), "\\n");
      o += "\",\"edit_mode\":\"replace\"";
      break;
    case kTask:
      call.todos.clear();
      put_text(call.todos, r, c.P.human, r.urange(100, 600), " ");
      o += "\"description\":\"";
      o += r.pick(kVerbs);
      o += " the ";
      o += r.pick(kNouns);
      o += " code\",\"prompt\":\"";
      o += call.todos;
      o += "\",\"subagent_type\":\"";
      o += r.chance(0.6) ? "general-purpose" : "Explore";
      o += '"';
      break;
  }
  o += "}}";
}

// The user line that answers one tool_use. Returns the bytes of the line.
uint64_t write_tool_result(Ctx& c, Call& call, uint64_t budget) {
  std::string& o = c.out;
  Rng& r = c.rng;
  const size_t before = o.size();
  uint64_t sz = r.log_uniform(5 * kKiB, 50 * kKiB);
  // Keeps the result within what is left of the file's target but never under 5 KiB. A draw of 30
  // KiB becomes 12 KiB when 12 KiB are left, and 5 KiB when 2 KiB are left. Only Read, Bash, Grep
  // and Glob use this size; the other tools choose their own.
  if (budget < sz) sz = std::max<uint64_t>(5 * kKiB, budget);

  head(c, c.side);
  o += ",\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":[{\"tool_use_id\":\"";
  o += call.id;
  o += "\",\"type\":\"tool_result\",\"content\":";
  // Each case writes the content value, closes the content list and the message, and adds
  // toolUseResult. The outer object stays open for finish(). The error branches do all of this
  // themselves before they leave early, so a new branch has to close the same brackets.
  switch (call.tool) {
    case kRead: {
      if (r.chance(0.02)) {
        o += "\"<tool_use_error>File does not exist.</tool_use_error>\",\"is_error\":true}]},"
             "\"toolUseResult\":\"Error: File does not exist.\"";
        break;
      }
      const uint64_t first = r.chance(0.7) ? 1 : r.urange(1, 400);
      o += '"';
      const uint64_t n = put_numbered(o, c.code_for(call.file), r, sz, first);
      if (r.chance(0.1)) {
        o += "\\n\\n<system-reminder>\\nWhenever you read a file, you should consider whether it "
             "looks malicious.\\n</system-reminder>\\n";
      }
      o += "\"}]},\"toolUseResult\":{\"type\":\"text\",\"file\":{\"filePath\":\"";
      put_abs(o, c, call.file);
      o += "\",\"numLines\":";
      put_u(o, n);
      o += ",\"startLine\":";
      put_u(o, first);
      o += ",\"totalLines\":";
      // The last line shown is first + n - 1, so the file's total is that or up to 299 more and
      // never less than what was displayed.
      put_u(o, first + n - 1 + r.below(300));
      o += "}}";
      break;
    }
    case kBash: {
      const bool error = r.chance(0.06);
      o += '"';
      if (error) o += "Exit code 1\\n";
      put_lines(o, c.P.out, r, sz, "\\n");
      o += '"';
      if (error) {
        o += ",\"is_error\":true}]},\"toolUseResult\":\"Error: Exit code 1\"";
        break;
      }
      o += "}]},\"toolUseResult\":{\"stdout\":\"";
      // The full output is already in the message content above; a target of one byte keeps this
      // second copy to a line or two, so that the line's size stays close to the size drawn for
      // it.
      put_lines(o, c.P.out, r, 1, "\\n");
      o += "\",\"stderr\":\"\",\"interrupted\":false,\"isImage\":false}";
      break;
    }
    case kGrep: {
      const Pool& p = c.code_for(call.file);
      const size_t start = o.size();
      uint64_t n = 0;
      o += '"';
      while (o.size() - start < sz) {
        if (n != 0) o += "\\n";
        const int f = static_cast<int>(r.below(c.files.size()));
        const int run = static_cast<int>(r.range(1, 6));
        uint64_t ln = r.urange(1, 900);
        size_t i = r.below(p.size());
        for (int k = 0; k < run; ++k, ++n, ++ln) {
          if (k != 0) o += "\\n";
          put_abs(o, c, f);
          o += ':';
          put_u(o, ln);
          o += ':';
          o += p.at(i);
          if (++i == p.size()) i = 0;
        }
      }
      o += "\"}]},\"toolUseResult\":{\"mode\":\"content\",\"numFiles\":0,\"filenames\":[],"
           "\"numLines\":";
      put_u(o, n);
      o += '}';
      break;
    }
    case kGlob: {
      const size_t start = o.size();
      uint64_t n = 0;
      o += '"';
      while (o.size() - start < sz) {
        if (n++ != 0) o += "\\n";
        o += c.cwd;
        o += '/';
        put_path(o, r);
      }
      o += "\"}]},\"toolUseResult\":{\"filenames\":[\"";
      put_abs(o, c, call.file);
      o += "\"],\"durationMs\":";
      put_u(o, r.urange(3, 900));
      o += ",\"numFiles\":";
      put_u(o, n);
      o += ",\"truncated\":";
      o += n > 100 ? "true}" : "false}";
      break;
    }
    case kEdit: {
      const Pool& p = c.code_for(call.file);
      if (r.chance(0.04)) {
        o += "\"<tool_use_error>String to replace not found in file.\\nString: ";
        o += p.at(call.idx);
        o += "</tool_use_error>\",\"is_error\":true}]},\"toolUseResult\":\"Error: String to "
             "replace not found in file.\"";
        break;
      }
      const uint64_t line = r.urange(1, 700);
      o += "\"The file ";
      put_abs(o, c, call.file);
      o += " has been updated. Here's the result of running `cat -n` on a snippet of the edited "
           "file:\\n";
      put_numbered(o, p, r, r.urange(300, 1800), line);
      o += "\"}]},\"toolUseResult\":{\"filePath\":\"";
      put_abs(o, c, call.file);
      o += "\",\"oldString\":\"";
      put_slice(o, p, call.idx, call.n, "\\n");
      o += "\",\"newString\":\"";
      o += p.at(call.idx);
      o += "\\n";
      o += p.at(call.ins);
      o += "\",\"structuredPatch\":[{\"oldStart\":";
      put_u(o, line);
      o += ",\"oldLines\":";
      put_u(o, static_cast<uint64_t>(call.n));
      o += ",\"newStart\":";
      put_u(o, line);
      o += ",\"newLines\":";
      put_u(o, static_cast<uint64_t>(call.n) + 1);
      o += ",\"lines\":[\" ";
      o += p.at(call.idx);
      o += "\",\"+";
      o += p.at(call.ins);
      o += "\"]}],\"userModified\":false,\"replaceAll\":false}";
      break;
    }
    case kWrite:
      o += "\"File created successfully at: ";
      put_abs(o, c, call.file);
      o += "\"}]},\"toolUseResult\":{\"type\":\"create\",\"filePath\":\"";
      put_abs(o, c, call.file);
      o += "\",\"structuredPatch\":[]}";
      break;
    case kTodo:
      o += "\"Todos have been modified successfully. Ensure that you continue to use the todo "
           "list to track your progress. Please proceed with the current tasks if "
           "applicable\"}]},\"toolUseResult\":{\"oldTodos\":[],\"newTodos\":";
      o += call.todos;
      o += '}';
      break;
    case kNotebook:
      o += "\"Updated cell with the new source\"}]},\"toolUseResult\":{\"cell_type\":\"code\","
           "\"language\":\"python\",\"edit_mode\":\"replace\",\"error\":\"\"}";
      break;
    case kTask:
      o += "[{\"type\":\"text\",\"text\":\"";
      put_text(o, r, c.P.prose, r.urange(kKiB, 4 * kKiB), "\\n\\n");
      o += "\"}]}]},\"toolUseResult\":{\"status\":\"completed\",\"prompt\":\"";
      o += call.todos;
      o += "\",\"totalDurationMs\":";
      put_u(o, r.urange(20000, 600000));
      o += ",\"totalTokens\":";
      put_u(o, r.urange(20000, 150000));
      o += ",\"totalToolUseCount\":";
      put_u(o, r.urange(3, 60));
      o += '}';
      break;
  }
  finish(c, make_uuid(r));
  return o.size() - before;
}

// The usage of one reply up to its output count, which each of its lines
// writes after it (see put_usage).
void build_usage(Ctx& c) {
  Rng& r = c.rng;
  std::string& u = c.usage;
  const uint64_t input = r.urange(1, 12);
  uint64_t creation, read;
  // A context of 0 marks the first request of a conversation, which writes a large prefix to the
  // cache and in half the cases finds part of it there. Later requests read everything seen so far
  // and write what was added since, plus a little noise.
  if (c.context == 0) {
    creation = r.urange(8000, 26000);
    read = r.chance(0.5) ? r.urange(5000, 20000) : 0;
  } else {
    creation = c.pending + r.below(600);
    read = c.context;
  }
  // The object is left open on purpose: the lines of a reply share this prefix, and put_usage adds
  // each line's own output count and the closing brace.
  u.clear();
  u += "{\"input_tokens\":";
  put_u(u, input);
  u += ",\"cache_creation_input_tokens\":";
  put_u(u, creation);
  u += ",\"cache_read_input_tokens\":";
  put_u(u, read);
  if (c.modern) {
    u += ",\"cache_creation\":{\"ephemeral_5m_input_tokens\":";
    put_u(u, creation);
    u += ",\"ephemeral_1h_input_tokens\":0}";
  }
  c.usage_in = input;
  c.usage_read = read;
  c.usage_creation = creation;
  // With context 30000, pending 2500, noise 100 and input 5, the request reads 30000, writes 2600
  // and leaves 32605 as the context. Pending is used up, and write_response adds the output tokens
  // afterwards.
  c.context = read + creation + input;
  c.pending = 0;
}

void put_usage(std::string& o, const Ctx& c, uint64_t output_tokens) {
  o += c.usage;
  o += ",\"output_tokens\":";
  put_u(o, output_tokens);
  o += ",\"service_tier\":\"standard\"}";
}

// The output count on each line of a reply, as the agent version writes it:
// the final count on every line, or a count that grows as the reply streams
// (2.1.x; there many replies never got a final count and say 1 throughout).
void stream_outputs(Ctx& c, int nb, uint64_t final_out, std::array<uint64_t, 4>& outs) {
  for (int k = 0; k < nb; ++k) outs[static_cast<size_t>(k)] = final_out;
  // Counts that differ between lines occur only for positions 9 and 10 of the version list. Older
  // and newest versions, and replies of a single line, keep the final count set above.
  if (nb < 2 || c.version_index < kFirstStreamingVersion ||
      c.version_index >= kFirstFinalEveryLineVersion) {
    return;
  }
  if (c.version_index < kFirstFinalLineVersion && c.rng.chance(0.4)) {
    const uint64_t stuck = c.rng.urange(1, 3);
    for (int k = 0; k < nb; ++k) outs[static_cast<size_t>(k)] = stuck;
    return;
  }
  // Each step is drawn from what is still missing, so the counts never fall or pass the final one,
  // and the last line keeps it. With a final count of 200, a start of 4 and a step of 60, three
  // lines say 4, 64 and 200. A reply of two blocks always totals more than 10, so the subtraction
  // cannot go below zero.
  uint64_t out = c.rng.urange(1, 10);
  for (int k = 0; k + 1 < nb; ++k) {
    outs[static_cast<size_t>(k)] = out;
    const uint64_t step = c.rng.below(final_out - out + 1);
    out += step;
  }
}

// One API response: 1-4 assistant lines sharing a message id and usage, then
// the results of its tool calls.
void write_response(Ctx& c, bool final, uint64_t target) {
  Rng& r = c.rng;
  std::string& o = c.out;
  int nb = 0;
  if (r.chance(final ? 0.2 : 0.35)) {
    std::string& b = c.blocks[static_cast<size_t>(nb++)];
    b.clear();
    b += "{\"type\":\"thinking\",\"thinking\":\"";
    // Drawn in a statement of its own, because the separator argument of put_text draws as well
    // and the order of two draws within one call is not fixed. The same holds for the text block
    // below.
    const uint64_t len = r.log_uniform(100, 3000);
    put_text(b, r, c.P.prose, len, r.chance(0.5) ? " " : "\\n\\n");
    b += "\",\"signature\":\"";
    put_b64(b, r, r.urange(200, 900));
    b += "=\"}";
  }
  if (final || r.chance(0.45)) {
    std::string& b = c.blocks[static_cast<size_t>(nb++)];
    b.clear();
    b += "{\"type\":\"text\",\"text\":\"";
    const uint64_t len = r.log_uniform(final ? 200 : 40, final ? 2500 : 600);
    put_text(b, r, c.P.prose, len, r.chance(0.4) ? "\\n\\n" : " ");
    b += "\"}";
  }
  const int ncalls = final ? 0 : (r.chance(0.12) ? 2 : 1);
  for (int k = 0; k < ncalls; ++k) {
    Call& call = c.calls[static_cast<size_t>(k)];
    call.tool = pick_tool(c);
    call.file = static_cast<int>(r.below(c.files.size()));
    call.id.assign("toolu_01");
    put_b62(call.id, r, 22);
    std::string& b = c.blocks[static_cast<size_t>(nb++)];
    b.clear();
    put_tool_use(b, c, call);
  }
  uint64_t bytes = 0;
  // All blocks are built before the first line is written, since every line carries the usage and
  // the output count is derived from the blocks' total size at four bytes per token, plus 8 to 80.
  for (int k = 0; k < nb; ++k) bytes += c.blocks[static_cast<size_t>(k)].size();
  const uint64_t output_tokens = bytes / 4 + r.urange(8, 80);
  build_usage(c);
  std::array<uint64_t, 4> outs{};
  stream_outputs(c, nb, output_tokens, outs);
  const std::string_view stop = ncalls > 0 ? "\"tool_use\"" : "\"end_turn\"";
  c.msg_id.assign("msg_01");
  put_b62(c.msg_id, r, 22);
  c.req_id.assign("req_011C");
  put_b62(c.req_id, r, 20);

  c.tick(800, 25 * kSecond);
  // The reply counts once, at its largest figures, on the day of its first
  // line; each tool call on its own line's day.
  const uint64_t stated = std::max(outs[0], outs[static_cast<size_t>(nb - 1)]);
  if (DayTotals* t = expected_at(c.expect, c.now)) {
    t->output_tokens += stated;
    t->input_tokens += c.usage_in;
    t->cache_read_tokens += c.usage_read;
    t->cache_write_tokens += c.usage_creation;
  }
  for (int k = 0; k < nb; ++k) {
    if (k != 0) c.tick(80, 6 * kSecond);
    const bool last = k + 1 == nb;
    const bool final_stop = c.version_index >= kFirstFinalEveryLineVersion ||
                            (last && c.version_index >= kFirstFinalLineVersion);
    head(c, c.side);
    o += ",\"type\":\"assistant\",\"message\":{\"id\":\"";
    o += c.msg_id;
    o += "\",\"type\":\"message\",\"role\":\"assistant\",\"model\":\"";
    o += kModels[c.model];
    o += "\",\"content\":[";
    o += c.blocks[static_cast<size_t>(k)];
    o += "],\"stop_reason\":";
    o += final_stop ? stop : "null";
    o += ",\"stop_sequence\":null,\"usage\":";
    put_usage(o, c, outs[static_cast<size_t>(k)]);
    o += "},\"requestId\":\"";
    o += c.req_id;
    o += '"';
    if (k >= nb - ncalls) {
      if (DayTotals* t = expected_at(c.expect, c.now)) {
        const Tool tool = c.calls[static_cast<size_t>(k - (nb - ncalls))].tool;
        ++t->tool_calls;
        if (tool == kEdit || tool == kWrite || tool == kNotebook) ++t->changes;
      }
    }
    finish(c, make_uuid(r));
  }
  // The context grows by the real output size, not by the count stated in the file, so replies
  // with a stuck count still fill it up.
  c.context += output_tokens;

  for (int k = 0; k < ncalls; ++k) {
    c.tick(60, 90 * kSecond);
    // The budget is worked out anew for each call, after the earlier result has been written. The
    // result's size, at about four bytes per token, becomes what the next request writes to the
    // cache.
    const uint64_t line = write_tool_result(c, c.calls[static_cast<size_t>(k)], c.left(target));
    c.pending += line / 4;
  }
}

// An old-style Task agent that ran inside the main file.
void write_sidechain_run(Ctx& c) {
  // The run is a conversation of its own within the file, with a null parent and an empty context.
  // Chain, side flag and token counts are put back afterwards, so the main chain goes on from the
  // line before it; time, line count and random stream are not wound back.
  const Uuid saved = c.parent;
  const bool had = c.has_parent;
  const bool was_side = c.side;
  const uint64_t context = c.context, pending = c.pending;
  c.has_parent = false;
  c.side = true;
  c.context = 0;
  const Uuid prompt = make_uuid(c.rng);
  write_human(c, prompt, c.rng.urange(100, 600));
  write_response(c, false, c.size() + 8 * kKiB);
  write_response(c, true, 0);
  c.side = was_side;
  c.parent = saved;
  c.has_parent = had;
  c.context = context;
  c.pending = pending;
}

// A human message and everything it sets off.
void write_exchange(Ctx& c, uint64_t target, bool first) {
  Rng& r = c.rng;
  // Checked only between exchanges, so a long one may go past the limit before it is compacted,
  // and a compaction never splits a tool call from its result.
  if (c.context > 160000) write_compaction(c);
  if (!first) c.tick(15 * kSecond, 25 * kMinute);
  if (!c.side && r.chance(0.03)) {
    write_command(c);
    c.tick(2 * kSecond, 2 * kMinute);
  }
  const Uuid human = make_uuid(r);
  if (c.modern && !c.side && r.chance(0.6)) write_snapshot(c, human);
  write_human(c, human, r.urange(20, r.chance(0.8) ? 160 : 400));
  if (r.chance(0.012)) {
    c.tick(200, 3000);
    write_synthetic(c);
  } else {
    if (r.chance(0.03)) c.model = static_cast<int>(r.below(3));
    int rounds = 1;
    // With little room left there is a single round, which is just a closing reply without tools.
    // Otherwise each further round has a 72% chance, up to 16.
    if (c.left(target) > 12 * kKiB) {
      while (rounds < 16 && r.chance(0.72)) ++rounds;
    }
    if (c.max_rounds > 0) rounds = std::min(rounds, c.max_rounds);
    for (int k = 0;; ++k) {
      // The last round is the closing reply. Running short of space ends the exchange early as
      // well, but only after the first round, so an exchange planned with tools makes at least one
      // call. As k reaches rounds - 1 at the latest, the loop ends even if the target is never
      // met.
      const bool final = k + 1 >= rounds || (k > 0 && c.left(target) < 6 * kKiB);
      write_response(c, final, target);
      if (final) break;
    }
    if (r.chance(0.04)) write_system(c);
    if (!c.side && r.chance(0.02)) write_sidechain_run(c);
  }
  // Recorded only after everything the prompt set off, sidechain runs included. A prefix cut at
  // such a point never ends between a tool call and its result.
  if (c.exchange_ends != nullptr) c.exchange_ends->push_back(static_cast<uint32_t>(c.lines));
}

// A subagent file: one task prompt, tool rounds until the target, a report.
void write_agent_body(Ctx& c, uint64_t target) {
  // With a target of 6 KiB or less the tool rounds are skipped, and the file holds just the prompt
  // and the report.
  const Uuid prompt = make_uuid(c.rng);
  write_human(c, prompt, c.rng.urange(200, 1500));
  while (c.left(target) > 6 * kKiB) write_response(c, false, target);
  write_response(c, true, target);
}

// Starts a resumed session with a byte-identical copy of the first exchanges
// of an earlier one.
void copy_prefix(Ctx& c, const Kept& src, uint64_t target) {
  if (src.exchange_ends.empty()) return;
  size_t n = 0;
  // Counts the leading exchanges that end within 60% of the target. For a target of 100 KiB and
  // ends at 20, 45 and 70 KiB that is two, so the copy has 20 or 45 KiB. If none fits, the first
  // exchange is copied regardless of its size.
  while (n < src.exchange_ends.size() &&
         src.meta[src.exchange_ends[n] - 1].end <= target * 6 / 10) {
    ++n;
  }
  const size_t pick = n == 0 ? 0 : c.rng.below(n);
  const uint32_t lines = src.exchange_ends[pick];
  const uint64_t bytes = src.meta[lines - 1].end;
  // The copy must go into an empty buffer: the line offsets taken over from the source below are
  // then valid for this text too, and this session can later serve as a source itself.
  c.out.append(src.text.data(), bytes);
  // The copied replies and tool calls count in the session they came from;
  // the copied prompts count again, as user lines carry no id.
  for (uint32_t i = 0; i < lines; ++i) {
    if (!src.meta[i].human) continue;
    if (DayTotals* t = expected_at(c.expect, src.meta[i].ts)) ++t->messages_sent;
  }
  c.lines += lines;
  if (c.meta != nullptr) c.meta->assign(src.meta.begin(), src.meta.begin() + lines);
  if (c.exchange_ends != nullptr) {
    c.exchange_ends->assign(src.exchange_ends.begin(),
                            src.exchange_ends.begin() + static_cast<int64_t>(pick) + 1);
  }
  // The last copied line may be one without a uuid, so the search goes back to the nearest line
  // that has one, and new lines are chained to that.
  for (uint32_t i = lines; i-- > 0;) {
    if (src.meta[i].has_uuid) {
      c.parent = src.meta[i].uuid;
      c.has_parent = true;
      break;
    }
  }
  // The session goes on no earlier than its planned start, and between a minute and three hours
  // after the last copied line, so timestamps within the file do not run backwards at the joint.
  c.now = std::max(
      c.now, src.meta[lines - 1].ts + static_cast<int64_t>(c.rng.log_uniform(kMinute, 3 * kHour)));
  // A rough count for the copied text. The cap lies below the 160000 at which write_exchange
  // compacts, so a resumed session does not begin with a compaction.
  c.context = std::min<uint64_t>(150000, bytes / 5);
}

// ------------------------------------------------------------------ Codex rollouts

struct Codex {
  Codex(Rng& r, std::string& o, const std::vector<FileRef>& f) : rng(r), out(o), files(f) {}

  Rng& rng;
  std::string& out;
  const std::vector<FileRef>& files;
  const Pools& P = pools();
  std::string cwd;
  std::string_view model = kCodexModels[0], effort = kEfforts[1], sandbox = kSandboxes[0];
  int version = 0;
  int64_t now = 0;
  uint64_t in = 0, cached = 0, out_tokens = 0, reasoning = 0;  // running totals
  uint64_t context = 0;
  uint64_t lines = 0;
  uint64_t primary = 0, secondary = 0;  // rate-limit percentages
  std::string text;                     // scratch
  Expected* expect = nullptr;           // what the ledger must count, when kept

  void tick(int64_t lo, int64_t hi) {
    now +=
        static_cast<int64_t>(rng.log_uniform(static_cast<uint64_t>(lo), static_cast<uint64_t>(hi)));
  }
};

void cx_open(Codex& x, std::string_view type) {
  // Opens one line up to its payload value, which the caller writes in full before cx_close() ends
  // the line and counts it. Text put in between must already be escaped.
  x.out += "{\"timestamp\":\"";
  put_ts(x.out, x.now);
  x.out += "\",\"type\":\"";
  x.out += type;
  x.out += "\",\"payload\":";
}

void cx_close(Codex& x) {
  x.out += "}\n";
  ++x.lines;
}

void cx_usage(std::string& o, uint64_t in, uint64_t cached, uint64_t out, uint64_t reasoning) {
  o += "{\"input_tokens\":";
  put_u(o, in);
  o += ",\"cached_input_tokens\":";
  put_u(o, cached);
  o += ",\"output_tokens\":";
  put_u(o, out);
  o += ",\"reasoning_output_tokens\":";
  put_u(o, reasoning);
  o += ",\"total_tokens\":";
  // Cached tokens are a part of the input and reasoning tokens a part of the output, so neither is
  // added to the total again.
  put_u(o, in + out);
  o += '}';
}

struct LastUsage {
  uint64_t in = 0, cached = 0, out = 0, reasoning = 0;
};

void cx_token_count(Codex& x, const LastUsage* last) {
  std::string& o = x.out;
  cx_open(x, "event_msg");
  o += "{\"type\":\"token_count\",\"info\":";
  // A null pointer writes an event without token figures, as at the start of a session or a
  // restart; the running totals are left out as well, not written as 0.
  if (last == nullptr) {
    o += "null";
  } else {
    o += "{\"total_token_usage\":";
    cx_usage(o, x.in, x.cached, x.out_tokens, x.reasoning);
    o += ",\"last_token_usage\":";
    cx_usage(o, last->in, last->cached, last->out, last->reasoning);
    o += ",\"model_context_window\":272000}";
  }
  o += ",\"rate_limits\":";
  if (x.version < 2) {
    o += "null";
  } else {
    o += "{\"primary\":{\"used_percent\":";
    put_u(o, x.primary);
    o += ".0,\"window_minutes\":299,\"resets_in_seconds\":";
    put_u(o, x.rng.below(18000));
    o += "},\"secondary\":{\"used_percent\":";
    put_u(o, x.secondary);
    o += ".0,\"window_minutes\":10079,\"resets_in_seconds\":";
    put_u(o, x.rng.below(600000));
    o += "}}";
  }
  o += '}';
  cx_close(x);
}

void cx_message(Codex& x, std::string_view role, std::string_view kind, std::string_view text) {
  cx_open(x, "response_item");
  x.out += "{\"type\":\"message\",\"role\":\"";
  x.out += role;
  x.out += "\",\"content\":[{\"type\":\"";
  x.out += kind;
  x.out += "\",\"text\":\"";
  x.out += text;
  x.out += "\"}]}";
  cx_close(x);
}

void cx_turn_context(Codex& x) {
  std::string& o = x.out;
  cx_open(x, "turn_context");
  o += "{\"cwd\":\"";
  o += x.cwd;
  o += "\",\"approval_policy\":\"on-request\",\"sandbox_policy\":{\"mode\":\"";
  o += x.sandbox;
  o += "\"},\"model\":\"";
  o += x.model;
  o += "\",\"effort\":\"";
  o += x.effort;
  o += "\",\"summary\":\"auto\"}";
  cx_close(x);
}

void cx_call_id(Codex& x, std::string& id) {
  id.assign("call_");
  put_b62(id, x.rng, 24);
}

// A tool call and its output; returns the bytes of the output line.
uint64_t cx_step(Codex& x, uint64_t budget) {
  Rng& r = x.rng;
  std::string& o = x.out;
  std::string call;
  cx_call_id(x, call);
  const uint64_t kind = r.below(100);
  const int f = static_cast<int>(r.below(x.files.size()));
  const Pool& code = x.P.code[x.files[static_cast<size_t>(f)].lang];

  // Draws below 70 run a command, 70 to 89 apply a patch and the rest update the plan. The value
  // is used several times below, and the output line has to take the same branch and the same item
  // type as the call.
  const bool custom_patch = kind >= 70 && kind < 90 && x.version >= kFirstCurrentCodex;
  if (DayTotals* t = expected_at(x.expect, x.now)) {
    ++t->tool_calls;
    if (kind >= 70 && kind < 90) ++t->changes;
  }
  cx_open(x, "response_item");
  o += custom_patch ? "{\"type\":\"custom_tool_call\",\"status\":\"completed\",\"name\":\""
                    : "{\"type\":\"function_call\",\"name\":\"";
  if (kind < 70) {
    if (x.version >= kFirstExecCommandCodex) {
      o += "exec_command\",\"arguments\":\"{\\\"cmd\\\":\\\"";
      // The pool's entries are escaped once, for a plain JSON string. Here they sit in a JSON
      // document that is itself a string, so they are escaped again; a quote ends up as \\\".
      put_escaped(o, x.P.commands.at(r.below(x.P.commands.size())));
      o += "\\\",\\\"workdir\\\":\\\"";
      o += x.cwd;
      o += "\\\",\\\"yield_time_ms\\\":10000}\"";
    } else if (x.version >= kFirstShellCommandCodex) {
      o += "shell_command\",\"arguments\":\"{\\\"command\\\":\\\"";
      put_escaped(o, x.P.commands.at(r.below(x.P.commands.size())));
      o += "\\\",\\\"workdir\\\":\\\"";
      o += x.cwd;
      o += "\\\"}\"";
    } else {
      o += "shell\",\"arguments\":\"{\\\"command\\\":[\\\"bash\\\",\\\"-lc\\\",\\\"";
      put_escaped(o, x.P.commands.at(r.below(x.P.commands.size())));
      o += "\\\"],\\\"workdir\\\":\\\"";
      o += x.cwd;
      o += "\\\",\\\"timeout_ms\\\":120000}\"";
    }
  } else if (kind < 90) {
    o += custom_patch ? "apply_patch\",\"input\":\"*** Begin Patch\\n*** Update File: "
                      : "apply_patch\",\"arguments\":\"*** Begin Patch\\n*** Update File: ";
    o += x.cwd;
    o += '/';
    o += x.files[static_cast<size_t>(f)].rel;
    o += "\\n@@\\n";
    const size_t at = r.below(code.size());
    const int n = static_cast<int>(r.range(1, 6));
    for (int k = 0; k < n; ++k) {
      o += '-';
      o += code.at((at + static_cast<size_t>(k)) % code.size());
      o += "\\n";
    }
    for (int k = 0; k < n + 1; ++k) {
      o += '+';
      o += code.at((at + static_cast<size_t>(k) * 7 + 3) % code.size());
      o += "\\n";
    }
    if (r.chance(0.3)) {
      o += "*** Add File: ";
      o += x.cwd;
      o += "/src/";
      o += r.pick(kVerbs);
      o += '_';
      o += r.pick(kNouns);
      o += kExt[x.files[static_cast<size_t>(f)].lang][0];
      o += "\\n";
      const size_t add = r.below(code.size());
      const int m = static_cast<int>(r.range(3, 30));
      for (int k = 0; k < m; ++k) {
        o += '+';
        o += code.at((add + static_cast<size_t>(k)) % code.size());
        o += "\\n";
      }
    }
    o += "*** End Patch\"";
  } else {
    o += "update_plan\",\"arguments\":\"{\\\"plan\\\":[";
    const int n = static_cast<int>(r.range(2, 5));
    for (int k = 0; k < n; ++k) {
      if (k != 0) o += ',';
      o += "{\\\"step\\\":\\\"";
      o += r.pick(kTodoVerbs).first;
      o += ' ';
      o += r.pick(kNouns);
      o += " handling\\\",\\\"status\\\":\\\"";
      o += k == 0 ? "completed" : k == 1 ? "in_progress" : "pending";
      o += "\\\"}";
    }
    o += "]}\"";
  }
  o += ",\"call_id\":\"";
  o += call;
  o += "\"}";
  cx_close(x);

  x.tick(100, 40 * kSecond);
  // The size is measured from here, so the result covers only the output line; cx_count_tokens
  // turns that into the tokens the next request has to send.
  const size_t before = o.size();
  cx_open(x, "response_item");
  o += custom_patch ? "{\"type\":\"custom_tool_call_output\",\"call_id\":\""
                    : "{\"type\":\"function_call_output\",\"call_id\":\"";
  o += call;
  o += "\",\"output\":\"";
  if (kind < 70) {
    uint64_t sz = r.log_uniform(kKiB, 20 * kKiB);
    // Trims the output to what is left of the target, but not below 1 KiB. With a budget of 0, as
    // append_codex causes, every command output is about 1 KiB.
    if (budget < sz) sz = std::max<uint64_t>(kKiB, budget);
    o += "{\\\"output\\\":\\\"";
    // The text is nested two JSON levels deep, so it comes from the pools escaped twice, and the
    // line break is written in the doubly escaped form too.
    put_lines(o, r.chance(0.3) ? x.P.code2[x.files[static_cast<size_t>(f)].lang] : x.P.out2, r, sz,
              "\\\\n");
    o += "\\\",\\\"metadata\\\":{\\\"exit_code\\\":";
    o += r.chance(0.9) ? "0" : "1";
    o += ",\\\"duration_seconds\\\":";
    put_u(o, r.below(30));
    o += '.';
    put_u(o, r.below(10));
    o += "}}";
  } else if (kind < 90) {
    o += "{\\\"output\\\":\\\"Success. Updated the following files:\\\\nM ";
    o += x.cwd;
    o += '/';
    o += x.files[static_cast<size_t>(f)].rel;
    o += "\\\\n\\\",\\\"metadata\\\":{\\\"exit_code\\\":0,\\\"duration_seconds\\\":0.0}}";
  } else {
    o += "Plan updated";
  }
  o += "\"}";
  cx_close(x);
  return o.size() - before;
}

void cx_count_tokens(Codex& x, uint64_t added_bytes) {
  Rng& r = x.rng;
  LastUsage u;
  // Each request sends the whole context again plus something new. With context 50000 and 1000 new
  // tokens, the input is 51000; at 90% cached that is 45900 read from cache. With 400 output
  // tokens and a tool output of 8000 bytes the next context is 51000 + 400 + 2000 = 53400.
  u.in = x.context + r.urange(200, 3000);
  u.cached = u.in * r.urange(70, 98) / 100;
  u.out = r.urange(20, 1500);
  u.reasoning = u.out * r.below(70) / 100;
  x.in += u.in;
  x.cached += u.cached;
  x.out_tokens += u.out;
  x.reasoning += u.reasoning;
  if (DayTotals* t = expected_at(x.expect, x.now)) {
    t->output_tokens += u.out;
    // The event counts cached tokens within the input, while the expected totals keep them apart,
    // so only the uncached share goes here: 5100 for 51000 with 45900 cached. Reasoning is left
    // out because the output already contains it.
    t->input_tokens += u.in - u.cached;
    t->cache_read_tokens += u.cached;
  }
  x.context = u.in + u.out + added_bytes / 4;
  if (x.context > 240000) x.context = r.urange(20000, 60000);  // auto-compacted
  if (r.chance(0.2) && x.primary < 100) ++x.primary;
  if (r.chance(0.05) && x.secondary < 100) ++x.secondary;
  cx_token_count(x, &u);
  // Current versions write each event twice; older ones now and then.
  if (x.version >= kFirstCurrentCodex || r.chance(0.12)) cx_token_count(x, &u);
}

void cx_turn(Codex& x, uint64_t target, int max_steps, bool first) {
  Rng& r = x.rng;
  std::string& o = x.out;
  if (!first) x.tick(10 * kSecond, 20 * kMinute);
  if (!first && x.version >= kFirstCurrentCodex && r.chance(0.03)) {
    // Codex was restarted: the next events count from 0 again.
    cx_token_count(x, nullptr);
    // Only the running totals return to 0, while the expected day totals keep what was counted
    // before. A reader that takes differences of the totals has to handle them falling.
    x.in = x.cached = x.out_tokens = x.reasoning = 0;
  }
  cx_turn_context(x);
  // The prompt is kept in x.text because two lines repeat it, once as a message and once as an
  // event. It counts as one message sent.
  x.text.clear();
  put_text(x.text, r, x.P.human, r.urange(20, 400), " ");
  cx_message(x, "user", "input_text", x.text);
  cx_open(x, "event_msg");
  o += "{\"type\":\"user_message\",\"message\":\"";
  o += x.text;
  o += "\",\"images\":[]}";
  cx_close(x);
  if (DayTotals* t = expected_at(x.expect, x.now)) ++t->messages_sent;
  if (r.chance(first ? 0.7 : 0.1)) cx_token_count(x, nullptr);

  const int steps = static_cast<int>(r.range(1, max_steps));
  for (int s = 0; s < steps; ++s) {
    x.tick(2 * kSecond, 40 * kSecond);
    if (r.chance(0.6)) {
      x.text.clear();
      x.text += "**";
      x.text += r.pick(kTodoVerbs).second;
      x.text += ' ';
      x.text += r.pick(kNouns);
      x.text += "**\\n\\n";
      put_text(x.text, r, x.P.prose, r.urange(80, 600), " ");
      cx_open(x, "response_item");
      o += "{\"type\":\"reasoning\",\"summary\":[{\"type\":\"summary_text\",\"text\":\"";
      o += x.text;
      o += "\"}],\"content\":null,\"encrypted_content\":\"gAAAAA";
      put_b64(o, r, r.urange(800, 5000));
      o += "=\"}";
      cx_close(x);
      cx_open(x, "event_msg");
      o += "{\"type\":\"agent_reasoning\",\"text\":\"";
      o += x.text;
      o += "\"}";
      cx_close(x);
    }
    const uint64_t size = o.size();
    const uint64_t added = cx_step(x, target > size ? target - size : 0);
    cx_count_tokens(x, added);
    // Tested after a step, so each turn makes at least one tool call. A target of 0, as
    // append_codex passes, ends the loop after exactly one.
    if (o.size() >= target) break;
  }

  x.tick(2 * kSecond, 30 * kSecond);
  x.text.clear();
  const uint64_t len = r.log_uniform(100, 2500);
  put_text(x.text, r, x.P.prose, len, r.chance(0.5) ? "\\n\\n" : " ");
  cx_open(x, "event_msg");
  o += "{\"type\":\"agent_message\",\"message\":\"";
  o += x.text;
  o += "\"}";
  cx_close(x);
  cx_message(x, "assistant", "output_text", x.text);
  cx_count_tokens(x, x.text.size());
}

void cx_rollout(Codex& x, const Uuid& id, uint64_t target) {
  Rng& r = x.rng;
  std::string& o = x.out;
  // The session_meta line has to come first: append_exchange recognises a rollout by it, and
  // append_codex reads the working directory and version from it.
  cx_open(x, "session_meta");
  o += "{\"id\":\"";
  put_uuid(o, id);
  o += "\",\"timestamp\":\"";
  put_ts(o, x.now);
  o += "\",\"cwd\":\"";
  o += x.cwd;
  o += "\",\"originator\":\"codex_cli_rs\",\"cli_version\":\"";
  o += kCodexVersions[x.version];
  o += "\",\"instructions\":null";
  if (r.chance(0.7)) {
    o += ",\"git\":{\"commit_hash\":\"";
    put_hex(o, r.next(), 16);
    put_hex(o, r.next(), 16);
    put_hex(o, r.next(), 8);
    o += "\",\"branch\":\"main\",\"repository_url\":\"git@github.com:dev/";
    o += x.cwd.substr(x.cwd.rfind('/') + 1);
    o += ".git\"}";
  }
  o += '}';
  cx_close(x);
  // The instructions and the environment block below have the role of a user but were typed by
  // nobody. They get no user_message event and add nothing to the expected messages.
  if (x.version >= kFirstCurrentCodex) {
    x.text.assign("# AGENTS.md instructions for ");
    x.text += x.cwd;
    x.text += "\\n\\n<INSTRUCTIONS>\\nRun the tests before you commit.\\n</INSTRUCTIONS>";
    cx_message(x, "user", "input_text", x.text);
  }
  if (x.version >= 1) {
    x.text.assign("<environment_context>\\n  <cwd>");
    x.text += x.cwd;
    x.text += "</cwd>\\n  <approval_policy>on-request</approval_policy>\\n  <sandbox_mode>";
    x.text += x.sandbox;
    x.text +=
        "</sandbox_mode>\\n  <network_access>restricted</network_access>\\n  "
        "<shell>bash</shell>\\n</environment_context>";
    cx_message(x, "user", "input_text", x.text);
  }
  bool first = true;
  while (o.size() < target) {
    cx_turn(x, target, 8, first);
    first = false;
  }
}

// ------------------------------------------------------------------ files

void write_file(const fs::path& path, std::string_view data, const char* mode = "wb") {
  std::FILE* f = std::fopen(path.string().c_str(), mode);
  if (f == nullptr) {
    throw std::runtime_error("cannot open " + path.string() + ": " + std::strerror(errno));
  }
  // An empty view may hold a null pointer, so fwrite is not called for it; n is 0 then, which
  // equals the size and is no failure.
  const size_t n = data.empty() ? 0 : std::fwrite(data.data(), 1, data.size(), f);
  const bool failed = n != data.size();
  // fclose comes first in the condition, so the file is closed even after a short write. Its
  // result matters as well, because buffered data may reach the disk only now.
  if (std::fclose(f) != 0 || failed) {
    throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(errno));
  }
}

class OutFile {
 public:
  // Writes a file in pieces, for output too large to hold in memory. The destructor closes the
  // file when an exception passes through but cannot report an error, so a successful run has to
  // end with close().
  explicit OutFile(const fs::path& path) : path_(path.string()) {
    f_ = std::fopen(path_.c_str(), "wb");
    if (f_ == nullptr)
      throw std::runtime_error("cannot open " + path_ + ": " + std::strerror(errno));
  }
  ~OutFile() {
    if (f_ != nullptr) std::fclose(f_);
  }
  OutFile(const OutFile&) = delete;
  OutFile& operator=(const OutFile&) = delete;

  void write(std::string_view data) {
    if (!data.empty() && std::fwrite(data.data(), 1, data.size(), f_) != data.size()) {
      throw std::runtime_error("cannot write " + path_ + ": " + std::strerror(errno));
    }
  }
  void close() {
    std::FILE* f = f_;
    // Cleared before fclose, so that the destructor does not close the same handle a second time
    // if this throws. No write may follow.
    f_ = nullptr;
    if (std::fclose(f) != 0) throw std::runtime_error("cannot write " + path_);
  }

 private:
  std::string path_;
  std::FILE* f_ = nullptr;
};

// Reads at most `limit` bytes starting at `offset` (or the last `limit` bytes
// when `from_end`).
std::string read_part(const fs::path& path, uint64_t limit, bool from_end) {
  std::FILE* f = std::fopen(path.string().c_str(), "rb");
  if (f == nullptr) {
    throw std::runtime_error("cannot open " + path.string() + ": " + std::strerror(errno));
  }
  std::string data;
  if (from_end && std::fseek(f, 0, SEEK_END) == 0) {
    const long size = std::ftell(f);
    const long start = size > static_cast<long>(limit) ? size - static_cast<long>(limit) : 0;
    std::fseek(f, start, SEEK_SET);
  }
  data.resize(limit);
  // Shrinks the string to what was really read. A result shorter than the limit tells
  // append_exchange that it has the file from its beginning.
  data.resize(std::fread(data.data(), 1, limit, f));
  std::fclose(f);
  return data;
}

// ------------------------------------------------------------------ planning

struct SubPlan {
  uint64_t seed = 0;
  uint64_t target = 0;
  int workflow = 0;  // 0: directly under subagents/, n: under workflows/wf_<n>/
};

struct SessionPlan {
  // Plans hold only sizes, times and seeds, no content. A worker can therefore produce any file
  // from its plan, without regard to which thread runs it or when.
  int64_t start = 0;
  uint64_t target = 0;
  uint64_t seed = 0;
  bool resume = false;
  std::vector<SubPlan> subs;
};

struct BigPlan {
  int project = 0;
  int64_t start = 0;
  uint64_t seed = 0;
};

struct RolloutPlan {
  int project = 0;
  int64_t start = 0;
  uint64_t target = 0;
  uint64_t seed = 0;
};

struct Plan {
  int64_t first_day = 0;  // days since the epoch
  int days = 1;
  uint64_t big_bytes = 0;
  std::vector<Project> projects;
  std::vector<std::vector<SessionPlan>> sessions;  // per project, in start order
  std::vector<BigPlan> big;
  std::vector<RolloutPlan> rollouts;
};

// The weights add up to 99, and hours with weight 0 are never chosen, so sessions start between
// 6:00 and 21:59 UTC.
constexpr uint64_t kHourWeights[24] = {0, 0, 0,  0,  0, 0, 1, 3, 6, 9, 10, 9,
                                       6, 8, 10, 10, 9, 7, 5, 3, 2, 1, 0,  0};

int64_t pick_start(Rng& r, const Plan& plan, int day_lo, int day_hi) {
  int64_t day = 0;
  for (int tries = 0; tries < 16; ++tries) {
    day = r.range(day_lo, day_hi);
    // Day 0 of the epoch was a Thursday, which is 4 when Sunday is 0.
    const int64_t weekday = (plan.first_day + day + 4) % 7;  // 0 = Sunday
    // A day at the weekend is kept in one case out of four, otherwise another is drawn. After 16
    // tries the last day stands, so a project active only at a weekend still gets a start.
    if ((weekday != 0 && weekday != 6) || r.chance(0.25)) break;
  }
  uint64_t total = 0;
  for (uint64_t w : kHourWeights) total += w;
  // The loop below takes off the weights hour by hour until x falls inside one. For x = 5, hour 6
  // takes 1 and hour 7 takes 3, which leaves 1, and that is below the 6 of hour 8.
  uint64_t x = r.below(total);
  int hour = 0;
  while (x >= kHourWeights[hour]) x -= kHourWeights[hour++];
  return (plan.first_day + day) * kDay + hour * kHour + static_cast<int64_t>(r.below(kHour));
}

size_t pick_weighted(Rng& r, const std::vector<uint64_t>& cumulative) {
  // Entry i covers the numbers from the previous sum up to its own, without the latter. With sums
  // 5 and 8, a draw of 0 to 4 gives index 0 and 5 to 7 gives index 1. The list must not be empty.
  const uint64_t x = r.below(cumulative.back());
  return static_cast<size_t>(std::upper_bound(cumulative.begin(), cumulative.end(), x) -
                             cumulative.begin());
}

// Scales raw weights so that they add up to `budget`, each at least `floor`.
void normalize(std::vector<uint64_t*>& sizes, uint64_t budget, uint64_t floor) {
  // The values are changed in place through the pointers. Sizes of 100 and 300 with a budget of
  // 8000 become 2000 and 6000. Raising small ones to the floor can push the sum past the budget.
  // An empty list ends at the test for 0, which also prevents a division by it.
  u128 sum = 0;
  for (uint64_t* s : sizes) sum += *s;
  if (sum == 0) return;
  for (uint64_t* s : sizes) {
    *s = std::max<uint64_t>(floor, static_cast<uint64_t>(static_cast<u128>(*s) * budget / sum));
  }
}

Plan make_plan(const CorpusSpec& spec) {
  Plan plan;
  // The whole plan is drawn from this one stream on a single thread, and every file gets its seed
  // from it. Adding, removing or reordering a draw changes all later sizes, times and seeds, and
  // so the corpus.
  Rng r(mix(spec.seed, 0x706c616e));
  plan.first_day =
      days_from_civil(spec.start_year, static_cast<unsigned>(std::clamp(spec.start_month, 1, 12)),
                      static_cast<unsigned>(std::clamp(spec.start_day, 1, 28)));
  plan.days = std::max(1, spec.days);
  const int nproj = std::max(1, spec.projects);

  // Shuffles the popularity ranks, so that a project's number says nothing about how many sessions
  // it gets.
  std::vector<int> rank(static_cast<size_t>(nproj));
  for (int i = 0; i < nproj; ++i) rank[static_cast<size_t>(i)] = i;
  for (int i = nproj - 1; i > 0; --i) {
    std::swap(rank[static_cast<size_t>(i)], rank[r.below(static_cast<uint64_t>(i) + 1)]);
  }
  std::vector<uint64_t> cumulative;
  for (int i = 0; i < nproj; ++i) {
    // Names and files of a project come from a stream keyed by its index, so the number of
    // projects does not change them. Its activity is drawn from the shared stream.
    Rng pr(mix(spec.seed, 0x70726f6a00000000ull + static_cast<uint64_t>(i)));
    Project p = make_project(i, pr);
    // Popularity falls off with rank but not too steeply: rank 0 weighs 333333, rank 1 has 250000
    // and rank 7 has 100000.
    p.weight = 1000000 / (static_cast<uint64_t>(rank[static_cast<size_t>(i)]) + 3);
    // A project begins within the first 60% of the period and stays active for 30% to 100% of it,
    // cut off at the end. Over 730 days it starts on day 0 to 438 and lasts at least 219 days
    // unless the period ends first.
    p.day_lo = static_cast<int>(r.below(static_cast<uint64_t>(plan.days) * 6 / 10 + 1));
    const int len = static_cast<int>(r.range(plan.days * 3 / 10, plan.days));
    p.day_hi = std::min(plan.days - 1, p.day_lo + len);
    cumulative.push_back((cumulative.empty() ? 0 : cumulative.back()) + p.weight);
    plan.projects.push_back(std::move(p));
  }
  plan.sessions.resize(static_cast<size_t>(nproj));

  // The requested number of sessions includes the big files and the subagent files. With 950
  // sessions, one big file and a fraction of 0.25, 949 remain: 237 subagents and 712 main
  // sessions. At least one main session is kept whenever any remain, as subagents need an owner.
  const int total = std::max(0, spec.sessions);
  const int big = std::clamp(spec.big_files, 0, total);
  const int rest = total - big;
  int subs = static_cast<int>(rest * std::clamp(spec.subagent_fraction, 0.0, 0.9));
  if (rest > 0) subs = std::min(subs, rest - 1);
  const int mains = rest - subs;

  plan.big_bytes = big > 0 ? std::max<uint64_t>(spec.big_file_bytes, 64 * kKiB) : 0;
  const uint64_t big_total = plan.big_bytes * static_cast<uint64_t>(big);
  const uint64_t left = spec.target_bytes > big_total ? spec.target_bytes - big_total : 0;
  uint64_t codex_budget = 0;
  if (spec.codex_rollouts > 0) {
    const auto n = static_cast<uint64_t>(spec.codex_rollouts);
    // Rollouts share 8% of what the big files leave, held between 16 KiB and 2 MiB each. With 400
    // MiB left and 50 rollouts each gets about 0.64 MiB. The lower bound can push the sum past
    // what is left, in which case the main sessions get a budget of 0 and fall to their floor.
    const uint64_t per = std::clamp<uint64_t>(left * 8 / 100 / n, 16 * kKiB, 2 * kMiB);
    codex_budget = per * n;
  }
  const uint64_t claude_budget = left > codex_budget ? left - codex_budget : 0;

  // Main sessions: project by weight, start inside the project's active days.
  struct Pending {
    int project;
    SessionPlan s;
  };
  std::vector<Pending> pending(static_cast<size_t>(mains));
  for (auto& p : pending) {
    p.project = static_cast<int>(pick_weighted(r, cumulative));
    const Project& proj = plan.projects[static_cast<size_t>(p.project)];
    p.s.start = pick_start(r, plan, proj.day_lo, proj.day_hi);
    p.s.target = r.bell(64 * kKiB, 200);
    if (r.chance(0.03)) p.s.target *= 8;
    p.s.seed = r.next();
  }
  for (int left_subs = subs; left_subs > 0 && mains > 0;) {
    // Subagents are handed out in groups of one to four to a random session, which may be chosen
    // again. A group shares one place, either the plain directory or one of three workflows. Every
    // pass places at least one, so the loop ends.
    auto& owner = pending[r.below(static_cast<uint64_t>(mains))].s;
    const int n = std::min(left_subs, static_cast<int>(r.range(1, 4)));
    const int workflow = r.chance(0.2) ? static_cast<int>(r.range(1, 3)) : 0;
    for (int k = 0; k < n; ++k) {
      SubPlan sp;
      sp.seed = r.next();
      sp.target = r.bell(32 * kKiB, 150);
      sp.workflow = workflow;
      owner.subs.push_back(sp);
    }
    left_subs -= n;
  }
  // The pointers lead into the pending sessions and their lists of subagents. They may be
  // collected only when all subagents have been added, since a growing vector moves its elements,
  // and must be used before the sessions are moved into the plan.
  std::vector<uint64_t*> sizes;
  for (auto& p : pending) {
    sizes.push_back(&p.s.target);
    for (auto& sp : p.s.subs) sizes.push_back(&sp.target);
  }
  normalize(sizes, claude_budget, 1500);
  for (auto& p : pending) plan.sessions[static_cast<size_t>(p.project)].push_back(std::move(p.s));
  for (auto& list : plan.sessions) {
    // A resumed session copies from one earlier in this list, so the order has to follow the start
    // times. The first session of a project has no predecessor and is never marked.
    std::stable_sort(list.begin(), list.end(),
                     [](const SessionPlan& a, const SessionPlan& b) { return a.start < b.start; });
    for (size_t i = 1; i < list.size(); ++i) list[i].resume = r.chance(spec.resume_fraction);
  }

  for (int i = 0; i < big; ++i) {
    BigPlan b;
    b.project = static_cast<int>(pick_weighted(r, cumulative));
    const Project& proj = plan.projects[static_cast<size_t>(b.project)];
    b.start = pick_start(r, plan, proj.day_lo, proj.day_hi);
    b.seed = r.next();
    plan.big.push_back(b);
  }

  sizes.clear();
  for (int i = 0; i < std::max(0, spec.codex_rollouts); ++i) {
    RolloutPlan x;
    x.project = static_cast<int>(pick_weighted(r, cumulative));
    const Project& proj = plan.projects[static_cast<size_t>(x.project)];
    x.start = pick_start(r, plan, proj.day_lo, proj.day_hi);
    x.target = r.bell(64 * kKiB, 150);
    x.seed = r.next();
    plan.rollouts.push_back(x);
  }
  // Collected in a second loop because push_back may have moved the plans while the list was
  // growing.
  for (auto& x : plan.rollouts) sizes.push_back(&x.target);
  normalize(sizes, codex_budget, 8 * kKiB);
  return plan;
}

// Session settings that follow from its start day and seed.
void setup_session(Ctx& c, const Plan& plan, const Project& proj, int64_t start, const Uuid& id) {
  Rng& r = c.rng;
  static constexpr std::string_view branches[] = {
      "main", "main", "main", "main", "master", "develop", "feature/@n-cache", "fix/@v-@n"};
  const int64_t day = start / kDay - plan.first_day;
  const auto nver = static_cast<int64_t>(std::size(kClaudeVersions));
  // Versions advance evenly over the period. With 12 versions in 730 days, day 365 gives 365 * 12
  // / 730 = 6, which is 2.0.27. The clamp keeps days outside the period on the first or last
  // version.
  const int64_t v = std::clamp<int64_t>(day * nver / plan.days, 0, nver - 1);
  c.sid = uuid_string(id);
  c.cwd = proj.cwd;
  c.version = kClaudeVersions[v];
  c.version_index = static_cast<int>(v);
  c.modern = v >= kFirstModernVersion;
  c.branch.clear();
  // Three sessions in a hundred have an empty branch name. The others may hold placeholders, so
  // even "main" passes through expand(), which then draws nothing.
  if (!r.chance(0.03)) expand(c.branch, r.pick(branches), r);
  const uint64_t m = r.below(100);
  c.model = m < 70 ? 0 : m < 90 ? 1 : 2;
  c.now = start;
}

int codex_version(const Plan& plan, int64_t start) {
  const int64_t day = start / kDay - plan.first_day;
  const auto n = static_cast<int64_t>(std::size(kCodexVersions));
  return static_cast<int>(std::clamp<int64_t>(day * n / plan.days, 0, n - 1));
}

// ------------------------------------------------------------------ execution

struct Counts {
  uint64_t claude = 0, codex = 0, bytes = 0, lines = 0;
  Expected claude_days, codex_days;
};

void add_expected(Expected& into, const Expected& from) {
  // The fields are added one by one, so a field added to DayTotals has to be added here too, or
  // its per-thread counts are lost in the merge.
  for (const auto& [day, t] : from) {
    DayTotals& d = into[day];
    d.output_tokens += t.output_tokens;
    d.input_tokens += t.input_tokens;
    d.cache_read_tokens += t.cache_read_tokens;
    d.cache_write_tokens += t.cache_write_tokens;
    d.tool_calls += t.tool_calls;
    d.changes += t.changes;
    d.messages_sent += t.messages_sent;
  }
}

void run_project(const Plan& plan, size_t pi, const fs::path& claude_root, std::string& scratch,
                 Counts& n) {
  const Project& proj = plan.projects[pi];
  const auto& list = plan.sessions[pi];
  const fs::path dir = claude_root / proj.folder;
  // The last sessions stay in memory as sources for resumed ones, and each new session overwrites
  // the slot of the one four before it.
  std::array<Kept, 4> ring;
  // Files overshoot their targets because lines and exchanges are never cut short. The excess is
  // carried along and taken from later files of the project, at most half of each: a target of
  // 100000 becomes 70000 with a debt of 30000, and 50000 with one of 90000. A negative debt does
  // not enlarge a target.
  int64_t debt = 0;  // bytes written beyond the planned sizes so far
  auto adjust = [&](uint64_t target) {
    const int64_t cut = std::clamp<int64_t>(debt, 0, static_cast<int64_t>(target / 2));
    return std::max<uint64_t>(1500, target - static_cast<uint64_t>(cut));
  };

  for (size_t s = 0; s < list.size(); ++s) {
    const SessionPlan& sp = list[s];
    Kept& kept = ring[s % ring.size()];
    kept.text.clear();
    kept.meta.clear();
    kept.exchange_ends.clear();
    Rng rng(sp.seed);
    Ctx c(rng, kept.text, proj.files);
    setup_session(c, plan, proj, sp.start, make_uuid(rng));
    c.allow_task = !sp.subs.empty();
    c.meta = &kept.meta;
    c.exchange_ends = &kept.exchange_ends;
    c.expect = &n.claude_days;
    std::vector<AgentFile> agents;
    c.agents = &agents;
    const uint64_t target = adjust(sp.target);

    bool first = true;
    if (sp.resume && s > 0) {
      // At most three back, one less than the ring holds, since the fourth is the slot just
      // cleared for this session. Early in the list s itself is the limit.
      const size_t back = 1 + rng.below(std::min<size_t>(s, ring.size() - 1));
      copy_prefix(c, ring[(s - back) % ring.size()], target);
      first = kept.text.empty();
    } else if (rng.chance(0.06)) {
      const int k = static_cast<int>(rng.range(1, 3));
      for (int i = 0; i < k; ++i) write_summary(c);
    }
    // At least one new exchange, also when the copied lines already fill the target.
    do {
      write_exchange(c, target, first);
      first = false;
    } while (kept.text.size() < target);
    write_file(dir / (c.sid + ".jsonl"), kept.text);
    // Measured against the planned size, not the reduced one, so a file that was cut down pays
    // back the debt. Compaction agents were not planned at all, and their full size is added
    // below.
    debt += static_cast<int64_t>(kept.text.size()) - static_cast<int64_t>(sp.target);
    ++n.claude;
    n.bytes += kept.text.size();
    n.lines += c.lines;
    if (!agents.empty()) fs::create_directories(dir / c.sid / "subagents");
    for (const AgentFile& f : agents) {
      write_file(dir / c.sid / "subagents" / f.name, f.text);
      debt += static_cast<int64_t>(f.text.size());
      ++n.claude;
      n.bytes += f.text.size();
      n.lines += f.lines;
    }

    const int64_t end = c.now;
    for (const SubPlan& sub : sp.subs) {
      Rng srng(sub.seed);
      scratch.clear();
      Ctx a(srng, scratch, proj.files);
      setup_session(a, plan, proj, sp.start, Uuid{});
      a.sid = c.sid;
      a.version = c.version;
      a.modern = c.modern;
      a.branch = c.branch;
      a.side = true;
      a.expect = &n.claude_days;
      if (srng.chance(0.5)) a.model = 2;
      // A subagent starts at some moment between the session's start and its last line. The
      // session's time never runs back, so the difference is not negative; the file may well end
      // later than the session.
      a.now =
          sp.start + static_cast<int64_t>(srng.below(static_cast<uint64_t>(end - sp.start) + 1));
      a.agent.clear();
      put_hex(a.agent, srng.next(), 8);
      const uint64_t sub_target = adjust(sub.target);
      write_agent_body(a, sub_target);
      fs::path sub_dir = dir / c.sid / "subagents";
      if (sub.workflow > 0) sub_dir /= "workflows/wf_" + std::to_string(sub.workflow);
      fs::create_directories(sub_dir);
      write_file(sub_dir / ("agent-" + a.agent + ".jsonl"), scratch);
      debt += static_cast<int64_t>(scratch.size()) - static_cast<int64_t>(sub.target);
      ++n.claude;
      n.bytes += scratch.size();
      n.lines += a.lines;
    }
  }
}

void run_big(const Plan& plan, const BigPlan& b, const fs::path& claude_root, std::string& buf,
             Counts& n) {
  const Project& proj = plan.projects[static_cast<size_t>(b.project)];
  Rng rng(b.seed);
  buf.clear();
  Ctx c(rng, buf, proj.files);
  setup_session(c, plan, proj, b.start, make_uuid(rng));
  c.expect = &n.claude_days;
  // The big file gets neither meta nor a list of agents: both need the complete text in memory,
  // while here the buffer is emptied along the way.
  OutFile file(claude_root / proj.folder / (c.sid + ".jsonl"));
  bool first = true;
  while (c.size() < plan.big_bytes) {
    write_exchange(c, plan.big_bytes, first);
    first = false;
    if (buf.size() >= 16 * kMiB) {
      file.write(buf);
      // size() adds flushed to the buffer's length, so the amount has to be moved over before the
      // buffer is cleared; otherwise the loop would see the file shrink and write too much.
      c.flushed += buf.size();
      buf.clear();
    }
  }
  file.write(buf);
  file.close();
  ++n.claude;
  n.bytes += c.size();
  n.lines += c.lines;
  buf.clear();
}

fs::path rollout_path(const fs::path& root, int64_t start, const Uuid& id) {
  const Civil t = civil(start);
  // Directory and name come from the start time in UTC. generate_corpus calls this with an empty
  // id just for the directory, so the day part must not depend on the id.
  char day[16], name[40];
  std::snprintf(day, sizeof day, "%04d/%02u/%02u", static_cast<int>(t.year), t.month, t.day);
  std::snprintf(name, sizeof name, "rollout-%04d-%02u-%02uT%02u-%02u-%02u-",
                static_cast<int>(t.year), t.month, t.day, t.hour, t.minute, t.second);
  return root / day / (name + uuid_string(id) + ".jsonl");
}

void run_rollout(const Plan& plan, const RolloutPlan& rp, const fs::path& codex_root,
                 std::string& buf, Counts& n) {
  const Project& proj = plan.projects[static_cast<size_t>(rp.project)];
  Rng rng(rp.seed);
  buf.clear();
  Codex x(rng, buf, proj.files);
  const Uuid id = make_uuid(rng);
  x.expect = &n.codex_days;
  x.cwd = proj.cwd;
  x.now = rp.start;
  x.version = codex_version(plan, rp.start);
  x.model = rng.pick(kCodexModels);
  x.effort = rng.pick(kEfforts);
  x.sandbox = rng.pick(kSandboxes);
  x.primary = rng.below(40);
  x.secondary = rng.below(40);
  cx_rollout(x, id, rp.target);
  write_file(rollout_path(codex_root, rp.start, id), buf);
  ++n.codex;
  n.bytes += buf.size();
  n.lines += x.lines;
}

// ------------------------------------------------------------------ appending

std::string_view str_field(std::string_view line, std::string_view key, bool last = false) {
  // A plain text search, not a JSON parser: it expects no space around the colon. Keys quoted
  // inside a string value do not match, because their quotes are preceded by backslashes. The
  // value is returned with its escapes, so it can be written into another line as it is, and a
  // missing key gives an empty view.
  std::string pat = "\"";
  pat += key;
  pat += "\":\"";
  const size_t at = last ? line.rfind(pat) : line.find(pat);
  if (at == std::string_view::npos) return {};
  const size_t b = at + pat.size();
  size_t e = b;
  while (e < line.size() && line[e] != '"') e += line[e] == '\\' ? 2 : 1;
  // Skipping an escaped character moves two bytes at once, which can step past the end of a line
  // that was cut off; the smaller value keeps the length within it.
  return line.substr(b, std::min(e, line.size()) - b);
}

uint64_t num_field(std::string_view text, std::string_view key) {
  std::string pat = "\"";
  pat += key;
  pat += "\":";
  const size_t at = text.find(pat);
  // A missing key reads as 0, as does a value that does not start with a digit. Reading stops at
  // the first other character, so 37.0 gives 37.
  if (at == std::string_view::npos) return 0;
  uint64_t v = 0;
  for (size_t i = at + pat.size(); i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    v = v * 10 + static_cast<uint64_t>(text[i] - '0');
  }
  return v;
}

uint64_t fnv1a(std::string_view s) {
  uint64_t h = 0xcbf29ce484222325ull;
  // The cast makes bytes from 0x80 up hash alike whether char is signed or not, so the derived
  // seeds agree between platforms.
  for (char ch : s) h = (h ^ static_cast<unsigned char>(ch)) * 0x100000001b3ull;
  return h;
}

// Complete lines of `tail`, last first.
std::vector<std::string_view> lines_backwards(std::string_view tail, bool starts_at_line) {
  std::vector<std::string_view> out;
  size_t end = tail.size();
  while (end > 0 && tail[end - 1] == '\n') --end;
  while (end > 0) {
    const size_t nl = tail.rfind('\n', end - 1);
    if (nl == std::string_view::npos) {
      // The first piece of a tail is complete only if the tail begins at a line start. Otherwise
      // it is the rest of a cut line and is dropped. For the tail "b}\nA\nB\n" the result is B, A,
      // and then "b}" only in the first case.
      if (starts_at_line) out.push_back(tail.substr(0, end));
      break;
    }
    out.push_back(tail.substr(nl + 1, end - nl - 1));
    end = nl;
  }
  return out;
}

void append_claude(std::string& add, std::string_view tail, bool whole, uint64_t seed,
                   const fs::path& file) {
  const auto lines = lines_backwards(tail, whole);
  std::string_view info;
  int64_t now = -1;
  for (std::string_view line : lines) {
    // Going backwards, the first timestamp found is the latest one, and it may come from a
    // snapshot line. The session's fields come from the nearest line with a sessionId, which
    // summaries and snapshots lack.
    if (now < 0) {
      const auto ts = parse_ts(str_field(line, "timestamp", true));
      if (ts) now = *ts;
    }
    if (str_field(line, "sessionId").empty()) continue;
    info = line;
    break;
  }
  // The stream depends on the file's last line as well as the seed. Appending twice with one seed
  // therefore gives two different exchanges, while repeating the whole sequence on an equal file
  // gives the same bytes.
  Rng rng(mix(seed, fnv1a(lines.empty() ? tail : lines.front())));
  // The file list follows from the working directory alone, so all appends within a project name
  // the same files. They are not the files its generated sessions used, which came from the corpus
  // seed.
  Rng files_rng(fnv1a(str_field(info, "cwd")));
  const std::vector<FileRef> files =
      make_files(files_rng, static_cast<int>(files_rng.below(kLangCount)));
  Ctx c(rng, add, files);
  c.sid = info.empty() ? file.stem().string() : std::string(str_field(info, "sessionId"));
  c.cwd = info.empty() ? "/home/dev/src/proj0" : std::string(str_field(info, "cwd"));
  c.version =
      info.empty() ? std::string(kClaudeVersions[5]) : std::string(str_field(info, "version"));
  c.branch = std::string(str_field(info, "gitBranch"));
  c.agent = std::string(str_field(info, "agentId"));
  // Subagent files are sidechains throughout; a main file goes on with its main chain.
  c.side = !c.agent.empty() || file.string().find("/subagents/") != std::string::npos;
  c.modern = !c.version.empty() && c.version[0] >= '2';
  // A version that is not in the list leaves the index at 0, so replies are then written in the
  // oldest form, with the final count on every line and no stop reason.
  for (size_t i = 0; i < std::size(kClaudeVersions); ++i) {
    if (c.version == kClaudeVersions[i]) c.version_index = static_cast<int>(i);
  }
  if (const std::string_view u = str_field(info, "uuid", true); u.size() == 36) {
    // Re-parse the hex digits so the chain continues from the last line.
    auto hex = [](std::string_view s) {
      uint64_t v = 0;
      for (char ch : s) {
        if (ch == '-') continue;
        v = v * 16 + static_cast<uint64_t>(ch <= '9' ? ch - '0' : (ch | 0x20) - 'a' + 10);
      }
      return v;
    };
    // Characters 0 to 17 are the first three groups with two dashes, which make the 16 digits of
    // hi; character 18 is a dash and the rest gives lo.
    c.parent = Uuid{hex(u.substr(0, 18)), hex(u.substr(19))};
    c.has_parent = true;
  }
  const size_t model_at = tail.rfind("\"model\":\"claude-");
  if (model_at != std::string_view::npos) {
    const std::string_view m = str_field(tail.substr(model_at), "model");
    for (size_t i = 0; i < std::size(kModels); ++i) {
      if (m == kModels[i]) c.model = static_cast<int>(i);
    }
  }
  const size_t usage_at = tail.rfind("\"cache_read_input_tokens\":");
  if (usage_at != std::string_view::npos) {
    // The cached part of the last reply stands for the present context. The creation count is
    // written before the read count in the same object, so the search for it begins up to 200
    // bytes earlier.
    c.context = num_field(tail.substr(usage_at), "cache_read_input_tokens") +
                num_field(tail.substr(usage_at - std::min<size_t>(usage_at, 200)),
                          "cache_creation_input_tokens");
  }
  c.now = now >= 0 ? now : days_from_civil(2025, 1, 1) * kDay + 9 * kHour;
  c.max_rounds = 2;
  // The size is relative to `add`, which holds only the new text. Passing false for `first` lets
  // some time go by after the file's last line, and max_rounds limits the exchange to one tool
  // round and a closing reply.
  write_exchange(c, rng.urange(8 * kKiB, 60 * kKiB), false);
}

void append_codex(std::string& add, std::string_view first_line, std::string_view tail, bool whole,
                  uint64_t seed) {
  const auto lines = lines_backwards(tail, whole);
  Rng rng(mix(seed, fnv1a(lines.empty() ? tail : lines.front())));
  const std::string cwd(str_field(first_line, "cwd"));
  Rng files_rng(fnv1a(cwd));
  const std::vector<FileRef> files =
      make_files(files_rng, static_cast<int>(files_rng.below(kLangCount)));
  Codex x(rng, add, files);
  x.cwd = cwd.empty() ? "/home/dev/src/proj0" : cwd;
  const std::string_view cli = str_field(first_line, "cli_version");
  for (size_t i = 0; i < std::size(kCodexVersions); ++i) {
    if (cli == kCodexVersions[i]) x.version = static_cast<int>(i);
  }
  // A missing version is treated as position 4, while an unknown one stays at 0, the oldest form.
  if (cli.empty()) x.version = 4;
  x.now = days_from_civil(2025, 1, 1) * kDay + 9 * kHour;
  for (std::string_view line : lines) {
    if (const auto ts = parse_ts(str_field(line, "timestamp"))) {
      x.now = *ts;
      break;
    }
  }
  static const std::string model_pat = "\"type\":\"turn_context\"";
  if (const size_t at = tail.rfind(model_pat); at != std::string_view::npos) {
    const std::string_view ctx = tail.substr(at);
    for (std::string_view m : kCodexModels) {
      // Only names from the table are taken over. The view then refers to the constant table and
      // not to the tail; an unknown model keeps the default.
      if (str_field(ctx, "model") == m) x.model = m;
    }
    for (std::string_view e : kEfforts) {
      if (str_field(ctx, "effort") == e) x.effort = e;
    }
  }
  if (const size_t at = tail.rfind("\"total_token_usage\":"); at != std::string_view::npos) {
    const std::string_view t = tail.substr(at);
    // The running totals go on from the last event in the tail, so the new events do not look like
    // a restart. The total object comes before the last one, so the first match after it is the
    // right one; the context then comes from the last request's input.
    x.in = num_field(t, "input_tokens");
    x.cached = num_field(t, "cached_input_tokens");
    x.out_tokens = num_field(t, "output_tokens");
    x.reasoning = num_field(t, "reasoning_output_tokens");
    if (const size_t l = t.find("\"last_token_usage\":"); l != std::string_view::npos) {
      x.context = num_field(t.substr(l), "input_tokens");
    }
  }
  if (const size_t at = tail.rfind("\"used_percent\":"); at != std::string_view::npos) {
    // The last match is the secondary window's percentage. Starting up to 200 bytes earlier finds
    // the primary one, which is written just before it.
    x.primary = std::min<uint64_t>(
        99, num_field(tail.substr(at - std::min<size_t>(at, 200)), "used_percent"));
  }
  cx_turn(x, 0, 3, false);
}

}  // namespace

CorpusStats generate_corpus(const fs::path& claude_root, const fs::path& codex_root,
                            const CorpusSpec& spec) {
  // Planning happens completely before any thread starts. From then on the plan is only read, and
  // every file depends only on its own plan entry, or for a project on the order of sessions
  // within its one task.
  const Plan plan = make_plan(spec);
  (void)pools();

  // Directories up front, so workers never race on them.
  fs::create_directories(claude_root);
  for (size_t i = 0; i < plan.projects.size(); ++i) {
    if (!plan.sessions[i].empty()) fs::create_directories(claude_root / plan.projects[i].folder);
  }
  for (const BigPlan& b : plan.big) {
    fs::create_directories(claude_root / plan.projects[static_cast<size_t>(b.project)].folder);
  }
  if (!plan.rollouts.empty()) fs::create_directories(codex_root);
  for (const RolloutPlan& x : plan.rollouts) {
    fs::create_directories(rollout_path(codex_root, x.start, Uuid{}).parent_path());
  }

  // Big files first, then projects and rollouts, biggest first: keeps the
  // threads busy until the end.
  struct Task {
    // A project is a single task because its sessions copy from one another and share a running
    // debt. Rollouts are independent of each other and are bundled by 16 to keep the tasks from
    // getting tiny.
    int kind;  // 0 big, 1 project, 2 rollouts
    size_t index, count;
    uint64_t bytes;
  };
  std::vector<Task> tasks;
  for (size_t i = 0; i < plan.big.size(); ++i) tasks.push_back({0, i, 1, plan.big_bytes});
  for (size_t i = 0; i < plan.sessions.size(); ++i) {
    uint64_t bytes = 0;
    for (const auto& s : plan.sessions[i]) {
      bytes += s.target;
      for (const auto& sub : s.subs) bytes += sub.target;
    }
    if (!plan.sessions[i].empty()) tasks.push_back({1, i, 1, bytes});
  }
  for (size_t i = 0; i < plan.rollouts.size(); i += 16) {
    const size_t count = std::min<size_t>(16, plan.rollouts.size() - i);
    uint64_t bytes = 0;
    for (size_t k = 0; k < count; ++k) bytes += plan.rollouts[i + k].target;
    tasks.push_back({2, i, count, bytes});
  }
  std::stable_sort(tasks.begin(), tasks.end(),
                   [](const Task& a, const Task& b) { return a.bytes > b.bytes; });

  unsigned nthreads = spec.threads > 0 ? static_cast<unsigned>(spec.threads)
                                       : std::max(1u, std::thread::hardware_concurrency());
  // No more threads than tasks, and at least one even for an empty plan, as the calling thread
  // does the work of the first.
  nthreads = std::max(1u, std::min<unsigned>(nthreads, static_cast<unsigned>(tasks.size())));

  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex mu;
  std::exception_ptr error;
  Counts total;
  auto work = [&] {
    std::string buf, scratch;
    Counts mine;
    for (;;) {
      const size_t t = next.fetch_add(1);
      // Tasks are handed out by a shared counter, so each is taken once. After a failure the other
      // threads finish the task they are on and take no more.
      if (t >= tasks.size() || failed.load()) break;
      try {
        const Task& task = tasks[t];
        if (task.kind == 0) {
          run_big(plan, plan.big[task.index], claude_root, buf, mine);
        } else if (task.kind == 1) {
          run_project(plan, task.index, claude_root, scratch, mine);
        } else {
          for (size_t k = 0; k < task.count; ++k) {
            run_rollout(plan, plan.rollouts[task.index + k], codex_root, buf, mine);
          }
        }
      } catch (...) {
        // An exception leaving a thread function would end the program, so it is stored and thrown
        // again after the join. Only the first is kept.
        std::lock_guard<std::mutex> lock(mu);
        if (!error) error = std::current_exception();
        failed = true;
      }
    }
    // Every thread counts for itself and adds its figures once at the end, so no lock is needed
    // per file. Sums do not depend on the order, so the totals are the same for any number of
    // threads.
    std::lock_guard<std::mutex> lock(mu);
    total.claude += mine.claude;
    total.codex += mine.codex;
    total.bytes += mine.bytes;
    total.lines += mine.lines;
    add_expected(total.claude_days, mine.claude_days);
    add_expected(total.codex_days, mine.codex_days);
  };
  std::vector<std::thread> threads;
  for (unsigned i = 1; i < nthreads; ++i) threads.emplace_back(work);
  work();
  // total and error are read without the lock below, which is valid only because every thread has
  // ended by then. On an error the files already written remain.
  for (auto& t : threads) t.join();
  if (error) std::rethrow_exception(error);

  CorpusStats stats;
  stats.claude_files = total.claude;
  stats.codex_files = total.codex;
  stats.files = total.claude + total.codex;
  stats.bytes = total.bytes;
  stats.lines = total.lines;
  auto keyed = [](const Expected& days, std::map<std::string, DayTotals>& out) {
    for (const auto& [day, t] : days) {
      // The day number is turned into the time of its midnight to get the calendar date. Zero
      // padding makes the keys of the map sort in date order.
      const Civil c = civil(day * kDay);
      char key[16];
      std::snprintf(key, sizeof key, "%04d-%02u-%02u", static_cast<int>(c.year), c.month, c.day);
      out[key] = t;
    }
  };
  keyed(total.claude_days, stats.claude_days);
  keyed(total.codex_days, stats.codex_days);
  return stats;
}

void append_exchange(const fs::path& file, uint64_t seed) {
  constexpr uint64_t kTail = 1 * kMiB;
  const std::string first = read_part(file, 64 * kKiB, false);
  const std::string tail = read_part(file, kTail, true);
  // The read came back shorter than asked for, so it holds the whole file from its first byte. A
  // file of exactly 1 MiB counts as cut, which merely drops its first line from the search.
  const bool whole = tail.size() < kTail;  // the tail starts at the beginning of a line
  const std::string_view first_line = std::string_view(first).substr(0, first.find('\n'));
  std::string add;
  // Ends an unfinished last line first, or the new text would be glued to it and both lines would
  // be unreadable. An empty file needs no line break.
  if (!tail.empty() && tail.back() != '\n') add += '\n';
  if (first_line.find("\"type\":\"session_meta\"") != std::string_view::npos) {
    append_codex(add, first_line, tail, whole, seed);
  } else {
    append_claude(add, tail, whole, seed, file);
  }
  // Opened for appending, so the existing bytes stay as they are and the file only grows. All new
  // text is built beforehand and written in one go.
  write_file(file, add, "ab");
}

}  // namespace zib::bench
