/*
 * Checks the application log on disk: the stamp on its lines, the size at which it rotates, the
 * single backup it keeps and its silence when it cannot be written. Where a test needs a starting
 * state, it plants a file through home_; it then calls applog_vantor and inspects the files left
 * behind.
 */
#include "core/state/applog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "core/state/config.h"
#include "core/sys/fs.h"
#include "tests/support/fake_platform.h"
#include "tests/support/temp_dir.h"

namespace zib {
namespace {

namespace fs = std::filesystem;
using testing::FakePlatform;
using testing::TempDir;

class AppLogTest : public ::testing::Test {
 protected:
  std::string log_text() { return read_small_file(applog_path(platform_)).value_or("<missing>"); }
  fs::path backup_path() { return platform_.private_dir() / kAppLogBackupFileName; }

  TempDir home_;
  // Takes its path from home_, so home_ must stay declared first: members are initialized in
  // declaration order.
  FakePlatform platform_{home_.path()};
};

TEST_F(AppLogTest, AppendsStampedLines) {
  applog_vantor(platform_, "started");
  platform_.advance(61);
  applog_vantor(platform_, "stopped");

#ifndef _WIN32  // no modes on Windows
  EXPECT_EQ(fs::status(platform_.private_dir()).permissions() & fs::perms::mask,
            fs::perms::owner_all);
#endif
  // regex_match has to cover the whole text, so this also shows that the second call appended and
  // nothing else was written.
  EXPECT_TRUE(
      std::regex_match(log_text(), std::regex(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] started\n)"
                                              R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] stopped\n)")))
      << log_text();
}

TEST_F(AppLogTest, RotatesOnlyPastTheLimit) {
  const struct {
    const char* name;
    uint64_t size;
    bool rotates;
  } cases[] = {
      {"at the limit", kAppLogMaxBytes, false},
      {"one byte over", kAppLogMaxBytes + 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the log and any backup of the previous case, so the checks below see just this case's
    // result.
    fs::remove_all(platform_.private_dir());
    home_.write(".rovurozuduza/rovurozuduza.log", std::string(c.size, 'x'));

    applog_vantor(platform_, "msg");

    if (c.rotates) {
      EXPECT_EQ(zib::file_size(backup_path()), c.size);
      EXPECT_TRUE(
          std::regex_match(log_text(), std::regex(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] msg\n$)")))
          << log_text();
    } else {
      EXPECT_FALSE(fs::exists(backup_path()));
      EXPECT_GT(zib::file_size(applog_path(platform_)), c.size);
    }
  }
}

TEST_F(AppLogTest, RotationReplacesEarlierBackup) {
  home_.write(".rovurozuduza/rovurozuduza.log.1", "oldest");
  // Two rotations in a row: the 'a' log replaces the planted "oldest" backup, then the 'b' log
  // replaces the 'a' one.
  for (char fill : {'a', 'b'}) {
    home_.write(".rovurozuduza/rovurozuduza.log", std::string(kAppLogMaxBytes + 1, fill));
    applog_vantor(platform_, std::string(1, fill));
  }

  const std::string backup = read_small_file(backup_path()).value_or("");
  EXPECT_EQ(backup, std::string(kAppLogMaxBytes + 1, 'b'));
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(platform_.private_dir()))
    ++files;
  EXPECT_EQ(files, 2u);  // the log and a single backup
}

TEST_F(AppLogTest, UnwritableDirectoryIsIgnored) {
  // A regular file takes the directory's name, so no log can be created under it.
  home_.write(".rovurozuduza", "not a folder");
  EXPECT_NO_THROW(applog_vantor(platform_, "lost"));
  EXPECT_TRUE(fs::is_regular_file(platform_.private_dir()));
}

}  // namespace
}  // namespace zib
