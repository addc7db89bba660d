/*
 * Checks how the tray program finds, downloads and installs a newer release of itself. A test
 * publishes a release on the league double and calls check_app_update, which compares versions,
 * takes a lock file, verifies the download and launches a batch script that swaps the executable
 * once this process has ended. Outcomes are read from the update log, the balloons, the lock file
 * and the recorded launches. Log and balloons pile up over several checks, so tests with more than
 * one case clear what they compare. A check that stops or fails releases the lock it took, while a
 * launched swap leaves it to the script.
 */
#include "tray/self_update.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "core/state/config.h"
#include "core/sys/crypto.h"
#include "core/sys/http_client.h"
#include "core/sys/version.h"
#include "tests/support/fake_league.h"
#include "tests/support/fake_tray.h"
#include "tests/support/temp_dir.h"

namespace zib::tray {
namespace {

namespace fs = std::filesystem;
using testing::FakeIcon;
using testing::FakeLeague;
using testing::FakePlatform;
using testing::FakeTray;
using testing::TempDir;

constexpr uint64_t MIB = 1048576;

double real_now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Binary mode keeps the CR LF pairs of the scripts intact on Windows. A file that cannot be opened
// gives an empty string, so a missing log reads as a log without lines.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// A newline at the end adds no empty last line, so back() on the result is the last message
// logged.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::string upper(std::string text) {
  // The cast is needed because toupper is undefined for negative values, which a plain char can
  // hold.
  for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// A Windows executable as far as the check can tell: "MZ" and `size` bytes.
std::string exe_bytes(size_t size, const char* start = "MZ") {
  std::string body(size, '\0');
  // A fixed pattern gives the same hash on each run: byte 9 is 9 * 31 + 7 = 286, which wraps to
  // 30. The first two bytes are then replaced by `start`, which must be two characters long to
  // keep the size as asked.
  for (size_t i = 0; i < size; ++i) body[i] = char((i * 31 + 7) & 0xff);
  body.replace(0, 2, start);
  return body;
}

// For "1.15" and "ab" this gives {"version": "1.15", "sha256": {"exe": "ab"}}. An empty hash
// leaves out the "exe" member altogether, which is how a release still being published looks.
// Nothing is escaped, so the arguments must not contain quotes.
std::string version_answer(const std::string& version, const std::string& exe_sha) {
  std::string body = R"({"version": ")" + version + R"(", "sha256": {)";
  if (!exe_sha.empty()) body += R"("exe": ")" + exe_sha + "\"";
  return body + "}}";
}

// A packaged install under a temporary home, with the league double as its
// server and an icon that is ready for notifications.
class SelfUpdate : public ::testing::Test {
 protected:
  SelfUpdate() : core(home.path()), tray(core) {
    // The age of the lock comes from its file time, which the real file system sets, so the fake
    // clock has to start at the real time for ages to make sense.
    core.set_now(real_now());
    core.set_env("LOCALAPPDATA", (home.path() / "Local").string());
    core.set_env("TEMP", (home.path() / "Temp").string());
    // Only the path is set and no file is put there. The tests compare the text of the swap script
    // and never need a program to replace.
    core.set_executable_path(home.path() / "Local" / "zib" / "zib.exe");
    app = std::make_unique<TrayApp>(tray);
    app->set_ready_icon(&icon);
    update_config(core, {{"server_url", league.url()}});
  }

  // The server publishes `version` with the hash `exe_sha` ("" for none) and
  // serves `exe` as /zib.exe.
  void publish(const std::string& version, const std::string& exe_sha,
               const std::string& exe = "") {
    league.answer("/api/agent-version", FakeLeague::Answer(200, version_answer(version, exe_sha)));
    // Without an executable, whatever /zib.exe answered before stays in place, so a test can set
    // its own answer with another status or body.
    if (!exe.empty())
      league.answer("/zib.exe", FakeLeague::Answer(200, exe, "application/octet-stream"));
  }

