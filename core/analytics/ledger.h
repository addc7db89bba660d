// The day ledger: every log file of both agents folded into one record per
// local calendar date.
//
// build_days() is called often (every dashboard refresh, every tray tick, the
// reporter) over thousands of files, so a process-wide parse cache keeps each
// file's parsed entries until its (modification time, size) signature changes.
// A days map points into the cached blocks and keeps them alive; it never
// copies an entry except the zeroed copy that cross-file de-duplication needs.
//
// Thread safety: build_days() may run on several threads at once. The parse
// cache is guarded by its own mutex (look-ups, stores and pruning each take
// it; parsing runs outside it). A DaysMap belongs to the thread that built it.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/analytics/entry.h"
#include "core/analytics/parsed_file.h"
#include "core/sys/fill_once.h"
#include "core/sys/platform.h"

namespace zib {

struct DaySummary;  // defined by the scoring module

struct DayRecord {
  std::string date;                    // YYYY-MM-DD
  int64_t day = 0;                     // the same date as days since 1970-01-01
  std::vector<const Entry*> timeline;  // ingest order: walk order, then line order
  std::optional<double> first_secs, last_secs;
  uint8_t agent_bits = 0;         // bit per Agent
  std::vector<uint32_t> cwd_ids;  // distinct non-empty cwds, first-seen order
  // The whole-day metrics and insights parts, filled in by day_summary() on
  // first use and kept for as long as the day's entries stay the same.
  // The slot is written once and copied with the record (see FillOnce).
  FillOnce<DaySummary> summary;

  bool has_agent(Agent a) const { return agent_bits & (1u << unsigned(a)); }
  // Agent names, sorted ("claude" before "codex").
  std::vector<std::string> agents() const;
  std::vector<std::string> cwds() const;
};

// The set of message ids already ingested in one build, as a bitmap over the
// dense numbers of message_ids().
class SeenMids {
 public:
  // True when `mid` was not in the set; it is then added.
  bool insert(uint32_t mid);
  bool contains(uint32_t mid) const;

 private:
  std::vector<uint64_t> bits_;
};

// Map from date key to day record, in the order dates were first met.
//
// A map is built once (ingest_all) and read ever after; copies share the one
// built state, so a build that finds nothing changed can hand out the last
// map again. The day summaries memoised on its records are filled in once and
// never replaced, so several threads may read one map.
class DaysMap {
 public:
  DaysMap();
  DaysMap(const DaysMap&) = default;
  DaysMap& operator=(const DaysMap&) = default;

  size_t size() const { return s_->days.size(); }
  bool empty() const { return s_->days.empty(); }
  // In first-met order.
  const std::vector<DayRecord>& days() const { return s_->days; }
  const DayRecord* find(std::string_view date_key) const;
  const DayRecord* find_day(int64_t day) const;
  // Date keys in first-met order.
  std::vector<std::string> keys() const;

  // Merges the parsed files' pairs in order; the map keeps the files alive.
  // Call it once per map, before the map is copied. With `seen`, a message is
  // counted once across the files: the entry that first brought its mid
  // carries its de-duplicated counters, raised to the largest figure each
  // counter has in any copy (a copy may hold a later, fuller line of the
  // reply), and every line of a later copy is merged as a copy that counts
  // nothing again but its shown tokens (Claude Code's compaction and
  // side-question agents start with a copy of the session so far).
  void ingest_all(std::vector<std::shared_ptr<const ParsedFile>> files, SeenMids* seen);

  // Builds this map (a fresh one) as ingest_all over `before`'s files with
  // input number `input` replaced by `file` would, without merging the other
  // files again: the case of a build that finds one session grown. Done only
  // where `file` is the old one with lines added at its end, its entries of
  // messages also found in other files unchanged, its added lines bringing no
  // such message, and its days all days `before` has; false, with this map
  // untouched, otherwise. The other days keep their summaries.
  bool ingest_replacing(const DaysMap& before, size_t input,
                        std::shared_ptr<const ParsedFile> file);
  // The one input that differs between `files` and the ones this map was
  // merged from (compared by identity), when exactly one does.
  std::optional<size_t> one_changed_input(
      const std::vector<std::shared_ptr<const ParsedFile>>& files) const;

  // Moves onto each record the summary of the same date in `before` when the
  // two days' timelines hold equal entries in the same order, so that an
  // unchanged past day is not summed again. Call it after ingest_all, before
  // the map is copied.
  void adopt_summaries(const DaysMap& before);

