#include "core/analytics/line_skim.h"

#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zib {
namespace {

// Far below simdjson's own limit (1024 levels), so that depth never decides.
constexpr int kMaxDepth = 256;

bool is_space(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

int hex4(const uint8_t* p) {
  int v = 0;
  for (int k = 0; k < 4; ++k) {
    const uint8_t c = p[k];
    int h;
    if (c >= '0' && c <= '9') {
      h = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      h = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      h = c - 'A' + 10;
    } else {
      return -1;
    }
    v = v * 16 + h;
  }
  return v;
}

// The length of the escape at `p` (a backslash before `end`) when simdjson's
// parse_string() accepts it: the simple ones, "\uXXXX" outside the
// surrogates, a proper surrogate pair. 0 when it might not.
size_t escape_length(const uint8_t* p, const uint8_t* end) {
  if (end - p < 2) return 0;
  switch (p[1]) {
    case '"':
    case '\\':
    case '/':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't':
      return 2;
    case 'u': {
      if (end - p < 6) return 0;
      const int u = hex4(p + 2);
      if (u < 0 || (u >= 0xDC00 && u <= 0xDFFF)) return 0;
      if (u < 0xD800 || u > 0xDBFF) return 6;
      if (end - p < 12 || p[6] != '\\' || p[7] != 'u') return 0;
      const int low = hex4(p + 8);
      return low >= 0xDC00 && low <= 0xDFFF ? 12 : 0;
    }
    default:
      return 0;
  }
}

// What follows a backslash: one of "\/bfnrt, a 'u', anything else.
enum : uint8_t { kSimple = 0, kUnicode = 1, kBad = 2 };
constexpr auto kEscapeKind = [] {
  std::array<uint8_t, 256> t{};
  t.fill(kBad);
  for (unsigned char c : std::string_view("\"\\/bfnrt")) t[c] = kSimple;
  t['u'] = kUnicode;
  return t;
}();

// Of 64 bytes from p: bit k of `backslash` when p[k] is a backslash, of
// `common` when it is one of the bytes most escapes end in (n " \ t).
struct Masks {
  uint64_t backslash = 0, common = 0;
};

inline Masks masks64(const uint8_t* p) {
  Masks m;
#if defined(__SSE2__)
  const __m128i bs = _mm_set1_epi8('\\'), n = _mm_set1_epi8('n'), qt = _mm_set1_epi8('"'),
                t = _mm_set1_epi8('t');
  for (int k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    const __m128i b = _mm_cmpeq_epi8(v, bs);
    const __m128i c = _mm_or_si128(_mm_or_si128(b, _mm_cmpeq_epi8(v, n)),
                                   _mm_or_si128(_mm_cmpeq_epi8(v, qt), _mm_cmpeq_epi8(v, t)));
    m.backslash |= uint64_t(uint32_t(_mm_movemask_epi8(b))) << (16 * k);
    m.common |= uint64_t(uint32_t(_mm_movemask_epi8(c))) << (16 * k);
  }
#else
  for (int k = 0; k < 64; ++k) {
    m.backslash |= uint64_t(p[k] == '\\') << k;
    m.common |= uint64_t(p[k] == '\\' || p[k] == 'n' || p[k] == '"' || p[k] == 't') << k;
  }
#endif
  return m;
}

// Whether every escape in [p, end) is one that escape_length() accepts; sets
// *escaped when there is one. Tool output holds an escape every few dozen
// bytes ("\n", "\""), so this goes 64 bytes a step: the escaped bytes come
// from the backslash mask at once, the common ones are accepted by mask, the
// others are looked up in a table without a branch on each, and only "\u"
// escapes are read one by one. It may read up to 63 bytes past `end`: the
// closing quote, the rest of the line and its padding are there.
bool check_escapes(const uint8_t* p, const uint8_t* const end, bool* escaped) {
  uint64_t carry = 0;         // 1 when the block's first byte is escaped
  const uint8_t* paired = p;  // the bytes before it belong to a checked pair
  for (; p < end; p += 64) {
    const size_t left = size_t(end - p);
    const Masks m = masks64(p);
    uint64_t bs = m.backslash;
    if (left < 64) bs &= (uint64_t(1) << left) - 1;
    if (!(bs | carry)) continue;
    *escaped = true;
    // The escaped bytes: a backslash escapes the next byte unless it is
    // escaped itself, so in a run of backslashes every second one is. Adding
    // the run's starts at odd bits to the run carries through it and flips
    // the parity where it ends.
    constexpr uint64_t kEven = 0x5555555555555555;
    bs &= ~carry;
    const uint64_t follows = (bs << 1) | carry;
    const uint64_t odd_starts = bs & ~kEven & ~follows;
    uint64_t sum;
    const uint64_t next_carry = __builtin_add_overflow(odd_starts, bs, &sum) ? 1 : 0;
    const uint64_t hit = (kEven ^ (sum << 1)) & follows;
    if (left < 64) {
      // An escape whose byte would be the closing quote.
      if ((hit >> left) || next_carry) return false;
    }
    carry = next_carry;
    // Most escapes are "\n", "\"", "\\" and "\t": only the others are looked
    // at one by one.
    const uint64_t rare = hit & ~m.common;
    if (!rare) continue;
    uint8_t kinds = 0;
    for (uint64_t r = rare; r; r &= r - 1) kinds |= kEscapeKind[p[std::countr_zero(r)]];
    if (kinds & kBad) return false;
    if (kinds & kUnicode) {
      for (uint64_t r = rare; r; r &= r - 1) {
        const uint8_t* q = p + std::countr_zero(r) - 1;  // the backslash
        if (q[1] != 'u' || q < paired) continue;
        const size_t n = escape_length(q, end);
        if (!n) return false;
        paired = q + n;
      }
    }
  }
  return !carry;
}

// A string's text between its quotes, and whether it holds an escape (then
// its bytes are not its value).
struct Text {
  std::string_view raw;
  bool escaped = false;
};

// The string whose opening quote is at `open`; `bound` is the next structural
// offset. Stage 1 leaves only white space between a closing quote and the next
// structural character, and has already checked UTF-8 and control characters.
// False unless simdjson's parse_string() accepts every escape.
bool read_string(const uint8_t* buf, uint32_t open, uint32_t bound, Text* out) {
  uint32_t j = bound;
  while (j > open + 1 && is_space(buf[j - 1])) --j;
  if (j < open + 2 || buf[j - 1] != '"') return false;
  const uint8_t* p = buf + open + 1;
  const uint8_t* const end = buf + j - 1;  // the closing quote
  out->raw = std::string_view(reinterpret_cast<const char*>(p), size_t(end - p));
  out->escaped = false;
  return check_escapes(p, end, &out->escaped);
}

// A number that simdjson certainly reads: JSON's grammar, and an integer of at
// most 18 digits or a decimal of at most 17 significant digits with an
// exponent of at most two digits (so it is finite and no big integer).
bool plain_number(const uint8_t* p, const uint8_t* e) {
  if (p < e && *p == '-') ++p;
  if (p == e || !is_digit(*p)) return false;
  const uint8_t* digits = p;
  if (*p == '0') {
    ++p;
  } else {
    while (p < e && is_digit(*p)) ++p;
  }
  const size_t whole = size_t(p - digits);
  size_t fraction = 0;
  bool decimal = false;
  if (p < e && *p == '.') {
    const uint8_t* f = ++p;
    while (p < e && is_digit(*p)) ++p;
    fraction = size_t(p - f);
    if (!fraction) return false;
    decimal = true;
  }
  if (p < e && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p < e && (*p == '+' || *p == '-')) ++p;
    const uint8_t* x = p;
    while (p < e && is_digit(*p)) ++p;
    const size_t exponent = size_t(p - x);
    if (exponent == 0 || exponent > 2) return false;
    decimal = true;
  }
  if (p != e) return false;
  return decimal ? whole + fraction <= 17 : whole <= 18;
}

enum class Atom { kNull, kOther, kBad };

// A value that is neither a string nor a container: from `at` to the next
// structural offset, white space trimmed.
Atom read_atom(const uint8_t* buf, uint32_t at, uint32_t bound) {
  uint32_t j = bound;
  while (j > at && is_space(buf[j - 1])) --j;
  const std::string_view t(reinterpret_cast<const char*>(buf + at), j - at);
  if (t == "null") return Atom::kNull;
  if (t == "true" || t == "false") return Atom::kOther;
  return plain_number(buf + at, buf + j) ? Atom::kOther : Atom::kBad;
}

// Where a value sits, as far as the decision goes.
enum class Role : uint8_t {
  kOther,
  kTop,      // the line's object
  kType,     // top-level `type`
  kMessage,  // top-level `message`
  kId,       // message.id
  kContent,  // message.content
  kBlock,    // an element of message.content
  kBlockType,
};

enum class Type : uint8_t { kNone, kUser };

struct Walk {
  Type type = Type::kNone;
  bool message_is_object = false;
  bool has_id = false;           // the message's last `id` is not null
  bool has_tool_result = false;  // in the message's last `content` list
  bool block_is_result = false;  // the current block's last `type`
  bool block_unsure = false;     // the current block has an escaped key or type
  bool decode = false;           // settled: the line must be decoded
};

Role key_role(Role object, const Text& key, Walk& w) {
  switch (object) {
    case Role::kTop:
      // An escaped key may spell any name: only decoding can tell.
      if (key.escaped) w.decode = true;
      if (key.raw == "type") return Role::kType;
      if (key.raw == "message") return Role::kMessage;
      return Role::kOther;
    case Role::kMessage:
      if (key.escaped) w.decode = true;
      if (key.raw == "id") return Role::kId;
      if (key.raw == "content") return Role::kContent;
      return Role::kOther;
    case Role::kBlock:
      if (key.escaped) w.block_unsure = true;
      if (key.raw == "type") return Role::kBlockType;
      return Role::kOther;
    default:
      return Role::kOther;
  }
}

// A value of role `r` that is not an object or a list; `s` is set for a string.
void scalar_value(Role r, const Text* s, Atom atom, Walk& w) {
  switch (r) {
    case Role::kType:
      if (s && s->escaped) {
        w.decode = true;
      } else if (s && (s->raw == "assistant")) {
        w.decode = true;  // an entry, or an error for a value of the wrong kind
      } else {
        w.type = s && s->raw == "user" ? Type::kUser : Type::kNone;
      }
      break;
    case Role::kMessage:
      w.message_is_object = false;
      w.has_id = false;
      w.has_tool_result = false;
      break;
    case Role::kId:
      w.has_id = s || atom != Atom::kNull;
      // A message id is remembered even on a line that yields nothing.
      if (w.has_id) w.decode = true;
      break;
    case Role::kContent:
      w.has_tool_result = false;
      break;
    case Role::kBlockType:
      if (s && s->escaped) w.block_unsure = true;
      w.block_is_result = s && s->raw == "tool_result";
      break;
    default:
      break;
  }
}

// An object or a list of role `r` opens.
void container_opens(Role r, bool list, Walk& w) {
  switch (r) {
    case Role::kType:
      w.type = Type::kNone;
      break;
    case Role::kMessage:
      w.message_is_object = !list;
      w.has_id = false;
      w.has_tool_result = false;
      break;
    case Role::kId:
      w.decode = true;
      break;
    case Role::kContent:
      w.has_tool_result = false;
      break;
    case Role::kBlock:
      w.block_is_result = false;
      w.block_unsure = false;
      break;
    case Role::kBlockType:
      w.block_is_result = false;
      break;
    default:
      break;
  }
}

// The role of a list's elements (an object's members take theirs from
// key_role()).
Role element_role(Role list) { return list == Role::kContent ? Role::kBlock : Role::kOther; }

void container_closes(Role r, bool list, Walk& w) {
  if (r == Role::kBlock && !list && w.block_is_result && !w.block_unsure) w.has_tool_result = true;
}

}  // namespace

