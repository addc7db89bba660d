#include "core/analytics/ledger.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/analytics/transcript.h"
#include "core/sys/watched_listing.h"
#include "tests/support/history.h"
#include "tests/support/parsed_file_diff.h"
#include "tests/support/temp_dir.h"
#include "tests/support/transcript_lines.h"

namespace zib {
namespace {

namespace fs = std::filesystem;
using testing::Assistant;
using testing::tool_use;
using testing::user_text;

struct Totals {
  int64_t changes = 0, out = 0, in = 0, tools = 0, reads = 0, msgs = 0, instr = 0;
  int64_t cache_read = 0, cache_write = 0, out_shown = 0, in_shown = 0;
  std::set<std::string> files;
};

Totals totals(const DayRecord& d) {
  Totals t;
  for (const Entry* e : d.timeline) {
    t.changes += e->changes, t.out += e->output_tokens, t.in += e->input_tokens;
    t.tools += e->tool_calls, t.reads += e->reads, t.msgs += e->messages_sent;
    t.instr += e->instruction_tokens, t.cache_read += e->cache_read_tokens;
    t.cache_write += e->cache_write_tokens, t.out_shown += e->output_tokens_shown;
    t.in_shown += e->input_tokens_shown;
    for (uint32_t f : e->files()) t.files.insert(std::string(strings().get(f)));
  }
  return t;
}

class LedgerTest : public ::testing::Test {
 protected:
  void SetUp() override { clear_parse_cache(); }
  BuildResult build() { return build_days(dir.path() / "projects", dir.path() / "codex"); }
  testing::TempDir dir;
};

TEST_F(LedgerTest, ThreeFilesThreeDaysOneError) {
  testing::History h;
  testing::three_days(h);
  BuildResult r = h.build();
  EXPECT_EQ(r.parse_errors, 1);
  std::vector<std::string> keys = r.days.keys();
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"2025-03-08", "2025-03-09", "2025-03-10"}));
  Totals d1 = totals(*r.days.find("2025-03-08"));
  EXPECT_EQ(d1.changes, 3);
  EXPECT_EQ(d1.out, 400);
  EXPECT_EQ(d1.in, 150);
  EXPECT_EQ(d1.tools, 4);
  EXPECT_EQ(d1.reads, 1);
  EXPECT_EQ(d1.files.size(), 2u);
  EXPECT_EQ(d1.msgs, 1);
  EXPECT_EQ(d1.instr, 2);
  EXPECT_EQ(d1.out / d1.instr, 200);  // leverage
  EXPECT_EQ(r.days.find("2025-03-08")->first_secs, 100);
  EXPECT_EQ(r.days.find("2025-03-08")->last_secs, 200);
  Totals d2 = totals(*r.days.find("2025-03-09"));
  EXPECT_EQ(d2.cache_read, 500);
  EXPECT_EQ(d2.cache_write, 50);
  EXPECT_EQ(d2.msgs, 1);
}

TEST_F(LedgerTest, RepeatedMessagesAcrossFilesCountOnce) {
  Assistant a;
  a.id = "msg_1";
  a.ts = "2025-03-08T00:00:10Z";
  a.usage = {392, 2, 119565, 0};
  const std::string first = a.line();
  a.blocks = tool_use("Edit", "/x/1.c");
  const std::string second = a.line();
  a.blocks = tool_use("Edit", "/x/2.c");
  const std::string third = a.line();
  dir.write("projects/p/s1.jsonl", first + second + third);
  Assistant fresh;
  fresh.id = "msg_2";
  fresh.ts = "2025-03-08T00:00:20Z";
  fresh.usage = {50, 1};
  // A resumed session copies the first line, then adds a new message.
  dir.write("projects/p/s2.jsonl", first + fresh.line());

  BuildResult r = build();
  Totals t = totals(*r.days.find("2025-03-08"));
  EXPECT_EQ(t.out, 442);
  EXPECT_EQ(t.in, 3);
  EXPECT_EQ(t.cache_read, 119565);
  EXPECT_EQ(t.out_shown, 1618);
  EXPECT_EQ(t.in_shown, 9);
  EXPECT_EQ(t.tools, 2);
  EXPECT_EQ(t.changes, 2);
  // Built again from the cache, the figures stay the same.
  Totals again = totals(*build().days.find("2025-03-08"));
  EXPECT_EQ(again.out, 442);
  EXPECT_EQ(again.out_shown, 1618);
}

