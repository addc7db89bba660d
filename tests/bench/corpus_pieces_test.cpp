// The benchmark corpus's logs parsed in pieces give, member for member,
// what parsing them whole gives, and so does the ledger that splits them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench/corpus_gen.h"
#include "core/analytics/codex.h"
#include "core/analytics/file_pieces.h"
#include "core/analytics/ledger.h"
#include "core/sys/fs.h"
#include "tests/support/parsed_file_diff.h"
#include "tests/support/temp_dir.h"

namespace zib::bench {
namespace {

// The corpus is generated once for the whole suite and shared through the static dir_. Both tests
// work on the same files, so a test that changed a log would change what the other one sees.
class CorpusPieces : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new zib::testing::TempDir;
    CorpusSpec spec;
    spec.seed = 5;
    spec.projects = 4;
    spec.sessions = 60;
    spec.target_bytes = 16ull << 20;
    spec.big_files = 1;
    spec.big_file_bytes = 6ull << 20;
    spec.codex_rollouts = 12;
    spec.days = 60;
    spec.resume_fraction = 0.3;
    generate_corpus(dir_->path() / "claude", dir_->path() / "codex", spec);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static zib::testing::TempDir* dir_;
};
zib::testing::TempDir* CorpusPieces::dir_ = nullptr;

TEST_F(CorpusPieces, EveryLargerLogJoinsToItsWholeParse) {
  struct File {
    std::string path;
    uint64_t size;
    LogFormat format;
  };
  std::vector<File> files;
  for (LogFormat format : {LogFormat::kClaude, LogFormat::kCodex}) {
    const bool claude = format == LogFormat::kClaude;
    walk_files(dir_->path() / (claude ? "claude" : "codex"), ".jsonl",
               [&](std::string&& p, const auto& sig) {
                 // Files without a signature are skipped. The floor is 256 KiB for Claude logs and
                 // 32 KiB for Codex ones; each file kept must later yield at least two ranges.
                 if (sig && sig->size >= (claude ? (256u << 10) : (32u << 10)))
                   files.push_back({std::move(p), sig->size, format});
               });
  }
  // Without these minimum counts the loop below could run over few files, or none, and still pass.
  ASSERT_GE(std::count_if(files.begin(), files.end(),
                          [](const File& f) { return f.format == LogFormat::kCodex; }),
            3);
  ASSERT_GE(files.size(), 8u);
  ParseContext ctx;
  for (const File& f : files) {
    const ParsedFile whole =
        f.format == LogFormat::kClaude ? parse_file(f.path, ctx) : parse_codex_file(f.path, ctx);
    ASSERT_FALSE(whole.entries.empty()) << f.path;
    for (int n : {2, 3, 7}) {
      auto ranges = plan_pieces(f.path, f.size, n);
      // The number of ranges need not reach n, but with a single range the comparison would show
      // nothing about joining.
      ASSERT_GE(ranges.size(), 2u) << f.path;
      EXPECT_EQ(zib::testing::parsed_file_diff(whole,
                                               parse_file_in_pieces(f.path, ranges, ctx, f.format)),
                "")
          << f.path + " in " + std::to_string(n);
      // An EXPECT failure does not end a test by itself; returning here avoids more diffs for the
      // remaining files and piece counts.
      if (HasFailure()) return;
    }
  }
}

TEST_F(CorpusPieces, TheLedgerCountsTheSameWhenItSplits) {
  auto build = [&](uint64_t split_min_bytes) {
    // The cache is emptied before each build, so that the second build cannot reuse what the first
    // one parsed.
    clear_parse_cache();
    BuildOptions o;
    o.threads = 4;
    o.split_min_bytes = split_min_bytes;
    return build_days(dir_->path() / "claude", dir_->path() / "codex", o);
  };
  // No file reaches UINT64_MAX bytes, so this build splits nothing, while the next one splits from
  // 256 << 10 = 262144 bytes.
  const BuildResult whole = build(UINT64_MAX);
  const BuildResult split = build(256 << 10);
  clear_parse_cache();
  EXPECT_EQ(whole.files_split, 0u);
  // Equal days mean little unless splitting took place, hence the lower bound on files_split.
  EXPECT_GE(split.files_split, 5u);
  EXPECT_EQ(split.parse_errors, whole.parse_errors);
  EXPECT_EQ(zib::testing::days_diff(whole.days, split.days), "");
}

}  // namespace
}  // namespace zib::bench
