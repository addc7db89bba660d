// Synthetic agent histories for the benchmarks.
//
// generate_corpus() writes a tree of Claude Code transcripts and Codex rollout
// logs that look like a heavy user's real history: long tool results dominate
// the bytes, assistant responses are split over several lines that share one
// message id, some sessions are resumed from earlier ones, a few files are
// hundreds of megabytes long. The output is a pure function of the
// CorpusSpec: the same settings give the same bytes on every machine, compiler
// and thread count (all randomness is integer arithmetic on seeded
// xoshiro256** streams).
//
// Layout written:
//   claude_root/<project-folder>/<session-uuid>.jsonl
//   claude_root/<project-folder>/<session-uuid>/subagents/agent-<hex>.jsonl
//   claude_root/<project-folder>/<session-uuid>/subagents/workflows/wf_<n>/agent-<hex>.jsonl
//   claude_root/<project-folder>/<session-uuid>/subagents/agent-acompact-<hex>.jsonl
//   codex_root/YYYY/MM/DD/rollout-YYYY-MM-DDTHH-MM-SS-<uuid>.jsonl
// The agent versions follow the history's days, and with them the line shapes
// of each version (docs/log-formats.md): replies whose output grows line by
// line, compaction agents that copy their session, Codex events written
// twice, patches as custom tool calls, injected context in user messages.
// Existing files with the same names are overwritten; nothing is deleted.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace zib::bench {

struct CorpusSpec {
  uint64_t seed = 1;
  int projects = 40;
  // Every .jsonl file under claude_root: main sessions, subagent files and the
  // big files together.
  int sessions = 5000;
  // Approximate size of the whole corpus (both roots). The big files are taken
  // out first, Codex gets a small share of the rest, Claude sessions the
  // remainder. Each file keeps a minimum size, so tiny targets overshoot.
  uint64_t target_bytes = 2ull << 30;
  int big_files = 3;
  uint64_t big_file_bytes = 300ull << 20;
  int codex_rollouts = 300;
  // First day of the history (UTC) and how many days it spans.
  int start_year = 2025;
  int start_month = 1;
  int start_day = 1;
  int days = 400;
  // Share of main sessions that start with a copy of an earlier session's lines.
  double resume_fraction = 0.10;
  // Share of the non-big Claude files that are subagent files.
  double subagent_fraction = 0.15;
  // Worker threads; 0 means one per hardware thread. Never changes the output.
  int threads = 0;
};

// What the day ledger must count of one UTC day of the corpus, worked out by
// the generator from what it meant to write, not from the bytes: each reply
// once at its final usage (on the day of its first line), each tool call and
// each typed prompt once, each Codex turn's tokens once however often the
// event was written. Copies count what the ledger's rules say of copies: a
// compaction agent's copy of its session counts nothing, and a resumed
// session's copied prefix counts its prompts again (user lines carry no id
// to know them by) and nothing else.
struct DayTotals {
  uint64_t output_tokens = 0, input_tokens = 0, cache_read_tokens = 0, cache_write_tokens = 0;
  uint64_t tool_calls = 0, changes = 0, messages_sent = 0;
  bool operator==(const DayTotals&) const = default;
};

struct CorpusStats {
  uint64_t files = 0;
  uint64_t bytes = 0;
  uint64_t claude_files = 0;
  uint64_t codex_files = 0;
  uint64_t lines = 0;
  // Per UTC date ("YYYY-MM-DD") and agent, what the ledger must count.
  std::map<std::string, DayTotals> claude_days, codex_days;
};

// Writes the corpus; throws std::runtime_error (or std::filesystem errors) when
// a directory or file cannot be written.
CorpusStats generate_corpus(const std::filesystem::path& claude_root,
                            const std::filesystem::path& codex_root, const CorpusSpec& spec);

// Appends one new exchange (a few lines, with fresh message ids and
// timestamps after the file's last one) to an existing Claude Code transcript
// or Codex rollout; the kind is recognised from the file's first line. The
// lines continue the file's session (session id, cwd, parent chain, running
// token totals). Deterministic for a given file content and seed. Throws
// std::runtime_error when the file cannot be read or written.
void append_exchange(const std::filesystem::path& file, uint64_t seed);

}  // namespace zib::bench