TEST_F(LedgerTest, SidechainsSyntheticAndSubagentFiles) {
  Assistant normal;
  normal.usage = {100, 10};
  Assistant side = normal;
  side.usage = {200, 20};
  side.sidechain = true;
  Assistant syn = normal;
  syn.usage = {999, 99};
  syn.model = "<synthetic>";
  dir.write("projects/p/sess.jsonl", normal.line() + side.line() + syn.line());
  Assistant agent = side;
  agent.usage = {400, 40};
  dir.write("projects/p/sess/subagents/agent-abc.jsonl", agent.line());
  agent.usage = {800, 80};
  dir.write("projects/p/sess/subagents/workflows/wf_1/agent-def.jsonl", agent.line());
  agent.usage = {7, 7};
  dir.write("projects/p/sess/subagents/notes.jsonl", agent.line());  // not an agent file

  Totals t = totals(*build().days.find("2025-03-08"));
  EXPECT_EQ(t.out_shown, 1300);
  EXPECT_EQ(t.in_shown, 130);
  EXPECT_EQ(t.out, 2506);
  EXPECT_EQ(t.in, 256);
}

TEST_F(LedgerTest, MissingRootsGiveNothing) {
  BuildResult r = build();
  EXPECT_TRUE(r.days.empty());
  EXPECT_EQ(r.parse_errors, 0);
  EXPECT_TRUE(agents_seen(r.days).empty());
  r = build_days("", "");
  EXPECT_TRUE(r.days.empty());
  dir.write("projects", "a file, not a folder");
  EXPECT_TRUE(build().days.empty());
}

TEST_F(LedgerTest, GrowingAndDeletedFilesAndTheCache) {
  Assistant a;
  a.usage = {10, 1};
  auto pa = dir.write("projects/p/a.jsonl", a.line());
  Assistant b = a;
  b.ts = "2025-03-09T00:00:00Z";
  auto pb = dir.write("projects/p/b.jsonl", b.line());
  BuildResult r = build();
  EXPECT_EQ(parse_cache_stats().files, 2u);
  const Entry* b_entry = r.days.find("2025-03-09")->timeline[0];

  a.ts = "2025-03-08T00:00:05Z";
  std::ofstream(pa, std::ios::app) << a.line();
  r = build();
  EXPECT_EQ(r.days.find("2025-03-08")->timeline.size(), 2u);
  // The unchanged file was not parsed again: its entries are the cached ones.
  EXPECT_EQ(r.days.find("2025-03-09")->timeline[0], b_entry);

  fs::remove(pb);
  r = build();
  EXPECT_EQ(r.days.find("2025-03-09"), nullptr);
  EXPECT_EQ(parse_cache_stats().files, 1u);
}

TEST_F(LedgerTest, AgentsSeenLooksAtTheFourteenLatestDaysWithData) {
  Assistant a;
  a.usage = {1, 1};
  std::string text;
  for (int d = 1; d <= 15; ++d) {
    char ts[32];
    std::snprintf(ts, sizeof ts, "2025-01-%02dT12:00:00Z", d);
    a.ts = ts;
    text += a.line();
  }
  dir.write("projects/p/a.jsonl", text);
  dir.write("codex/2024/12/31/rollout-1.jsonl",
            testing::codex_line("2024-12-31T10:00:00Z", "response_item",
                                R"({"type":"function_call","name":"shell"})"));
  BuildResult r = build();
  EXPECT_EQ(r.days.find("2024-12-31")->agents(), std::vector<std::string>{"codex"});
  EXPECT_EQ(agents_seen(r.days), std::vector<std::string>{"claude"});
  EXPECT_EQ(agents_seen(r.days, 16), (std::vector<std::string>{"claude", "codex"}));
}

TEST_F(LedgerTest, BrokenFilesNeverStopTheBuild) {
  Assistant a;
  a.usage = {10, 1};
  dir.write("projects/p/good.jsonl", a.line());
  fs::create_symlink(dir.path() / "projects/p/none.jsonl",
                     dir.path() / "projects/p/dangling.jsonl");
  fs::create_symlink(dir.path() / "projects/p/self.jsonl", dir.path() / "projects/p/self.jsonl");
  fs::create_directory_symlink(dir.path() / "projects", dir.path() / "projects/p/loop");
  ASSERT_EQ(::mkfifo((dir.path() / "projects/p/pipe.jsonl").c_str(), 0600), 0);
  fs::create_directories(dir.path() / "projects/p/dir.jsonl");
  BuildResult r = build();
  // The two links that cannot be followed cost one error each; the FIFO is never opened.
  EXPECT_EQ(r.parse_errors, 2);
  EXPECT_EQ(totals(*r.days.find("2025-03-08")).out, 10);
}

