/*
 * Makes a series of file-system changes and, after each, compares the watched listing with a fresh
 * walk of the same folder. describe() turns both lists into text, so a difference in order, path,
 * size or modification time fails the comparison. The steps build on one another, so later ones
 * rename or remove what earlier ones made. Watch state outlives a single call and belongs to no
 * object here, which is why both tests clear it at their start and end.
 */
#include "core/sys/watched_listing.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace zib {
namespace {

namespace fs = std::filesystem;

std::string describe(const std::vector<WalkedFile>& files) {
  std::string out;
  for (const auto& f : files) {
    out.append(f.path).append(" ");
    // A file without a signature prints "-", which keeps it apart from one of size 0 at time 0,
    // printed "0@0".
    if (f.sig) {
      out.append(std::to_string(f.sig->size)).append("@").append(std::to_string(f.sig->mtime_ns));
    } else {
      out.append("-");
    }
    out.append("\n");
  }
  return out;
}

void append(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::app) << text; }

// After every kind of change a history sees, the watched listing is exactly
// what a walk gives at that moment, files in walk order with their
// signatures; its version moves exactly when the listing changed.
TEST(WatchedListing, FollowsEveryChangeAsAWalkWouldSeeIt) {
  forget_watched_listings();
  testing::TempDir dir;
  const fs::path root = dir.path() / "projects";
  dir.write("projects/a.jsonl", "1\n");
  dir.write("projects/p1/s1.jsonl", "1\n");
  dir.write("projects/p1/s1/subagents/agent-1.jsonl", "1\n");
  dir.write("projects/p2/notes.txt", "1\n");
  dir.write("outside/target.jsonl", "1\n");

  struct Step {
    const char* what;
    std::function<void()> change;
    bool changes_listing;
  };
  const std::vector<Step> steps = {
      {"nothing", [] {}, false},
      {"a line appended", [&] { append(root / "p1/s1.jsonl", "2\n"); }, true},
      {"a new session", [&] { dir.write("projects/p1/s2.jsonl", "1\n"); }, true},
      {"a file the walk does not list", [&] { dir.write("projects/p1/x.log", "1\n"); }, false},
      {"a new project with a session",
       [&] {
         // The folder is new to the watch when the file lands in it, so a file made this soon must
         // still be found.
         fs::create_directory(root / "p3");
         dir.write("projects/p3/new.jsonl", "1\n");
       },
       true},
      {"a new subagent folder", [&] { dir.write("projects/p1/s2/subagents/agent-2.jsonl", "1\n"); },
       true},
      {"a session renamed", [&] { fs::rename(root / "p1/s2.jsonl", root / "p1/s3.jsonl"); }, true},
      {"a file removed", [&] { fs::remove(root / "a.jsonl"); }, true},
      {"a time changed alone",
       [&] {
         // The size stays the same, so the time is the one part of the signature that shows this
         // change.
         fs::last_write_time(root / "p1/s3.jsonl",
                             fs::last_write_time(root / "p1/s3.jsonl") - std::chrono::hours(1));
       },
       true},
#ifndef _WIN32
      {"a link to a file outside",
       [&] { fs::create_symlink(dir.path() / "outside/target.jsonl", root / "p2/l.jsonl"); }, true},
      {"the link's target grown", [&] { append(dir.path() / "outside/target.jsonl", "2\n"); },
       true},
#endif
      {"a project removed", [&] { fs::remove_all(root / "p3"); }, true},
      {"a folder moved", [&] { fs::rename(root / "p1/s1", root / "p2/s1"); }, true},
      {"a file replaced by a rename over it",
       [&] {
         // The name tmp lacks the .jsonl ending and is gone before the next listing. What shows is
         // s1.jsonl growing from 4 bytes to 17.
         dir.write("projects/p2/tmp", "replaced, longer\n");
         fs::rename(root / "p2/tmp", root / "p1/s1.jsonl");
       },
       true},
      {"nothing again", [] {}, false},
  };
  Listing last = list_files_watched(root, ".jsonl");
  EXPECT_EQ(describe(*last.files), describe(list_files(root, ".jsonl")));
#ifdef __linux__
  EXPECT_TRUE(last.watched);
#endif
  for (const Step& step : steps) {
    step.change();
    const Listing now = list_files_watched(root, ".jsonl");
    ASSERT_EQ(describe(*now.files), describe(list_files(root, ".jsonl"))) << step.what;
    // Versions are compared when both listings were watched; the contents are checked either way.
    if (now.watched && last.watched) {
      EXPECT_EQ(now.version != last.version, step.changes_listing) << step.what;
    }
    last = now;
  }
  forget_watched_listings();
}

// A root that is not there lists nothing; once it is made, its files show.
TEST(WatchedListing, ARootMadeLaterIsListed) {
  forget_watched_listings();
  testing::TempDir dir;
  const fs::path root = dir.path() / "later";
  // Listing the missing root first matters: the later calls must not go on answering from this
  // empty result.
  EXPECT_TRUE(list_files_watched(root, ".jsonl").files->empty());
  dir.write("later/s.jsonl", "1\n");
  EXPECT_EQ(list_files_watched(root, ".jsonl").files->size(), 1u);
  dir.write("later/t.jsonl", "1\n");
  EXPECT_EQ(describe(*list_files_watched(root, ".jsonl").files),
            describe(list_files(root, ".jsonl")));
  forget_watched_listings();
}

}  // namespace
}  // namespace zib
