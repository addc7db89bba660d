#include "core/analytics/codex.h"

#include "core/sys/iso_time.h"
#include "core/sys/line_reader.h"
#include "core/sys/local_time.h"

namespace zib {
namespace dom = simdjson::dom;
using Opt = std::optional<dom::element>;

namespace {

constexpr std::array<std::string_view, 3> kTopKeys = {"timestamp", "type", "payload"};
enum { kTimestamp, kType, kPayload };

// `payload.info` or `info.last_token_usage`: absent or null reads as empty;
// another non-empty kind fails the line.
bool member_object(const Opt& v, std::optional<dom::object>* out) {
  out->reset();
  if (!v || v->is_null()) return true;
  dom::object obj;
  if (!v->get_object().get(obj)) {
    *out = obj;
    return true;
  }
  return !truthy(*v);
}

Opt field(const std::optional<dom::object>& obj, std::string_view key) {
  Opt found;
  if (obj)
    for (auto f : *obj)
      if (f.key == key) found = f.value;
  return found;
}

Conversion token_entry(dom::element payload, uint32_t model_id, Entry& e) {
  std::optional<dom::object> info, last;
  if (!member_object(member(payload, "info"), &info)) return Conversion::kFailed;
  Opt last_value = field(info, "last_token_usage");
  if (!last_value || !truthy(*last_value)) return Conversion::kNothing;
  if (!member_object(last_value, &last) || !last) return Conversion::kFailed;
  int64_t input = 0, cached = 0, output = 0;
  if (!read_whole_number(field(last, "input_tokens"), &input) ||
      !read_whole_number(field(last, "cached_input_tokens"), &cached) ||
      !read_whole_number(field(last, "output_tokens"), &output))
    return Conversion::kFailed;
  const int64_t uncached = input > cached ? input - cached : 0;
  e.output_tokens = e.output_tokens_shown = output;
  e.input_tokens = e.input_tokens_shown = uncached;
  e.cache_read_tokens = cached;
  e.model_id = model_id;
  return Conversion::kEntry;
}

void call_entry(dom::element payload, ParseContext& ctx, Entry& e) {
  e.tool_calls = 1;
  if (as_string(member(payload, "name")) != std::string_view("apply_patch")) return;
  e.changes = 1;
  auto args = as_string(member(payload, "arguments"));
  if (!args) return;
  ctx.files.clear();
  for_each_patch_file(*args,
                      [&](std::string_view name) { ctx.files.push_back(strings().intern(name)); });
  e.files_id = intern_file_list(ctx.files);
}

}  // namespace

Conversion codex_event_to_entry(dom::element event, uint32_t model_id, uint32_t cwd_id,
                                ParseContext& ctx, DatedEntry* out) {
  if (!event.is_object()) return Conversion::kNothing;
  std::array<Opt, kTopKeys.size()> top;
  pick_members(dom::object(event.get_object()), kTopKeys, top);
  if (!top[kPayload] || !top[kPayload]->is_object()) return Conversion::kNothing;
  const dom::element payload = *top[kPayload];
  auto kind = as_string(member(payload, "type"));
  const bool token = kind == std::string_view("token_count");
  const bool call = kind == std::string_view("function_call");
  const bool message = kind == std::string_view("message") &&
                       as_string(member(payload, "role")) == std::string_view("user");
  if (!token && !call && !message) return Conversion::kNothing;
  auto ts = as_string(top[kTimestamp]);
  auto instant = ts ? parse_timestamp(*ts) : std::nullopt;
  auto local = instant ? to_local(*instant) : std::nullopt;
  if (!local) return Conversion::kNothing;

  out->day = local->day;
  Entry& e = out->entry;
  e = blank_entry(local->secs);
  e.set_agent(Agent::kCodex);
  e.cwd_id = cwd_id;
  if (token) return token_entry(payload, model_id, e);
  if (call) {
    call_entry(payload, ctx, e);
    return Conversion::kEntry;
  }
  e.messages_sent = 1;
  e.instruction_tokens = uint32_t(text_content_tokens(member(payload, "content")));
  return Conversion::kEntry;
}

void CodexParser::line(std::string_view line) {
  dom::element event;
  if (!ctx_.decode_event(line, &event, builder_)) return;
  auto type = as_string(member(event, "type"));
  if (type == std::string_view("turn_context") || type == std::string_view("session_meta")) {
    // An absent or falsy payload reads as empty; any other non-object fails.
    Opt payload = member(event, "payload");
    if (payload && !payload->is_object() && truthy(*payload)) {
      builder_.add_error();
      return;
    }
    if (payload && payload->is_object()) {
      auto model = as_string(member(*payload, "model"));
      if (model && !model->empty()) model_id_ = ctx_.intern(ParseContext::kModel, *model);
      auto cwd = as_string(member(*payload, "cwd"));
      if (cwd && !cwd->empty()) cwd_id_ = ctx_.intern(ParseContext::kCwd, *cwd);
    }
  }
  DatedEntry de;
  switch (codex_event_to_entry(event, model_id_, cwd_id_, ctx_, &de)) {
    case Conversion::kFailed:
      builder_.add_error();
      break;
    case Conversion::kEntry:
      builder_.add(de.day, de.entry);
      break;
    case Conversion::kNothing:
      break;
  }
}

ParsedFile parse_codex_file(const std::filesystem::path& path, ParseContext& ctx) {
  CodexParser parser(ctx);
  return read_with(path, parser, ctx);
}

}  // namespace zib
