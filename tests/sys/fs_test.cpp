#include "core/sys/fs.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#endif

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace zib {
namespace {

namespace fs = std::filesystem;

TEST(WalkFiles, FilesBeforeSubfoldersLinksNotEnteredSuffixExact) {
  testing::TempDir dir;
  dir.write("root/a.jsonl", "");
  dir.write("root/b.JSONL", "");
  dir.write("root/c.json", "");
  dir.write("root/sub/d.jsonl", "");
  dir.write("root/sub/deeper/e.jsonl", "");
#ifdef _WIN32  // links need privileges there (and wine has none): a plain file stands in
  dir.write("root/link.jsonl", "");
#else
  fs::create_directory_symlink(dir.path() / "root", dir.path() / "root/sub/loop");
  fs::create_symlink(dir.path() / "root/a.jsonl", dir.path() / "root/link.jsonl");
#endif
  std::vector<std::string> seen;
  walk_files(dir.path() / "root", ".jsonl", [&](std::string&& p, const auto& sig) {
    EXPECT_TRUE(sig.has_value()) << p;
    seen.push_back(fs::path(p).lexically_relative(dir.path()).generic_string());
  });
  // Files of root come first (in listing order), then sub, then sub/deeper.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_TRUE((seen[0] == "root/a.jsonl" && seen[1] == "root/link.jsonl") ||
              (seen[1] == "root/a.jsonl" && seen[0] == "root/link.jsonl"));
  EXPECT_EQ(seen[2], "root/sub/d.jsonl");
  EXPECT_EQ(seen[3], "root/sub/deeper/e.jsonl");
}

TEST(WalkFiles, MissingRootVisitsNothing) {
  testing::TempDir dir;
  int n = 0;
  walk_files(dir.path() / "missing", ".jsonl", [&](std::string&&, const auto&) { ++n; });
  EXPECT_EQ(n, 0);
}

#ifndef _WIN32
// More project folders than the descriptor limit allows open at once: the
// walk used to hold every folder of a level open and lost the rest.
TEST(ListFiles, MoreFoldersThanDescriptorsAreListedWhole) {
  testing::TempDir dir;
  constexpr int kFolders = 300;
  for (int i = 0; i < kFolders; ++i) dir.write("root/p" + std::to_string(i) + "/s.jsonl", "");
  struct rlimit was {};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &was), 0);
  struct rlimit low = was;
  low.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  const auto files = list_files(dir.path() / "root", ".jsonl", 4);
  setrlimit(RLIMIT_NOFILE, &was);
  EXPECT_EQ(files.size(), size_t(kFolders));
}
#endif

TEST(WriteFileAtomic, ReplacesWithPrivateModeAndRemovesStaleTemporaries) {
  testing::TempDir dir;
  auto target = dir.path() / "config.json";
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  // A crashed save of an older release, one of this release, and one still
  // being written by another process.
  for (const char* name : {"config.json.tmp", "config.json.tmp.0123456789abcdef"})
    fs::last_write_time(dir.write(name, "half-written"), old);
  dir.write("config.json.tmp.fedcba9876543210", "being written");
  write_file_atomic(target, "one");
  write_file_atomic(target, "two");
  EXPECT_EQ(read_small_file(target), "two");
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path()))
    names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"config.json", "config.json.tmp.fedcba9876543210"}));
#ifndef _WIN32  // Windows files have no mode bits
  struct stat st;
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
}

TEST(WriteFileAtomic, FailureThrowsAndKeepsTheOldFile) {
  testing::TempDir dir;
  auto target = dir.path() / "sub" / "config.json";
  EXPECT_THROW(write_file_atomic(target, "x"), std::system_error);  // no such folder
  dir.write("keep/config.json/inside", "old");  // a folder in the way: the rename fails
  EXPECT_THROW(write_file_atomic(dir.path() / "keep/config.json", "new"), std::system_error);
  EXPECT_EQ(read_small_file(dir.path() / "keep/config.json/inside"), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "keep"), fs::directory_iterator()),
            1);  // no temporary left behind
}

TEST(FileSignature, ChangesWithSizeAndMarksSpecialFiles) {
  testing::TempDir dir;
  auto p = dir.write("f.jsonl", "abc");
  auto a = file_signature(p);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->size, 3u);
  EXPECT_TRUE(a->regular);
  append_to_file(p, "d");
  EXPECT_NE(file_signature(p), a);
  EXPECT_FALSE(file_signature(dir.path() / "missing"));
#ifndef _WIN32  // no named pipes in the file system there
  ASSERT_EQ(::mkfifo((dir.path() / "pipe.jsonl").c_str(), 0600), 0);
  EXPECT_FALSE(file_signature(dir.path() / "pipe.jsonl")->regular);
#endif
}

}  // namespace
}  // namespace zib
