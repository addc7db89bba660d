// A full backfill's preparation over a generated two-year history: building
// every day's report body (the days map, the insights, each day's shares and
// commit counts) under the report lock, without posting anything.
//
//   backfill_bench [--dir DIR] [--bytes N] [--sessions N] [--runs N]
//
// Figures only: nothing here passes or fails on a time. Pin it to one core
// with `taskset -c 0` for the one-core figure.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "bench/bench_platform.h"
#include "bench/corpus_gen.h"
#include "core/league/backfill.h"
#include "core/state/config.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Counts the git runs, so the memos can be seen to work.
class CountingPlatform : public zib::bench::BenchPlatform {
 public:
  using BenchPlatform::BenchPlatform;
  zib::ProcessResult run(const zib::ProcessCall& call) const override {
    if (!call.argv.empty() && call.argv[0] == "git") {
      ++git_runs;
      for (const auto& a : call.argv) git_logs += a == "log";
    }
    return BenchPlatform::run(call);
  }
  mutable int git_runs = 0, git_logs = 0;
};

uint64_t arg(int argc, char** argv, const char* name, uint64_t def) {
  for (int i = 1; i + 1 < argc; ++i)
    if (!std::strcmp(argv[i], name)) return std::strtoull(argv[i + 1], nullptr, 10);
  return def;
}

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count() * 1e3;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path dir = "/tmp/zib-backfill-bench";
  for (int i = 1; i + 1 < argc; ++i)
    if (!std::strcmp(argv[i], "--dir")) dir = argv[i + 1];
  const int runs = int(arg(argc, argv, "--runs", 5));
  if (!fs::exists(dir / ".complete")) {
    zib::bench::CorpusSpec spec;
    spec.target_bytes = arg(argc, argv, "--bytes", 500ull << 20);
    spec.sessions = int(arg(argc, argv, "--sessions", 950));
    spec.days = 730;  // two years
    spec.start_year = 2024;
    spec.codex_rollouts = 50;
    spec.big_files = 1;
    spec.big_file_bytes = 100ull << 20;
    fs::remove_all(dir);
    auto st = zib::bench::generate_corpus(dir / ".claude/projects", dir / ".codex/sessions", spec);
    std::ofstream(dir / ".complete") << st.files << "\n";
    std::printf("corpus: %llu files, %.1f MB\n", (unsigned long long)st.files,
                double(st.bytes) / 1e6);
  }
  CountingPlatform platform(dir);
  zib::TokenVault vault(platform);
  zib::RefusingExecutor none;  // no background refreshes in a benchmark
  zib::CodexAccount codex(platform, none);
  zib::LiveLimitsCache live(platform, none);
  zib::ReportBuilder reports(platform, vault, codex, live);
  zib::Backfill backfill(reports);
  const auto settings = zib::load_config(platform);
  const fs::path root = platform.claude_projects_root();

  std::vector<double> ms;
  size_t entries = 0;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    const auto prep = backfill.prepare(root, 0, settings, "bench-token");
    ms.push_back(ms_since(t0));
    entries = prep.entries.size();
    std::printf("run %d: %.1f ms, %zu entries, %d git runs so far (%d git log)\n", i + 1, ms.back(),
                entries, platform.git_runs, platform.git_logs);
  }
  std::sort(ms.begin() + 1, ms.end());
  std::printf("first (cold parse cache): %.1f ms; warm median %.1f ms over %d runs\n", ms[0],
              ms.size() > 1 ? ms[1 + (ms.size() - 1) / 2] : ms[0], runs - 1);
  return 0;
}
