// Figures for compute_payload and compute_insights over a long history whose
// days map is already built: by default 2 years of daily activity and about
// 2 million entries, then halves and doubles of it, to show how the cost grows.
//
//   scoring_bench [--days N] [--per-day N] [--repeat N]
//
// Figures only: nothing here passes or fails on a time.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/analytics/ledger.h"
#include "core/scoring/insights.h"
#include "core/scoring/payload.h"
#include "core/sys/iso_time.h"
#include "core/sys/local_time.h"

namespace {

using Clock = std::chrono::steady_clock;

uint64_t next(uint64_t& s) {  // splitmix64
  uint64_t z = (s += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

// One file's worth of entries per day, in time order, as the ledger would
// hold them; about a third carry an edited path and one model of three.
std::vector<std::shared_ptr<const zib::ParsedFile>> history(int days, int per_day, int64_t first) {
  uint64_t seed = 42;
  std::vector<uint32_t> paths, models;
  for (int i = 0; i < 3000; ++i)
    paths.push_back(zib::strings().intern("/home/dev/src/proj" + std::to_string(i % 40) + "/f" +
                                          std::to_string(i) + (i % 3 ? ".rs" : ".ts")));
  for (const char* m : {"claude-sonnet-4-5", "claude-opus-4-1", "claude-haiku-4-5"})
    models.push_back(zib::strings().intern(m));
  std::vector<std::shared_ptr<const zib::ParsedFile>> out;
  for (int d = 0; d < days; ++d) {
    zib::ParsedFileBuilder b;
    for (int k = 0; k < per_day; ++k) {
      zib::Entry e = zib::blank_entry(8 * 3600.0 + 12 * 3600.0 * k / per_day);
      const uint64_t r = next(seed);
      if (r % 7 == 0) {
        e.messages_sent = 1;
        e.instruction_tokens = uint32_t(r % 200);
      } else {
        e.output_tokens = e.output_tokens_shown = int64_t(r % 900);
        e.input_tokens = e.input_tokens_shown = int64_t(r % 13);
        e.cache_read_tokens = int64_t(r % 150000);
        e.model_id = models[r % 3];
        e.tool_calls = 1;
        if (r % 3 == 0) {
          e.changes = 1;
          uint32_t p = paths[(r >> 20) % paths.size()];
          e.files_id = zib::intern_file_list({&p, 1});
        }
      }
      b.add(first + d, e);
    }
    out.push_back(std::make_shared<const zib::ParsedFile>(b.finish()));
  }
  return out;
}

int arg(int argc, char** argv, const char* name, int def) {
  for (int i = 1; i + 1 < argc; ++i)
    if (!std::strcmp(argv[i], name)) return std::atoi(argv[i + 1]);
  return def;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("TZ", "UTC", 1);
  zib::reset_local_time_cache();
  const int days = arg(argc, argv, "--days", 730);
  const int per_day = arg(argc, argv, "--per-day", 2740);
  const int repeat = arg(argc, argv, "--repeat", 5);
  const int64_t first = zib::days_from_civil(2025, 1, 1);
  std::printf("now at 18:00 splits every past day (activity runs 08:00-20:00); at 21:00 none\n");
  std::printf("%8s %10s %14s %14s %12s %14s\n", "days", "entries", "payload@18 ms", "payload@21 ms",
              "insights ms", "18:00 both ms");
  for (double scale : {0.25, 0.5, 1.0, 2.0}) {
    const int n = std::max(1, int(days * scale));
    auto files = history(n, per_day, first);
    double best[3] = {1e9, 1e9, 1e9};
    for (int r = 0; r < repeat; ++r) {
      for (int hour : {18, 21}) {
        zib::DaysMap map;
        zib::SeenMids seen;
        map.ingest_all(files, &seen);  // a fresh map: no day summary is memoised yet
        const zib::Instant now{(first + n - 1) * 86400 + hour * 3600, 0};
        auto t0 = Clock::now();
        auto payload = zib::compute_payload(map, 0, now);
        auto t1 = Clock::now();
        auto insights = zib::compute_insights(map);
        auto t2 = Clock::now();
        if (payload["top_days"].empty() || insights["models"].empty()) return 1;
        const int k = hour == 18 ? 0 : 1;
        best[k] = std::min(best[k], std::chrono::duration<double>(t1 - t0).count() * 1e3);
        if (k == 0)
          best[2] = std::min(best[2], std::chrono::duration<double>(t2 - t1).count() * 1e3);
      }
    }
    std::printf("%8d %10lld %14.2f %14.2f %12.2f %14.2f\n", n, (long long)n * per_day, best[0],
                best[1], best[2], best[0] + best[2]);
  }
  return 0;
}
