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
#include "tests/support/fake_platform.h"
#include "tests/support/temp_dir.h"

namespace zib {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using testing::FakePlatform;
using testing::TempDir;

class ConfigTest : public ::testing::Test {
 protected:
  fs::perms mode(const fs::path& p) { return fs::status(p).permissions() & fs::perms::mask; }
  std::string file_text() { return read_small_file(config_path(platform_)).value_or("<missing>"); }
  void write_config(std::string_view text) { home_.write(".rovurozuduza/config.json", text); }

  TempDir home_;
  FakePlatform platform_{home_.path()};
};

TEST_F(ConfigTest, FirstUpdateCreatesPrivateFiles) {
  EXPECT_EQ(load_config(platform_), Json::object());

  const Json written = update_config(platform_, {{"theme", "egg"}});

  EXPECT_EQ(written, Json({{"theme", "egg"}}));
#ifndef _WIN32  // Windows keeps the profile private by its access lists, not modes
  EXPECT_EQ(mode(platform_.private_dir()), fs::perms::owner_all);
  EXPECT_EQ(mode(config_path(platform_)), fs::perms::owner_read | fs::perms::owner_write);
#endif
  EXPECT_EQ(file_text(), "{\n  \"theme\": \"egg\"\n}");
  EXPECT_EQ(load_config(platform_), written);
}

TEST_F(ConfigTest, LoadTightensModes) {
  write_config("{}");
  fs::permissions(platform_.private_dir(), fs::perms(0755));
  fs::permissions(config_path(platform_), fs::perms(0644));

  load_config(platform_);

#ifndef _WIN32  // Windows keeps the profile private by its access lists, not modes
  EXPECT_EQ(mode(platform_.private_dir()), fs::perms::owner_all);
  EXPECT_EQ(mode(config_path(platform_)), fs::perms::owner_read | fs::perms::owner_write);
#endif
}

TEST_F(ConfigTest, UnusableFileGivesEmptyObject) {
  const std::string deep_array = std::string(10000, '[') + std::string(10000, ']');
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"list", "[1, 2]"},
      {"string", "\"theme\""},
      {"not json", "theme = egg"},
      {"truncated", "{\"theme\": \"egg\""},
      {"empty", ""},
      {"invalid utf-8", "{\"theme\": \"\xff\"}"},
      {"byte-order mark", "\xEF\xBB\xBF{\"theme\": \"egg\"}"},
      {"deeply nested", "{\"a\": " + deep_array + "}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_config(c.text);
    EXPECT_EQ(load_config(platform_), Json::object());
  }
}

TEST_F(ConfigTest, ModeratelyNestedFileIsRead) {
  write_config("{\"a\": " + std::string(500, '[') + std::string(500, ']') + "}");
  EXPECT_TRUE(load_config(platform_).contains("a"));
}

TEST_F(ConfigTest, DirectoryInPlaceOfFileGivesEmptyObject) {
  fs::create_directories(config_path(platform_));
  EXPECT_EQ(load_config(platform_), Json::object());
}

TEST_F(ConfigTest, UpdateSetsInPlaceAppendsAndRemoves) {
  update_config(platform_, {{"a", 1}, {"b", 2}, {"c", 3}});

  const Json written = update_config(platform_, {{"b", nullptr}, {"a", 10}, {"d", "x"}});

  EXPECT_EQ(written.dump(), R"({"a":10,"c":3,"d":"x"})");
  EXPECT_EQ(file_text(), "{\n  \"a\": 10,\n  \"c\": 3,\n  \"d\": \"x\"\n}");
}

TEST_F(ConfigTest, MutateKeepsExplicitNull) {
  update_config(platform_, {{"theme", "egg"}});

  mutate_config(platform_, [](Json& settings) { settings["notify_start"] = nullptr; });

  const Json loaded = load_config(platform_);
  ASSERT_TRUE(loaded.contains("notify_start"));
  EXPECT_TRUE(loaded["notify_start"].is_null());
  EXPECT_EQ(loaded["theme"], "egg");
}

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

std::string key_of(char who, int n, int i) {
  std::string key(1, who);
  key += std::to_string(n);
  key += '_';
  key += std::to_string(i);
  return key;
}

TEST_F(ConfigTest, SixteenThreadsOfDistinctKeysLoseNone) {
  constexpr int kThreads = 16, kKeys = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([this, t] {
      for (int i = 0; i < kKeys; ++i) update_config(platform_, {{key_of('t', t, i), i}});
    });
  for (auto& t : threads) t.join();

  const Json loaded = load_config(platform_);
  ASSERT_EQ(loaded.size(), size_t(kThreads * kKeys));
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kKeys; i += 49) EXPECT_EQ(loaded.value(key_of('t', t, i), -1), i);
}

#ifndef _WIN32
// Two processes (a command-line call beside the running server) save the same
// file at once; the last rename wins, but no reader ever sees a torn file.
TEST_F(ConfigTest, TwoProcessesSavingNeverTearTheFile) {
  constexpr int kKeys = 400;
  update_config(platform_, {{"padding", std::string(20000, 'x')}});
  std::vector<pid_t> children;
  for (int c = 0; c < 2; ++c) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      try {
        for (int i = 0; i < kKeys; ++i) update_config(platform_, {{key_of('p', c, i), i}});
      } catch (...) {
        _exit(3);
      }
      _exit(0);
    }
    children.push_back(pid);
  }
  int reads = 0, torn = 0;
  std::vector<int> statuses(children.size(), -1);
  for (size_t done = 0; done < children.size();) {
    if (auto text = read_small_file(config_path(platform_))) {
      ++reads;
      const Json doc = Json::parse(*text, nullptr, false);
      if (doc.is_discarded() || !doc.is_object() || !doc.contains("padding")) ++torn;
    }
    for (size_t c = 0; c < children.size(); ++c)
      if (statuses[c] == -1 && waitpid(children[c], &statuses[c], WNOHANG) == children[c]) ++done;
  }
  for (int status : statuses)
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a save failed: " << status;
  EXPECT_GT(reads, 0);
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
  const Json last = load_config(platform_);
  EXPECT_TRUE(last.contains(key_of('p', 0, kKeys - 1)) || last.contains(key_of('p', 1, kKeys - 1)));
}
#endif

TEST_F(ConfigTest, StrayTempFileFromCrashIsHarmless) {
  write_config("{\"theme\": \"egg\"}");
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
    fs::remove_all(home_.path() / ".rovurozuduza");
    c.break_it();
    EXPECT_THROW(update_config(platform_, {{"theme", "ham"}}), std::system_error);
    EXPECT_THROW(save_config(platform_, Json({{"theme", "ham"}})), std::system_error);
    EXPECT_THROW(mutate_config(platform_, [](Json& s) { s["theme"] = "ham"; }), std::system_error);
    EXPECT_EQ(file_text(), c.expected_text);
  }
}

TEST_F(ConfigTest, FailingEditWritesNothing) {
  update_config(platform_, {{"theme", "egg"}});
  EXPECT_THROW(mutate_config(platform_,
                             [](Json& s) {
                               s["theme"] = "ham";
                               throw std::runtime_error("changed my mind");
                             }),
               std::runtime_error);
  EXPECT_EQ(load_config(platform_), Json({{"theme", "egg"}}));
}

}  // namespace
}  // namespace zib
