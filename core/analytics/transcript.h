// Claude Code transcripts: converting one decoded line into an entry, and
// parsing one transcript file with the per-file message-id rule.
#pragma once

#include <simdjson.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/analytics/entry.h"
#include "core/analytics/parse_context.h"
#include "core/analytics/parsed_file.h"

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
Conversion event_to_entry(simdjson::dom::element event, bool count_tokens, bool count_shown,
                          ParseContext& ctx, DatedEntry* out);

// Human message rule: string content with something other than white space,
// or a list with at least one "text" block and no "tool_result" block.
bool is_human_message(simdjson::dom::element message);

// Estimated tokens of the text a human typed: code points of each trimmed
// "text"/"input_text" text (or of the string content), summed, divided by 4
// and rounded up.
int64_t text_content_tokens(const std::optional<simdjson::dom::element>& content);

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
class TranscriptParser {
 public:
  TranscriptParser(const std::filesystem::path& path, ParseContext& ctx);
  void line(std::string_view line);
  void overlong_line() { builder_.add_error(); }  // a line too long to hold
  ParsedFile finish();

 private:
  ParseContext& ctx_;
  DisplayRule rule_;
  ParsedFileBuilder builder_;
  std::string id_text_;
};

// Parses one transcript file. An unopenable file gives no entries and no
// errors; every line that is not JSON, not an object or whose conversion
// fails counts one error and the rest of the file is still read.
ParsedFile parse_file(const std::filesystem::path& path, ParseContext& ctx);

}  // namespace zib
