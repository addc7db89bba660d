// GET /data over loopback against a real dashboard server on a generated
// history: the first (cold) request, then median and 99th-percentile latency
// with 1 client, with one transcript grown by a line before each request (as
// a session in progress grows it), and with 16 concurrent clients.
//
//   data_bench [--dir DIR] [--bytes N] [--sessions N] [--requests N] [--clients N]
//
// --clients sets the concurrent clients of the second phase (16; 0 leaves the
// phase out), each of which sends a quarter of --requests.
//
// Figures only: nothing here passes or fails on a time.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_platform.h"
#include "bench/corpus_gen.h"
#include "core/server/dashboard.h"
#include "tests/support/raw_http.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double get_data_ms(int port) {
  auto t0 = Clock::now();
  auto r = zib::testing::parse_response(
      zib::testing::raw_request(port, "GET /data HTTP/1.1\r\nHost: localhost\r\n\r\n", 60));
  const double ms = std::chrono::duration<double>(Clock::now() - t0).count() * 1e3;
  if (r.status != 200) std::fprintf(stderr, "status %d\n", r.status);
  return ms;
}

void report(const char* what, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) { return ms[std::min(ms.size() - 1, size_t(q * double(ms.size())))]; };
  std::printf("%-22s %5zu requests: median %7.2f ms, p99 %7.2f ms, max %7.2f ms\n", what, ms.size(),
              at(0.5), at(0.99), ms.back());
}

// The most recently changed transcript under 2 MB: the session in progress.
fs::path live_session(const fs::path& root) {
  fs::path best;
  fs::file_time_type newest{};
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file() || e.path().extension() != ".jsonl" || e.file_size() > (2u << 20))
      continue;
    if (best.empty() || e.last_write_time() > newest) best = e.path(), newest = e.last_write_time();
  }
  return best;
}

// Appends one assistant line stamped now to `file`, with a message id of its
// own (a new reply, as a session in progress writes).
void grow(const fs::path& file, int n) {
  char ts[32];
  const std::time_t t = std::time(nullptr);
  std::strftime(ts, sizeof ts, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
  std::ofstream(file, std::ios::app)
      << R"({"type":"assistant","timestamp":")" << ts << R"(","message":{"id":"msg_bench_grow_)"
      << t << "_" << n
      << R"(","model":"claude-sonnet-4-5","content":[],"usage":{"output_tokens":5,)"
      << R"("input_tokens":3}}})"
      << "\n";
}

uint64_t arg(int argc, char** argv, const char* name, uint64_t def) {
  for (int i = 1; i + 1 < argc; ++i)
    if (!std::strcmp(argv[i], name)) return std::strtoull(argv[i + 1], nullptr, 10);
  return def;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path dir = "/tmp/zib-data-bench";
  for (int i = 1; i + 1 < argc; ++i)
    if (!std::strcmp(argv[i], "--dir")) dir = argv[i + 1];
  const int requests = int(arg(argc, argv, "--requests", 200));
  const int clients = int(std::min<uint64_t>(arg(argc, argv, "--clients", 16), 256));
  if (!fs::exists(dir / ".complete")) {
    zib::bench::CorpusSpec spec;
    spec.target_bytes = arg(argc, argv, "--bytes", 500ull << 20);
    spec.sessions = int(arg(argc, argv, "--sessions", 950));
    spec.codex_rollouts = 50;
    spec.big_files = 1;
    spec.big_file_bytes = 100ull << 20;
    fs::remove_all(dir);
    auto st = zib::bench::generate_corpus(dir / ".claude/projects", dir / ".codex/sessions", spec);
    std::ofstream(dir / ".complete") << st.files << "\n";
    std::printf("corpus: %llu files, %.1f MB\n", (unsigned long long)st.files,
                double(st.bytes) / 1e6);
  }
  zib::bench::BenchPlatform platform(dir);
  auto server =
      zib::make_server(platform, platform.claude_projects_root(), 0, "benchtoken1234567890");
  std::thread loop([&] { server.run(); });
  const int port = server.port();

  std::printf("first /data (cold parse cache): %.1f ms\n", get_data_ms(port));
  std::vector<double> one;
  for (int i = 0; i < requests; ++i) one.push_back(get_data_ms(port));
  report("1 client", one);

  const fs::path live = live_session(dir / ".claude/projects");
  std::vector<double> grown;
  for (int i = 0; i < requests && !live.empty(); ++i) {
    grow(live, i);
    grown.push_back(get_data_ms(port));
  }
  if (!grown.empty()) report("1 client, file grown", grown);

  if (clients > 0 && requests >= 4) {
    std::vector<std::vector<double>> per(static_cast<size_t>(clients));
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
      threads.emplace_back([&, c] {
        for (int i = 0; i < requests / 4; ++i) per[size_t(c)].push_back(get_data_ms(port));
      });
    for (auto& t : threads) t.join();
    std::vector<double> all;
    for (auto& v : per) all.insert(all.end(), v.begin(), v.end());
    const std::string what = std::to_string(clients) + " concurrent clients";
    report(what.c_str(), all);
  }
  server.http->stop();
  loop.join();
  return 0;
}
