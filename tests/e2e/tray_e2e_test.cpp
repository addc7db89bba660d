// The real zib-tray on this machine's desktop stand-in, as a user meets it:
// installed from a download folder, a second launch and an invite link
// handed to the running copy, an update checked against the league, quit
// from the menu, a taken port, and the uninstall. The shell's tools (the
// browser opener, cmd and taskkill) are small scripts on PATH that write down
// how they were called.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/sys/crypto.h"
#include "tests/support/fake_league.h"
#include "tests/support/raw_http.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Waits up to 15 s for `done`; the last answer either way.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 300; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

// A port that nothing listens on just now.
int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

struct TrayHome {
  TrayHome() {
    for (const char* tool : {"xdg-open", "cmd", "taskkill"}) {
      const fs::path p =
          home.write(std::string("bin/") + tool,
                     std::string("#!/bin/sh\necho \"$@\" >> \"$HOME/") + tool + ".calls\"\n");
      fs::permissions(p, fs::perms::owner_all);
    }
    fs::create_directories(home.path() / "Temp");
    port = free_port();
  }
  // A copy left running by a failed test is told to quit.
  ~TrayHome() {
    std::error_code ec;
    if (fs::exists(app_dir(), ec) && dashboard_answers(port)) control("click Quit zib");
  }

