// Per-thread scratch for the file parsers: the line decoder, the per-file set
// of message ids already seen, and small caches in front of the string tables
// (consecutive lines nearly always repeat their model and working directory).
// Not thread-safe: one per thread.
#pragma once

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/analytics/intern.h"
#include "core/analytics/json_line.h"
#include "core/analytics/parsed_file.h"
#include "core/sys/line_reader.h"

namespace zib {

class ParseContext {
 public:
  LineDecoder decoder;
  LineBuffer line_buffer;

  // The number of `s` in strings(), remembering the last answer per slot.
  enum Slot { kModel, kCwd, kSlots };
  uint32_t intern(Slot slot, std::string_view s) {
    Cached& c = cached_[slot];
    if (c.id && c.text == s) return c.id;
    c.text.assign(s);
    c.id = strings().intern(s);
    return c.id;
  }

  // The number of a canonical message id in message_ids().
  uint32_t intern_mid(std::string_view canonical) {
    if (last_mid_ && last_mid_text_ == canonical) return last_mid_;
    last_mid_text_.assign(canonical);
    last_mid_ = message_ids().intern(canonical);
    return last_mid_;
  }

  // Marks `mid` as seen in the current file; returns true when it was new.
  bool first_in_file(uint32_t mid) {
    size_t w = mid >> 6;
    if (w >= seen_.size()) seen_.resize(std::max(w + 1, seen_.size() * 2), 0);
    uint64_t bit = uint64_t(1) << (mid & 63);
    if (seen_[w] & bit) return false;
    seen_[w] |= bit;
    touched_.push_back(uint32_t(w));
    return true;
  }
  // Forgets the ids of the file just parsed.
  void end_file() {
    for (uint32_t w : touched_) seen_[w] = 0;
    touched_.clear();
  }

  std::vector<uint32_t> files;  // scratch: path numbers of one line

  // Decodes JSON text found inside a line (a tool call's arguments) with a
  // parser of its own, so that the line's own document stays valid. The
  // element lives until the next decode_side(); nullopt when it is not JSON.
  std::optional<simdjson::dom::element> decode_side(std::string_view text) {
    if (!side_) side_ = std::make_unique<simdjson::dom::parser>();
    simdjson::dom::element out;
    if (side_->parse(text.data(), text.size(), true).get(out)) return std::nullopt;
    return out;
  }

  // Decodes one line into an event object. False for a blank line, and for a
  // line that is not JSON or not an object, which costs `builder` one error.
  bool decode_event(std::string_view line, simdjson::dom::element* event,
                    ParsedFileBuilder& builder) {
    auto r = decoder.decode(line, event);
    if (r == LineDecoder::Result::kBlank) return false;
    if (r == LineDecoder::Result::kError || !event->is_object()) {
      builder.add_error();
      return false;
    }
    return true;
  }
  // decode_event() for a line that decoder.structure() has just taken apart.
  bool finish_event(std::string_view line, simdjson::dom::element* event,
                    ParsedFileBuilder& builder) {
    if (decoder.finish_decode(line, event) == LineDecoder::Result::kError || !event->is_object()) {
      builder.add_error();
      return false;
    }
    return true;
  }

 private:
  struct Cached {
    std::string text;
    uint32_t id = 0;
  };
  Cached cached_[kSlots];
  std::string last_mid_text_;
  uint32_t last_mid_ = 0;
  std::vector<uint64_t> seen_;
  std::vector<uint32_t> touched_;
  std::unique_ptr<simdjson::dom::parser> side_;
};

// Feeds every line of `path` to `parser` (a TranscriptParser or CodexParser)
// through the context's line buffer, and returns what it parsed.
template <class Parser>
ParsedFile read_with(const std::filesystem::path& path, Parser& parser, ParseContext& ctx) {
  LineSink sink;
  sink.overlong = [&] { parser.overlong_line(); };
  sink.line = [&](std::string_view line) {
    parser.line(line);
    return true;
  };
  if (!read_lines(path, sink, {}, &ctx.line_buffer)) {
    const int why = errno;
    ParsedFile f = parser.finish();
    f.open_failed_for_now = why == EMFILE || why == ENFILE || why == ENOMEM;
    return f;
  }
  return parser.finish();
}

}  // namespace zib