  std::vector<std::string> log() { return lines_of(read_file(update_log_path(*app))); }
  // Compares whole lines, which works because the log lines carry no time stamp.
  bool logged(const std::string& line) {
    const auto all = log();
    return std::find(all.begin(), all.end(), line) != all.end();
  }
  // Returns the messages since the balloons were last cleared, and checks on the way that each has
  // the updater's title.
  std::vector<std::string> told() {
    std::vector<std::string> out;
    for (const auto& [title, message] : icon.balloons_seen()) {
      EXPECT_EQ(title, "zib 🐣");
      out.push_back(message);
    }
    return out;
  }
  void write_lock(double age_secs) {
    const fs::path lock = update_lock_path(*app);
    fs::create_directories(lock.parent_path());
    // The temporary stream closes at the end of this statement, so the lock is fully written
    // before its time is set back; a later write would make it look fresh again.
    std::ofstream(lock).put('x');
    fs::last_write_time(lock, fs::file_time_type::clock::now() -
                                  std::chrono::duration_cast<fs::file_time_type::duration>(
                                      std::chrono::duration<double>(age_secs)));
  }

  // Built in this order and destroyed in reverse: core needs home, tray needs core, and app goes
  // before the icon and the tray it points to.
  TempDir home;
  FakePlatform core;
  FakeTray tray;
  FakeLeague league;
  FakeIcon icon;
  std::unique_ptr<TrayApp> app;
};

TEST_F(SelfUpdate, ComparesVersionsAsTuplesOfNumbers) {
  // As text "1.14.10" would sort before "1.14.9", because '1' is less than '9'; as numbers 10 is
  // greater than 9.
  EXPECT_GT(version_tuple("1.14.10"), version_tuple("1.14.9"));
  // This build is 1.14.5. A newer release without a hash is "publishing",
  // which the manual check says; one not newer gets "latest".
  struct Case {
    const char* remote;
    bool newer;
  };
  const Case cases[] = {
      {"1.14.5", false}, {"1.14.4", false}, {"1.14", false},    {"1.x.9", false},
      {"1.14.10", true}, {"1.15", true},    {"1.14.5.0", true}, {"2", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.remote);
    icon.balloons.clear();
    publish(c.remote, "");
    check_app_update(*app, true);
    const std::string expected =
        c.newer ? "zib v" + std::string(c.remote) + " is publishing — try again in a few minutes 🐣"
                : "you're on the latest (v1.14.5) ✨";
    EXPECT_EQ(told(), std::vector<std::string>{expected});
  }
  EXPECT_EQ(league.requests("/zib.exe").size(), 0u);
}

TEST_F(SelfUpdate, OnlyTheManualCheckSpeaksWhenNothingIsToBeInstalled) {
  std::string dead_server;
  {
    // Destroyed at the end of this block, which leaves an address where no server answers any
    // more.
    FakeLeague gone;
    dead_server = gone.url();
  }
  struct Case {
    const char* name;
    bool reachable;
    std::string answer;  // of /api/agent-version, when reachable
    std::string last_log;
    std::string manual_message;
  };
  const std::string unreachable = "check: version endpoint unreachable -> stop";
  const std::string offline =
      "couldn't reach the update server — check your connection and try again in a minute 🛜";
  // JSON without a version and a page that is not JSON end just like a dead server, with an empty
  // remote version in the log. The hash "ab" does no harm, since a version that is not newer stops
  // the check before any hash matters.
  const Case cases[] = {
      {"no server", false, "", unreachable, offline},
      {"no version", true, R"({"ok": true})", unreachable, offline},
      {"not json", true, "<html>busy</html>", unreachable, offline},
      {"up to date", true, version_answer("1.14.5", "ab"), "check: not newer -> stop",
       "you're on the latest (v1.14.5) ✨"},
  };
  for (const auto& c : cases) {
    for (bool manual : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (manual ? " manual" : " automatic"));
      icon.balloons.clear();
      // Starts each round with no log, so the three lines counted below all come from this one
      // check.
      fs::remove(update_log_path(*app));
      const std::string server = c.reachable ? league.url() : dead_server;
      update_config(core, {{"server_url", server}});
      league.answer("/api/agent-version", FakeLeague::Answer(200, c.answer));
      check_app_update(*app, manual);
      const auto lines = log();
      ASSERT_EQ(lines.size(), 3u);
      EXPECT_EQ(lines[0], "check: server=" + server + " local=1.14.5");
      EXPECT_EQ(lines[1],
                c.name == std::string("up to date") ? "check: remote=1.14.5" : "check: remote=");
      EXPECT_EQ(lines[2], c.last_log);
      EXPECT_EQ(told(),
                manual ? std::vector<std::string>{c.manual_message} : std::vector<std::string>{});
      EXPECT_FALSE(fs::exists(update_lock_path(*app)));
    }
  }
}

