// What one log file parses into: its (date, entry) pairs in line order and its
// parse-error count. Immutable once built; the parse cache shares it between
// builds through shared_ptr, and days maps point into it.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "core/analytics/entry.h"

namespace zib {

// A stretch of consecutive entries of one local date, with what the ledger
// needs of it precomputed, so that merging costs per stretch, not per entry.
struct DayRun {
  int64_t day = 0;     // local date, days since 1970-01-01
  uint32_t begin = 0;  // index of the first entry
  uint32_t end = 0;    // one past the last
  double min_secs = 0, max_secs = 0;
  uint8_t agents = 0;       // bit per Agent
  uint32_t mids_begin = 0;  // this run's slice of ParsedFile::mid_entries
  uint32_t mids_end = 0;
};

struct ParsedFile {
  std::vector<Entry> entries;
  std::vector<DayRun> runs;
  std::vector<uint32_t> cwds;      // distinct cwd ids per run, runs' lists concatenated
  std::vector<uint32_t> cwd_ends;  // for run i, its cwds end at cwd_ends[i]
  // The entries that carry a mid, as (entry index, mid) in entry order: the
  // cross-file check reads these few bytes instead of every entry.
  std::vector<std::pair<uint32_t, uint32_t>> mid_entries;
  // The later lines of a message that carry tool calls, in entry order. A
  // reply's lines hold its content blocks in order, so (mid, ordinal) names
  // one block: where another file brought that line first, it counts no
  // tool call again.
  struct ToolLine {
    uint32_t index = 0;    // entry index
    uint32_t mid = 0;      // the message
    uint32_t ordinal = 0;  // the line's place in its message, from 1
  };
  std::vector<ToolLine> tool_lines;
  // The smallest and largest mid of mid_entries (lo > hi when there is none):
  // a file whose range misses a message holds none of its lines.
  uint32_t mid_lo = UINT32_MAX, mid_hi = 0;
  int64_t errors = 0;
  // The file could not be opened for want of descriptors or memory: it reads
  // as empty for this build only, and is not cached, so the next build opens
  // it again (a file that cannot be opened for its own sake is cached empty).
  bool open_failed_for_now = false;

  std::span<const Entry> run_entries(const DayRun& r) const {
    return {entries.data() + r.begin, r.end - r.begin};
  }
  std::span<const uint32_t> run_cwds(size_t i) const {
    uint32_t b = i ? cwd_ends[i - 1] : 0;
    return {cwds.data() + b, cwd_ends[i] - b};
  }
};

// Appends entries while keeping the runs.
class ParsedFileBuilder {
 public:
  void add(int64_t day, const Entry& e);
  // Marks the entry just added as line `ordinal` (from 1) of message `mid`,
  // a line that carries tool calls.
  void mark_tool_line(uint32_t mid, uint32_t ordinal) {
    file_.tool_lines.push_back({uint32_t(file_.entries.size() - 1), mid, ordinal});
  }
  void add_error() { ++file_.errors; }
  void add_errors(int64_t n) { file_.errors += n; }
  // Entries added so far, and one of them, still open to change until finish().
  size_t size() const { return file_.entries.size(); }
  Entry& entry(size_t i) { return file_.entries[i]; }
  ParsedFile finish();

 private:
  void close_run();
  ParsedFile file_;
  std::vector<uint32_t> run_cwds_;
};

}  // namespace zib
