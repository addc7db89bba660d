#include "core/analytics/codex.h"

#include "core/analytics/typed_text.h"
#include "core/sys/iso_time.h"
#include "core/sys/line_reader.h"
#include "core/sys/local_time.h"
#include "core/sys/utf8.h"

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

// One token figure as read: a usage object's input, cached input and output.
bool read_usage(const std::optional<dom::object>& usage, TokenFigures* out) {
  return read_whole_number(field(usage, "input_tokens"), &out->input) &&
         read_whole_number(field(usage, "cached_input_tokens"), &out->cached) &&
         read_whole_number(field(usage, "output_tokens"), &out->output);
}

// `info.total_token_usage` or `info.last_token_usage`: false when it fails the
// line; `*present` tells whether it holds figures at all.
bool usage_member(const std::optional<dom::object>& info, std::string_view key, bool* present,
                  TokenFigures* out) {
  Opt v = field(info, key);
  *present = false;
  if (!v || !truthy(*v)) return true;
  std::optional<dom::object> obj;
  if (!member_object(v, &obj) || !obj) return false;
  *present = true;
  return read_usage(obj, out);
}

void put_tokens(const TokenFigures& t, uint32_t model_id, Entry& e) {
  const int64_t uncached = t.input > t.cached ? t.input - t.cached : 0;
  e.output_tokens = e.output_tokens_shown = t.output;
  e.input_tokens = e.input_tokens_shown = uncached;
  e.cache_read_tokens = t.cached;
  e.model_id = model_id;
}

}  // namespace

Conversion CodexTokens::read(dom::element payload, Figures* out) {
  std::optional<dom::object> info;
  if (!member_object(member(payload, "info"), &info)) return Conversion::kFailed;
  if (!usage_member(info, "total_token_usage", &out->has_total, &out->total) ||
      !usage_member(info, "last_token_usage", &out->has_last, &out->last))
    return Conversion::kFailed;
  return Conversion::kEntry;
}

Conversion CodexTokens::convert(dom::element payload, uint32_t model_id, Entry& e) {
  Figures f;
  if (read(payload, &f) == Conversion::kFailed) return Conversion::kFailed;
  return apply(f, model_id, e);
}

Conversion CodexTokens::apply(const Figures& f, uint32_t model_id, Entry& e) {
  const bool has_total = f.has_total, has_last = f.has_last;
  const TokenFigures &total = f.total, &last = f.last;
  if (!has_total) {
    if (!has_last) return Conversion::kNothing;
    put_tokens(last, model_id, e);
    return Conversion::kEntry;
  }
  // Codex writes most events twice, and the running total tells a repeat
  // from a new turn: a line counts what the total grew by since the file's
  // previous total. A counter that Codex started again (after a restart, in
  // the same file) shows as a total equal to the turn's own figures, or as a
  // total that went down; the turn's own figures then stand in for the
  // growth.
  const std::optional<TokenFigures> before = previous_;
  previous_ = total;
  if (before && total == *before) return Conversion::kNothing;
  TokenFigures grown = total;
  if (before && !(has_last && last == total)) {
    grown = {total.input - before->input, total.cached - before->cached,
             total.output - before->output};
    if (grown.input < 0 || grown.cached < 0 || grown.output < 0) grown = has_last ? last : total;
  } else if (has_last) {
    grown = last;
  }
  if (grown.input == 0 && grown.cached == 0 && grown.output == 0) return Conversion::kNothing;
  put_tokens(grown, model_id, e);
  return Conversion::kEntry;
}