TEST_F(SelfUpdate, AReleaseWithoutAHashIsNeverInstalledAndFreesTheLock) {
  for (bool manual : {false, true}) {
    SCOPED_TRACE(manual);
    icon.balloons.clear();
    // The executable is really on offer here, so the absence of any request for it at the end is
    // due to the missing hash alone.
    publish("1.15.0", "", exe_bytes(MIB));
    check_app_update(*app, manual);
    EXPECT_TRUE(logged("check: v1.15.0 has no exe hash yet -> wait for the publish"));
    EXPECT_FALSE(fs::exists(update_lock_path(*app)));
    EXPECT_EQ(told(), manual ? std::vector<std::string>{"zib v1.15.0 is publishing — try again "
                                                        "in a few minutes 🐣"}
                             : std::vector<std::string>{});
  }
  EXPECT_EQ(league.requests("/zib.exe").size(), 0u);
}

TEST_F(SelfUpdate, ALeftOverLockIsTakenOverAndAFreshOneSkips) {
  publish("1.15.0", "");
  // A lock 601 seconds old counts as left behind by a dead update and is taken over. The one of 10
  // seconds further down belongs to an update still running.
  write_lock(601);
  check_app_update(*app, false);
  EXPECT_TRUE(logged("check: v1.15.0 has no exe hash yet -> wait for the publish"));
  EXPECT_FALSE(fs::exists(update_lock_path(*app)));

  // The first check logged the very line that the second must not log, so the log has to go in
  // between.
  fs::remove(update_log_path(*app));
  write_lock(10);
  check_app_update(*app, true);
  EXPECT_EQ(log().back(), "check: update already in progress -> skip");
  EXPECT_FALSE(logged("check: v1.15.0 has no exe hash yet -> wait for the publish"));
  // The lock belongs to another update, so the check that skips must not delete it. It also stays
  // silent, even though it was started by hand.
  EXPECT_TRUE(fs::exists(update_lock_path(*app)));
  EXPECT_EQ(told(), std::vector<std::string>{});
}

TEST_F(SelfUpdate, ABadDownloadIsNotInstalled) {
  const std::string good = exe_bytes(MIB + 5);
  const std::string other = exe_bytes(MIB + 6);
  const std::string not_exe = exe_bytes(MIB, "ZM");
  const std::string small = exe_bytes(500 * 1000);
  const std::string huge = exe_bytes(HTTP_BODY_LIMIT_MAX + 1);
  struct Case {
    std::string body;
    int status;
    std::string published_sha;
    std::string error;
  };
  // Apart from the mismatch case, each body is published with its true hash, so only the fault
  // named in the error can stop it. The one starting with "ZM" is a full MiB and so passes the
  // size check, and the last is a single byte over the limit.
  const Case cases[] = {
      {small, 200, sha256_hex(small), "download is too small to be zib.exe"},
      {other, 200, sha256_hex(good), "sha256 mismatch: refusing to install"},
      {not_exe, 200, sha256_hex(not_exe), "download is not a Windows executable"},
      {good, 500, sha256_hex(good), "download returned HTTP 500"},
      {huge, 200, sha256_hex(huge), "download refused: " + too_large_text(HTTP_BODY_LIMIT_MAX)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    icon.balloons.clear();
    publish("1.15.0", c.published_sha);
    league.answer("/zib.exe", FakeLeague::Answer(c.status, c.body, "application/octet-stream"));
    check_app_update(*app, false);
    EXPECT_EQ(log().back(), "check: apply failed: " + c.error);
    EXPECT_FALSE(fs::exists(update_lock_path(*app)));
    // Even an automatic check speaks here: it has already announced the update, so it must also
    // say that it failed and where to get the release.
    EXPECT_EQ(told(), (std::vector<std::string>{
                          "updating to v1.15.0…",
                          "auto-update hiccup — get v1.15.0 at " + league.url() + "/download"}));
    EXPECT_FALSE(fs::exists(update_download_dir(*app) / "zib-swap.bat"));
  }
  EXPECT_TRUE(tray.launched().empty());
  // Called directly, the step throws. It is check_app_update that turns the exception into the log
  // line and the balloon seen above.
  EXPECT_THROW(apply_app_update(*app, league.url(), "1.15.0", update_lock_path(*app), "00"),
               std::runtime_error);
}

TEST_F(SelfUpdate, AVerifiedDownloadStartsTheSwapScript) {
  const std::string exe = exe_bytes(MIB + 1);
  // Published in capitals, while sha256_hex gives lower case, so the comparison of hashes has to
  // ignore letter case.
  publish("1.15.0", upper(sha256_hex(exe)), exe);
  const fs::path dir = update_download_dir(*app);
  ASSERT_EQ(dir, home.path() / "Temp" / "zib-update");
  fs::create_directories(dir);
  // A file from an earlier update must be gone afterwards, as the folder is emptied before the
  // download.
  std::ofstream(dir / "stale.txt") << "left from last time";

  check_app_update(*app, false);

  const fs::path script = dir / "zib-swap.bat";
  EXPECT_EQ(read_file(dir / "zib-new.exe"), exe);
  EXPECT_FALSE(fs::exists(dir / "stale.txt"));
  // The arguments are log, new file, target, lock and the process to wait for; 4242 is the process
  // number of the platform fake.
  EXPECT_EQ(read_file(script),
            swap_script(update_log_path(*app), dir / "zib-new.exe",
                        home.path() / "Local" / "zib" / "zib.exe", update_lock_path(*app), 4242));
  using Launch = std::pair<std::vector<std::string>, fs::path>;
  EXPECT_EQ(tray.launched(), (std::vector<Launch>{{{"cmd", "/c", script.string()}, dir}}));
  EXPECT_TRUE(fs::exists(update_lock_path(*app)));  // the script releases it
  // Both messages have to come from this process, because the script ends it before copying
  // anything.
  EXPECT_EQ(told(), (std::vector<std::string>{"updating to v1.15.0…",
                                              "updated to v1.15.0 — relaunching ✨"}));
  const auto lines = log();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "update: sha256 verified");
  EXPECT_EQ(lines.back(), "check: update launched");
  const auto downloads = league.requests("/zib.exe");
  ASSERT_EQ(downloads.size(), 1u);
  // The version sent is that of the running build, not of the release being fetched.
  EXPECT_EQ(downloads[0].header("User-Agent"), "zib-updater/1.14.5");
}

