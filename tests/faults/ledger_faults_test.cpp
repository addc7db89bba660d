// Transcript files deleted, truncated, appended to and replaced (renamed over)
// while the ledger reads them on other threads: no build crashes or throws,
// and once the files hold still, a build through the parse cache counts
// exactly what a fresh parse of the final files counts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "tests/faults/ledger_oracle.h"
#include "tests/support/temp_dir.h"
#include "tests/support/transcript_lines.h"

namespace zib {
namespace {

namespace fs = std::filesystem;

// One transcript file and every state it has been in. Each state gets a size
// of its own: the cache tells files apart by (modification time, size), and
// two states of one size within one tick of the file system's clock are the
// same file to it by design. (Real transcripts only grow.)
struct Tracked {
  fs::path path;
  std::optional<std::string> text;  // nullopt while deleted
  std::set<size_t> sizes;
};

class Mutator {
 public:
  Mutator(const fs::path& root, int files, unsigned seed) : random_(seed) {
    for (int i = 0; i < files; ++i) {
      Tracked t;
      t.path = root / ("p" + std::to_string(i % 3)) / ("s" + std::to_string(i) + ".jsonl");
      fs::create_directories(t.path.parent_path());
      // One big file, so that some reads take long enough to be overtaken.
      replace(t, i == 0 ? 4000 : 1 + i % 4);
      files_.push_back(std::move(t));
    }
  }

  // One random change to one random file.
  void step() {
    Tracked& t = files_[pick(files_.size())];
    switch (pick(t.text ? 5 : 1)) {
      case 0:
        replace(t, 1 + pick(5));
        break;
      case 1:
      case 2:
        append(t);
        break;
      case 3:
        truncate(t);
        break;
      case 4:
        fs::remove(t.path);
        t.text.reset();
        break;
    }
  }

  faults::Counts expected() const {
    faults::Counts c;
    for (const Tracked& t : files_)
      if (t.text) oracle_.add_file(*t.text, c);
    return c;
  }

 private:
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }

  std::string new_line() {
    testing::Assistant a;
    const int day = 8 + int(pick(3));
    const int secs = int(pick(86400));
    char ts[64];
    std::snprintf(ts, sizeof ts, "2025-03-%02dT%02d:%02d:%02dZ", day, secs / 3600, secs / 60 % 60,
                  secs % 60);
    a.ts = ts;
    a.usage = {int64_t(1 + pick(999)), int64_t(1 + pick(99))};
    a.blocks = testing::tool_use("Edit", "/p/f" + std::to_string(serial_++) + ".c");
    std::string line = a.line();
    line.pop_back();
    char date[32];
    std::snprintf(date, sizeof date, "2025-03-%02d", day);
    oracle_.know(line, {date, a.usage.out, a.usage.in});
    return line;
  }

  // The smallest size from `want` up that `t` has never had.
  static size_t fresh_size(const Tracked& t, size_t want) {
    while (t.sizes.count(want)) ++want;
    return want;
  }

  void replace(Tracked& t, int lines) {
    std::string text;
    for (int i = 0; i < lines; ++i) text += new_line() + "\n";
    const size_t size = fresh_size(t, text.size());
    if (size > text.size()) text += std::string(size - text.size() - 1, ' ') + "\n";  // blank line
    const fs::path tmp = t.path.string() + ".tmp";  // not a .jsonl: never walked
    {
      const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::write(fd, text.data(), text.size()), ssize_t(text.size()));
      ::close(fd);
    }
    fs::rename(tmp, t.path);
    t.text = text;
    t.sizes.insert(text.size());
  }

  void append(Tracked& t) {
    std::string line = new_line();
    const size_t size = fresh_size(t, t.text->size() + line.size() + 1);
    line += std::string(size - t.text->size() - line.size() - 1, ' ') + "\n";
    const int fd = ::open(t.path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, line.data(), line.size()), ssize_t(line.size()));  // one write
    ::close(fd);
    *t.text += line;
    t.sizes.insert(t.text->size());
  }

  void truncate(Tracked& t) {
    if (t.text->empty()) return;
    size_t size = pick(t.text->size());
    while (size > 0 && t.sizes.count(size)) --size;
    if (t.sizes.count(size)) return;
    ASSERT_EQ(::truncate(t.path.c_str(), off_t(size)), 0);
    t.text->resize(size);
    t.sizes.insert(size);
  }

  std::mt19937 random_;
  std::vector<Tracked> files_;
  faults::Oracle oracle_;
  int serial_ = 0;
};

TEST(LedgerUnderChangingFiles, FinalBuildCountsExactlyTheFinalFiles) {
  testing::TempDir dir;
  const fs::path root = dir.path() / "projects";
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  clear_parse_cache();
  Mutator files(root, 12, seed);

  std::atomic<bool> done{false};
  std::atomic<int> builds{0}, escaped{0};
  auto builder = [&] {
    while (!done) {
      try {
        const BuildResult r = build_days(root, dir.path() / "no-codex", BuildOptions{2});
        for (const DayRecord& d : r.days.days())
          for (const Entry* e : d.timeline)
            if (!e || e->output_tokens < 0) ++escaped;
        ++builds;
      } catch (...) {
        ++escaped;
      }
    }
  };
  std::thread a(builder), b(builder);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(700);
  int steps = 0;
  while (std::chrono::steady_clock::now() < until) {
    files.step();
    ++steps;
    if (steps % 8 == 0) std::this_thread::yield();
  }
  done = true;
  a.join();
  b.join();
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  EXPECT_EQ(escaped, 0);
  EXPECT_GT(builds, 10);

  const faults::Counts want = files.expected();
  const faults::Counts cached = faults::counts_of(build_days(root, dir.path() / "no-codex"));
  EXPECT_EQ(cached, want) << "cached: " << faults::describe(cached)
                          << "\nwanted: " << faults::describe(want);
  clear_parse_cache();
  const faults::Counts fresh = faults::counts_of(build_days(root, dir.path() / "no-codex"));
  EXPECT_EQ(fresh, want) << "fresh: " << faults::describe(fresh);
  std::printf("[ figures  ] %d changes, %d builds under way meanwhile\n", steps, builds.load());
}

}  // namespace
}  // namespace zib