namespace {

// What a line's payload is, for the counters.
CodexKind kind_of(dom::element payload) {
  auto type = as_string(member(payload, "type"));
  if (!type) return CodexKind::kOther;
  static constexpr std::pair<std::string_view, CodexKind> kKinds[] = {
      {"token_count", CodexKind::kTokens},        {"function_call", CodexKind::kToolCall},
      {"custom_tool_call", CodexKind::kToolCall}, {"local_shell_call", CodexKind::kToolCall},
      {"web_search_call", CodexKind::kToolCall},  {"user_message", CodexKind::kUserEvent},
  };
  for (auto [name, kind] : kKinds)
    if (*type == name) return kind;
  if (*type == "message" && as_string(member(payload, "role")) == std::string_view("user"))
    return CodexKind::kUserItem;
  return CodexKind::kOther;
}

bool is_patch_command(std::string_view name) {
  return name == "apply_patch" || name == "applypatch";
}

// The patch of a command line given as an argument list: ["apply_patch",
// PATCH], or a shell running "apply_patch <<'EOF' ...".
std::optional<std::string_view> patch_of_argv(dom::array argv) {
  std::optional<std::string_view> first, second, last;
  size_t n = 0;
  for (dom::element a : argv) {
    auto s = as_string(a);
    if (n == 0) first = s;
    if (n == 1) second = s;
    last = s;
    ++n;
  }
  if (first && is_patch_command(*first) && n >= 2 && second) return second;
  if (last && strip_py(*last).starts_with("apply_patch")) return last;
  return std::nullopt;
}

// The patch of a shell-like tool's decoded arguments, when the command runs
// apply_patch (Codex intercepts it and applies the patch itself).
std::optional<std::string_view> patch_of_shell(dom::element args) {
  for (std::string_view key : {"command", "cmd"}) {
    Opt v = member(args, key);
    if (!v) continue;
    dom::array argv;
    if (!v->get_array().get(argv)) return patch_of_argv(argv);
    if (auto s = as_string(v); s && strip_py(*s).starts_with("apply_patch")) return s;
  }
  return std::nullopt;
}

// The patch text of a tool call, when it is one that edits files. The
// returned text lives until the next use of `ctx`'s side parser.
std::optional<std::string_view> patch_of_call(dom::element payload, ParseContext& ctx) {
  auto type = as_string(member(payload, "type"));
  auto name = as_string(member(payload, "name"));
  const bool patch_tool = name && is_patch_command(*name);
  if (type == std::string_view("custom_tool_call"))
    return patch_tool ? as_string(member(payload, "input")) : std::nullopt;
  if (type == std::string_view("local_shell_call")) {
    Opt action = member(payload, "action");
    Opt command = action ? member(*action, "command") : std::nullopt;
    dom::array argv;
    if (command && !command->get_array().get(argv)) return patch_of_argv(argv);
    return std::nullopt;
  }
  auto args = as_string(member(payload, "arguments"));
  if (!args) return std::nullopt;
  // Shell calls are most of a session: decode the arguments only when they
  // can hold a patch.
  if (!patch_tool && args->find("apply_patch") == std::string_view::npos) return std::nullopt;
  auto decoded = ctx.decode_side(*args);
  if (patch_tool) {
    // The JSON tool form sends {"input": PATCH}; early logs the patch itself.
    if (decoded)
      if (auto input = as_string(member(*decoded, "input"))) return input;
    return args;
  }
  return decoded ? patch_of_shell(*decoded) : std::nullopt;
}

void call_entry(dom::element payload, ParseContext& ctx, Entry& e) {
  e.tool_calls = 1;
  auto patch = patch_of_call(payload, ctx);
  const bool named_patch =
      as_string(member(payload, "name")).transform(is_patch_command).value_or(false);
  if (!patch && !named_patch) return;
  e.changes = 1;
  if (!patch) return;
  ctx.files.clear();
  for_each_patch_file(*patch,
                      [&](std::string_view name) { ctx.files.push_back(strings().intern(name)); });
  e.files_id = intern_file_list(ctx.files);
}

// The code points typed in a response item's user content, or nullopt when
// all of it is context that Codex injected.
std::optional<uint64_t> item_typed_chars(const Opt& content) {
  if (!content) return std::nullopt;
  if (auto s = as_string(content)) return codex_typed_chars(*s);
  dom::array blocks;
  if (content->get_array().get(blocks)) return std::nullopt;
  std::optional<uint64_t> chars;
  for (dom::element block : blocks) {
    auto type = as_string(member(block, "type"));
    if (type != std::string_view("input_text") && type != std::string_view("text")) continue;
    auto text = as_string(member(block, "text"));
    if (auto c = text ? codex_typed_chars(*text) : std::nullopt) chars = chars.value_or(0) + *c;
  }
  return chars;
}

// The code points of a typed message event, or nullopt for an event that
// marks injected text (early logs tagged those with a `kind`).
std::optional<uint64_t> event_typed_chars(dom::element payload) {
  if (auto kind = as_string(member(payload, "kind")); kind && *kind != "plain") return std::nullopt;
  auto text = as_string(member(payload, "message"));
  return text ? codex_typed_chars(*text) : std::optional<uint64_t>(0);
}

}  // namespace