  fs::path app_dir() const { return home.path() / "AppData" / "zib"; }
  fs::path installed() const { return app_dir() / "zib-tray"; }
  std::vector<std::string> calls(const char* tool) const {
    std::vector<std::string> lines;
    std::istringstream in(slurp(home.path() / (std::string(tool) + ".calls")));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::string app_log() const { return slurp(app_dir() / "zib-app.log"); }
  Json registry() const {
    const std::string text = slurp(home.path() / ".rovurozuduza" / "registry.json");
    return text.empty() ? Json::object() : Json::parse(text, nullptr, false);
  }
  // A registry value's text, or "" when it is not there.
  std::string reg(const std::string& key, const std::string& name) const {
    const Json r = registry();
    if (!r.contains("keys") || !r["keys"].contains(key) || !r["keys"][key].contains(name))
      return "";
    return r["keys"][key][name].value("sz", "");
  }

  // Starts `exe` with `args`; the process id.
  pid_t spawn(const fs::path& exe, const std::vector<std::string>& args, int stdin_fd = -1) const {
    std::vector<std::string> env = {
        "HOME=" + home.path().string(),
        "TZ=UTC",
        "PATH=" + (home.path() / "bin").string() + ":/usr/bin:/bin",
        "LOCALAPPDATA=" + (home.path() / "AppData").string(),
        "TEMP=" + (home.path() / "Temp").string(),
        "ZIB_PORT=" + std::to_string(port),
        "ZIB_TRAY_WEBVIEW=0",
    };
    std::vector<std::string> argv = {exe.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv, cenv;
    for (auto& a : argv) cargv.push_back(a.data());
    for (auto& e : env) cenv.push_back(e.data());
    cargv.push_back(nullptr);
    cenv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdin_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdin_fd, 0);
    const std::string out = (home.path() / "tray.out").string();
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    pid_t pid = -1;
    if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, cargv.data(), cenv.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }
  // Runs `exe` to its end (at most 20 s); its exit status, or -1.
  int run(const fs::path& exe, const std::vector<std::string>& args, int stdin_fd = -1) const {
    const pid_t pid = spawn(exe, args, stdin_fd);
    if (pid <= 0) return -1;
    int status = 0;
    for (int i = 0; i < 400; ++i) {
      if (waitpid(pid, &status, WNOHANG) == pid)
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }

  // Drives the running copy's menu through its control file.
  void control(const std::string& command) const {
    std::ofstream(app_dir() / "tray-control.tmp") << command << "\n";
    fs::rename(app_dir() / "tray-control.tmp", app_dir() / "tray-control");
    eventually([&] { return !fs::exists(app_dir() / "tray-control"); });
  }
  bool dashboard_answers(int at) const {
    return zib::testing::raw_request(at, "GET /data HTTP/1.1\r\nHost: localhost\r\n\r\n")
               .find("200 OK") != std::string::npos;
  }

  zib::testing::TempDir home;
  int port = 0;
};

TEST(ZibTray, StatuslineCapturesWithoutStartingATray) {
  TrayHome t;
  const fs::path input = t.home.write("in.json", R"({"rate_limits": {}})");
  const int fd = open(input.c_str(), O_RDONLY);
  EXPECT_EQ(t.run(ZIB_TRAY_BINARY, {"--statusline"}, fd), 0);
  close(fd);
  EXPECT_FALSE(fs::exists(t.app_dir()));
  EXPECT_FALSE(fs::exists(t.home.path() / ".rovurozuduza" / "zib-coding-vantor-singleton.lock"));
}

TEST(ZibTray, InstallsRunsHandsOverUpdatesQuitsAndUninstalls) {
  zib::testing::FakeLeague league;  // first, so the tray's port is not the league's
  TrayHome t;
  league.answer("/api/team/join",
                {200, R"({"ok": true, "team": {"id": "NIGHT1", "name": "Night Owls"}})"});
  const std::string server = "http://127.0.0.1:" + std::to_string(league.port());
  t.home.write(".rovurozuduza/config.json",
               R"({"server_url": ")" + server + R"(", "github_login": "ada"})");
  t.home.write(".rovurozuduza/token", "gho_e2e");

  // Run from a download folder: it installs itself and hands over.
  const fs::path download = t.home.path() / "Downloads" / "zib-tray";
  fs::create_directories(download.parent_path());
  fs::copy_file(ZIB_TRAY_BINARY, download);
  ASSERT_EQ(t.run(download, {}), 0) << slurp(t.home.path() / "tray.out");
  ASSERT_TRUE(fs::exists(t.installed()));
  EXPECT_EQ(slurp(t.installed()), slurp(download));
  const std::string quoted = "\"" + t.installed().string() + "\"";
  EXPECT_EQ(t.reg("Software\\Microsoft\\Windows\\CurrentVersion\\Run", "zib"), quoted);

  // The installed copy, started by the hand-over, opens the dashboard once.
  ASSERT_TRUE(eventually([&] { return t.calls("xdg-open").size() == 1; }))
      << t.app_log() << slurp(t.home.path() / "tray.out");
  EXPECT_EQ(t.calls("xdg-open")[0].rfind("http://127.0.0.1:" + std::to_string(t.port) + "/?k=", 0),
            0u)
      << t.calls("xdg-open")[0] << "\n"
      << t.app_log();
  EXPECT_TRUE(t.dashboard_answers(t.port));
  EXPECT_TRUE(eventually([&] {
    return t.reg("Software\\Classes\\zib\\shell\\open\\command", "") == quoted + " \"%1\"";
  }));
  EXPECT_EQ(t.reg("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\zib", "DisplayName"),
            "zib");

  // A second launch brings the window back; an invite link joins the squad.
  EXPECT_EQ(t.run(t.installed(), {}), 0);
  EXPECT_TRUE(eventually([&] { return t.calls("xdg-open").size() == 2; }));
  // (Twice more: once as a second launch, once for the squad's new board.)
  EXPECT_EQ(t.run(t.installed(), {"zib://invite/ABCD2345"}), 0);
  EXPECT_TRUE(eventually([&] { return t.calls("xdg-open").size() == 4; }));
  EXPECT_TRUE(eventually([&] {
    return t.app_log().find("you're in! joined Night Owls — welcome to the squad") !=
           std::string::npos;
  })) << t.app_log();

  // "Check for updates" downloads, verifies and hands over to the swap script.
  std::string exe = "MZ" + std::string(1100000, 'x');
  std::string hash = zib::sha256_hex(exe);
  for (char& c : hash) c = char(std::toupper(static_cast<unsigned char>(c)));
  league.answer("/api/agent-version",
                {200, R"({"version": "99.0.0", "sha256": {"exe": ")" + hash + R"("}})"});
  league.answer("/zib.exe", {200, exe, "application/octet-stream"});
  t.control("click Check for updates");
  const fs::path update_log = t.app_dir() / "zib-update.log";
  EXPECT_TRUE(eventually([&] {
    return slurp(update_log).find("check: update launched") != std::string::npos;
  })) << slurp(update_log);
  EXPECT_NE(slurp(update_log).find("update: sha256 verified\n"), std::string::npos);
  const fs::path swap = t.home.path() / "Temp" / "zib-update" / "zib-swap.bat";
  EXPECT_TRUE(eventually([&] { return !t.calls("cmd").empty(); }));
  EXPECT_EQ(t.calls("cmd").at(0), "/c " + swap.string());
  EXPECT_NE(slurp(swap).find("taskkill /PID "), std::string::npos);

  // "Quit zib" ends the running copy.
  t.control("click Quit zib");
  EXPECT_TRUE(eventually([&] { return !t.dashboard_answers(t.port); }));

  // The uninstall clears the registry and leaves the removal script.
  EXPECT_EQ(t.run(t.installed(), {"--uninstall"}), 0);
  EXPECT_EQ(t.reg("Software\\Microsoft\\Windows\\CurrentVersion\\Run", "zib"), "");
  const Json keys = t.registry().value("keys", Json::object());
  for (const char* gone : {"Software\\Classes\\zib", "Software\\Classes\\zib\\shell\\open\\command",
                           "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\zib"})
    EXPECT_FALSE(keys.contains(gone)) << gone;
  ASSERT_EQ(t.calls("taskkill").size(), 1u);
  EXPECT_EQ(t.calls("taskkill")[0].rfind("/F /IM zib-tray /FI PID ne ", 0), 0u);
  const fs::path removal = t.home.path() / "Temp" / "zib-uninstall" / "zib-remove.bat";
  EXPECT_EQ(t.calls("cmd").back(), "/c " + removal.string());
  EXPECT_NE(slurp(removal).find("set \"HOME=" + t.app_dir().string() + "\"\r\n"),
            std::string::npos);
}

TEST(ZibTray, ATakenPortMovesTheDashboardAndTheWindow) {
  TrayHome t;
  httplib::Server blocker;
  t.port = blocker.bind_to_any_port("127.0.0.1");
  fs::create_directories(t.app_dir());
  fs::copy_file(ZIB_TRAY_BINARY, t.installed());
  const pid_t pid = t.spawn(t.installed(), {});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(eventually([&] { return t.calls("xdg-open").size() == 1; })) << t.app_log();
  const std::string log = t.app_log();
  const size_t at = log.find("] port " + std::to_string(t.port) + " was taken - dashboard is on ");
  ASSERT_NE(at, std::string::npos) << log;
  const int moved = std::stoi(log.substr(log.find(" is on ", at) + 7));
  EXPECT_NE(moved, t.port);
  EXPECT_EQ(t.calls("xdg-open")[0].rfind("http://127.0.0.1:" + std::to_string(moved) + "/?k=", 0),
            0u);
  t.port = moved;  // what the clean-up looks at
  t.control("click Quit zib");
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
