/*
 * Exercises the settings file through its real path in a temporary home: loading, setting and
 * removing keys, free-form edits, and saves that must fail. A typical test plants or creates
 * config.json, changes it with update_config or mutate_config, then compares both the raw text and
 * a fresh load_config, since a correct return value alone does not prove what reached the disk.
 * Other tests run changes from several threads, or from two forked processes, to check that
 * threads lose no keys and that a reader never meets a half-written document.
 */
#include "core/state/config.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/sys/fs.h"
#include "core/sys/json_read.h"
#include "tests/support/fake_platform.h"
#include "tests/support/temp_dir.h"

namespace zib {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using testing::FakePlatform;
using testing::TempDir;

// GoogleTest builds a new fixture for each test, so every test starts with its own home directory
// and no settings file.
class ConfigTest : public ::testing::Test {
 protected:
  fs::perms mode(const fs::path& p) { return fs::status(p).permissions() & fs::perms::mask; }
  // "<missing>" stands for a failed read, which keeps it distinct from a file that exists but is
  // empty.
  std::string file_text() { return read_small_file(config_path(platform_)).value_or("<missing>"); }
  void write_config(std::string_view text) { home_.write(".rovurozuduza/config.json", text); }

  TempDir home_;
  FakePlatform platform_{home_.path()};
};

TEST_F(ConfigTest, FirstUpdateCreatesPrivateFiles) {
  // With no file yet, loading yields an empty object instead of failing.
  EXPECT_EQ(load_config(platform_), Json::object());

  const Json written = update_config(platform_, {{"theme", "egg"}});

  EXPECT_EQ(written, Json({{"theme", "egg"}}));
#ifndef _WIN32  // Windows keeps the profile private by its access lists, not modes
  EXPECT_EQ(mode(platform_.private_dir()), fs::perms::owner_all);
  EXPECT_EQ(mode(config_path(platform_)), fs::perms::owner_read | fs::perms::owner_write);
#endif
  // Pins the exact format on disk: two-space indent, keys in insertion order and no newline at the
  // end.
  EXPECT_EQ(file_text(), "{\n  \"theme\": \"egg\"\n}");
  EXPECT_EQ(load_config(platform_), written);
}

TEST_F(ConfigTest, LoadTightensModes) {
  write_config("{}");
  // Opens both modes to group and others; the plain load below has to narrow them again without
  // any save.
  fs::permissions(platform_.private_dir(), fs::perms(0755));
  fs::permissions(config_path(platform_), fs::perms(0644));

  load_config(platform_);

#ifndef _WIN32  // Windows keeps the profile private by its access lists, not modes
  EXPECT_EQ(mode(platform_.private_dir()), fs::perms::owner_all);
  EXPECT_EQ(mode(config_path(platform_)), fs::perms::owner_read | fs::perms::owner_write);
#endif
}

// `depth` lists, the innermost empty: a document exactly that deep.
std::string lists(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A file that is there but unreadable reads as empty, and no change replaces
// it: it may still hold the user's server, teams and login.
TEST_F(ConfigTest, UnreadableFileReadsAsEmptyAndIsNeverOverwritten) {
  // Holds members without the enclosing braces, so each case adds its own; "truncated" leaves out
  // the closing one. In "one level too deep" the outer object adds a level to
  // lists(MAX_JSON_DEPTH), making MAX_JSON_DEPTH + 1.
  const std::string kept = "\"server_url\": \"https://league.example\", \"github_login\": \"ada\"";
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"list", "[1, 2]"},
      {"string", "\"theme\""},
      {"not json", "theme = egg"},
      {"truncated", "{" + kept},
      {"invalid utf-8", "{" + kept + ", \"theme\": \"\xff\"}"},
      {"byte-order mark", "\xEF\xBB\xBF{" + kept + "}"},
      {"one level too deep", "{" + kept + ", \"a\": " + lists(MAX_JSON_DEPTH) + "}"},
      {"deeply nested", "{" + kept + ", \"a\": " + lists(10000) + "}"},
  };
  // One change for each way of writing: setting a key, removing a key and editing the whole
  // document. All three must refuse an unreadable file.
  const std::function<void()> changes[] = {
      [&] {
        update_config(platform_, {{"theme", "egg"}});
      },
      [&] {
        update_config(platform_, ConfigChanges{{"github_login", nullptr}});
      },
      [&] { mutate_config(platform_, [](Json& s) { s["teams"] = Json::array(); }); },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_config(c.text);
    EXPECT_EQ(load_config(platform_), Json::object());
    for (const auto& change : changes) {
      try {
        change();
        // Reached only if the change returned without throwing.
        ADD_FAILURE() << "the change was made";
      } catch (const std::system_error& e) {
        EXPECT_NE(std::string(e.what()).find("config.json"), std::string::npos) << e.what();
      }
      // Compared byte for byte after every change, so a rewrite by one cannot be hidden by the
      // next.
      EXPECT_EQ(file_text(), c.text);
    }
    // What a command prints instead of saving.
    const auto said = save_failure([&] { update_config(platform_, {{"theme", "egg"}}); });
    ASSERT_TRUE(said.has_value());
    // rfind with position 0 can match only at the start, so a result of 0 means the message begins
    // with this prefix.
    EXPECT_EQ(said->rfind("Could not save the settings: ", 0), 0u) << *said;
    EXPECT_EQ(file_text(), c.text);
  }
}