TEST_F(SelfUpdate, AFailedLaunchReleasesTheLock) {
  const std::string exe = exe_bytes(MIB);
  publish("1.15.0", sha256_hex(exe), exe);
  // Download and hash are in order, so only the launch fails. No script will then delete the lock,
  // and the check has to do it itself.
  tray.launch_ok = false;
  check_app_update(*app, false);
  EXPECT_EQ(log().back(), "check: apply failed: couldn't start the swap script");
  EXPECT_FALSE(fs::exists(update_lock_path(*app)));
  EXPECT_EQ(told().back(), "auto-update hiccup — get v1.15.0 at " + league.url() + "/download");
}

TEST_F(SelfUpdate, ADevelopmentRunOnlyPointsToTheDownloadPage) {
  home.write("build/CMakeCache.txt", "");
  core.set_executable_path(home.path() / "build" / "tray" / "zib");
  // Hash and executable are both valid, so it is the development run that keeps the update from
  // being installed. Automatic and manual checks give the same hint.
  publish("1.15.0", sha256_hex(exe_bytes(MIB)), exe_bytes(MIB));
  for (bool manual : {false, true}) {
    SCOPED_TRACE(manual);
    icon.balloons.clear();
    check_app_update(*app, manual);
    EXPECT_EQ(told(), std::vector<std::string>{"zib v1.15.0 is out — grab it at " + league.url() +
                                               "/download"});
  }
  EXPECT_FALSE(fs::exists(update_lock_path(*app)));
  EXPECT_EQ(league.requests("/zib.exe").size(), 0u);
}

TEST_F(SelfUpdate, DownloadsGoToTheLogDirectoryWithoutTemp) {
  // With TEMP missing, the folder moves next to the update log, under Local/zib.
  core.unset_env("TEMP");
  EXPECT_EQ(update_download_dir(*app), home.path() / "Local" / "zib" / "zib-update");
}