 private:
  // A later copy of a message that another file brought first.
  struct Repeat {
    uint32_t mid = 0;
    uint32_t file = 0;             // the copy's file number
    const Entry* entry = nullptr;  // the copy as cached, tokens intact
  };
  struct RunRef {
    uint32_t file = 0, run = 0;  // file number, and the run's place in the file
  };
  struct State {
    std::vector<DayRecord> days;
    std::unordered_map<int64_t, size_t> index;
    std::vector<std::shared_ptr<const ParsedFile>> inputs;  // as given, empty ones too
    std::vector<uint32_t> file_of_input;                    // its file number; kNoFile if empty
    std::vector<std::shared_ptr<const ParsedFile>> files;   // the files with entries
    std::vector<uint32_t> first_runs;                       // per file: the number of its first run
    std::vector<uint32_t> run_bases;  // per ingested run, in order: its first timeline slot
    std::vector<RunRef> run_of;       // per ingested run, in order: where it comes from
    std::vector<std::vector<uint32_t>> day_runs;  // per day: its runs' numbers, ascending
    bool deduped = false;                         // merged with a SeenMids
    SeenMids seen;                                // every mid merged
    SeenMids repeated;                            // the mids met more than once
    std::vector<Repeat> repeats;                  // found while ingesting, until settled
    // Stable addresses for the changed copies; maps made by ingest_replacing
    // share their first map's.
    std::shared_ptr<std::deque<Entry>> copies = std::make_shared<std::deque<Entry>>();
  };
  static constexpr uint32_t kNoFile = UINT32_MAX;

  static bool grew_privately(const State& b, const ParsedFile& was, const ParsedFile& now);
  // Puts `block` in day `d`'s timeline in place of the `old_len` slots from
  // `at`, then recomputes the day's run slots, bounds, agents and cwds from
  // its runs.
  void respan_day(size_t d, size_t at, size_t old_len, const std::vector<const Entry*>& block);

  DayRecord& record(int64_t day);
  void ingest(std::shared_ptr<const ParsedFile> file, SeenMids* seen);
  void settle_repeats();
  // The timeline slot of entry `index` of file number `file`.
  const Entry*& slot(uint32_t file, uint32_t index);

  std::shared_ptr<State> s_;
};

struct BuildResult {
  DaysMap days;
  int64_t parse_errors = 0;
  size_t files_parsed = 0;  // files read afresh: new, changed, or no longer cached
  size_t files_split = 0;   // of those, the ones parsed in pieces (file_pieces.h)
  bool spliced = false;     // the last map with one changed file's days put in anew
};

// The parse cache keeps the newest files whose parsed entries fit in this many
// bytes: at about 10 KB a file, a 20,000-file history stays cached whole.
inline constexpr size_t PARSE_CACHE_MAX_BYTES = size_t(256) << 20;

struct BuildOptions {
  // Threads that parse changed files; 0 = one per usable CPU.
  int threads = 0;
  // The bound this build prunes the process-wide parse cache to.
  size_t cache_max_bytes = PARSE_CACHE_MAX_BYTES;
  // Files from this size up are parsed in pieces on several threads
  // (SPLIT_MIN_BYTES of file_pieces.h); the result is the same.
  uint64_t split_min_bytes = uint64_t(64) << 20;
};

// Builds the days map from the Claude Code transcript root (may be empty or
// missing) and the Codex session root (skipped when not a directory). Never
// fails: unreadable pieces are skipped or counted in parse_errors. A file
// that cannot be opened is cached as empty until it changes, unless it failed
// for want of descriptors or memory: then the next build opens it again.
BuildResult build_days(const std::filesystem::path& root, const std::filesystem::path& codex_root,
                       const BuildOptions& options = {});

// The same over `root` and the platform's Codex root (CODEX_ROOT).
BuildResult build_days(const Platform& platform, const std::filesystem::path& root,
                       const BuildOptions& options = {});

// Agent names of the `within_days` greatest date keys, united and sorted.
std::vector<std::string> agents_seen(const DaysMap& days, int within_days = 14);

// The process-wide parse cache.
struct ParseCacheStats {
  size_t files = 0;
  size_t entries = 0;
  size_t entry_bytes = 0;  // bytes held by the cached blocks themselves, as bounded
};
ParseCacheStats parse_cache_stats();
void clear_parse_cache();

}  // namespace zib
