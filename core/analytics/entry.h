// One transcript or session-log line reduced to counters.
//
// Entries are built once, by the file parsers, and are read-only afterwards:
// the parse cache shares them between every days map built from it. Strings
// are held as numbers into the process-wide tables of intern.h, so an entry is
// a small flat record (measured by the ledger benchmark).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "core/analytics/intern.h"

namespace zib {

enum class Agent : uint8_t { kClaude = 0, kCodex = 1 };
std::string_view agent_name(Agent a);

struct Entry {
  // De-duplicated counters: a message counts once.
  int64_t output_tokens = 0;
  int64_t input_tokens = 0;
  int64_t cache_read_tokens = 0;
  int64_t cache_write_tokens = 0;
  // Shown counters: what Claude Code's own usage totals show.
  int64_t output_tokens_shown = 0;
  int64_t input_tokens_shown = 0;
  // Local wall-clock time of day, in seconds since local midnight.
  double secs = 0;
  int32_t changes = 0;
  int32_t tool_calls = 0;
  int32_t reads = 0;
  // A line is at most kMaxLineBytes long, so a quarter of its characters
  // always fits in 30 bits.
  uint32_t instruction_tokens : 30 = 0;
  uint32_t messages_sent : 1 = 0;
  uint32_t agent_bit : 1 = 0;
  uint32_t model_id = 0;  // strings(); 0 = null
  uint32_t cwd_id = 0;    // strings(); 0 = null
  uint32_t mid_id = 0;    // message_ids(); 0 = no mid
  uint32_t files_id = 0;  // intern_file_list(); 0 = no files

  bool operator==(const Entry&) const = default;
  Agent agent() const { return agent_bit ? Agent::kCodex : Agent::kClaude; }
  void set_agent(Agent a) { agent_bit = a == Agent::kCodex; }
  std::optional<std::string_view> model() const;
  std::optional<std::string_view> cwd() const;
  std::optional<std::string_view> mid() const;
  // Path numbers of the edited files, in block order; strings().get() names them.
  std::span<const uint32_t> files() const {
    return files_id ? file_list(files_id) : std::span<const uint32_t>();
  }
};

// A fresh entry: every counter 0, no files, null model and cwd.
Entry blank_entry(double secs);

// The eleven additive counters, in their documented order: every list of
// them (a day's sums, the documents, the reports) is derived from ACC_KEYS.
enum class Counter : uint8_t {
  kChanges,
  kOutputTokens,
  kInputTokens,
  kInstructionTokens,
  kCacheReadTokens,
  kCacheWriteTokens,
  kToolCalls,
  kReads,
  kMessagesSent,
  kOutputTokensShown,
  kInputTokensShown,
};
struct CounterDef {
  Counter id;
  const char* name;
  int64_t (*get)(const Entry&);
};
inline constexpr std::array<CounterDef, 11> ACC_KEYS = {{
    {Counter::kChanges, "changes", [](const Entry& e) -> int64_t { return e.changes; }},
    {Counter::kOutputTokens, "output_tokens",
     [](const Entry& e) -> int64_t { return e.output_tokens; }},
    {Counter::kInputTokens, "input_tokens",
     [](const Entry& e) -> int64_t { return e.input_tokens; }},
    {Counter::kInstructionTokens, "instruction_tokens",
     [](const Entry& e) -> int64_t { return e.instruction_tokens; }},
    {Counter::kCacheReadTokens, "cache_read_tokens",
     [](const Entry& e) -> int64_t { return e.cache_read_tokens; }},
    {Counter::kCacheWriteTokens, "cache_write_tokens",
     [](const Entry& e) -> int64_t { return e.cache_write_tokens; }},
    {Counter::kToolCalls, "tool_calls", [](const Entry& e) -> int64_t { return e.tool_calls; }},
    {Counter::kReads, "reads", [](const Entry& e) -> int64_t { return e.reads; }},
    {Counter::kMessagesSent, "messages_sent",
     [](const Entry& e) -> int64_t { return e.messages_sent; }},
    {Counter::kOutputTokensShown, "output_tokens_shown",
     [](const Entry& e) -> int64_t { return e.output_tokens_shown; }},
    {Counter::kInputTokensShown, "input_tokens_shown",
     [](const Entry& e) -> int64_t { return e.input_tokens_shown; }},
}};

static_assert([] {
  for (size_t i = 0; i < ACC_KEYS.size(); ++i)
    if (size_t(ACC_KEYS[i].id) != i) return false;
  return true;
}());

// The eleven counters' sums, indexed by Counter.
struct Counters {
  std::array<int64_t, ACC_KEYS.size()> values{};

  int64_t& operator[](Counter c) { return values[size_t(c)]; }
  int64_t operator[](Counter c) const { return values[size_t(c)]; }
  bool operator==(const Counters&) const = default;
  // Adds every counter of `e`.
  void add(const Entry& e) { add(e, std::make_index_sequence<ACC_KEYS.size()>()); }

 private:
  template <size_t... I>
  void add(const Entry& e, std::index_sequence<I...>) {
    ((values[I] += ACC_KEYS[I].get(e)), ...);
  }
};

// The counters that a message already ingested from another file loses.
void zero_dedup_tokens(Entry& e);

// A message already ingested from another file counts nothing again but its
// shown counters: its de-duplicated tokens, tool calls, changes, reads and
// files are 0 on the copy.
void forget_repeated_message(Entry& e);
bool has_tool_counters(const Entry& e);

// Raises each de-duplicated counter of `carrier` to `other`'s where that is
// larger. Claude Code writes a reply's usage as it streams, so the lines of
// one message disagree and the largest figure of each counter is the final
// one. Returns whether any counter rose.
bool raise_dedup_tokens(Entry& carrier, const Entry& other);
// Whether `other` holds a larger de-duplicated counter than `carrier`.
bool exceeds_dedup_tokens(const Entry& other, const Entry& carrier);

// Tool names (exact, case-sensitive).
bool is_edit_tool(std::string_view name);  // Edit, Write, NotebookEdit
bool is_read_tool(std::string_view name);  // LS, Glob, Grep, Read, NotebookRead

}  // namespace zib
