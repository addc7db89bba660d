// Codex session logs (rollout-*.jsonl): the same entries as Claude Code
// transcripts, tagged with agent "codex". There are no message ids: every line
// counts once and no entry carries a mid.
#pragma once

#include <simdjson.h>

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/analytics/parse_context.h"
#include "core/analytics/parsed_file.h"
#include "core/analytics/transcript.h"

namespace zib {

// One decoded line to at most one entry, given the model and working directory
// in force (0 for none; numbers from strings()). kFailed when `info` or
// `last_token_usage` is present but of the wrong kind or a token value is not
// a whole number; kNothing for lines without a usable timestamp or payload and
// for payload types that are not counted.
Conversion codex_event_to_entry(simdjson::dom::element event, uint32_t model_id, uint32_t cwd_id,
                                ParseContext& ctx, DatedEntry* out);

// Every "*** Add|Update|Delete File: NAME" header line of a patch, NAME trimmed.
// `visit` gets each name in order.
template <class F>
void for_each_patch_file(std::string_view patch, F&& visit);

// The per-line half of parse_codex_file(), for callers that have the lines
// already. Lines must be followed by kLinePadding readable bytes.
class CodexParser {
 public:
  explicit CodexParser(ParseContext& ctx) : ctx_(ctx) {}
  void line(std::string_view line);
  void overlong_line() { builder_.add_error(); }
  ParsedFile finish() { return builder_.finish(); }

 private:
  ParseContext& ctx_;
  ParsedFileBuilder builder_;
  uint32_t model_id_ = 0, cwd_id_ = 0;  // in force for the lines that follow
};

// Parses one session log; the model and directory of "turn_context" and
// "session_meta" lines carry forward to later lines of the file.
ParsedFile parse_codex_file(const std::filesystem::path& path, ParseContext& ctx);

}  // namespace zib

#include "core/analytics/codex_patch.inl"
