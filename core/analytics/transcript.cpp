#include "core/analytics/transcript.h"

#include <string>

#include "core/sys/iso_time.h"
#include "core/sys/line_reader.h"
#include "core/sys/local_time.h"
#include "core/sys/utf8.h"

namespace zib {
namespace dom = simdjson::dom;
using Opt = std::optional<dom::element>;

namespace {

constexpr std::array<std::string_view, 5> kTopKeys = {"type", "timestamp", "cwd", "isSidechain",
                                                      "message"};
enum { kType, kTimestamp, kCwd, kSidechain, kMessage };
constexpr std::array<std::string_view, 4> kMessageKeys = {"id", "model", "usage", "content"};
enum { kId, kModel, kUsage, kContent };

struct Members {
  std::array<Opt, kTopKeys.size()> top;
  std::array<Opt, kMessageKeys.size()> msg;
  bool message_is_object = false;
};

void pick(dom::element event, Members* m) {
  pick_members(dom::object(event.get_object()), kTopKeys, m->top);
  dom::object msg;
  m->message_is_object = m->top[kMessage] && !m->top[kMessage]->get_object().get(msg);
  if (m->message_is_object) pick_members(msg, kMessageKeys, m->msg);
}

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
    for (auto f : *usage)
      if (f.key == key) v = f.value;
  }
  return read_whole_number(v, out);
}

Conversion convert_assistant(const Members& m, bool count_tokens, bool count_shown,
                             ParseContext& ctx, Entry& e) {
  auto model = as_string(m.msg[kModel]);
  if (model) e.model_id = ctx.intern(ParseContext::kModel, *model);
  std::optional<dom::object> usage;
  if (!usage_object(m.msg[kUsage], &usage)) return Conversion::kFailed;
  int64_t out = 0, inp = 0;
  if (!read_usage(usage, "output_tokens", &out) || !read_usage(usage, "input_tokens", &inp))
    return Conversion::kFailed;
  if (count_shown && model != std::string_view("<synthetic>")) {
    e.output_tokens_shown += out;
    e.input_tokens_shown += inp;
  }
  if (count_tokens) {
    int64_t cache_read = 0, cache_write = 0;
    if (!read_usage(usage, "cache_read_input_tokens", &cache_read) ||
        !read_usage(usage, "cache_creation_input_tokens", &cache_write))
      return Conversion::kFailed;
    e.output_tokens += out;
    e.input_tokens += inp;
    e.cache_read_tokens += cache_read;
    e.cache_write_tokens += cache_write;
  }
  dom::array blocks;
  if (m.msg[kContent] && !m.msg[kContent]->get_array().get(blocks)) {
    ctx.files.clear();
    for (dom::element block : blocks) {
      if (!block.is_object() || !is_type(block, "tool_use")) continue;
      ++e.tool_calls;
      Opt name = member(block, "name");
      if (name && (name->is_array() || name->is_object())) return Conversion::kFailed;
      auto tool = as_string(name);
      if (!tool) continue;
      if (is_edit_tool(*tool)) {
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

Conversion convert(const Members& m, bool count_tokens, bool count_shown, ParseContext& ctx,
                   DatedEntry* out) {
  // Every test here only decides between an entry and nothing, so the cheap
  // ones go first: most user lines carry tool results and stop at the second.
  if (!m.message_is_object) return Conversion::kNothing;
  auto type = as_string(m.top[kType]);
  if (type != std::string_view("assistant") && type != std::string_view("user"))
    return Conversion::kNothing;
  if (*type == "user" && !is_human_message(*m.top[kMessage])) return Conversion::kNothing;
  auto ts = as_string(m.top[kTimestamp]);
  if (!ts) return Conversion::kNothing;
  auto instant = parse_timestamp(*ts);
  if (!instant) return Conversion::kNothing;
  auto local = to_local(*instant);
  if (!local) return Conversion::kNothing;

  out->day = local->day;
  Entry& e = out->entry;
  e = blank_entry(local->secs);
  e.set_agent(Agent::kClaude);
  if (auto cwd = as_string(m.top[kCwd]); cwd && !cwd->empty())
    e.cwd_id = ctx.intern(ParseContext::kCwd, *cwd);
  if (*type == "assistant") return convert_assistant(m, count_tokens, count_shown, ctx, e);
  e.messages_sent = 1;
  e.instruction_tokens = uint32_t(text_content_tokens(m.msg[kContent]));
  return Conversion::kEntry;
}

}  // namespace

bool is_human_message(dom::element message) {
  Opt content = member(message, "content");
  if (!content) return false;
  std::string_view text;
  if (!content->get_string().get(text)) return !strip_py(text).empty();
  dom::array blocks;
  if (content->get_array().get(blocks)) return false;
  bool has_text = false;
  for (dom::element block : blocks) {
    if (!block.is_object()) continue;
    auto type = as_string(member(block, "type"));
    if (type == std::string_view("tool_result")) return false;
    has_text |= type == std::string_view("text");
  }
  return has_text;
}

int64_t text_content_tokens(const Opt& content) {
  if (!content) return 0;
  uint64_t chars = 0;
  std::string_view text;
  if (!content->get_string().get(text)) {
    chars = count_code_points(strip_py(text));
  } else {
    dom::array blocks;
    if (content->get_array().get(blocks)) return 0;
    for (dom::element block : blocks) {
      if (!block.is_object()) continue;
      auto type = as_string(member(block, "type"));
      if (type != std::string_view("text") && type != std::string_view("input_text")) continue;
      if (auto t = as_string(member(block, "text"))) chars += count_code_points(strip_py(*t));
    }
  }
  return int64_t((chars + 3) / 4);
}

std::optional<std::string_view> extract_file_path(const Opt& input) {
  if (!input || !input->is_object()) return std::nullopt;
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
  return convert(m, count_tokens, count_shown, ctx, out);
}

DisplayRule display_rule(const std::filesystem::path& path) {
  const std::string p = path.generic_string();
  if (p.find("/subagents/") == std::string::npos) return {true, true};
  const std::string name = path.filename().string();
  return {name.rfind("agent-", 0) == 0, false};
}

TranscriptParser::TranscriptParser(const std::filesystem::path& path, ParseContext& ctx)
    : ctx_(ctx), rule_(display_rule(path)) {}

void TranscriptParser::line(std::string_view line) {
  dom::element event;
  if (!ctx_.decode_event(line, &event, builder_)) return;
  Members m;
  pick(event, &m);
  bool count_tokens = true;
  uint32_t mid = 0;
  if (m.message_is_object && m.msg[kId] && !m.msg[kId]->is_null()) {
    canonical_id_into(*m.msg[kId], id_text_);
    mid = ctx_.intern_mid(id_text_);
    count_tokens = ctx_.first_in_file(mid);
  }
  const bool count_shown =
      rule_.file_counts && !(rule_.skip_sidechain && is_true(m.top[kSidechain]));
  DatedEntry de;
  switch (convert(m, count_tokens, count_shown, ctx_, &de)) {
    case Conversion::kFailed:
      builder_.add_error();
      break;
    case Conversion::kEntry:
      if (count_tokens && mid) de.entry.mid_id = mid;
      builder_.add(de.day, de.entry);
      break;
    case Conversion::kNothing:
      break;
  }
}

ParsedFile TranscriptParser::finish() {
  ctx_.end_file();
  return builder_.finish();
}

ParsedFile parse_file(const std::filesystem::path& path, ParseContext& ctx) {
  TranscriptParser parser(path, ctx);
  return read_with(path, parser, ctx);
}

}  // namespace zib