// Files and folders that cannot be read, seen by a user without rights to
// them (tests run as root, so the build runs in a child that gives them up).
TEST_F(LedgerTest, UnreadableFilesAndFolders) {
  Assistant a;
  a.usage = {10, 1};
  dir.write("projects/p/good.jsonl", a.line());
  auto locked = dir.write("projects/p/locked.jsonl", a.line());
  dir.write("projects/shut/hidden.jsonl", a.line());
  ::chmod(locked.c_str(), 0);
  ::chmod((dir.path() / "projects/shut").c_str(), 0);
  // The child must be able to reach the tree; only the test's own folders
  // are opened up, never their parents.
  for (const char* d : {"", "projects", "projects/p"}) ::chmod((dir.path() / d).c_str(), 0755);
  if (::geteuid() != 0) {
    BuildResult r = build();
    EXPECT_EQ(r.parse_errors, 0);
    EXPECT_EQ(totals(*r.days.find("2025-03-08")).out, 10);
    return;
  }
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(3);
    BuildResult r = build();
    const DayRecord* d = r.days.find("2025-03-08");
    long long out[2] = {r.parse_errors, d ? totals(*d).out : -1};
    if (::write(fds[1], out, sizeof out) != sizeof out) _exit(4);
    _exit(0);
  }
  ::close(fds[1]);
  long long got[2] = {-9, -9};
  ASSERT_EQ(::read(fds[0], got, sizeof got), ssize_t(sizeof got));
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(fds[0]);
  EXPECT_EQ(got[0], 0);   // an unopenable file is no error, a shut folder is passed over
  EXPECT_EQ(got[1], 10);  // only the readable file counts
}

TEST_F(LedgerTest, AFileGrowingWhileItIsRead) {
  Assistant a;
  a.usage = {1, 1};
  const std::string line = a.line();
  auto path = dir.write("projects/p/live.jsonl", line);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    std::FILE* f = std::fopen(path.c_str(), "ab");
    // Each line goes out in two writes, so readers meet half-written lines.
    for (int i = 0; i < 20000 && !stop; ++i) {
      std::fwrite(line.data(), 1, 40, f);
      std::fflush(f);
      std::fwrite(line.data() + 40, 1, line.size() - 40, f);
      std::fflush(f);
    }
    std::fclose(f);
  });
  size_t last = 0;
  for (int i = 0; i < 50; ++i) {
    ParseContext ctx;
    ParsedFile f = parse_file(path, ctx);
    EXPECT_LE(f.errors, 1);  // at most the line being written at the end
    EXPECT_GE(f.entries.size(), last);
    last = f.entries.size();
  }
  stop = true;
  writer.join();
  std::ifstream in(path);
  const auto lines = std::count(std::istreambuf_iterator<char>(in), {}, '\n');
  BuildResult r = build();
  EXPECT_EQ(r.parse_errors, 0);
  EXPECT_EQ(r.days.find("2025-03-08")->timeline.size(), size_t(lines));
}

// The cache holds the newest files that fit its byte bound; a build parses
// only what is new, changed or fell out of it.
TEST_F(LedgerTest, TheCacheKeepsTheNewestFilesThatFitItsBound) {
  Assistant a;
  a.usage = {1, 1};
  const std::string line = a.line();
  constexpr size_t n = 12, fit = 5;
  std::vector<fs::path> files;
  for (size_t i = 0; i < n; ++i) {  // f0 the oldest
    files.push_back(dir.write("projects/p/f" + std::to_string(i) + ".jsonl", line));
    fs::last_write_time(files.back(),
                        fs::file_time_type::clock::now() - std::chrono::hours(int(n - i)));
  }
  const auto root = dir.path() / "projects", codex = dir.path() / "codex";
  BuildResult whole = build_days(root, codex);
  ASSERT_EQ(parse_cache_stats().files, n);
  const size_t per_file = parse_cache_stats().entry_bytes / n;  // every file is alike
  EXPECT_EQ(build_days(root, codex).files_parsed, 0u);  // nothing changed: all from the cache

  clear_parse_cache();
  const BuildOptions bounded{0, per_file * fit + per_file / 2};
  BuildResult first = build_days(root, codex, bounded);
  EXPECT_EQ(first.files_parsed, n);
  EXPECT_EQ(totals(*first.days.find("2025-03-08")).out_shown, int64_t(n));
  EXPECT_EQ(parse_cache_stats().files, fit);
  EXPECT_LE(parse_cache_stats().entry_bytes, bounded.cache_max_bytes);
  EXPECT_EQ(build_days(root, codex, bounded).files_parsed, n - fit);

  // With the newest `fit` files gone, every file left must be parsed again:
  // the cache held the newest, not the oldest.
  for (size_t i = n - fit; i < n; ++i) fs::remove(files[i]);
  EXPECT_EQ(build_days(root, codex, bounded).files_parsed, n - fit);
  EXPECT_EQ(totals(*whole.days.find("2025-03-08")).out_shown, int64_t(n));
}

