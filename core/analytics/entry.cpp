/*
 * Resolves an entry's table numbers to text and adjusts counters when one message appears more
 * than once. A copy is either stripped of its counts or merged into a carrier entry, counter by
 * counter. Nothing here keeps state beyond the shared string tables.
 */
#include "core/analytics/entry.h"

#include <algorithm>

namespace zib {

std::string_view agent_name(Agent a) { return a == Agent::kCodex ? "codex" : "claude"; }

namespace {
std::optional<std::string_view> named(StringTable& t, uint32_t id) {
  // Number 0 means null, so it must return before the table lookup.
  if (!id) return std::nullopt;
  return t.get(id);
}
}  // namespace

std::optional<std::string_view> Entry::model() const { return named(strings(), model_id); }
std::optional<std::string_view> Entry::cwd() const { return named(strings(), cwd_id); }
std::optional<std::string_view> Entry::mid() const { return named(message_ids(), mid_id); }

Entry blank_entry(double secs) {
  Entry e;
  e.secs = secs;
  return e;
}

void zero_dedup_tokens(Entry& e) {
  e.output_tokens = e.input_tokens = e.cache_read_tokens = e.cache_write_tokens = 0;
}

void forget_repeated_message(Entry& e) {
  zero_dedup_tokens(e);
  // Instruction tokens, messages_sent and mid_id keep their values.
  e.changes = e.tool_calls = e.reads = 0;
  e.files_id = 0;
}

bool has_tool_counters(const Entry& e) {
  return e.tool_calls || e.changes || e.reads || e.files_id;
}

bool exceeds_dedup_tokens(const Entry& other, const Entry& carrier) {
  // One larger counter is enough, even if the others are smaller; equal figures give false.
  return other.output_tokens > carrier.output_tokens || other.input_tokens > carrier.input_tokens ||
         other.cache_read_tokens > carrier.cache_read_tokens ||
         other.cache_write_tokens > carrier.cache_write_tokens;
}

bool raise_dedup_tokens(Entry& carrier, const Entry& other) {
  if (!exceeds_dedup_tokens(other, carrier)) return false;
  // Each maximum is taken separately: output 10 and input 500 raised by output 40 and input 300
  // give 40 and 500.
  carrier.output_tokens = std::max(carrier.output_tokens, other.output_tokens);
  carrier.input_tokens = std::max(carrier.input_tokens, other.input_tokens);
  carrier.cache_read_tokens = std::max(carrier.cache_read_tokens, other.cache_read_tokens);
  carrier.cache_write_tokens = std::max(carrier.cache_write_tokens, other.cache_write_tokens);
  return true;
}

bool is_edit_tool(std::string_view n) { return n == "Edit" || n == "Write" || n == "NotebookEdit"; }

bool is_read_tool(std::string_view n) {
  return n == "LS" || n == "Glob" || n == "Grep" || n == "Read" || n == "NotebookRead";
}

}  // namespace zib
