// Figures for the day ledger on a generated history: cold builds on 1, 2 and
// all cores against the time to only read the same bytes, warm rebuilds over
// an unchanged tree, a rebuild after one file grew, and memory.
//
//   ledger_bench --dir DIR [--bytes N] [--sessions N] [--big N] [--big-bytes N]
//                [--codex-rollouts N] [--repeat N]
//   ledger_bench --single FILE      (peak memory of parsing one file)
//
// The corpus is generated into DIR/claude and DIR/codex when DIR/.complete is
// missing. Figures only: nothing here passes or fails on a time.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/corpus_gen.h"
#include "core/analytics/codex.h"
#include "core/analytics/ledger.h"
#include "core/analytics/transcript.h"
#include "core/sys/fs.h"
#include "core/sys/work_pool.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

long peak_rss_mb() {
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss / 1024;
}

long current_rss_kb() {
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

struct Corpus {
  fs::path claude, codex;
  std::vector<fs::path> files;
  uint64_t bytes = 0;
};

Corpus list_corpus(const fs::path& dir) {
  Corpus c{dir / "claude", dir / "codex", {}, 0};
  for (const auto& root : {c.claude, c.codex})
    zib::walk_files(root, ".jsonl", [&](std::string&& p, const auto& sig) {
      c.files.push_back(p);
      c.bytes += sig ? sig->size : 0;
    });
  return c;
}

// What `cat FILES > /dev/null` does: read every byte once, in large blocks.
double read_only_seconds(const Corpus& c) {
  std::vector<char> buf(1 << 22);
  auto t0 = Clock::now();
  for (const auto& p : c.files) {
    std::FILE* f = std::fopen(p.c_str(), "rb");
    if (!f) continue;
    std::setvbuf(f, nullptr, _IONBF, 0);
    while (std::fread(buf.data(), 1, buf.size(), f) == buf.size()) {
    }
    std::fclose(f);
  }
  return seconds_since(t0);
}

double cold_build(const Corpus& c, int threads, int repeat, size_t* entries, size_t* split) {
  double best = 1e9;
  for (int i = 0; i < repeat; ++i) {
    zib::clear_parse_cache();
    auto t0 = Clock::now();
    zib::BuildResult r = zib::build_days(c.claude, c.codex, zib::BuildOptions{threads});
    best = std::min(best, seconds_since(t0));
    size_t n = 0;
    for (const auto& d : r.days.days()) n += d.timeline.size();
    *entries = n;
    *split = r.files_split;
  }
  return best;
}

double median_warm_ms(const Corpus& c, int runs) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    zib::BuildResult r = zib::build_days(c.claude, c.codex);
    ms.push_back(seconds_since(t0) * 1e3);
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

uint64_t arg(int argc, char** argv, const char* name, uint64_t def) {
  for (int i = 1; i + 1 < argc; ++i)
    if (!std::strcmp(argv[i], name)) return std::strtoull(argv[i + 1], nullptr, 10);
  return def;
}

}  // namespace

// Peak memory of parsing one file in a fresh process, against what its
// entries alone take: the reader streams, so the rest stays flat.
int single_file(const fs::path& file) {
  const long before = peak_rss_mb();
  zib::ParseContext ctx;
  auto t0 = Clock::now();
  zib::ParsedFile f = file.string().find("rollout-") != std::string::npos
                          ? zib::parse_codex_file(file, ctx)
                          : zib::parse_file(file, ctx);
  const double s = seconds_since(t0);
  const double entries_mb = double(f.entries.capacity() * sizeof(zib::Entry)) / 1e6;
  std::printf(
      "%s: %.1f MB in %.3f s (%.0f MB/s), %zu entries (%.1f MB), peak rss %ld MB"
      " (%ld MB before)\n",
      file.c_str(), double(zib::file_size(file).value_or(0)) / 1e6, s,
      double(zib::file_size(file).value_or(0)) / 1e6 / s, f.entries.size(), entries_mb,
      peak_rss_mb(), before);
  return 0;
}