// A file that holds nothing has nothing to lose: it reads as empty and a
// change writes it.
TEST_F(ConfigTest, EmptyFileReadsAsEmptyAndTakesAChange) {
  for (const char* text : {"", " \n\t"}) {
    write_config(text);
    EXPECT_EQ(load_config(platform_), Json::object());
    EXPECT_EQ(update_config(platform_, {{"theme", "egg"}}), Json({{"theme", "egg"}}));
    EXPECT_EQ(file_text(), "{\n  \"theme\": \"egg\"\n}");
  }
}

// The file itself is one level; a member may nest up to the limit under it.
TEST_F(ConfigTest, NestedUpToTheLimitIsReadAndKept) {
  // The enclosing object is level one, so lists(MAX_JSON_DEPTH - 1) under "a" brings the document
  // to exactly MAX_JSON_DEPTH.
  const std::string deepest = lists(MAX_JSON_DEPTH - 1);
  write_config("{\"server_url\": \"https://league.example\", \"a\": " + deepest + "}");
  ASSERT_EQ(load_config(platform_).value("server_url", ""), "https://league.example");

  update_config(platform_, {{"theme", "egg"}});

  const Json after = load_config(platform_);
  EXPECT_EQ(after.value("server_url", ""), "https://league.example");
  EXPECT_EQ(after.value("theme", ""), "egg");
  EXPECT_EQ(after["a"], Json::parse(deepest));
}

// Settings that no reader would read back are not saved: the earlier file
// stays, readable, with every key.
TEST_F(ConfigTest, SettingsTooDeepToReadBackAreNotSaved) {
  update_config(platform_, {{"server_url", "https://league.example"}});
  const std::string before = file_text();
  const Json at_limit = Json::parse(lists(MAX_JSON_DEPTH - 1));
  const Json past_limit = Json::parse(lists(MAX_JSON_DEPTH));

  EXPECT_THROW(update_config(platform_, {{"a", past_limit}}), std::system_error);
  // The value alone is within bounds, but the object and the "teams" array add two levels:
  // MAX_JSON_DEPTH - 1 + 2 is one too many. The depth that counts is that of the whole document
  // after the edit.
  EXPECT_THROW(mutate_config(platform_, [&](Json& s) { s["teams"] = Json::array({at_limit}); }),
               std::system_error);
  EXPECT_EQ(file_text(), before);

  update_config(platform_, {{"a", at_limit}});
  EXPECT_EQ(load_config(platform_)["a"], at_limit);
  EXPECT_EQ(load_config(platform_).value("server_url", ""), "https://league.example");
}

TEST_F(ConfigTest, DirectoryInPlaceOfFileGivesEmptyObject) {
  fs::create_directories(config_path(platform_));
  EXPECT_EQ(load_config(platform_), Json::object());
}

