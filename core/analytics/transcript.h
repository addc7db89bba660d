// Claude Code transcripts: converting one decoded line into an entry, and
// parsing one transcript file with the per-file message-id rule.
#pragma once

#include <simdjson.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/analytics/entry.h"
#include "core/analytics/parse_context.h"
#include "core/analytics/parsed_file.h"
#include "core/analytics/typed_text.h"

namespace zib {

enum class Conversion { kNothing, kEntry, kFailed };

struct DatedEntry {
  int64_t day = 0;  // local date, days since 1970-01-01
  Entry entry;
};

// One decoded event (a JSON object) to at most one entry.
//  - kNothing: the line is not counted (no error): no object `message`, a
//    missing or unparseable `timestamp`, another `type`, a user line that is
//    not a human message.
//  - kFailed: a value could not be read (a counter of the wrong kind, a
//    non-empty `usage` that is not an object, a tool name that is a list or an
//    object); the caller counts one parse error.
// `count_tokens` false leaves the four de-duplicated counters at 0;
// `count_shown` false leaves the shown counters at 0. `ctx` interns strings.
// A usage value of the wrong kind fails the line whatever the flags.
Conversion event_to_entry(simdjson::dom::element event, bool count_tokens, bool count_shown,
                          ParseContext& ctx, DatedEntry* out);

// Code points a human typed in one text, or nullopt when nobody did
// (claude_typed_chars and codex_typed_chars of typed_text.h).
using TypedChars = std::optional<uint64_t> (*)(std::string_view);

// The code points a human typed in a user message's content, or nullopt when
// it is not a human message: string content with something other than white
// space that `typed` accepts, or a list with no "tool_result" block and at
// least one "text" block that `typed` accepts; "text" and "input_text" blocks
// that it accepts add their trimmed code points.
std::optional<uint64_t> typed_content_chars(const std::optional<simdjson::dom::element>& content,
                                            TypedChars typed);

// Human message rule on `message.content`, with Claude Code's typed text.
// The line itself must also not be sidechain, meta or a compaction summary
// (event_to_entry checks those).
bool is_human_message(simdjson::dom::element message);

// Estimated tokens of the text a human typed: the typed code points divided
// by 4 and rounded up; 0 when nobody typed any.
int64_t text_content_tokens(const std::optional<simdjson::dom::element>& content,
                            TypedChars typed = claude_typed_chars);

// First non-empty string among input.file_path, input.path, input.notebook_path.
std::optional<std::string_view> extract_file_path(
    const std::optional<simdjson::dom::element>& input);

// Whether lines of the file at `path` count for the shown counters, and
// whether sidechain lines are skipped for them.
struct DisplayRule {
  bool file_counts = true;
  bool skip_sidechain = true;
};
DisplayRule display_rule(const std::filesystem::path& path);

// The per-line half of parse_file(), for callers that have the lines already.
// Lines must be followed by kLinePadding readable bytes.
//
// The first entry of a message id in the file carries its `mid` and its
// de-duplicated counters; every later line of that id raises those counters
// to its own where they are larger (Claude Code rewrites a reply's usage on
// each of its lines as the reply streams, and the last figures are final),
// and keeps none itself.
//
// A piece of a file can be parsed on its own (file_pieces.h): with
// defer_to(), each line's outcome is kept as it was before the message-id
// rule, and a parser of the whole file replay()s the pieces' outcomes in file
// order, which gives what line() would have given.
class TranscriptParser {
 public:
  // kSkim (the default) settles most lines that yield nothing from their
  // first-stage structure alone (line_skim.h); kDecode decodes every line.
  // Both give the same entries and errors on any input.
  enum class Lines { kSkim, kDecode };
  TranscriptParser(const std::filesystem::path& path, ParseContext& ctx,
                   Lines lines = Lines::kSkim);
  void line(std::string_view line);
  void overlong_line() { builder_.add_error(); }  // a line too long to hold
  ParsedFile finish();

  // A line's outcome before the message-id rule: its entry, if it gave one,
  // and its message id (0 for none).
  struct Deferred {
    DatedEntry de;
    uint32_t mid = 0;
    bool entry = false;
  };
  // From now on line() only counts errors and keeps in `out` the outcome of
  // every line that gave an entry or first named an id in this piece (a later
  // line of an id that gives nothing changes nothing). `out` must outlive the
  // parsing; finish() then gives the errors alone.
  void defer_to(std::vector<Deferred>* out) { deferred_ = out; }
  // Applies a deferred outcome as line() would have (it may change `d`).
  void replay(Deferred& d) { place(d.mid, d.entry ? &d.de : nullptr); }
  void add_errors(int64_t n) { builder_.add_errors(n); }

 private:
  void place(uint32_t mid, DatedEntry* de);
  void place_tokens(uint32_t mid, bool first, Entry& e);

  ParseContext& ctx_;
  DisplayRule rule_;
  Lines lines_;
  ParsedFileBuilder builder_;
  std::string id_text_;
  struct Carrier {
    uint32_t index = 0;  // of the entry that carries the message
    uint32_t lines = 0;  // the message's later lines with entries so far
  };
  std::unordered_map<uint32_t, Carrier> carriers_;  // by mid
  std::vector<Deferred>* deferred_ = nullptr;
};

// Parses one transcript file. An unopenable file gives no entries and no
// errors; every line that is not JSON, not an object or whose conversion
// fails counts one error and the rest of the file is still read.
ParsedFile parse_file(const std::filesystem::path& path, ParseContext& ctx);

}  // namespace zib
