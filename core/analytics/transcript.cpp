/*
 * Turns Claude Code transcript lines into dated entries, with each message's tokens counted once
 * per file. A line is skimmed where that is allowed, then decoded; the few members that matter are
 * picked in one go, its message id gets a number, and the conversion gives an entry, nothing or a
 * failure, which costs one error. Unless lines are deferred, placing keeps the de-duplicated
 * counters on a message's first line and folds later ones into it. finish() comes last, because it
 * clears the ids held in the shared context.
 */
#include "core/analytics/transcript.h"

#include <string>

#include "core/analytics/line_skim.h"
#include "core/analytics/typed_text.h"
#include "core/sys/iso_time.h"
#include "core/sys/line_reader.h"
#include "core/sys/local_time.h"
#include "core/sys/utf8.h"

namespace zib {
namespace dom = simdjson::dom;
using Opt = std::optional<dom::element>;

namespace {

constexpr std::array<std::string_view, 7> kTopKeys = {
    "type", "timestamp", "cwd", "isSidechain", "message", "isMeta", "isCompactSummary"};
// These values index kTopKeys and Members::top, so both lists must keep the same order; the same
// holds for kId and its neighbours with kMessageKeys.
enum { kType, kTimestamp, kCwd, kSidechain, kMessage, kMeta, kCompactSummary };
constexpr std::array<std::string_view, 4> kMessageKeys = {"id", "model", "usage", "content"};
enum { kId, kModel, kUsage, kContent };

struct Members {
  std::array<Opt, kTopKeys.size()> top;
  std::array<Opt, kMessageKeys.size()> msg;
  bool message_is_object = false;
};

// The callers check that `event` is an object, as its conversion here has no error path. When
// `message` is missing or of another kind, every slot of `msg` stays empty.
void pick(dom::element event, Members* m) {
  pick_members(dom::object(event.get_object()), kTopKeys, m->top);
  dom::object msg;
  m->message_is_object = m->top[kMessage] && !m->top[kMessage]->get_object().get(msg);
  if (m->message_is_object) pick_members(msg, kMessageKeys, m->msg);
}

// Only a JSON true counts: an absent member, a string or a number reads as false.
bool is_true(const Opt& v) {
  bool b = false;
  return v && !v->get_bool().get(b) && b;
}

bool is_type(dom::element block, std::string_view type) {
  return as_string(member(block, "type")) == type;
}

// The usage object of an assistant line: absent or falsy reads as empty, a
// non-empty value of another kind fails the line.
bool usage_object(const Opt& usage, std::optional<dom::object>* out) {
  out->reset();
  if (!usage || !truthy(*usage)) return true;
  dom::object obj;
  if (usage->get_object().get(obj)) return false;
  *out = obj;
  return true;
}

bool read_usage(const std::optional<dom::object>& usage, std::string_view key, int64_t* out) {
  Opt v;
  if (usage) {
    // The scan runs to the end so that the last of repeated keys wins: input_tokens given as 1 and
    // then as 5 reads as 5.
    for (auto f : *usage)
      if (f.key == key) v = f.value;
  }
  return read_whole_number(v, out);
}

// Fills the de-duplicated counters whatever the line's place in its message:
// the caller decides whether they stay.
Conversion convert_assistant(const Members& m, bool count_shown, ParseContext& ctx, Entry& e) {
  auto model = as_string(m.msg[kModel]);
  if (model) e.model_id = ctx.intern(ParseContext::kModel, *model);
  std::optional<dom::object> usage;
  if (!usage_object(m.msg[kUsage], &usage)) return Conversion::kFailed;
  int64_t out = 0, inp = 0;
  if (!read_usage(usage, "output_tokens", &out) || !read_usage(usage, "input_tokens", &inp))
    return Conversion::kFailed;
  // A missing model also compares unequal to the literal, so its tokens are still shown.
  if (count_shown && model != std::string_view("<synthetic>")) {
    e.output_tokens_shown += out;
    e.input_tokens_shown += inp;
  }
  int64_t cache_read = 0, cache_write = 0;
  if (!read_usage(usage, "cache_read_input_tokens", &cache_read) ||
      !read_usage(usage, "cache_creation_input_tokens", &cache_write))
    return Conversion::kFailed;
  e.output_tokens = out;
  e.input_tokens = inp;
  e.cache_read_tokens = cache_read;
  e.cache_write_tokens = cache_write;
  dom::array blocks;
  if (m.msg[kContent] && !m.msg[kContent]->get_array().get(blocks)) {
    ctx.files.clear();
    for (dom::element block : blocks) {
      if (!block.is_object() || !is_type(block, "tool_use")) continue;
      ++e.tool_calls;
      Opt name = member(block, "name");
      // A list or an object as the name fails the whole line, while a name that merely is not
      // readable as a string leaves the call counted in tool_calls alone.
      if (name && (name->is_array() || name->is_object())) return Conversion::kFailed;
      auto tool = as_string(name);
      if (!tool) continue;
      if (is_edit_tool(*tool)) {
        // Counted before the path is looked for, so an edit that names no file is still a change.
        ++e.changes;
        if (auto path = extract_file_path(member(block, "input")))
          ctx.files.push_back(strings().intern(*path));
      } else if (is_read_tool(*tool)) {
        ++e.reads;
      }
    }
    e.files_id = intern_file_list(ctx.files);
  }
  return Conversion::kEntry;
}

// The code points a human typed on a user line, or nullopt when it is not a
// human message. A subagent's prompt (and every copy a subagent file holds)
// is sidechain text that the parent model wrote; meta lines and compaction
// summaries are Claude Code's own.
std::optional<uint64_t> human_chars(const Members& m) {
  if (is_true(m.top[kSidechain]) || is_true(m.top[kMeta]) || is_true(m.top[kCompactSummary]))
    return std::nullopt;
  return typed_content_chars(m.msg[kContent], claude_typed_chars);
}

Conversion convert(const Members& m, bool count_shown, ParseContext& ctx, DatedEntry* out) {
  // Every test here only decides between an entry and nothing, so the cheap
  // ones go first: most user lines carry tool results and stop at the second.
  if (!m.message_is_object) return Conversion::kNothing;
  auto type = as_string(m.top[kType]);
  // An absent type differs from both names and stops here, which is what makes *type below valid
  // to read.
  if (type != std::string_view("assistant") && type != std::string_view("user"))
    return Conversion::kNothing;
  std::optional<uint64_t> typed;
  if (*type == "user" && !(typed = human_chars(m))) return Conversion::kNothing;
  auto ts = as_string(m.top[kTimestamp]);
  if (!ts) return Conversion::kNothing;
  auto instant = parse_timestamp(*ts);
  if (!instant) return Conversion::kNothing;
  auto local = to_local(*instant);
  if (!local) return Conversion::kNothing;

  // `out` is written only from here on: a kNothing result leaves it untouched, but a kFailed one
  // may leave it partly filled.
  out->day = local->day;
  Entry& e = out->entry;
  e = blank_entry(local->secs);
  e.set_agent(Agent::kClaude);
  if (auto cwd = as_string(m.top[kCwd]); cwd && !cwd->empty())
    e.cwd_id = ctx.intern(ParseContext::kCwd, *cwd);
  if (*type == "assistant") return convert_assistant(m, count_shown, ctx, e);
  e.messages_sent = 1;
  e.instruction_tokens = uint32_t(typed_tokens(*typed));
  return Conversion::kEntry;
}

}  // namespace

// A list needs at least one "text" block to be a human message; "input_text" blocks add to the sum
// but do not suffice. Blocks of 5 and 3 characters, "text" and "input_text", give 8, and the
// second alone gives nullopt. A "tool_result" anywhere rejects the whole list, whatever was summed
// before it.
std::optional<uint64_t> typed_content_chars(const Opt& content, TypedChars typed) {
  if (!content) return std::nullopt;
  std::string_view text;
  if (!content->get_string().get(text)) {
    if (strip_py(text).empty()) return std::nullopt;
    return typed(text);
  }
  dom::array blocks;
  if (content->get_array().get(blocks)) return std::nullopt;
  bool has_text = false;
  uint64_t chars = 0;
  for (dom::element block : blocks) {
    if (!block.is_object()) continue;
    auto type = as_string(member(block, "type"));
    if (type == std::string_view("tool_result")) return std::nullopt;
    const bool is_text = type == std::string_view("text");
    if (!is_text && type != std::string_view("input_text")) continue;
    auto t = as_string(member(block, "text"));
    // A block whose `text` is not a string adds 0 but still sets has_text if its type is "text";
    // one that `typed` rejects is skipped altogether.
    auto c = t ? typed(*t) : std::optional<uint64_t>(0);
    if (!c) continue;  // injected context in front of the typed text
    has_text |= is_text;
    chars += *c;
  }
  if (!has_text) return std::nullopt;
  return chars;
}

bool is_human_message(dom::element message) {
  return typed_content_chars(member(message, "content"), claude_typed_chars).has_value();
}

int64_t text_content_tokens(const Opt& content, TypedChars typed) {
  return typed_tokens(typed_content_chars(content, typed).value_or(0));
}

std::optional<std::string_view> extract_file_path(const Opt& input) {
  if (!input || !input->is_object()) return std::nullopt;
  // Tried in this order, and an empty string does not end the search: an empty file_path with a
  // path of "a.c" gives "a.c".
  for (std::string_view key : {"file_path", "path", "notebook_path"}) {
    auto s = as_string(member(*input, key));
    if (s && !s->empty()) return s;
  }
  return std::nullopt;
}

Conversion event_to_entry(dom::element event, bool count_tokens, bool count_shown,
                          ParseContext& ctx, DatedEntry* out) {
  if (!event.is_object()) return Conversion::kNothing;
  Members m;
  pick(event, &m);
  const Conversion r = convert(m, count_shown, ctx, out);
  // Zeroed after the conversion instead of skipping the reading, so that a malformed usage still
  // fails the line.
  if (r == Conversion::kEntry && !count_tokens) zero_dedup_tokens(out->entry);
  return r;
}

DisplayRule display_rule(const std::filesystem::path& path) {
  const std::string p = path.generic_string();
  // generic_string() writes forward slashes on Windows too, so one pattern serves every platform.
  if (p.find("/subagents/") == std::string::npos) return {true, true};
  const std::string name = path.filename().string();
  // Limited to position 0, rfind() is a prefix test: "agent-1.jsonl" passes and "my-agent-1.jsonl"
  // does not.
  return {name.rfind("agent-", 0) == 0, false};
}

TranscriptParser::TranscriptParser(const std::filesystem::path& path, ParseContext& ctx,
                                   Lines lines)
    : ctx_(ctx), rule_(display_rule(path)), lines_(lines) {}

void TranscriptParser::line(std::string_view line) {
  dom::element event;
  LineDecoder::Structure s;
  if (lines_ == Lines::kSkim && ctx_.decoder.structure(line, &s)) {
    // Tool output is most of a transcript: it stops here, its tape never built.
    if (skim_claude_line(s) == Skim::kNothing) return;
    // Continues from what structure() left in the decoder, so no other line may go through it in
    // between.
    if (!ctx_.finish_event(line, &event, builder_)) return;
  } else if (!ctx_.decode_event(line, &event, builder_)) {
    return;
  }
  Members m;
  pick(event, &m);
  // 0 means that the line has no message id; a null id counts as none.
  uint32_t mid = 0;
  if (m.message_is_object && m.msg[kId] && !m.msg[kId]->is_null()) {
    canonical_id_into(*m.msg[kId], id_text_);
    mid = ctx_.intern_mid(id_text_);
  }
  const bool count_shown =
      rule_.file_counts && !(rule_.skip_sidechain && is_true(m.top[kSidechain]));
  DatedEntry de;
  const Conversion r = convert(m, count_shown, ctx_, &de);
  if (r == Conversion::kFailed) builder_.add_error();
  if (deferred_) {
    // first_in_file() also marks the id, so it is called on its own line: inside the condition
    // below, an entry would short-circuit past it and leave the id unmarked.
    const bool first = mid && ctx_.first_in_file(mid);
    if (r == Conversion::kEntry || first) deferred_->push_back({de, mid, r == Conversion::kEntry});
    return;
  }
  place(mid, r == Conversion::kEntry ? &de : nullptr);
}

void TranscriptParser::place(uint32_t mid, DatedEntry* de) {
  // A line names its id whatever it gives: one that gives no entry still
  // makes the id's later lines copies.
  const bool first = mid && ctx_.first_in_file(mid);
  if (!de) return;
  // Must come before add(): the builder's size is then the index this entry is about to get (7
  // when it holds 7), and the zeroing has to reach the entry before it is stored.
  if (mid) place_tokens(mid, first, de->entry);
  builder_.add(de->day, de->entry);
  if (mid && !first && has_tool_counters(de->entry))
    if (auto it = carriers_.find(mid); it != carriers_.end())
      builder_.mark_tool_line(mid, it->second.lines);
}

void TranscriptParser::place_tokens(uint32_t mid, bool first, Entry& e) {
  if (first) {
    e.mid_id = mid;
    carriers_[mid] = Carrier{uint32_t(builder_.size()), 0};
    return;
  }
  // A later line of a message already counted: its figures only raise the
  // message's carrier (the output count grows as the reply streams).
  if (auto it = carriers_.find(mid); it != carriers_.end()) {
    raise_dedup_tokens(builder_.entry(it->second.index), e);
    ++it->second.lines;
  }
  // Done last, since the carrier is raised from these figures, and done even when the id has no
  // carrier.
  zero_dedup_tokens(e);
}

ParsedFile TranscriptParser::finish() {
  carriers_.clear();
  // Without this, the next file parsed with the same context would take the first line of a
  // message it shares with this one for a copy.
  ctx_.end_file();
  return builder_.finish();
}

ParsedFile parse_file(const std::filesystem::path& path, ParseContext& ctx) {
  TranscriptParser parser(path, ctx);
  return read_with(path, parser, ctx);
}

}  // namespace zib