// A history that changes one file at a time, as sessions grow: each build
// from what the last one kept (the one grown session spliced into the last
// map, or everything merged again when its messages are shared with another
// file or it brings a new day) equals a build from nothing.
TEST_F(LedgerTest, EachKeptBuildEqualsAFreshOne) {
  uint32_t x = 2024;
  auto rnd = [&](uint32_t n) {
    x = x * 1664525 + 1013904223;
    return (x >> 8) % n;
  };
  auto lines = [&](int n, int days) {
    std::string out;
    for (int i = 0; i < n; ++i) {
      char ts[40];
      std::snprintf(ts, sizeof ts, "2025-03-%02uT%02u:%02u:00Z", 8 + rnd(uint32_t(days)),
                    1 + rnd(20), rnd(60));
      if (rnd(5) == 0) {
        out += user_text(ts, "go on");
        continue;
      }
      Assistant a;
      a.ts = ts;
      a.usage = {10 + rnd(90), 1 + rnd(9), rnd(3) * 100, rnd(2) * 10};
      // Most messages are the file's own; a few are copied between files.
      a.id = rnd(40) == 0 ? "msg_shared_" + std::to_string(rnd(6))
                          : "msg_" + std::to_string(x) + "_" + std::to_string(i);
      a.cwd = "/w/" + std::to_string(rnd(4));
      a.blocks = tool_use("Edit", "/p/" + std::to_string(rnd(12)));
      out += a.line();
    }
    return out;
  };
  std::vector<fs::path> paths;
  for (int f = 0; f < 8; ++f)
    paths.push_back(dir.write(
        "projects/p" + std::to_string(f % 3) + "/s" + std::to_string(f) + ".jsonl", lines(6, 2)));
  build();
  int spliced = 0;
  for (int step = 0; step < 60; ++step) {
    // Grow one file, now and then onto a third day or a second file at once.
    std::ofstream(paths[rnd(uint32_t(paths.size()))], std::ios::app)
        << lines(1 + int(rnd(3)), step % 10 == 9 ? 3 : 2);
    if (step % 13 == 12)
      std::ofstream(paths[rnd(uint32_t(paths.size()))], std::ios::app) << lines(1, 2);
    BuildResult kept = build();
    spliced += kept.spliced;
    clear_parse_cache();
    forget_watched_listings();
    BuildResult fresh = build();
    ASSERT_EQ(testing::days_diff(kept.days, fresh.days), "") << step;
    EXPECT_EQ(kept.parse_errors, fresh.parse_errors);
    if (::testing::Test::HasFatalFailure()) return;
    build();  // what the next step keeps: the fresh build, warmed once
  }
  EXPECT_GT(spliced, 20);
  EXPECT_LT(spliced, 60);  // and some builds merged everything again
}

TEST_F(LedgerTest, ConcurrentBuildsAgree) {
  Assistant a;
  a.id = "m";
  a.usage = {5, 1};
  std::string shared = a.line();
  for (int i = 0; i < 40; ++i) {
    Assistant own;
    own.id = "own" + std::to_string(i);
    own.usage = {10, 2};
    dir.write("projects/p" + std::to_string(i % 4) + "/s" + std::to_string(i) + ".jsonl",
              shared + own.line());
  }
  std::vector<int64_t> outs(8, -1);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int k = 0; k < 5; ++k) {
        if (t % 2 && k == 2) clear_parse_cache();
        BuildResult r = build_days(dir.path() / "projects", "", BuildOptions{2});
        outs[size_t(t)] = totals(*r.days.find("2025-03-08")).out;
      }
    });
  for (auto& t : threads) t.join();
  for (int64_t o : outs) EXPECT_EQ(o, 405);
}

}  // namespace
}  // namespace zib