Skim skim_claude_line(const LineDecoder::Structure& s) {
  const auto* buf = reinterpret_cast<const uint8_t*>(s.text.data());
  const uint32_t* idx = s.index;
  const uint32_t n = s.count;
  if (n < 2 || buf[idx[0]] != '{') return Skim::kDecode;

  struct Frame {
    Role role;  // of the container itself
    bool list;
  };
  Frame stack[kMaxDepth];
  int depth = 0;
  Walk w;
  uint32_t i = 0;
  Role role = Role::kTop;  // of the value at token i
  Text text;

value:
  if (i >= n) return Skim::kDecode;
  switch (buf[idx[i]]) {
    case '{':
    case '[': {
      const bool list = buf[idx[i]] == '[';
      container_opens(role, list, w);
      if (w.decode) return Skim::kDecode;
      ++i;
      if (i < n && buf[idx[i]] == (list ? ']' : '}')) {
        ++i;
        container_closes(role, list, w);
        goto next;
      }
      if (depth == kMaxDepth) return Skim::kDecode;
      stack[depth++] = Frame{role, list};
      if (list) {
        role = element_role(role);
        goto value;
      }
      goto key;
    }
    case '"':
      if (!read_string(buf, idx[i], idx[i + 1], &text)) return Skim::kDecode;
      scalar_value(role, &text, Atom::kOther, w);
      ++i;
      break;
    case '}':
    case ']':
    case ',':
    case ':':
      return Skim::kDecode;
    default: {
      const Atom atom = read_atom(buf, idx[i], idx[i + 1]);
      if (atom == Atom::kBad) return Skim::kDecode;
      scalar_value(role, nullptr, atom, w);
      ++i;
      break;
    }
  }
  if (w.decode) return Skim::kDecode;

next:
  if (depth == 0) {
    if (i != n) return Skim::kDecode;  // something after the object
    goto done;
  }
  if (i >= n) return Skim::kDecode;
  {
    const Frame& f = stack[depth - 1];
    const uint8_t c = buf[idx[i++]];
    if (c == ',') {
      if (f.list) {
        role = element_role(f.role);
        goto value;
      }
      goto key;
    }
    if (c != (f.list ? ']' : '}')) return Skim::kDecode;
    container_closes(f.role, f.list, w);
    --depth;
    goto next;
  }

key:
  if (i + 1 >= n || buf[idx[i]] != '"' || buf[idx[i + 1]] != ':') return Skim::kDecode;
  if (!read_string(buf, idx[i], idx[i + 1], &text)) return Skim::kDecode;
  role = key_role(stack[depth - 1].role, text, w);
  if (w.decode) return Skim::kDecode;
  i += 2;
  goto value;

done:
  if (!w.message_is_object) return Skim::kNothing;
  if (w.type == Type::kNone) return Skim::kNothing;
  return w.has_tool_result ? Skim::kNothing : Skim::kDecode;
}

}  // namespace zib
