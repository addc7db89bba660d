#include "core/analytics/json_line.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include "core/sys/json_writer.h"
#include "core/sys/utf8.h"

namespace zib {
namespace {

// A parser that grew past this for one huge line gives its memory back.
constexpr size_t kKeepParserBytes = size_t(16) << 20;

}  // namespace

LineDecoder::LineDecoder() : parser_(std::make_unique<simdjson::dom::parser>()) {}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a "\uXXXX" escape at s[i] (the backslash), or -1.
int escape_at(std::string_view s, size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  int v = 0;
  for (size_t k = 2; k < 6; ++k) {
    int h = hex_value(s[i + k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// Copies `in` to `out` with every "\uXXXX" escape of an unpaired surrogate
// written as "\ufffd". Returns false when there was none.
//
// Python reads such an escape as a lone surrogate; simdjson refuses the whole
// line. Claude Code can write one when a tool's output is cut inside a
// character, and the line must not be lost for it. The replacement is one
// code point, as the surrogate was, so the text's length is unchanged.
bool replace_lone_surrogates(std::string_view in, std::string& out) {
  out.clear();
  bool changed = false;
  for (size_t i = 0; i < in.size();) {
    if (in[i] != '\\' || i + 1 >= in.size()) {
      out += in[i++];
      continue;
    }
    const int u = escape_at(in, i);
    if (u < 0xD800 || u > 0xDFFF) {
      out.append(in.data() + i, 2);  // any other escape, kept as it is
      i += 2;
      continue;
    }
    const int next = u <= 0xDBFF ? escape_at(in, i + 6) : -1;
    if (next >= 0xDC00 && next <= 0xDFFF) {
      out.append(in.data() + i, 12);  // a proper pair
      i += 12;
      continue;
    }
    out += "\\ufffd";
    changed = true;
    i += 6;
  }
  return changed;
}

}  // namespace

void LineDecoder::drop_if_huge() {
  if (!shrink_) return;
  parser_ = std::make_unique<simdjson::dom::parser>();
  repaired_ = std::string();
  escaped_ = std::string();
  shrink_ = false;
}

// What parser::parse() does before its two stages: room for `len` bytes in the
// parser and in its document.
bool LineDecoder::reserve(size_t len) {
  const size_t want = std::max(len, size_t(simdjson::dom::MINIMAL_DOCUMENT_CAPACITY));
  if (parser_->capacity() >= want && parser_->doc.capacity() >= want) return true;
  if (want > parser_->max_capacity()) return false;
  if (parser_->doc.capacity() < want && parser_->doc.allocate(want)) return false;
  if (parser_->capacity() < want && parser_->allocate(want, parser_->max_depth())) return false;
  return true;
}

bool LineDecoder::structure(std::string_view line, Structure* out) {
  drop_if_huge();
  std::string_view text = strip_py(line);
  if (text.empty()) return false;
  if (text.size() > kKeepParserBytes) shrink_ = true;
  if (!reserve(text.size())) return false;
  auto& impl = *parser_->implementation;
  if (impl.stage1(reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                  simdjson::stage1_mode::regular))
    return false;
  *out = Structure{text, impl.structural_indexes.get(), impl.n_structural_indexes};
  return true;
}

LineDecoder::Result LineDecoder::finish_decode(std::string_view line, simdjson::dom::element* out) {
  // parse() is these two stages on the same buffers; a refusal from the second
  // goes the whole way again, through the repairs.
  if (!parser_->implementation->stage2(parser_->doc)) {
    *out = parser_->doc.root();
    return Result::kValue;
  }
  return decode(line, out);
}

LineDecoder::Result LineDecoder::decode(std::string_view line, simdjson::dom::element* out) {
  drop_if_huge();
  std::string_view text = strip_py(line);
  if (text.empty()) return Result::kBlank;
  if (text.size() > kKeepParserBytes) shrink_ = true;
  auto err = parser_->parse(text.data(), text.size(), false).get(*out);
  if (err == simdjson::UTF8_ERROR) {
    repaired_.clear();
    append_repaired_utf8(text, repaired_);
    const size_t len = repaired_.size();
    repaired_.append(simdjson::SIMDJSON_PADDING, '\0');
    text = std::string_view(repaired_.data(), len);
    err = parser_->parse(text.data(), text.size(), false).get(*out);
  }
  if (err && text.find("\\u") != text.npos && replace_lone_surrogates(text, escaped_)) {
    const size_t len = escaped_.size();
    escaped_.append(simdjson::SIMDJSON_PADDING, '\0');
    err = parser_->parse(escaped_.data(), len, false).get(*out);
  }
  return err ? Result::kError : Result::kValue;
}

std::optional<simdjson::dom::element> member(simdjson::dom::element v, std::string_view key) {
  simdjson::dom::object obj;
  if (v.get_object().get(obj)) return std::nullopt;
  std::optional<simdjson::dom::element> found;
  for (auto field : obj)
    if (field.key == key) found = field.value;
  return found;
}

std::optional<std::string_view> as_string(const std::optional<simdjson::dom::element>& v) {
  if (!v) return std::nullopt;
  std::string_view s;
  if (v->get_string().get(s)) return std::nullopt;
  return s;
}

bool truthy(simdjson::dom::element v) {
  using T = simdjson::dom::element_type;
  switch (v.type()) {
    case T::NULL_VALUE:
      return false;
    case T::BOOL:
      return bool(v.get_bool());
    case T::INT64:
      return int64_t(v.get_int64()) != 0;
    case T::UINT64:
      return uint64_t(v.get_uint64()) != 0;
    case T::DOUBLE:
      return double(v.get_double()) != 0.0;
    case T::STRING:
      return !std::string_view(v.get_string()).empty();
    case T::ARRAY:
      return simdjson::dom::array(v.get_array()).size() != 0;
    case T::OBJECT:
      return simdjson::dom::object(v.get_object()).size() != 0;
  }
  return false;
}

namespace {

int64_t clamp_double(double d) {
  d = std::trunc(d);
  if (d >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  if (d <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
  return int64_t(d);
}

// Python's int(text): optional sign, decimal digits with single underscores
// between them, white space around.
bool parse_int_text(std::string_view s, int64_t* out) {
  s = strip_py(s);
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  constexpr uint64_t kLimit = uint64_t(std::numeric_limits<int64_t>::max()) + 1;
  uint64_t v = 0;
  bool prev_digit = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '_') {
      if (!prev_digit || i + 1 == s.size()) return false;
      prev_digit = false;
      continue;
    }
    if (c < '0' || c > '9') return false;
    prev_digit = true;
    // Past the 64-bit range the value is clamped; the text is still checked.
    v = v > (kLimit - unsigned(c - '0')) / 10 ? kLimit : v * 10 + unsigned(c - '0');
  }
  if (neg) {
    *out = v >= kLimit ? std::numeric_limits<int64_t>::min() : -int64_t(v);
  } else {
    *out = v >= kLimit ? std::numeric_limits<int64_t>::max() : int64_t(v);
  }
  return true;
}

}  // namespace

bool read_whole_number(const std::optional<simdjson::dom::element>& v, int64_t* out) {
  using T = simdjson::dom::element_type;
  *out = 0;
  if (!v) return true;
  switch (v->type()) {
    case T::NULL_VALUE:
      return true;
    case T::BOOL:
      *out = bool(v->get_bool()) ? 1 : 0;
      return true;
    case T::INT64:
      *out = int64_t(v->get_int64());
      return true;
    case T::UINT64: {
      uint64_t u = v->get_uint64();
      *out = u > uint64_t(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                               : int64_t(u);
      return true;
    }
    case T::DOUBLE:
      *out = clamp_double(v->get_double());
      return true;
    case T::STRING: {
      std::string_view s = v->get_string();
      if (s.empty()) return true;
      return parse_int_text(s, out);
    }
    default:
      return false;
  }
}

namespace {

void canonical_into(simdjson::dom::element v, std::string& out) {
  using T = simdjson::dom::element_type;
  switch (v.type()) {
    case T::OBJECT: {
      std::vector<std::pair<std::string_view, simdjson::dom::element>> fields;
      for (auto f : simdjson::dom::object(v.get_object())) {
        auto it = std::find_if(fields.begin(), fields.end(),
                               [&](const auto& p) { return p.first == f.key; });
        if (it != fields.end())
          it->second = f.value;
        else
          fields.emplace_back(f.key, f.value);
      }
      std::sort(fields.begin(), fields.end(),
                [](const auto& a, const auto& b) { return a.first < b.first; });
      out += '{';
      for (size_t i = 0; i < fields.size(); ++i) {
        if (i) out += ',';
        out += python_json_dumps(std::string(fields[i].first));
        out += ':';
        canonical_into(fields[i].second, out);
      }
      out += '}';
      return;
    }
    case T::ARRAY: {
      out += '[';
      bool first = true;
      for (auto x : simdjson::dom::array(v.get_array())) {
        if (!first) out += ',';
        first = false;
        canonical_into(x, out);
      }
      out += ']';
      return;
    }
    case T::STRING:
      out += python_json_dumps(std::string(std::string_view(v.get_string())));
      return;
    case T::BOOL:
      out += bool(v.get_bool()) ? "1" : "0";
      return;
    case T::NULL_VALUE:
      out += "null";
      return;
    case T::INT64:
      out += std::to_string(int64_t(v.get_int64()));
      return;
    case T::UINT64:
      out += std::to_string(uint64_t(v.get_uint64()));
      return;
    case T::DOUBLE: {
      double d = v.get_double();
      if (d == std::trunc(d) && std::fabs(d) < 9.2e18) {
        out += std::to_string(int64_t(d));
      } else {
        out += python_float_repr(d);
      }
      return;
    }
  }
}

}  // namespace

void canonical_id_into(simdjson::dom::element v, std::string& out) {
  // A tag keeps the string "1" apart from the number 1.
  if (v.type() == simdjson::dom::element_type::STRING) {
    out.clear();
    out.push_back('s');
    out += std::string_view(v.get_string());
  } else {
    out.clear();
    out.push_back('v');
    canonical_into(v, out);
  }
}

std::string canonical_id(simdjson::dom::element v) {
  std::string out;
  canonical_id_into(v, out);
  return out;
}

}  // namespace zib