TEST_F(ConfigTest, UpdateSetsInPlaceAppendsAndRemoves) {
  update_config(platform_, {{"a", 1}, {"b", 2}, {"c", 3}});

  // A null value here means removal. "a" keeps its first place with the new value 10, "b" goes,
  // and "d" is new and lands at the end, giving a, c, d; ordered_json makes that order visible in
  // the dump.
  const Json written = update_config(platform_, {{"b", nullptr}, {"a", 10}, {"d", "x"}});

  EXPECT_EQ(written.dump(), R"({"a":10,"c":3,"d":"x"})");
  EXPECT_EQ(file_text(), "{\n  \"a\": 10,\n  \"c\": 3,\n  \"d\": \"x\"\n}");
}

TEST_F(ConfigTest, MutateKeepsExplicitNull) {
  update_config(platform_, {{"theme", "egg"}});

  // Unlike update_config, where null removes the key, an edit made here is stored as it stands.
  mutate_config(platform_, [](Json& settings) { settings["notify_start"] = nullptr; });

  const Json loaded = load_config(platform_);
  // Must stop the test on failure: loaded is const, and the const operator[] requires the key to
  // exist.
  ASSERT_TRUE(loaded.contains("notify_start"));
  EXPECT_TRUE(loaded["notify_start"].is_null());
  EXPECT_EQ(loaded["theme"], "egg");
}

// Each update carries over the other thread's key from the existing settings. If two updates
// interleaved, the later save could put back a stale value, and a final value below 199 would show
// it.
TEST_F(ConfigTest, ConcurrentUpdatesLoseNothing) {
  constexpr int kRounds = 200;
  auto run = [this](const char* key) {
    for (int i = 0; i < kRounds; ++i) update_config(platform_, {{key, i}});
  };
  std::thread first(run, "alpha");
  std::thread second(run, "beta");
  first.join();
  second.join();

  const Json loaded = load_config(platform_);
  EXPECT_EQ(loaded.value("alpha", -1), kRounds - 1);
  EXPECT_EQ(loaded.value("beta", -1), kRounds - 1);
}

// Builds keys such as "t3_49". The underscore keeps pairs apart: 1 and 12 give "t1_12", 11 and 2
// give "t11_2", where bare digits would give "t112" for both.
std::string key_of(char who, int n, int i) {
  std::string key(1, who);
  key += std::to_string(n);
  key += '_';
  key += std::to_string(i);
  return key;
}

// Stricter than repeating one key per thread: each key is written once, so a lost one is never
// restored by a later round.
TEST_F(ConfigTest, SixteenThreadsOfDistinctKeysLoseNone) {
  constexpr int kThreads = 16, kKeys = 500;
  std::vector<std::thread> threads;
  // t is captured by value because the loop goes on changing it while the threads run.
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([this, t] {
      for (int i = 0; i < kKeys; ++i) update_config(platform_, {{key_of('t', t, i), i}});
    });
  for (auto& t : threads) t.join();

  const Json loaded = load_config(platform_);
  // 16 threads with 500 keys each must leave 8000 members.
  ASSERT_EQ(loaded.size(), size_t(kThreads * kKeys));
  // The size already proves that no key is lost; values are sampled at 0, 49, up to 490, eleven
  // per thread.
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kKeys; i += 49) EXPECT_EQ(loaded.value(key_of('t', t, i), -1), i);
}

