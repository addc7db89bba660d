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
#include "core/sys/watched_listing.h"
#include "core/sys/work_pool.h"

namespace zib {
namespace {

enum class Source { kClaude, kCodex };

static_assert(BuildOptions{}.split_min_bytes == SPLIT_MIN_BYTES);

struct CacheRecord {
  FileSignature sig;
  std::shared_ptr<const ParsedFile> file;
  size_t bytes = 0;      // held_bytes(*file), kept so that pruning reads no file
  uint64_t seen_in = 0;  // the latest build that walked past this file
};

struct ParseCache {
  std::mutex mu;
  std::unordered_map<std::string, CacheRecord> records;  // guarded by mu
  uint64_t builds = 0;                                   // guarded by mu
  uint64_t drops = 0;  // records ever dropped, or cleared; guarded by mu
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

// One root's listing; an empty one (version 0) when it is not a folder.
Listing list_root(const std::filesystem::path& root, int threads) {
  if (root.empty() || !zib::is_directory(root))
    return Listing{std::make_shared<const std::vector<WalkedFile>>(), 0, false};
  return list_files_watched(root, ".jsonl", threads);
}

void collect(const Listing& listing, Source source, std::vector<Job>& jobs) {
  for (const WalkedFile& f : *listing.files) jobs.push_back(Job{f.path, source, f.sig, nullptr});
}

// The last build of each pair of roots. A build whose listings are the same
// versions as the last one's, with no cached file dropped since, would merge
// the very same parsed files: it hands out the last map instead, summaries
// and all. A build that does merge anew takes over the summaries of the days
// whose entries did not change.
struct LastBuild {
  std::string root, codex_root;
  uint64_t versions[2] = {0, 0};
  size_t cache_max_bytes = 0;
  uint64_t drops = 0;     // the cache's drop count after the build
  bool reusable = false;  // every file was read or cached for good
  BuildResult result;
};

struct BuildMemo {
  static constexpr size_t kPairs = 4;
  std::mutex mu;
  std::vector<LastBuild> last;  // most recent last; guarded by mu
};

BuildMemo& build_memo() {
  static NoDestructor<BuildMemo> m;
  return *m;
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
      total += it->second.bytes;
      ++it;
    } else {
      it = cache.records.erase(it);
      ++cache.drops;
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
    by_time.push_back({rec.sig.mtime_ns, rec.bytes, &path});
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
  cache.drops += drop.size();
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

DaysMap::DaysMap() : s_(std::make_shared<State>()) {}

void DaysMap::adopt_summaries(const DaysMap& before) {
  for (DayRecord& day : s_->days) {
    const DayRecord* old = before.find_day(day.day);
    if (!old || old->timeline.size() != day.timeline.size()) continue;
    auto summary = old->summary.get();
    if (!summary) continue;
    // `before` still holds every file and copy its timeline points at, so an
    // equal pointer is the same entry; a copy made afresh compares by value.
    bool same = true;
    for (size_t i = 0; same && i < day.timeline.size(); ++i)
      same = day.timeline[i] == old->timeline[i] || *day.timeline[i] == *old->timeline[i];
    if (same) day.summary.fill(std::move(summary));
  }
}

const DayRecord* DaysMap::find_day(int64_t day) const {
  auto it = s_->index.find(day);
  return it == s_->index.end() ? nullptr : &s_->days[it->second];
}

const DayRecord* DaysMap::find(std::string_view date_key) const {
  auto day = parse_date_key(date_key);
  return day ? find_day(*day) : nullptr;
}

std::vector<std::string> DaysMap::keys() const {
  std::vector<std::string> out;
  out.reserve(s_->days.size());
  for (const auto& d : s_->days) out.push_back(d.date);
  return out;
}

DayRecord& DaysMap::record(int64_t day) {
  auto [it, fresh] = s_->index.try_emplace(day, s_->days.size());
  if (fresh) {
    s_->days.emplace_back();
    s_->days.back().day = day;
    s_->days.back().date = date_key(day);
  }
  return s_->days[it->second];
}

void DaysMap::ingest(std::shared_ptr<const ParsedFile> file, SeenMids* seen) {
  if (!file || file->entries.empty()) return;
  const auto file_no = uint32_t(s_->files.size());
  s_->first_runs.push_back(uint32_t(s_->run_bases.size()));
  for (size_t i = 0; i < file->runs.size(); ++i) {
    const DayRun& run = file->runs[i];
    DayRecord& rec = record(run.day);
    // Pointers only: the entries themselves are not read here, which keeps a
    // warm build from streaming every cached entry through memory.
    const Entry* first = file->entries.data() + run.begin;
    const size_t base = rec.timeline.size();
    s_->day_runs.resize(s_->days.size());
    s_->day_runs[size_t(&rec - s_->days.data())].push_back(uint32_t(s_->run_bases.size()));
    s_->run_of.push_back({file_no, uint32_t(i)});
    s_->run_bases.push_back(uint32_t(base));
    for (const Entry* e = first; e != first + (run.end - run.begin); ++e) rec.timeline.push_back(e);
    if (seen) {
      for (uint32_t k = run.mids_begin; k < run.mids_end; ++k) {
        auto [index, mid] = file->mid_entries[k];
        if (seen->insert(mid)) continue;
        // The message was ingested from another file: this copy counts
        // nothing again, though its tokens may still raise the carrier's.
        const Entry& cached = file->entries[index];
        s_->repeats.push_back({mid, file_no, &cached});
        s_->repeated.insert(mid);
        s_->copies->push_back(cached);
        forget_repeated_message(s_->copies->back());
        rec.timeline[base + (index - run.begin)] = &s_->copies->back();
      }
    }
    rec.first_secs = rec.first_secs ? std::min(*rec.first_secs, run.min_secs) : run.min_secs;
    rec.last_secs = rec.last_secs ? std::max(*rec.last_secs, run.max_secs) : run.max_secs;
    rec.agent_bits |= run.agents;
    for (uint32_t cwd : file->run_cwds(i))
      if (std::find(rec.cwd_ids.begin(), rec.cwd_ids.end(), cwd) == rec.cwd_ids.end())
        rec.cwd_ids.push_back(cwd);
  }
  s_->files.push_back(std::move(file));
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
      size_t at = size_t(&record(run.day) - s_->days.data());
      if (at >= sizes.size()) sizes.resize(at + 1, 0);
      sizes[at] += run.end - run.begin;
    }
  }
  for (size_t i = 0; i < sizes.size(); ++i) s_->days[i].timeline.reserve(sizes[i]);
  s_->files.reserve(s_->files.size() + files.size());
  for (auto& f : files) {
    const bool has_entries = f && !f->entries.empty();
    s_->file_of_input.push_back(has_entries ? uint32_t(s_->files.size()) : kNoFile);
    s_->inputs.push_back(f);
    ingest(std::move(f), seen);
  }
  s_->day_runs.resize(s_->days.size());
  if (seen) {
    settle_repeats();
    s_->deduped = true;
    s_->seen = *seen;
  }
}

// True when `now` is `was` with lines added at its end, such that merging it
// in place of `was` changes no other file's share: every entry `was` had
// keeps its place and day, every entry of a message also found elsewhere is
// unchanged, and the added lines bring no message found elsewhere.
bool DaysMap::grew_privately(const State& b, const ParsedFile& was, const ParsedFile& now) {
  const size_t n = was.entries.size();
  if (now.entries.size() < n || now.runs.size() < was.runs.size() ||
      now.mid_entries.size() < was.mid_entries.size() ||
      now.tool_lines.size() < was.tool_lines.size())
    return false;
  for (size_t j = 0; j < was.runs.size(); ++j) {
    const DayRun &r = was.runs[j], &q = now.runs[j];
    const bool last = j + 1 == was.runs.size();
    if (q.day != r.day || q.begin != r.begin || (last ? q.end < r.end : q.end != r.end))
      return false;
  }
  for (size_t j = 0; j < was.mid_entries.size(); ++j) {
    const auto [index, mid] = was.mid_entries[j];
    if (now.mid_entries[j] != was.mid_entries[j]) return false;
    if (b.repeated.contains(mid) && !(now.entries[index] == was.entries[index])) return false;
  }
  for (size_t j = 0; j < was.tool_lines.size(); ++j) {
    const auto &t = was.tool_lines[j], &u = now.tool_lines[j];
    if (t.index != u.index || t.mid != u.mid || t.ordinal != u.ordinal) return false;
    if (b.repeated.contains(t.mid) && !(now.entries[t.index] == was.entries[t.index])) return false;
  }
  SeenMids added;
  for (size_t j = was.mid_entries.size(); j < now.mid_entries.size(); ++j)
    if (b.seen.contains(now.mid_entries[j].second) || !added.insert(now.mid_entries[j].second))
      return false;
  for (size_t j = was.tool_lines.size(); j < now.tool_lines.size(); ++j)
    if (b.repeated.contains(now.tool_lines[j].mid)) return false;
  return true;
}

std::optional<size_t> DaysMap::one_changed_input(
    const std::vector<std::shared_ptr<const ParsedFile>>& files) const {
  if (files.size() != s_->inputs.size()) return std::nullopt;
  std::optional<size_t> changed;
  for (size_t i = 0; i < files.size(); ++i) {
    if (files[i] == s_->inputs[i]) continue;
    if (changed) return std::nullopt;
    changed = i;
  }
  return changed;
}

bool DaysMap::ingest_replacing(const DaysMap& before, size_t input,
                               std::shared_ptr<const ParsedFile> file) {
  const State& b = *before.s_;
  if (!b.deduped || input >= b.file_of_input.size() || !file || file->entries.empty()) return false;
  const uint32_t fno = b.file_of_input[input];
  if (fno == kNoFile) return false;
  const ParsedFile& old = *b.files[fno];
  if (!grew_privately(b, old, *file)) return false;
  // Its days, before and now; each must be a day `before` has and keeps.
  std::vector<size_t> touched;
  for (const auto* f : {&old, file.get()})
    for (const DayRun& run : f->runs) {
      auto it = b.index.find(run.day);
      if (it == b.index.end()) return false;
      if (std::find(touched.begin(), touched.end(), it->second) == touched.end())
        touched.push_back(it->second);
    }
  const uint32_t first = b.first_runs[fno];
  const auto old_runs = uint32_t(old.runs.size()), new_runs = uint32_t(file->runs.size());
  for (size_t d : touched) {
    const auto& runs = b.day_runs[d];
    const bool others = std::any_of(runs.begin(), runs.end(),
                                    [&](uint32_t g) { return g < first || g >= first + old_runs; });
    const bool fresh_has = std::any_of(file->runs.begin(), file->runs.end(),
                                       [&](const DayRun& r) { return r.day == b.days[d].day; });
    if (!others && !fresh_has) return false;  // the day would go
  }

  s_ = std::make_shared<State>(b);
  State& st = *s_;
  // Where the file's old entries sat in each touched day, in the old numbering.
  std::vector<size_t> at(touched.size()), old_len(touched.size(), 0);
  for (size_t k = 0; k < touched.size(); ++k) {
    const auto& runs = b.day_runs[touched[k]];
    auto it = std::lower_bound(runs.begin(), runs.end(), first);
    at[k] = it == runs.end() ? b.days[touched[k]].timeline.size() : b.run_bases[*it];
    for (; it != runs.end() && *it < first + old_runs; ++it) {
      const DayRun& r = old.runs[b.run_of[*it].run];
      old_len[k] += r.end - r.begin;
    }
  }
  // Number the new runs in place of the old ones.
  const int64_t delta = int64_t(new_runs) - int64_t(old_runs);
  st.files[fno] = file;
  st.inputs[input] = file;
  st.run_of.erase(st.run_of.begin() + first, st.run_of.begin() + first + old_runs);
  st.run_bases.erase(st.run_bases.begin() + first, st.run_bases.begin() + first + old_runs);
  std::vector<RunRef> refs(new_runs);
  for (uint32_t i = 0; i < new_runs; ++i) refs[i] = {fno, i};
  st.run_of.insert(st.run_of.begin() + first, refs.begin(), refs.end());
  st.run_bases.insert(st.run_bases.begin() + first, new_runs, 0);
  for (size_t f = fno + 1; f < st.first_runs.size(); ++f)
    st.first_runs[f] = uint32_t(int64_t(st.first_runs[f]) + delta);
  for (auto& runs : st.day_runs) {
    auto it = std::remove_if(runs.begin(), runs.end(),
                             [&](uint32_t g) { return g >= first && g < first + old_runs; });
    runs.erase(it, runs.end());
    for (uint32_t& g : runs)
      if (g >= first + old_runs) g = uint32_t(int64_t(g) + delta);
  }
  for (uint32_t i = 0; i < new_runs; ++i) {
    auto& runs = st.day_runs[st.index.at(file->runs[i].day)];
    runs.insert(std::upper_bound(runs.begin(), runs.end(), first + i), first + i);
  }
  // A slot that pointed at one of the old file's entries points at the same
  // entry of the new one; a slot that held a copy keeps it (its message is
  // shared, so its entry is unchanged). The grown lines come after.
  const Entry* old_begin = old.entries.data();
  const Entry* old_end = old_begin + old.entries.size();
  for (size_t k = 0; k < touched.size(); ++k) {
    const auto& tl = b.days[touched[k]].timeline;
    std::vector<const Entry*> block;
    for (size_t j = at[k]; j < at[k] + old_len[k]; ++j) {
      const Entry* e = tl[j];
      block.push_back(e >= old_begin && e < old_end ? &file->entries[size_t(e - old_begin)] : e);
    }
    for (const DayRun& r : file->runs)
      if (r.day == st.days[touched[k]].day)
        for (uint32_t i = std::max<uint32_t>(r.begin, uint32_t(old.entries.size())); i < r.end; ++i)
          block.push_back(&file->entries[i]);
    respan_day(touched[k], at[k], old_len[k], block);
  }
  for (auto [index, mid] : file->mid_entries) st.seen.insert(mid);
  return true;
}

void DaysMap::respan_day(size_t d, size_t at, size_t old_len,
                         const std::vector<const Entry*>& block) {
  State& st = *s_;
  DayRecord& rec = st.days[d];
  auto& tl = rec.timeline;
  tl.erase(tl.begin() + ptrdiff_t(at), tl.begin() + ptrdiff_t(at + old_len));
  tl.insert(tl.begin() + ptrdiff_t(at), block.begin(), block.end());
  rec.summary = FillOnce<DaySummary>();
  rec.first_secs.reset();
  rec.last_secs.reset();
  rec.agent_bits = 0;
  rec.cwd_ids.clear();
  size_t base = 0;
  for (uint32_t g : st.day_runs[d]) {
    const RunRef ref = st.run_of[g];
    const ParsedFile& f = *st.files[ref.file];
    const DayRun& run = f.runs[ref.run];
    st.run_bases[g] = uint32_t(base);
    base += run.end - run.begin;
    rec.first_secs = rec.first_secs ? std::min(*rec.first_secs, run.min_secs) : run.min_secs;
    rec.last_secs = rec.last_secs ? std::max(*rec.last_secs, run.max_secs) : run.max_secs;
    rec.agent_bits |= run.agents;
    for (uint32_t cwd : f.run_cwds(ref.run))
      if (std::find(rec.cwd_ids.begin(), rec.cwd_ids.end(), cwd) == rec.cwd_ids.end())
        rec.cwd_ids.push_back(cwd);
  }
}

const Entry*& DaysMap::slot(uint32_t file_no, uint32_t index) {
  const ParsedFile& file = *s_->files[file_no];
  auto run = std::upper_bound(file.runs.begin(), file.runs.end(), index,
                              [](uint32_t i, const DayRun& r) { return i < r.begin; }) -
             1;
  const uint32_t base = s_->run_bases[s_->first_runs[file_no] + size_t(run - file.runs.begin())];
  return s_->days[s_->index.at(run->day)].timeline[base + (index - run->begin)];
}

void DaysMap::settle_repeats() {
  if (s_->repeats.empty()) return;
  // The largest figures among the later copies, per message, sorted by mid.
  std::sort(s_->repeats.begin(), s_->repeats.end(),
            [](const Repeat& a, const Repeat& b) { return a.mid < b.mid; });
  std::vector<std::pair<uint32_t, Entry>> best;
  std::vector<bool> holds_copy(s_->files.size(), false);
  SeenMids wanted;
  for (const Repeat& r : s_->repeats) {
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
  for (uint32_t f = 0; f < s_->files.size(); ++f) {
    const ParsedFile& file = *s_->files[f];
    if (!holds_copy[f] && !may_hold(file)) continue;
    for (auto [index, mid] : file.mid_entries) {
      if (!wanted.contains(mid) || !carried.insert(mid)) continue;
      const Entry& carrier = file.entries[index];
      const Entry& most = best_of(mid);
      if (exceeds_dedup_tokens(most, carrier)) {
        s_->copies->push_back(carrier);
        raise_dedup_tokens(s_->copies->back(), most);
        slot(f, index) = &s_->copies->back();
      }
    }
    for (const ParsedFile::ToolLine& t : file.tool_lines)
      if (wanted.contains(t.mid)) hits.push_back({uint64_t(t.mid) << 32 | t.ordinal, f, t.index});
  }
  std::stable_sort(hits.begin(), hits.end(),
                   [](const ToolHit& a, const ToolHit& b) { return a.key < b.key; });
  for (size_t i = 1; i < hits.size(); ++i) {
    if (hits[i].key != hits[i - 1].key) continue;
    s_->copies->push_back(s_->files[hits[i].file]->entries[hits[i].index]);
    forget_repeated_message(s_->copies->back());
    slot(hits[i].file, hits[i].index) = &s_->copies->back();
  }
  s_->repeats.clear();
  s_->repeats.shrink_to_fit();
}

BuildResult build_days(const std::filesystem::path& root, const std::filesystem::path& codex_root,
                       const BuildOptions& options) {
  const Listing lists[2] = {list_root(root, options.threads),
                            list_root(codex_root, options.threads)};
  ParseCache& cache = parse_cache();
  BuildMemo& memo = build_memo();
  std::optional<DaysMap> before;
  {
    std::scoped_lock lock(memo.mu, cache.mu);
    for (const LastBuild& b : memo.last) {
      if (b.root != root.string() || b.codex_root != codex_root.string()) continue;
      if (b.reusable && b.drops == cache.drops && b.cache_max_bytes == options.cache_max_bytes &&
          b.versions[0] == lists[0].version && b.versions[1] == lists[1].version) {
        BuildResult again = b.result;
        again.files_parsed = 0;
        return again;
      }
      before = b.result.days;
    }
  }

  std::vector<Job> jobs;
  collect(lists[0], Source::kClaude, jobs);
  collect(lists[1], Source::kCodex, jobs);

  BuildResult result;
  for (const Job& j : jobs)
    if (!j.sig) ++result.parse_errors;  // its size and time could not be read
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

  bool reusable = true;
  uint64_t drops;
  {
    // Stored and pruned in one hold of the lock. A record that a concurrent,
    // later build has touched is kept whatever this build saw.
    std::lock_guard<std::mutex> lock(cache.mu);
    const uint64_t drops_before = cache.drops;
    for (size_t i : todo) {
      if (jobs[i].file && jobs[i].file->open_failed_for_now) {
        reusable = false;  // tried again next build
        continue;
      }
      CacheRecord& rec = cache.records[jobs[i].path];
      rec.sig = *jobs[i].sig;
      rec.file = jobs[i].file;
      rec.bytes = held_bytes(*rec.file);
      rec.seen_in = std::max(rec.seen_in, build);
    }
    prune(cache, build, options.cache_max_bytes);
    // Files this build parsed but could not keep are parsed again next time.
    if (cache.drops != drops_before) reusable = false;
    drops = cache.drops;
  }
  std::vector<std::shared_ptr<const ParsedFile>> files;
  files.reserve(jobs.size());
  for (Job& j : jobs) {
    if (!j.file) continue;
    result.parse_errors += j.file->errors;
    files.push_back(std::move(j.file));
  }
  // One session grown is the usual change: its days are spliced into the
  // last map where its messages are its own; otherwise everything is merged
  // again and the days that did not change keep their summaries.
  std::optional<size_t> changed;
  if (before) changed = before->one_changed_input(files);
  result.spliced = changed && result.days.ingest_replacing(*before, *changed, files[*changed]);
  if (!result.spliced) {
    SeenMids seen;
    result.days.ingest_all(std::move(files), &seen);
    if (before) result.days.adopt_summaries(*before);
  }
  before.reset();

  std::lock_guard<std::mutex> lock(memo.mu);
  auto& last = memo.last;
  last.erase(std::remove_if(last.begin(), last.end(),
                            [&](const LastBuild& b) {
                              return b.root == root.string() && b.codex_root == codex_root.string();
                            }),
             last.end());
  if (last.size() >= BuildMemo::kPairs) last.erase(last.begin());
  last.push_back(LastBuild{root.string(),
                           codex_root.string(),
                           {lists[0].version, lists[1].version},
                           options.cache_max_bytes,
                           drops,
                           reusable,
                           result});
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
  BuildMemo& memo = build_memo();
  std::scoped_lock lock(memo.mu, cache.mu);
  cache.records.clear();
  ++cache.drops;
  memo.last.clear();
}

}  // namespace zib
