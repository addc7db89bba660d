// Decoding one log line the way Python's json.loads(line.strip()) would, on
// simdjson's validating DOM parser.
//
// One LineDecoder per thread; a decoded element lives until the next decode()
// on the same decoder.
#pragma once

#include <simdjson.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/sys/line_reader.h"

namespace zib {

static_assert(kLinePadding >= simdjson::SIMDJSON_PADDING);

class LineDecoder {
 public:
  enum class Result { kBlank, kValue, kError };

  LineDecoder();
  // `line` must be followed by kLinePadding readable bytes (as read_lines
  // guarantees). White space around it is stripped first (Python's rules); a
  // blank line gives kBlank. Invalid UTF-8 is replaced by U+FFFD and the line
  // is still read, and so is an escaped unpaired surrogate ("\ud800"), which
  // Python reads and simdjson does not.
  Result decode(std::string_view line, simdjson::dom::element* out);

  // The line taken apart by simdjson's first stage (UTF-8, strings, the
  // positions of structural characters and of the other values), which
  // builds nothing. `index` holds `count` offsets into `text` (the stripped
  // line) and then `text.size()`.
  struct Structure {
    std::string_view text;
    const uint32_t* index = nullptr;
    uint32_t count = 0;
  };
  // The first half of decode(). False for a blank line and for a line that
  // the first stage refuses (decode() then says what it is, repairing what it
  // can); the structure stays valid until the next call on this decoder.
  bool structure(std::string_view line, Structure* out);
  // The second half: after structure(line) returned true, the same as
  // decode(line, out), without repeating the first stage when the line is
  // JSON as it stands.
  Result finish_decode(std::string_view line, simdjson::dom::element* out);

 private:
  void drop_if_huge();
  bool reserve(size_t len);

  std::unique_ptr<simdjson::dom::parser> parser_;
  std::string repaired_;  // the line with invalid UTF-8 replaced
  std::string escaped_;   // the line with unpaired surrogate escapes replaced
  bool shrink_ = false;   // the last line was huge: drop the parser's buffers next time
};

// Picks the members named in `keys` from `obj`; a key given twice takes its
// last value, as a Python dict does. Members that are absent stay nullopt.
template <size_t N>
void pick_members(simdjson::dom::object obj, const std::array<std::string_view, N>& keys,
                  std::array<std::optional<simdjson::dom::element>, N>& out) {
  for (auto& o : out) o.reset();
  for (auto field : obj) {
    for (size_t i = 0; i < N; ++i) {
      if (field.key == keys[i]) {
        out[i] = field.value;
        break;
      }
    }
  }
}

// The value of member `key` of `v` when `v` is an object that has it.
std::optional<simdjson::dom::element> member(simdjson::dom::element v, std::string_view key);

// The string value of `v`, if it is a string.
std::optional<std::string_view> as_string(const std::optional<simdjson::dom::element>& v);

// Python truthiness of a JSON value: false for null, false, 0, "", [] and {}.
bool truthy(simdjson::dom::element v);

// Reads a counter value as a whole number: absent, null, false, 0 and "" are 0;
// a number is truncated toward zero; true is 1; a string holding a decimal
// integer (white space around it allowed) is that integer. Anything else (an
// object, a list, another string) returns false: the whole line then fails.
// Values past the 64-bit range are clamped to it.
bool read_whole_number(const std::optional<simdjson::dom::element>& v, int64_t* out);

// Canonical text of a message id, so that equal ids compare equal whatever
// their JSON form (1, 1.0 and true are one id, as they are in Python; lists
// and objects are written with sorted keys).
std::string canonical_id(simdjson::dom::element v);
// The same, written into `out` (replacing its content) to spare an allocation.
void canonical_id_into(simdjson::dom::element v, std::string& out);

}  // namespace zib