#ifndef _WIN32
// Two processes (a command-line call beside the running server) save the same
// file at once; the last rename wins, but no reader ever sees a torn file.
TEST_F(ConfigTest, TwoProcessesSavingNeverTearTheFile) {
  constexpr int kKeys = 400;
  // Makes every save about 20 KB, so a partial write would be easier to catch, and serves below as
  // the mark of a complete document.
  update_config(platform_, {{"padding", std::string(20000, 'x')}});
  std::vector<pid_t> children;
  for (int c = 0; c < 2; ++c) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      try {
        for (int i = 0; i < kKeys; ++i) update_config(platform_, {{key_of('p', c, i), i}});
      } catch (...) {
        // _exit ends the child at once, without running the fixture's destructors or returning
        // into the test runner, both of which belong to the parent. The code 3 reports a failed
        // save to the status check below.
        _exit(3);
      }
      _exit(0);
    }
    children.push_back(pid);
  }
  int reads = 0, torn = 0;
  std::vector<int> statuses(children.size(), -1);
  // Reads the file over and over while the children save. WNOHANG makes waitpid return
  // immediately, so polling does not stall the reads; a status of -1 marks a child not yet reaped,
  // and the loop ends once both are.
  for (size_t done = 0; done < children.size();) {
    if (auto text = read_small_file(config_path(platform_))) {
      ++reads;
      // With exceptions turned off, malformed text gives a discarded value, which is counted as
      // torn instead of ending the test.
      const Json doc = Json::parse(*text, nullptr, false);
      if (doc.is_discarded() || !doc.is_object() || !doc.contains("padding")) ++torn;
    }
    for (size_t c = 0; c < children.size(); ++c)
      if (statuses[c] == -1 && waitpid(children[c], &statuses[c], WNOHANG) == children[c]) ++done;
  }
  for (int status : statuses)
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a save failed: " << status;
  // Without at least one successful read, a torn count of zero would prove nothing.
  EXPECT_GT(reads, 0);
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
  const Json last = load_config(platform_);
  // One process may overwrite the other's keys, so only one last key is certain: the final rename
  // is some child's last save, which contains p0_399 or p1_399.
  EXPECT_TRUE(last.contains(key_of('p', 0, kKeys - 1)) || last.contains(key_of('p', 1, kKeys - 1)));
}
#endif

TEST_F(ConfigTest, StrayTempFileFromCrashIsHarmless) {
  write_config("{\"theme\": \"egg\"}");
  // Plants an unfinished temporary file dated an hour back, as an interrupted save might leave.
  // Loading must ignore it, and the next update must succeed and leave no such file behind.
  fs::last_write_time(home_.write(".rovurozuduza/config.json.tmp", "{\"theme\": \"half-writ"),
                      fs::file_time_type::clock::now() - std::chrono::hours(1));

  EXPECT_EQ(load_config(platform_), Json({{"theme", "egg"}}));
  update_config(platform_, {{"mode", "dark"}});

  EXPECT_FALSE(fs::exists(home_.path() / ".rovurozuduza/config.json.tmp"));
  EXPECT_EQ(load_config(platform_), Json({{"theme", "egg"}, {"mode", "dark"}}));
}

TEST_F(ConfigTest, FailedSaveThrowsAndKeepsOldFile) {
  const struct {
    const char* name;
    std::function<void()> break_it;
    const char* expected_text;
  } cases[] = {
      {"private dir is a file", [&] { home_.write(".rovurozuduza", "not a folder"); }, "<missing>"},
      {"the settings file's name is taken by a folder",
       [&] { fs::create_directories(home_.path() / ".rovurozuduza/config.json/in-the-way"); },
       "<missing>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the obstacle of the previous case, which may be a file or a folder.
    fs::remove_all(home_.path() / ".rovurozuduza");
    c.break_it();
    EXPECT_THROW(update_config(platform_, {{"theme", "ham"}}), std::system_error);
    EXPECT_THROW(save_config(platform_, Json({{"theme", "ham"}})), std::system_error);
    EXPECT_THROW(mutate_config(platform_, [](Json& s) { s["theme"] = "ham"; }), std::system_error);
    // In both cases no regular file can be read at the settings path, before or after the
    // attempts, hence "<missing>".
    EXPECT_EQ(file_text(), c.expected_text);
  }
}

TEST_F(ConfigTest, FailingEditWritesNothing) {
  update_config(platform_, {{"theme", "egg"}});
  EXPECT_THROW(mutate_config(platform_,
                             [](Json& s) {
                               // The edit changes the settings before it throws, so the unchanged
                               // file shows that nothing is saved until the callback returns
                               // normally. The callback's own exception type must also reach the
                               // caller.
                               s["theme"] = "ham";
                               throw std::runtime_error("changed my mind");
                             }),
               std::runtime_error);
  EXPECT_EQ(load_config(platform_), Json({{"theme", "egg"}}));
}

}  // namespace
}  // namespace zib