namespace {

// codex_event_to_entry() short of a token line's running total: such a line
// gives kEntry with its figures read into `figures`, for the caller to apply.
Conversion convert_event(dom::element event, uint32_t cwd_id, ParseContext& ctx, DatedEntry* out,
                         CodexKind* kind_out, CodexTokens::Figures* figures) {
  if (kind_out) *kind_out = CodexKind::kOther;
  if (!event.is_object()) return Conversion::kNothing;
  std::array<Opt, kTopKeys.size()> top;
  pick_members(dom::object(event.get_object()), kTopKeys, top);
  if (!top[kPayload] || !top[kPayload]->is_object()) return Conversion::kNothing;
  const dom::element payload = *top[kPayload];
  const CodexKind kind = kind_of(payload);
  if (kind_out) *kind_out = kind;
  if (kind == CodexKind::kOther) return Conversion::kNothing;
  auto ts = as_string(top[kTimestamp]);
  auto instant = ts ? parse_timestamp(*ts) : std::nullopt;
  auto local = instant ? to_local(*instant) : std::nullopt;
  if (!local) return Conversion::kNothing;

  out->day = local->day;
  Entry& e = out->entry;
  e = blank_entry(local->secs);
  e.set_agent(Agent::kCodex);
  e.cwd_id = cwd_id;
  std::optional<uint64_t> typed;
  switch (kind) {
    case CodexKind::kTokens:
      return CodexTokens::read(payload, figures);
    case CodexKind::kToolCall:
      call_entry(payload, ctx, e);
      return Conversion::kEntry;
    case CodexKind::kUserEvent:
      typed = event_typed_chars(payload);
      break;
    case CodexKind::kUserItem:
      typed = item_typed_chars(member(payload, "content"));
      break;
    case CodexKind::kOther:
      break;
  }
  if (!typed) return Conversion::kNothing;
  e.messages_sent = 1;
  e.instruction_tokens = uint32_t(typed_tokens(*typed));
  return Conversion::kEntry;
}

}  // namespace

Conversion codex_event_to_entry(dom::element event, uint32_t model_id, uint32_t cwd_id,
                                CodexTokens* tokens, ParseContext& ctx, DatedEntry* out,
                                CodexKind* kind_out) {
  CodexKind kind = CodexKind::kOther;
  CodexTokens::Figures figures;
  const Conversion r = convert_event(event, cwd_id, ctx, out, &kind, &figures);
  if (kind_out) *kind_out = kind;
  if (r != Conversion::kEntry || kind != CodexKind::kTokens) return r;
  CodexTokens alone;
  return (tokens ? *tokens : alone).apply(figures, model_id, out->entry);
}

bool CodexParser::read_line(dom::element event, Deferred& d) {
  auto type = as_string(member(event, "type"));
  Opt payload = member(event, "payload");
  if (type == std::string_view("turn_context") || type == std::string_view("session_meta")) {
    // An absent or falsy payload reads as empty; any other non-object fails.
    if (payload && !payload->is_object() && truthy(*payload)) {
      builder_.add_error();
      return false;
    }
    if (payload && payload->is_object()) {
      auto model = as_string(member(*payload, "model"));
      if (model && !model->empty()) d.model_id = ctx_.intern(ParseContext::kModel, *model);
      auto cwd = as_string(member(*payload, "cwd"));
      if (cwd && !cwd->empty()) d.cwd_id = ctx_.intern(ParseContext::kCwd, *cwd);
      if (type == std::string_view("session_meta")) {
        d.meta = true;
        if (auto id = as_string(member(*payload, "id"))) d.meta_id.emplace(*id);
        Opt source = member(*payload, "source");
        d.meta_subagent = source && source->is_object() && member(*source, "subagent").has_value();
        auto forked = as_string(member(*payload, "forked_from_id"));
        d.meta_forked = forked && !forked->empty();
        if (d.meta_forked) {
          auto at = as_string(member(*payload, "timestamp"));
          if (!at) at = as_string(member(event, "timestamp"));
          if (auto instant = at ? parse_timestamp(*at) : std::nullopt)
            d.meta_fork_start = instant->epoch_sec;
        }
      }
    }
  }
  if (payload && payload->is_object()) {
    auto kind = as_string(member(*payload, "type"));
    if (kind == std::string_view("entered_review_mode")) d.review = 1;
    if (kind == std::string_view("exited_review_mode")) d.review = -1;
    int64_t started = 0;
    if (kind == std::string_view("task_started") &&
        read_whole_number(member(*payload, "started_at"), &started))
      d.task_start = started;
  }
  // Parsing the whole file, a line inside a review counts nothing: spare it
  // the conversion.
  const bool in_review = d.review ? d.review > 0 : in_review_;
  if (deferred_ || !in_review)
    d.conversion = convert_event(event, 0, ctx_, &d.entry, &d.kind, &d.figures);
  return true;
}

