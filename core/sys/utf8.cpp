#include "core/sys/utf8.h"

#include <cstdint>

namespace zib {
namespace {

// Length of the well-formed sequence starting at s[i], or 0 when the bytes
// there are ill-formed; `bad` then receives the length of the maximal
// ill-formed prefix (at least 1), which is what one U+FFFD replaces.
size_t sequence_length(std::string_view s, size_t i, size_t* bad) {
  const auto b = [&](size_t k) { return uint8_t(s[k]); };
  uint8_t c = b(i);
  if (c < 0x80) return 1;
  size_t need;
  uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    need = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    *bad = 1;
    return 0;
  }
  size_t k = 1;
  for (; k < need; ++k) {
    if (i + k >= s.size()) break;
    uint8_t x = b(i + k);
    bool ok = (k == 1) ? (x >= lo && x <= hi) : (x >= 0x80 && x <= 0xBF);
    if (!ok) break;
  }
  if (k == need) return need;
  *bad = k;
  return 0;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t bad;
    size_t n = sequence_length(s, i, &bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

void append_repaired_utf8(std::string_view s, std::string& out) {
  out.reserve(out.size() + s.size() + 8);
  size_t i = 0;
  while (i < s.size()) {
    size_t bad = 0;
    size_t n = sequence_length(s, i, &bad);
    if (n) {
      out.append(s.data() + i, n);
      i += n;
    } else {
      out.append("\xEF\xBF\xBD");
      i += bad;
    }
  }
}

namespace {

// Python's white space below U+0080: \t \n \v \f \r, the four information
// separators \x1c-\x1f, and space.
bool ascii_space(uint8_t c) { return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20); }

bool is_space_code_point(uint32_t cp) {
  if (cp < 0x80) return ascii_space(uint8_t(cp));
  switch (cp) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

uint32_t decode_at(std::string_view s, size_t i, size_t n) {
  const auto b = [&](size_t k) { return uint32_t(uint8_t(s[i + k])); };
  switch (n) {
    case 1:
      return b(0);
    case 2:
      return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3:
      return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default:
      return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

}  // namespace

std::string_view strip_py(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t bad;
    size_t n = sequence_length(s, i, &bad);
    if (n == 0 || !is_space_code_point(decode_at(s, i, n))) break;
    i += n;
  }
  size_t j = s.size();
  while (j > i) {
    uint8_t last = uint8_t(s[j - 1]);
    if (last < 0x80) {
      if (!ascii_space(last)) break;
      --j;
      continue;
    }
    // Step back to the lead byte of the last sequence (at most 4 bytes).
    size_t start = j - 1;
    while (start > i && j - start < 4 && (uint8_t(s[start]) & 0xC0) == 0x80) --start;
    size_t bad;
    size_t n = sequence_length(s, start, &bad);
    if (n != j - start || !is_space_code_point(decode_at(s, start, n))) break;
    j = start;
  }
  return s.substr(i, j - i);
}

std::string_view strip_ascii(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const size_t first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

bool is_py_space(char32_t cp) { return is_space_code_point(uint32_t(cp)); }

size_t decode_code_point(std::string_view s, size_t i, char32_t* cp) {
  if (i >= s.size()) return 0;
  size_t bad;
  const size_t n = sequence_length(s, i, &bad);
  if (n) *cp = char32_t(decode_at(s, i, n));
  return n;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return out;
}

size_t count_code_points(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

namespace {

enum class Escape { kNone, kOne, kCsi, kString };

}  // namespace

std::string terminal_safe(std::string_view s, bool keep_lines) {
  std::string text;
  append_repaired_utf8(s, text);
  std::string out;
  out.reserve(text.size());
  // Inside an escape sequence: what kind, and for a string (OSC, DCS, ...)
  // whether its ESC of the closing ESC \ has come.
  Escape in = Escape::kNone;
  bool string_esc = false;
  for (size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    size_t len = decode_code_point(text, i, &cp);
    if (len == 0) {  // cannot happen after the repair; drop the byte all the same
      ++i;
      continue;
    }
    const std::string_view bytes(text.data() + i, len);
    i += len;
    // A sequence cut short by a line's end ends there: the next line shows.
    if (cp == '\n') in = Escape::kNone;
    // An ESC inside a sequence other than a string starts a new one.
    if (cp == 0x1B && in != Escape::kString) {
      in = Escape::kOne;
      continue;
    }
    switch (in) {
      case Escape::kOne:
        // ESC, intermediates (0x20-0x2F), then a final character.
        if (cp == '[') {
          in = Escape::kCsi;
        } else if (cp == ']' || cp == 'P' || cp == 'X' || cp == '^' || cp == '_') {
          in = Escape::kString;
          string_esc = false;
        } else if (cp < 0x20 || cp > 0x2F) {
          in = Escape::kNone;  // the final character, or something that ends it
        }
        continue;
      case Escape::kCsi:
        // Parameters and intermediates (0x20-0x3F), up to a final 0x40-0x7E.
        if (cp >= 0x40 && cp <= 0x7E)
          in = Escape::kNone;
        else if (cp < 0x20 || cp > 0x7E)
          in = Escape::kNone;  // cut short: drop it too
        continue;
      case Escape::kString:
        // Up to BEL, ST (U+009C) or ESC \.
        if (cp == 0x07 || cp == 0x9C || (string_esc && cp == '\\')) in = Escape::kNone;
        string_esc = cp == 0x1B;
        continue;
      case Escape::kNone:
        break;
    }
    if (cp == 0x1B) {
      in = Escape::kOne;
    } else if (cp == 0x9B) {
      in = Escape::kCsi;
    } else if (cp == 0x9D || cp == 0x90 || cp == 0x98 || cp == 0x9E || cp == 0x9F) {
      in = Escape::kString;
      string_esc = false;
    } else if (cp < 0x20) {
      if (keep_lines && (cp == '\n' || cp == '\t')) out += char(cp);
    } else if (cp >= 0x7F && cp <= 0x9F) {
      // DEL and the rest of C1
    } else {
      out.append(bytes);
    }
  }
  return out;
}

}  // namespace zib
