#include "core/analytics/ledger.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "core/analytics/codex.h"
#include "core/analytics/file_pieces.h"
#include "core/analytics/transcript.h"
#include "core/sys/fs.h"
#include "core/sys/local_time.h"
#include "core/sys/no_destructor.h"
#include "core/sys/work_pool.h"

namespace zib {
namespace {

enum class Source { kClaude, kCodex };

static_assert(BuildOptions{}.split_min_bytes == SPLIT_MIN_BYTES);

struct CacheRecord {
  FileSignature sig;
  std::shared_ptr<const ParsedFile> file;
  uint64_t seen_in = 0;  // the latest build that walked past this file
};

struct ParseCache {
  std::mutex mu;
  std::unordered_map<std::string, CacheRecord> records;  // guarded by mu
  uint64_t builds = 0;                                   // guarded by mu
};

ParseCache& parse_cache() {
  static NoDestructor<ParseCache> c;
  return *c;
}

struct Job {
  std::string path;
  Source source;
  std::optional<FileSignature> sig;
  std::shared_ptr<const ParsedFile> file;
};

std::shared_ptr<const ParsedFile> parse_job(const Job& job, ParseContext& ctx) {
  // A FIFO or device named *.jsonl would block or never end; it reads as a
  // file that cannot be opened.
  if (!job.sig->regular) return std::make_shared<const ParsedFile>();
  ParsedFile f =
      job.source == Source::kClaude ? parse_file(job.path, ctx) : parse_codex_file(job.path, ctx);
  return std::make_shared<const ParsedFile>(std::move(f));
}

// Parses the jobs at `todo` on up to `threads` threads, largest files first so
// that one big file does not finish last; a file too big for that is parsed
// in pieces, one per thread.
// Returns how many files it split.
size_t parse_all(std::vector<Job>& jobs, std::vector<size_t> todo, int threads,
                 uint64_t split_min_bytes) {
  if (todo.empty()) return 0;
  const int workers = resolve_threads(threads);
  struct Unit {
    size_t job;
    SplitParse* split;  // null: the whole file
    size_t piece;
    uint64_t bytes;
  };
  std::vector<std::unique_ptr<SplitParse>> splits;
  std::vector<Unit> units;
  units.reserve(todo.size());
  for (size_t i : todo) {
    const Job& job = jobs[i];
    const uint64_t size = job.sig->size;
    const int pieces = job.sig->regular ? split_pieces(size, workers, split_min_bytes) : 1;
    auto ranges = pieces > 1 ? plan_pieces(job.path, size, pieces) : std::vector<ByteRange>();
    if (ranges.size() < 2) {
      units.push_back({i, nullptr, 0, size});
      continue;
    }
    splits.push_back(std::make_unique<SplitParse>(
        job.path, std::move(ranges),
        job.source == Source::kClaude ? LogFormat::kClaude : LogFormat::kCodex));
    for (size_t k = 0; k < splits.back()->pieces(); ++k)
      units.push_back({i, splits.back().get(), k, splits.back()->piece_bytes(k, size)});
  }
  std::stable_sort(units.begin(), units.end(),
                   [](const Unit& a, const Unit& b) { return a.bytes > b.bytes; });
  const size_t slots = std::min(units.size(), size_t(workers));
  std::atomic<size_t> next{0};
  // One parsing context per slot, dropped when the loop ends, so idle pool
  // threads hold no parser memory.
  parallel_for(slots, int(slots), [&](size_t) {
    ParseContext ctx;
    for (size_t i; (i = next.fetch_add(1)) < units.size();) {
      const Unit& u = units[i];
      Job& job = jobs[u.job];
      if (!u.split) {
        job.file = parse_job(job, ctx);
      } else if (auto f = u.split->parse_piece(u.piece, ctx)) {
        job.file = std::make_shared<const ParsedFile>(std::move(*f));
      }
    }
  });
  return splits.size();
}

void collect(const std::filesystem::path& root, Source source, int threads,
             std::vector<Job>& jobs) {
  if (root.empty() || !zib::is_directory(root)) return;
  for (WalkedFile& f : list_files(root, ".jsonl", threads))
    jobs.push_back(Job{std::move(f.path), source, f.sig, nullptr});
}

// The bytes a parsed file holds in the cache.
size_t held_bytes(const ParsedFile& f) {
  return sizeof(ParsedFile) + f.entries.capacity() * sizeof(Entry) +
         f.runs.capacity() * sizeof(DayRun) +
         (f.cwds.capacity() + f.cwd_ends.capacity()) * sizeof(uint32_t) +
         f.mid_entries.capacity() * sizeof(f.mid_entries[0]) +
         f.tool_lines.capacity() * sizeof(ParsedFile::ToolLine);
}

// Drops the records that build `build` did not walk past, then, newest file
// first, every file past `max_bytes` of parsed entries. Holding cache.mu.
void prune(ParseCache& cache, uint64_t build, size_t max_bytes) {
  size_t total = 0;
  for (auto it = cache.records.begin(); it != cache.records.end();) {
    if (it->second.seen_in >= build) {
      total += held_bytes(*it->second.file);
      ++it;
    } else {
      it = cache.records.erase(it);
    }
  }
  if (total <= max_bytes) return;
  struct Held {
    int64_t mtime_ns;
    size_t bytes;
    const std::string* path;
  };
  std::vector<Held> by_time;
  by_time.reserve(cache.records.size());
  for (const auto& [path, rec] : cache.records)
    by_time.push_back({rec.sig.mtime_ns, held_bytes(*rec.file), &path});
  std::sort(by_time.begin(), by_time.end(),
            [](const Held& a, const Held& b) { return a.mtime_ns > b.mtime_ns; });
  std::vector<std::string> drop;
  size_t kept = 0;
  for (const auto& [mtime, bytes, path] : by_time) {
    if (drop.empty() && kept + bytes <= max_bytes) {
      kept += bytes;
    } else {
      drop.push_back(*path);  // this one and every older one
    }
  }
  for (const auto& p : drop) cache.records.erase(p);
}

}  // namespace

std::vector<std::string> DayRecord::agents() const {
  std::vector<std::string> out;
  for (Agent a : {Agent::kClaude, Agent::kCodex})
    if (has_agent(a)) out.emplace_back(agent_name(a));
  return out;
}

std::vector<std::string> DayRecord::cwds() const {
  std::vector<std::string> out;
  for (uint32_t id : cwd_ids) out.emplace_back(strings().get(id));
  return out;
}

bool SeenMids::contains(uint32_t mid) const {
  size_t w = mid >> 6;
  return w < bits_.size() && (bits_[w] >> (mid & 63)) & 1;
}

bool SeenMids::insert(uint32_t mid) {
  size_t w = mid >> 6;
  if (w >= bits_.size()) bits_.resize(std::max<size_t>(w + 1, message_ids().size() / 64 + 1), 0);
  uint64_t bit = uint64_t(1) << (mid & 63);
  if (bits_[w] & bit) return false;
  bits_[w] |= bit;
  return true;
}

const DayRecord* DaysMap::find_day(int64_t day) const {
  auto it = index_.find(day);
  return it == index_.end() ? nullptr : &days_[it->second];
}

const DayRecord* DaysMap::find(std::string_view date_key) const {
  auto day = parse_date_key(date_key);
  return day ? find_day(*day) : nullptr;
}

std::vector<std::string> DaysMap::keys() const {
  std::vector<std::string> out;
  out.reserve(days_.size());
  for (const auto& d : days_) out.push_back(d.date);
  return out;
}

DayRecord& DaysMap::record(int64_t day) {
  auto [it, fresh] = index_.try_emplace(day, days_.size());
  if (fresh) {
    days_.emplace_back();
    days_.back().day = day;
    days_.back().date = date_key(day);
  }
  return days_[it->second];
}

void DaysMap::ingest(std::shared_ptr<const ParsedFile> file, SeenMids* seen) {
  if (!file || file->entries.empty()) return;
  const auto file_no = uint32_t(files_.size());
  first_runs_.push_back(uint32_t(run_bases_.size()));
  for (size_t i = 0; i < file->runs.size(); ++i) {
    const DayRun& run = file->runs[i];
    DayRecord& rec = record(run.day);
    // Pointers only: the entries themselves are not read here, which keeps a
    // warm build from streaming every cached entry through memory.
    const Entry* first = file->entries.data() + run.begin;
    const size_t base = rec.timeline.size();
    run_bases_.push_back(uint32_t(base));
    for (const Entry* e = first; e != first + (run.end - run.begin); ++e) rec.timeline.push_back(e);
    if (seen) {
      for (uint32_t k = run.mids_begin; k < run.mids_end; ++k) {
        auto [index, mid] = file->mid_entries[k];
        if (seen->insert(mid)) continue;
        // The message was ingested from another file: this copy counts
        // nothing again, though its tokens may still raise the carrier's.
        const Entry& cached = file->entries[index];
        repeats_.push_back({mid, file_no, &cached});
        copies_.push_back(cached);
        forget_repeated_message(copies_.back());
        rec.timeline[base + (index - run.begin)] = &copies_.back();
      }
    }
    rec.first_secs = rec.first_secs ? std::min(*rec.first_secs, run.min_secs) : run.min_secs;
    rec.last_secs = rec.last_secs ? std::max(*rec.last_secs, run.max_secs) : run.max_secs;
    rec.agent_bits |= run.agents;
    for (uint32_t cwd : file->run_cwds(i))
      if (std::find(rec.cwd_ids.begin(), rec.cwd_ids.end(), cwd) == rec.cwd_ids.end())
        rec.cwd_ids.push_back(cwd);
  }
  files_.push_back(std::move(file));
}

void DaysMap::ingest_all(std::vector<std::shared_ptr<const ParsedFile>> files, SeenMids* seen) {
  // Records are created here in the order their dates are first met, which
  // is the order ingest() would create them in.
  std::vector<size_t> sizes;
  // The cached blocks are cold by the time a rebuild comes: fetch the next
  // files' records ahead, so the two passes below wait on memory less.
  auto prefetch = [&](size_t i) {
    if (i < files.size() && files[i]) __builtin_prefetch(files[i].get());
    if (i >= 4 && i - 4 < files.size() && files[i - 4]) {
      const ParsedFile& f = *files[i - 4];
      __builtin_prefetch(f.runs.data());
      __builtin_prefetch(f.mid_entries.data());
      __builtin_prefetch(f.cwds.data());
      __builtin_prefetch(f.cwd_ends.data());
    }
  };
  for (size_t i = 0; i < files.size(); ++i) {
    prefetch(i + 8);
    const auto& f = files[i];
    if (!f) continue;
    for (const DayRun& run : f->runs) {
      size_t at = size_t(&record(run.day) - days_.data());
      if (at >= sizes.size()) sizes.resize(at + 1, 0);
      sizes[at] += run.end - run.begin;
    }
  }
  for (size_t i = 0; i < sizes.size(); ++i) days_[i].timeline.reserve(sizes[i]);
  files_.reserve(files_.size() + files.size());
  for (auto& f : files) ingest(std::move(f), seen);
  if (seen) settle_repeats();
}

const Entry*& DaysMap::slot(uint32_t file_no, uint32_t index) {
  const ParsedFile& file = *files_[file_no];
  auto run = std::upper_bound(file.runs.begin(), file.runs.end(), index,
                              [](uint32_t i, const DayRun& r) { return i < r.begin; }) -
             1;
  const uint32_t base = run_bases_[first_runs_[file_no] + size_t(run - file.runs.begin())];
  return days_[index_.at(run->day)].timeline[base + (index - run->begin)];
}

void DaysMap::settle_repeats() {
  if (repeats_.empty()) return;
  // The largest figures among the later copies, per message, sorted by mid.
  std::sort(repeats_.begin(), repeats_.end(),
            [](const Repeat& a, const Repeat& b) { return a.mid < b.mid; });
  std::vector<std::pair<uint32_t, Entry>> best;
  std::vector<bool> holds_copy(files_.size(), false);
  SeenMids wanted;
  for (const Repeat& r : repeats_) {
    if (best.empty() || best.back().first != r.mid) {
      best.emplace_back(r.mid, *r.entry);
      wanted.insert(r.mid);
    } else {
      raise_dedup_tokens(best.back().second, *r.entry);
    }
    holds_copy[r.file] = true;
  }
  auto best_of = [&](uint32_t mid) -> const Entry& {
    return std::lower_bound(best.begin(), best.end(), mid,
                            [](const auto& b, uint32_t m) { return b.first < m; })
        ->second;
  };
  // A file can hold a line of those messages only where its range of mids
  // covers one of them; the others are passed over unread.
  auto may_hold = [&](const ParsedFile& file) {
    auto it = std::lower_bound(best.begin(), best.end(), file.mid_lo,
                               [](const auto& b, uint32_t m) { return b.first < m; });
    return it != best.end() && it->first <= file.mid_hi;
  };
  // In ingest order: each message's carrier (the first entry of its mid)
  // takes a raised copy where a later copy held more. Each of its tool lines
  // counts in the first file that holds it only: the lines are gathered in
  // ingest order and all but the first of each (mid, ordinal) forget theirs.
  struct ToolHit {
    uint64_t key;  // mid and ordinal
    uint32_t file, index;
  };
  std::vector<ToolHit> hits;
  SeenMids carried;
  for (uint32_t f = 0; f < files_.size(); ++f) {
    const ParsedFile& file = *files_[f];
    if (!holds_copy[f] && !may_hold(file)) continue;
    for (auto [index, mid] : file.mid_entries) {
      if (!wanted.contains(mid) || !carried.insert(mid)) continue;
      const Entry& carrier = file.entries[index];
      const Entry& most = best_of(mid);
      if (exceeds_dedup_tokens(most, carrier)) {
        copies_.push_back(carrier);
        raise_dedup_tokens(copies_.back(), most);
        slot(f, index) = &copies_.back();
      }
    }
    for (const ParsedFile::ToolLine& t : file.tool_lines)
      if (wanted.contains(t.mid)) hits.push_back({uint64_t(t.mid) << 32 | t.ordinal, f, t.index});
  }
  std::stable_sort(hits.begin(), hits.end(),
                   [](const ToolHit& a, const ToolHit& b) { return a.key < b.key; });
  for (size_t i = 1; i < hits.size(); ++i) {
    if (hits[i].key != hits[i - 1].key) continue;
    copies_.push_back(files_[hits[i].file]->entries[hits[i].index]);
    forget_repeated_message(copies_.back());
    slot(hits[i].file, hits[i].index) = &copies_.back();
  }
  repeats_.clear();
  repeats_.shrink_to_fit();
}

BuildResult build_days(const std::filesystem::path& root, const std::filesystem::path& codex_root,
                       const BuildOptions& options) {
  std::vector<Job> jobs;
  collect(root, Source::kClaude, options.threads, jobs);
  collect(codex_root, Source::kCodex, options.threads, jobs);

  BuildResult result;
  for (const Job& j : jobs)
    if (!j.sig) ++result.parse_errors;  // its size and time could not be read
  ParseCache& cache = parse_cache();
  std::vector<size_t> todo;
  uint64_t build;
  {
    std::lock_guard<std::mutex> lock(cache.mu);
    build = ++cache.builds;
    for (size_t i = 0; i < jobs.size(); ++i) {
      auto it = cache.records.find(jobs[i].path);
      if (it == cache.records.end()) {
        if (jobs[i].sig) todo.push_back(i);
        continue;
      }
      // A file seen but unreadable keeps its record, as every walked path does.
      it->second.seen_in = build;
      if (!jobs[i].sig) continue;
      if (it->second.sig == *jobs[i].sig) {
        jobs[i].file = it->second.file;
      } else {
        todo.push_back(i);
      }
    }
  }
  result.files_split = parse_all(jobs, todo, options.threads, options.split_min_bytes);
  result.files_parsed = todo.size();

  {
    // Stored and pruned in one hold of the lock. A record that a concurrent,
    // later build has touched is kept whatever this build saw.
    std::lock_guard<std::mutex> lock(cache.mu);
    for (size_t i : todo) {
      if (jobs[i].file && jobs[i].file->open_failed_for_now) continue;  // tried again next build
      CacheRecord& rec = cache.records[jobs[i].path];
      rec.sig = *jobs[i].sig;
      rec.file = jobs[i].file;
      rec.seen_in = std::max(rec.seen_in, build);
    }
    prune(cache, build, options.cache_max_bytes);
  }
  std::vector<std::shared_ptr<const ParsedFile>> files;
  files.reserve(jobs.size());
  for (Job& j : jobs) {
    if (!j.file) continue;
    result.parse_errors += j.file->errors;
    files.push_back(std::move(j.file));
  }
  SeenMids seen;
  result.days.ingest_all(std::move(files), &seen);
  return result;
}

BuildResult build_days(const Platform& platform, const std::filesystem::path& root,
                       const BuildOptions& options) {
  return build_days(root, platform.codex_root(), options);
}

std::vector<std::string> agents_seen(const DaysMap& days, int within_days) {
  std::vector<int64_t> keys;
  for (const auto& d : days.days()) keys.push_back(d.day);
  const size_t n = std::min(keys.size(), size_t(std::max(0, within_days)));
  std::partial_sort(keys.begin(), keys.begin() + n, keys.end(), std::greater<>());
  uint8_t bits = 0;
  for (size_t i = 0; i < n; ++i) bits |= days.find_day(keys[i])->agent_bits;
  DayRecord tmp;
  tmp.agent_bits = bits;
  return tmp.agents();
}

ParseCacheStats parse_cache_stats() {
  ParseCache& cache = parse_cache();
  std::lock_guard<std::mutex> lock(cache.mu);
  ParseCacheStats s;
  s.files = cache.records.size();
  for (const auto& [path, rec] : cache.records) {
    const ParsedFile& f = *rec.file;
    s.entries += f.entries.size();
    s.entry_bytes += held_bytes(f);
  }
  return s;
}

void clear_parse_cache() {
  ParseCache& cache = parse_cache();
  std::lock_guard<std::mutex> lock(cache.mu);
  cache.records.clear();
}

}  // namespace zib