void CodexParser::session_meta(const Deferred& d) {
  if (!seen_meta_) {
    // The file's own session: who started it, and whether it was forked.
    seen_meta_ = true;
    if (d.meta_id) own_id_ = *d.meta_id;
    subagent_ = d.meta_subagent;
    if (d.meta_forked) {
      fork_ = d.meta_fork_start ? Fork::kForked : Fork::kNone;
      if (d.meta_fork_start) own_start_ = *d.meta_fork_start;
    }
    return;
  }
  // A forked session first replays its parent's log, the parent's own
  // session line ahead of it.
  if (fork_ == Fork::kForked && d.meta_id && *d.meta_id != own_id_) fork_ = Fork::kReplay;
}

void CodexParser::task_started(int64_t started) {
  // The replay ends where the first turn of this session starts: replayed
  // turns all started before the session existed.
  if (fork_ == Fork::kReplay && started >= own_start_) {
    fork_ = Fork::kDone;
    replay_ended_ = true;
  }
}

void CodexParser::line(std::string_view line) {
  dom::element event;
  if (!ctx_.decode_event(line, &event, builder_)) return;
  Deferred d;
  if (!read_line(event, d)) return;
  if (!deferred_) {
    replay(d);
  } else if (d.model_id || d.cwd_id || d.meta || d.review || d.task_start ||
             d.conversion != Conversion::kNothing) {
    deferred_->push_back(std::move(d));
  }
}

void CodexParser::replay(Deferred& d) {
  if (d.model_id) model_id_ = d.model_id;
  if (d.cwd_id) cwd_id_ = d.cwd_id;
  if (d.meta) session_meta(d);
  // A review runs as a session of its own, and its events are mirrored
  // here between these two markers: they count once, in its own log.
  if (d.review) in_review_ = d.review > 0;
  if (d.task_start) task_started(*d.task_start);
  if (in_review_) return;
  Conversion r = d.conversion;
  if (r == Conversion::kEntry) {
    d.entry.entry.cwd_id = cwd_id_;
    if (d.kind == CodexKind::kTokens) r = tokens_.apply(d.figures, model_id_, d.entry.entry);
  }
  switch (r) {
    case Conversion::kFailed:
      builder_.add_error();
      return;
    case Conversion::kNothing:
      return;
    case Conversion::kEntry:
      break;
  }
  const CodexKind kind = d.kind;
  const bool message = kind == CodexKind::kUserEvent || kind == CodexKind::kUserItem;
  typed_events_ |= kind == CodexKind::kUserEvent;
  // A subagent's prompts come from the model that started it.
  if (message && subagent_) return;
  Pending p;
  p.entry = d.entry;
  p.item_message = kind == CodexKind::kUserItem;
  p.replayed = fork_ == Fork::kReplay;
  pending_.push_back(p);
}

ParsedFile CodexParser::finish() {
  // Typed prompts are the message events; the user items beside them also
  // hold injected context. Only a log without any event counts its items.
  for (const Pending& p : pending_) {
    if (p.replayed && replay_ended_) continue;
    if (p.item_message && typed_events_) continue;
    builder_.add(p.entry.day, p.entry.entry);
  }
  pending_.clear();
  return builder_.finish();
}

ParsedFile parse_codex_file(const std::filesystem::path& path, ParseContext& ctx) {
  CodexParser parser(ctx);
  return read_with(path, parser, ctx);
}

}  // namespace zib
