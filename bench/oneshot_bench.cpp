// One cold read of a whole history in a fresh process, as a command that
// prints the day totals once and exits would do it: build_days over both
// roots with an empty parse cache, the today payload computed and written as
// JSON, then exit. Prints the time and memory of each phase on stderr, so
// that an outside timer (`/usr/bin/time -f %M`, a script's clock) can take the
// whole process's figures.
//
//   oneshot_bench --claude DIR [--codex DIR] [--threads N] [--out FILE]
//
// --threads 0 (the default) parses on one thread per usable CPU, which
// follows taskset. The payload goes to --out (default /dev/null).
// Figures only: nothing here passes or fails on a time.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/analytics/ledger.h"
#include "core/scoring/payload.h"
#include "core/sys/json_writer.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

long peak_rss_kb() {
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

long current_rss_kb() {
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void usage(std::FILE* to) {
  std::fputs("usage: oneshot_bench --claude DIR [--codex DIR] [--threads N] [--out FILE]\n", to);
}

void phase(const char* what, double secs) {
  std::fprintf(stderr, "%-8s %8.3f s   rss %6.1f MB   peak %6.1f MB\n", what, secs,
               double(current_rss_kb()) / 1024.0, double(peak_rss_kb()) / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  fs::path claude, codex, out = "/dev/null";
  int threads = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      usage(stdout);
      return 0;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "oneshot_bench: %s needs a value\n", argv[i]);
      usage(stderr);
      return 2;
    }
    const char* val = argv[++i];
    if (arg == "--claude") {
      claude = val;
    } else if (arg == "--codex") {
      codex = val;
    } else if (arg == "--out") {
      out = val;
    } else if (arg == "--threads") {
      char* end = nullptr;
      const long n = std::strtol(val, &end, 10);
      if (*val == '\0' || *end != '\0' || n < 0 || n > 1024) {
        std::fprintf(stderr, "oneshot_bench: bad value for --threads: %s\n", val);
        return 2;
      }
      threads = int(n);
    } else {
      std::fprintf(stderr, "oneshot_bench: unknown option %s\n", arg.c_str());
      usage(stderr);
      return 2;
    }
  }
  if (claude.empty()) {
    usage(stderr);
    return 2;
  }
  phase("start", 0);

  const auto t0 = Clock::now();
  zib::BuildResult built = zib::build_days(claude, codex, zib::BuildOptions{threads});
  const double build_s = seconds_since(t0);
  phase("build", build_s);

  const auto t1 = Clock::now();
  const double now = double(std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count()) /
                     1e6;
  const int64_t sec = int64_t(std::floor(now));
  const nlohmann::ordered_json doc = zib::compute_payload(
      built.days, built.parse_errors, zib::Instant{sec, int32_t((now - sec) * 1e6)});
  const std::string text = zib::python_json_dumps(doc, 2);
  const double payload_s = seconds_since(t1);
  phase("payload", payload_s);

  std::FILE* f = std::fopen(out.c_str(), "wb");
  if (!f) {
    std::fprintf(stderr, "oneshot_bench: cannot write %s: %s\n", out.c_str(), std::strerror(errno));
    return 1;
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  if (std::fclose(f) != 0 || !written) {
    std::fprintf(stderr, "oneshot_bench: cannot write %s\n", out.c_str());
    return 1;
  }

  size_t entries = 0;
  for (const auto& d : built.days.days()) entries += d.timeline.size();
  std::fprintf(stderr, "files parsed %zu, days %zu, entries %zu, parse errors %lld\n",
               built.files_parsed, built.days.size(), entries,
               static_cast<long long>(built.parse_errors));
  std::printf("oneshot build %.3f s payload %.3f s total %.3f s peak_rss_kb %ld\n", build_s,
              payload_s, seconds_since(t0), peak_rss_kb());
  return 0;
}
