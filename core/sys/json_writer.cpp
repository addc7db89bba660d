#include "core/sys/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <system_error>
#include <vector>

namespace zib {
namespace {

using Json = nlohmann::ordered_json;

constexpr char kHex[] = "0123456789abcdef";

void append_u_escape(uint32_t unit, std::string& out) {
  out += "\\u";
  out += kHex[(unit >> 12) & 0xf];
  out += kHex[(unit >> 8) & 0xf];
  out += kHex[(unit >> 4) & 0xf];
  out += kHex[unit & 0xf];
}

void append_code_point(uint32_t cp, std::string& out) {
  if (cp >= 0x10000) {
    cp -= 0x10000;
    append_u_escape(0xd800 + (cp >> 10), out);
    append_u_escape(0xdc00 + (cp & 0x3ff), out);
  } else {
    append_u_escape(cp, out);
  }
}

// Decodes one multi-byte sequence starting at s[i] (a byte >= 0x80). Returns
// the number of bytes consumed; `cp` is U+FFFD when they form no character.
// Ill-formed input is replaced one maximal subpart at a time, as Python's
// decoder does with errors="replace".
size_t decode_multibyte(std::string_view s, size_t i, uint32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  size_t need;
  unsigned char lo = 0x80, hi = 0xbf;  // allowed range of the second byte
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    need = 1;
    cp = b0 & 0x1f;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    need = 2;
    cp = b0 & 0x0f;
    if (b0 == 0xe0) lo = 0xa0;  // no overlongs
    if (b0 == 0xed) hi = 0x9f;  // no surrogates
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xf0) lo = 0x90;  // no overlongs
    if (b0 == 0xf4) hi = 0x8f;  // nothing past U+10FFFF
  } else {
    cp = 0xfffd;
    return 1;
  }
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) {
      cp = 0xfffd;
      return k;
    }
    const auto b = static_cast<unsigned char>(s[i + k]);
    const unsigned char min = k == 1 ? lo : 0x80;
    const unsigned char max = k == 1 ? hi : 0xbf;
    if (b < min || b > max) {
      cp = 0xfffd;
      return k;
    }
    cp = (cp << 6) | (b & 0x3f);
  }
  return need + 1;
}

void append_string(std::string_view s, std::string& out) {
  out += '"';
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      uint32_t cp;
      i += decode_multibyte(s, i, cp);
      append_code_point(cp, out);
      continue;
    }
    ++i;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        // Python escapes everything outside ' '..'~', DEL included.
        if (c < 0x20 || c == 0x7f)
          append_u_escape(c, out);
        else
          out += char(c);
    }
  }
  out += '"';
}

template <typename Int>
void append_integer(Int v, std::string& out) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  // Pointer and length: built by clang 14 against libstdc++ 12 in C++23 mode,
  // the iterator-pair append copies the whole string every time.
  out.append(buf, size_t(res.ptr - buf));
}

// Writes without recursion: the open lists and objects are kept on a stack
// of our own, so that no depth of document can exhaust the thread's stack.
class Writer {
 public:
  Writer(std::optional<int> indent, std::string& out)
      : indented_(indent.has_value()),
        step_(indent && *indent > 0 ? size_t(*indent) : 0),
        out_(out) {}

  void write(const Json& root) {
    if (!open(root)) return;
    while (!open_.empty()) {
      Open& top = open_.back();
      const size_t level = open_.size();  // where the items of `top` sit
      if (top.at == top.node->end()) {
        close(top.node->is_object() ? '}' : ']', level - 1);
        open_.pop_back();
        continue;
      }
      separator(top.index++, level);
      if (top.node->is_object()) {
        append_string(top.at.key(), out_);
        out_ += ": ";
      }
      const Json& item = *top.at;
      ++top.at;  // before open(), which may move `top`
      open(item);
    }
  }

 private:
  struct Open {
    const Json* node;
    Json::const_iterator at;  // the next item to write
    size_t index;             // its place
  };

  // Writes `v` whole when it is a scalar or an empty container; otherwise
  // writes its opening bracket and pushes it. True when pushed.
  bool open(const Json& v) {
    const size_t level = open_.size();
    switch (v.type()) {
      case Json::value_t::object:
      case Json::value_t::array:
        if (v.empty()) {
          out_ += v.is_object() ? "{}" : "[]";
          return false;
        }
        out_ += v.is_object() ? '{' : '[';
        open_.push_back(Open{&v, v.cbegin(), 0});
        return true;
      case Json::value_t::string:
        append_string(v.get_ref<const Json::string_t&>(), out_);
        break;
      case Json::value_t::boolean:
        out_ += v.get<bool>() ? "true" : "false";
        break;
      case Json::value_t::number_integer:
        append_integer(v.get<Json::number_integer_t>(), out_);
        break;
      case Json::value_t::number_unsigned:
        append_integer(v.get<Json::number_unsigned_t>(), out_);
        break;
      case Json::value_t::number_float:
        out_ += python_float_repr(v.get<double>());
        break;
      case Json::value_t::binary:
        write_binary(v.get_binary(), level);
        break;
      case Json::value_t::null:
      case Json::value_t::discarded:
      default:
        out_ += "null";
        break;
    }
    return false;
  }

  void newline(size_t level) {
    out_ += '\n';
    out_.append(step_ * level, ' ');
  }

  // Before the item at `index` of a container whose items sit at `level`.
  void separator(size_t index, size_t level) {
    if (index > 0) out_ += indented_ ? "," : ", ";
    if (indented_) newline(level);
  }

  void close(char bracket, size_t level) {
    if (indented_) newline(level);
    out_ += bracket;
  }

  // Python has no binary values; bytes are written as a list of numbers.
  void write_binary(const Json::binary_t& bytes, size_t level) {
    if (bytes.empty()) {
      out_ += "[]";
      return;
    }
    out_ += '[';
    for (size_t i = 0; i < bytes.size(); ++i) {
      separator(i, level + 1);
      append_integer(unsigned(bytes[i]), out_);
    }
    close(']', level);
  }

  bool indented_;
  size_t step_;
  std::string& out_;
  std::vector<Open> open_;
};

}  // namespace

std::string python_float_repr(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";

  std::string out;
  if (std::signbit(v)) out += '-';

  // Shortest round-trip digits in scientific form: "d[.ddd]e±XX".
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
  std::string_view sci(buf, size_t(res.ptr - buf));
  const size_t e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos))
    if (c != '.') digits += c;
  int exp = 0;
  std::string_view exp_text = sci.substr(e_pos + 1);
  if (!exp_text.empty() && exp_text[0] == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp);

  const int n = int(digits.size());
  if (exp >= -4 && exp < 16) {
    if (exp < 0) {
      out += "0.";
      out.append(size_t(-exp - 1), '0');
      out += digits;
    } else if (n <= exp + 1) {
      out += digits;
      out.append(size_t(exp + 1 - n), '0');
      out += ".0";
    } else {
      out.append(digits, 0, size_t(exp + 1));
      out += '.';
      out.append(digits, size_t(exp + 1));
    }
    return out;
  }

  out += digits[0];
  if (n > 1) {
    out += '.';
    out.append(digits, 1);
  }
  out += 'e';
  out += exp < 0 ? '-' : '+';
  const int mag = exp < 0 ? -exp : exp;
  if (mag < 10) out += '0';
  append_integer(mag, out);
  return out;
}

std::string python_json_dumps(const nlohmann::ordered_json& value, std::optional<int> indent) {
  std::string out;
  Writer(indent, out).write(value);
  return out;
}

}  // namespace zib
