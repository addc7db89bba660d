// Codex session logs (rollout-*.jsonl): the same entries as Claude Code
// transcripts, tagged with agent "codex". There are no message ids: every line
// counts once and no entry carries a mid.
#pragma once

#include <simdjson.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/analytics/parse_context.h"
#include "core/analytics/parsed_file.h"
#include "core/analytics/transcript.h"

namespace zib {

// Input (cached part included), cached input and output tokens.
struct TokenFigures {
  int64_t input = 0, cached = 0, output = 0;
  bool operator==(const TokenFigures&) const = default;
};

// What the "token_count" lines of one file have counted so far. Codex writes
// most of these events twice with the same running total, so a line counts
// the growth of `info.total_token_usage` since the file's previous total
// (per counter; nothing when it did not grow). A restarted counter (a total
// equal to the line's `last_token_usage`, or one that went down) counts the
// line's `last_token_usage`. A line without a total counts its
// `last_token_usage`, as early logs need.
class CodexTokens {
 public:
  // kFailed when `info`, `total_token_usage` or `last_token_usage` is present
  // but of the wrong kind or a figure is not a whole number; kNothing when
  // there is nothing to count; kEntry with `e`'s tokens and model set.
  Conversion convert(simdjson::dom::element payload, uint32_t model_id, Entry& e);

  // A line's figures as read, before they meet the file's previous total.
  struct Figures {
    bool has_total = false, has_last = false;
    TokenFigures total, last;
  };
  // kFailed as convert() says; kEntry with `out` filled otherwise.
  static Conversion read(simdjson::dom::element payload, Figures* out);
  // What convert() makes of figures already read.
  Conversion apply(const Figures& f, uint32_t model_id, Entry& e);

 private:
  std::optional<TokenFigures> previous_;
};

// What a line counts as, by its `payload.type`.
enum class CodexKind {
  kOther,
  kTokens,     // "token_count"
  kToolCall,   // "function_call", "custom_tool_call", "local_shell_call", "web_search_call"
  kUserEvent,  // "user_message": what a human typed
  kUserItem,   // "message" of role "user": typed text and injected context alike
};

// One decoded line to at most one entry, given the model and working directory
// in force (0 for none; numbers from strings()) and the file's token state
// (`tokens`; null reads the line on its own). `kind`, when given, receives
// the line's kind whatever the result. kFailed as CodexTokens says; kNothing
// for lines without a usable timestamp or payload, for payload types that
// are not counted and for user text that nobody typed.
//
// A tool call counts one tool call; one that edits files (apply_patch, as a
// custom tool with the patch as input, as a JSON tool with {"input": PATCH},
// or run through a shell tool) also counts a change, and its files are the
// patch's "*** Add|Update|Delete File: " headers.
Conversion codex_event_to_entry(simdjson::dom::element event, uint32_t model_id, uint32_t cwd_id,
                                CodexTokens* tokens, ParseContext& ctx, DatedEntry* out,
                                CodexKind* kind = nullptr);

// Every "*** Add|Update|Delete File: NAME" header line of a patch, NAME trimmed.
// `visit` gets each name in order.
template <class F>
void for_each_patch_file(std::string_view patch, F&& visit);

// The per-line half of parse_codex_file(), for callers that have the lines
// already. Lines must be followed by kLinePadding readable bytes.
//
// Beyond the per-line rules, a file is read as one session:
//  - human messages are its "user_message" events; its user items count only
//    in a log that has no such event at all, less the context Codex injects;
//  - a subagent's session (its first session line's `source` names a
//    subagent) counts no human messages: its prompts come from a model;
//  - a forked session first replays its parent's log (from the parent's
//    session line to the first turn that started after this session did):
//    the replay counts nothing, and its token totals are the baseline;
//  - the events between "entered_review_mode" and "exited_review_mode"
//    mirror a review's own log and count nothing here.
// Entries are kept until finish(), which decides on the messages.
//
// A piece of a log can be parsed on its own (file_pieces.h): with defer_to(),
// each line is only read, into what it does to the file's state and what it
// would count, and a parser of the whole file replay()s the pieces' lines in
// file order, which gives what line() would have given.
class CodexParser {
 public:
  explicit CodexParser(ParseContext& ctx) : ctx_(ctx) {}
  void line(std::string_view line);
  void overlong_line() { builder_.add_error(); }
  ParsedFile finish();

  // What one line does, read from its own bytes: the state it sets and the
  // entry it would give in the state then in force.
  struct Deferred {
    uint32_t model_id = 0, cwd_id = 0;  // set by the line; 0 leaves them
    bool meta = false;                  // a session line (session_meta)
    std::optional<std::string> meta_id;
    bool meta_subagent = false;
    bool meta_forked = false;
    std::optional<int64_t> meta_fork_start;  // seconds since the epoch
    int8_t review = 0;                       // 1 entered, -1 exited
    std::optional<int64_t> task_start;       // a started turn's started_at
    Conversion conversion = Conversion::kNothing;
    CodexKind kind = CodexKind::kOther;
    DatedEntry entry;              // its cwd is set when replayed
    CodexTokens::Figures figures;  // for kTokens
  };
  // From now on line() only counts the errors that need no state, and keeps
  // in `out` every line that sets state or may count. `out` must outlive the
  // parsing; finish() then gives those errors alone.
  void defer_to(std::vector<Deferred>* out) { deferred_ = out; }
  // Applies a line as line() would have (it may change `d`).
  void replay(Deferred& d);
  void add_errors(int64_t n) { builder_.add_errors(n); }

 private:
  enum class Fork { kNone, kForked, kReplay, kDone };
  struct Pending {
    DatedEntry entry;
    bool item_message = false;
    bool replayed = false;
  };
  bool read_line(simdjson::dom::element event, Deferred& d);
  void session_meta(const Deferred& d);
  void task_started(int64_t started);

  ParseContext& ctx_;
  ParsedFileBuilder builder_;
  CodexTokens tokens_;
  uint32_t model_id_ = 0, cwd_id_ = 0;  // in force for the lines that follow
  std::vector<Pending> pending_;
  bool seen_meta_ = false;
  std::string own_id_;
  bool subagent_ = false;
  Fork fork_ = Fork::kNone;
  int64_t own_start_ = 0;  // the session's start, seconds since the epoch
  bool replay_ended_ = false;
  bool in_review_ = false;
  bool typed_events_ = false;
  std::vector<Deferred>* deferred_ = nullptr;
};

// Parses one session log; the model and directory of "turn_context" and
// "session_meta" lines carry forward to later lines of the file.
ParsedFile parse_codex_file(const std::filesystem::path& path, ParseContext& ctx);

}  // namespace zib

#include "core/analytics/codex_patch.inl"