int main(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i)
    if (!std::strcmp(argv[i], "--single")) return single_file(argv[i + 1]);
  fs::path dir = "/tmp/zib-bench";
  for (int i = 1; i + 1 < argc; ++i)
    if (!std::strcmp(argv[i], "--dir")) dir = argv[i + 1];
  zib::bench::CorpusSpec spec;
  spec.target_bytes = arg(argc, argv, "--bytes", spec.target_bytes);
  spec.sessions = int(arg(argc, argv, "--sessions", uint64_t(spec.sessions)));
  spec.big_files = int(arg(argc, argv, "--big", uint64_t(spec.big_files)));
  spec.big_file_bytes = arg(argc, argv, "--big-bytes", spec.big_file_bytes);
  spec.codex_rollouts = int(arg(argc, argv, "--codex-rollouts", uint64_t(spec.codex_rollouts)));
  const int repeat = int(arg(argc, argv, "--repeat", 3));

  if (!fs::exists(dir / ".complete")) {
    std::printf("generating corpus in %s ...\n", dir.c_str());
    fs::remove_all(dir);
    auto st = zib::bench::generate_corpus(dir / "claude", dir / "codex", spec);
    std::ofstream(dir / ".complete") << st.files << "\n";
  }
  Corpus c = list_corpus(dir);
  const double mb = double(c.bytes) / 1e6;
  std::printf("corpus: %zu files, %.1f MB\n", c.files.size(), mb);

  read_only_seconds(c);  // bring every byte into the page cache
  double read_s = 1e9;
  for (int i = 0; i < repeat; ++i) read_s = std::min(read_s, read_only_seconds(c));
  std::printf("read only (cat to /dev/null): %.3f s, %.0f MB/s\n", read_s, mb / read_s);

  const int cores = zib::usable_cpus();
  size_t entries = 0;
  // 1 thread, 2 threads, every usable core: pinned to two cores, the second
  // figure is the last.
  std::vector<int> counts = {1};
  if (cores >= 2) counts.push_back(2);
  if (cores > 2) counts.push_back(cores);
  for (int threads : counts) {
    const long before = current_rss_kb();
    size_t split = 0;
    double s = cold_build(c, threads, repeat, &entries, &split);
    std::printf(
        "cold build, %2d thread(s): %.3f s, %6.0f MB/s, %.2fx the read-only time"
        " (rss now %ld MB, was %ld MB; %zu files in pieces)\n",
        threads, s, mb / s, s / read_s, current_rss_kb() / 1024, before / 1024, split);
  }
  std::printf("entries in days map: %zu\n", entries);

  // A warm cache: one more build fills it.
  zib::build_days(c.claude, c.codex);
  auto stats = zib::parse_cache_stats();
  const size_t tables = zib::strings().memory_bytes() + zib::message_ids().memory_bytes() +
                        zib::file_lists_memory_bytes();
  std::printf("cache: %zu files, %zu entries, sizeof(Entry) %zu B\n", stats.files, stats.entries,
              sizeof(zib::Entry));
  std::printf(
      "bytes per cached entry: %.1f in blocks, %.1f with the string tables"
      " (strings %zu KB, message ids %u held in %zu KB)\n",
      double(stats.entry_bytes) / double(stats.entries),
      double(stats.entry_bytes + tables) / double(stats.entries),
      zib::strings().memory_bytes() / 1024, zib::message_ids().size(),
      zib::message_ids().memory_bytes() / 1024);

  std::printf("warm rebuild, nothing changed, %zu files: median %.2f ms over 21 runs\n",
              c.files.size(), median_warm_ms(c, 21));

  // One file grows: the rebuild pays for that file's parse on top of the walk.
  fs::path victim;
  for (const auto& p : c.files)
    if (p.string().find("/claude/") != std::string::npos &&
        p.string().find("/subagents/") == std::string::npos &&
        zib::file_size(p).value_or(0) < (4u << 20)) {
      victim = p;
      break;
    }
  if (victim.empty()) {
    std::printf("no small transcript to append to\npeak rss: %ld MB\n", peak_rss_mb());
    return 0;
  }
  std::vector<double> grown_ms, parse_ms;
  for (int i = 0; i < 11; ++i) {
    zib::bench::append_exchange(victim, uint64_t(i) + 100);
    auto t0 = Clock::now();
    zib::build_days(c.claude, c.codex);
    grown_ms.push_back(seconds_since(t0) * 1e3);
    zib::ParseContext ctx;
    t0 = Clock::now();
    zib::parse_file(victim, ctx);
    parse_ms.push_back(seconds_since(t0) * 1e3);
  }
  std::sort(grown_ms.begin(), grown_ms.end());
  std::sort(parse_ms.begin(), parse_ms.end());
  std::printf("one file appended (%.1f KB): rebuild median %.2f ms, that file's parse %.2f ms\n",
              double(zib::file_size(victim).value_or(0)) / 1024, grown_ms[5], parse_ms[5]);
  std::printf("peak rss: %ld MB\n", peak_rss_mb());
  return 0;
}