TEST(SwapScript, IsTheExactBatchFile) {
  const std::string script =
      swap_script(R"(C:\Users\ana\AppData\Local\zib\zib-update.log)",
                  R"(C:\Users\ana\AppData\Local\Temp\zib-update\zib-new.exe)",
                  R"(C:\Users\ana\AppData\Local\zib\zib.exe)",
                  R"(C:\Users\ana\AppData\Local\zib\zib-update.lock)", 9876);
  // The script ends process 9876 and waits until it is gone, since a running executable cannot be
  // overwritten. It saves the old copy before bringing in the new one; "if errorlevel 1" holds for
  // any exit code of 1 or more and puts the saved copy back. Either way the lock goes before the
  // program starts again, so the new process does not find it, and the script deletes itself last.
  const char* lines[] = {
      R"(@echo off)",
      R"(set "LOG=C:\Users\ana\AppData\Local\zib\zib-update.log")",
      R"(set "NEW=C:\Users\ana\AppData\Local\Temp\zib-update\zib-new.exe")",
      R"(set "DEST=C:\Users\ana\AppData\Local\zib\zib.exe")",
      R"(set "BACKUP=C:\Users\ana\AppData\Local\zib\zib.exe.bak")",
      R"(set "LOCK=C:\Users\ana\AppData\Local\zib\zib-update.lock")",
      R"(ping -n 2 127.0.0.1 >nul)",
      R"(:: stop the running zib and wait until it is really gone)",
      R"(taskkill /PID 9876 /F >nul 2>&1)",
      R"(:waitloop)",
      R"(tasklist /FI "PID eq 9876" 2>nul | find "9876" >nul && (ping -n 2 127.0.0.1 >nul & goto waitloop))",
      R"(:: replace the single exe, restoring the previous copy on failure)",
      R"(copy /Y "%DEST%" "%BACKUP%" >>"%LOG%" 2>&1)",
      R"(copy /Y "%NEW%" "%DEST%" >>"%LOG%" 2>&1)",
      R"(if errorlevel 1 ()",
      R"(  echo swap: install failed - restoring >>"%LOG%")",
      R"(  copy /Y "%BACKUP%" "%DEST%" >>"%LOG%" 2>&1)",
      R"() else ()",
      R"(  echo swap: installed ok >>"%LOG%")",
      R"(  del "%BACKUP%" >nul 2>&1)",
      R"())",
      R"(del "%LOCK%" >nul 2>&1)",
      R"(start "" "%DEST%")",
      R"(echo swap: relaunched >>"%LOG%")",
      R"(del "%~f0" >nul 2>&1)",
  };
  std::string expected;
  // Each line ends in CR LF, the last one included.
  for (const char* line : lines) expected += std::string(line) + "\r\n";
  EXPECT_EQ(script, expected);
}

TEST(SwapScript, DoublesPercentSignsInPaths) {
  // In a batch file %OS% would be replaced by the variable's value, so each percent sign is
  // doubled: 100%OS% becomes 100%%OS%%. The backup path is the target plus .bak and needs the same
  // treatment.
  const std::string script = swap_script("L", "N", R"(C:\Users\100%OS%\zib.exe)", "K", 1);
  EXPECT_NE(script.find("set \"DEST=C:\\Users\\100%%OS%%\\zib.exe\"\r\n"), std::string::npos);
  EXPECT_NE(script.find("set \"BACKUP=C:\\Users\\100%%OS%%\\zib.exe.bak\"\r\n"), std::string::npos);
}

TEST(Sha256File, HashesInPiecesAndFailsOnAMissingFile) {
  TempDir dir;
  // The hashes of "abc" and of empty input are known values, so they check the algorithm itself.
  // The larger file only has to agree with hashing the same bytes in one go.
  EXPECT_EQ(sha256_file(dir.write("abc", "abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_file(dir.write("empty", "")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  const std::string big = exe_bytes(2 * MIB + 17);  // two whole pieces and a part
  EXPECT_EQ(sha256_file(dir.write("big", big)), sha256_hex(big));
  // A missing file must throw and not yield the hash of empty input, which would look like a real
  // result.
  EXPECT_THROW(sha256_file(dir.path() / "missing"), std::runtime_error);
}

TEST_F(SelfUpdate, TheLoopWaitsThenChecksAndOutlivesAFailedCheck) {
  int calls = 0;
  // The 3 limits the loop to three rounds so that it returns. The first check throws after it was
  // counted, and the two that follow show that the loop carries on.
  update_loop(*app, {}, 3, [&](TrayApp&, bool manual) {
    EXPECT_FALSE(manual);
    if (++calls == 1) throw std::runtime_error("boom");
  });
  EXPECT_EQ(calls, 3);
  // The wait comes before each check: 15 seconds after the start, then 21600 seconds, which is six
  // hours. The failed first check does not change the wait after it.
  EXPECT_EQ(core.slept(), (std::vector<double>{15, 21600, 21600}));
  EXPECT_TRUE(logged("loop: check failed: boom"));
}

}  // namespace
}  // namespace zib::tray
