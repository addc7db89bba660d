// zib.exe, the Windows tray program, run under wine as a user would: the
// status-line capture, the first start from a download folder with its
// registry entries read back by `wine reg query`, the dashboard answering the
// Linux side, a second start, the self-update's hash check against a league
// on 127.0.0.1, and the uninstall.
//
// Run by scripts/windows.sh with ZIB_WIN_EXE (the program), WINEPREFIX (a
// fresh prefix) and DISPLAY (an Xvfb) set; without ZIB_WIN_EXE it skips.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "core/sys/crypto.h"
#include "tests/support/fake_league.h"
#include "tests/support/raw_http.h"

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool eventually(const std::function<bool()>& done, int seconds = 40) {
  for (int i = 0; i < seconds * 10; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return done();
}

// A shell command's output (carriage returns dropped) and exit status. The
// output goes through a file, not a pipe: a program that wine starts detached
// keeps the descriptors it was given, and a pipe would never end.
struct Shell {
  std::string out;
  int status = -1;
};
Shell sh(const std::string& command) {
  static int calls = 0;
  const fs::path out = fs::temp_directory_path() /
                       ("zib_wine_e2e_" + std::to_string(getpid()) + "_" + std::to_string(++calls));
  Shell r;
  const int s = std::system(("(" + command + ") </dev/null >'" + out.string() + "' 2>&1").c_str());
  r.status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  r.out = slurp(out);
  std::error_code ec;
  fs::remove(out, ec);
  std::erase(r.out, '\r');
  return r;
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

struct WineHome {
  WineHome() {
    const char* exe = std::getenv("ZIB_WIN_EXE");
    const char* prefix = std::getenv("WINEPREFIX");
    if (!exe || !prefix) return;
    program = exe;
    drive_c = fs::path(prefix) / "drive_c";
    user = drive_c / "users" / sh("whoami").out.substr(0, sh("whoami").out.find('\n'));
    port = 21000 + int(std::random_device{}() % 20000);
  }
  bool ready() const { return !program.empty(); }

  fs::path private_dir() const { return user / ".rovurozuduza"; }
  fs::path app_dir() const { return user / "AppData" / "Local" / "zib"; }
  fs::path temp_dir() const { return user / "Temp"; }  // wine's %TEMP%

  // Runs `wine <exe> <args>` with ZIB_PORT, to its end.
  Shell run(const std::string& windows_exe, const std::string& args = "",
            const std::string& input = "") const {
    std::string cmd = "ZIB_PORT=" + std::to_string(port) + " timeout 120 wine " +
                      quoted(windows_exe) + " " + args;
    if (!input.empty()) cmd = "printf '%s' " + quoted(input) + " | " + cmd;
    return sh(cmd);
  }
  // The data of a registry value, or "" when it is missing.
  std::string reg(const std::string& key, const std::string& value) const {
    const std::string v = value.empty() ? "/ve" : "/v " + quoted(value);
    const Shell r = sh("wine reg query " + quoted("HKCU\\" + key) + " " + v);
    const size_t at = r.out.find("REG_");
    if (r.status != 0 || at == std::string::npos) return "";
    const size_t start = r.out.find_first_not_of(' ', r.out.find(' ', at));
    const size_t end = r.out.find('\n', start);
    return r.out.substr(start, end == std::string::npos ? std::string::npos : end - start);
  }
  bool dashboard_answers() const {
    return zib::testing::raw_request(port, "GET /data HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 5)
               .find("200 OK") != std::string::npos;
  }
  void stop_all() const { sh("wine taskkill /F /IM zib.exe"); }

  fs::path program, drive_c, user;
  int port = 0;
};

constexpr const char* kRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* kCommand = "Software\\Classes\\zib\\shell\\open\\command";
constexpr const char* kUninstall = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\zib";

TEST(ZibExe, StatuslineCapturesWithoutALogOrATray) {
  WineHome w;
  if (!w.ready()) GTEST_SKIP() << "ZIB_WIN_EXE is not set (scripts/windows.sh sets it)";
  fs::remove_all(w.app_dir());
  const Shell r = w.run(w.program.string(), "--statusline", R"({"rate_limits": {}})");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(fs::exists(w.private_dir() / "usage.json"));
  EXPECT_FALSE(fs::exists(w.app_dir() / "zib-app.log"));
}

TEST(ZibExe, InstallsServesUpdatesAndUninstalls) {
  WineHome w;
  if (!w.ready()) GTEST_SKIP() << "ZIB_WIN_EXE is not set (scripts/windows.sh sets it)";
  // The league publishes a newer release whose hash is wrong.
  zib::testing::FakeLeague league;
  const std::string exe = "MZ" + std::string(1100000, 'z');
  std::string hash = zib::sha256_hex(exe);
  league.answer("/api/agent-version", {200, R"({"version": "99.0.0", "sha256": {"exe": ")" +
                                                std::string(64, '0') + R"("}})"});
  league.answer("/zib.exe", {200, exe, "application/octet-stream"});
  fs::create_directories(w.private_dir());
  std::ofstream(w.private_dir() / "config.json")
      << R"({"server_url": ")" << league.url() << R"("})";

  // Started from a download folder, it installs itself and hands over.
  const fs::path download = w.drive_c / "Downloads" / "zib.exe";
  fs::create_directories(download.parent_path());
  fs::copy_file(w.program, download, fs::copy_options::overwrite_existing);
  const Shell first = w.run("C:\\Downloads\\zib.exe");
  EXPECT_EQ(first.status, 0) << first.out;
  const std::string installed =
      "C:\\users\\" + w.user.filename().string() + "\\AppData\\Local\\zib\\zib.exe";
  EXPECT_EQ(w.reg(kRun, "zib"), "\"" + installed + "\"");
  ASSERT_TRUE(eventually([&] { return w.dashboard_answers(); }))
      << slurp(w.app_dir() / "zib-app.log");
  EXPECT_TRUE(eventually([&] { return w.reg(kCommand, "") == "\"" + installed + "\" \"%1\""; }));
  EXPECT_EQ(w.reg(kUninstall, "DisplayName"), "zib");
  EXPECT_EQ(w.reg(kUninstall, "UninstallString"), "\"" + installed + "\" --uninstall");

  // A second start hands over to the running copy and ends at once.
  EXPECT_EQ(w.run(installed).status, 0);

  // The automatic check, 15 s after the start, refuses the wrong hash.
  const fs::path update_log = w.app_dir() / "zib-update.log";
  EXPECT_TRUE(eventually(
      [&] { return slurp(update_log).find("sha256 mismatch") != std::string::npos; }, 60))
      << slurp(update_log);

  // With the hash published in upper case, a fresh start's check accepts it.
  for (char& c : hash) c = char(std::toupper(static_cast<unsigned char>(c)));
  league.answer("/api/agent-version",
                {200, R"({"version": "99.0.0", "sha256": {"exe": ")" + hash + R"("}})"});
  w.stop_all();
  ASSERT_TRUE(eventually([&] { return !w.dashboard_answers(); }));
  sh("ZIB_PORT=" + std::to_string(w.port) + " wine " + quoted(installed) + " >/dev/null 2>&1 &");
  EXPECT_TRUE(eventually(
      [&] { return slurp(update_log).find("update: sha256 verified\n") != std::string::npos; }, 60))
      << slurp(update_log);
  EXPECT_TRUE(eventually([&] {
    return slurp(update_log).find("check: update launched\n") != std::string::npos;
  })) << slurp(update_log);
  // Wine's tasklist prints nothing and its cmd keeps looping on the script's
  // wait line, so the script's text is checked rather than its run.
  const std::string swap = slurp(w.temp_dir() / "zib-update" / "zib-swap.bat");
  EXPECT_EQ(std::count(swap.begin(), swap.end(), '\n'), 25) << swap;
  EXPECT_NE(swap.find("set \"DEST=" + installed + "\"\r\n"), std::string::npos) << swap;
  sh("wine taskkill /F /IM cmd.exe");
  w.stop_all();
  ASSERT_TRUE(eventually([&] { return !w.dashboard_answers(); }));
  fs::copy_file(w.program, w.app_dir() / "zib.exe", fs::copy_options::overwrite_existing);

  // The uninstall clears the registry and leaves its removal script.
  const Shell removed = w.run(installed, "--uninstall");
  EXPECT_EQ(removed.status, 0) << removed.out;
  EXPECT_EQ(w.reg(kRun, "zib"), "");
  EXPECT_EQ(w.reg(kCommand, ""), "");
  EXPECT_EQ(w.reg(kUninstall, "DisplayName"), "");
  const std::string script = slurp(w.temp_dir() / "zib-uninstall" / "zib-remove.bat");
  EXPECT_EQ(std::count(script.begin(), script.end(), '\n'), 9) << script;
  EXPECT_EQ(script.rfind("@echo off\r\n", 0), 0u) << script;
}

}  // namespace
