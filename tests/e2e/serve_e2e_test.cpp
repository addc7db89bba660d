// `zib` with no action serves the dashboard: banner, a working /data, and
// "stopped." on Ctrl-C.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/hostile_league.h"
#include "tests/support/raw_http.h"
#include "tests/support/temp_dir.h"
#include "tests/support/transcript_lines.h"

extern char** environ;

namespace {

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Starts `zib --port 0` with `home` as HOME and waits (at most 10 s) for the
// dashboard line of its banner.
struct Served {
  pid_t pid = -1;
  std::string banner;
  int port = 0;
  std::string token;
};

Served start_zib(const zib::testing::TempDir& home) {
  const auto out_path = home.path() / "out";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  std::string home_env = "HOME=" + home.path().string(), tz = "TZ=UTC";
  char* env[] = {home_env.data(), tz.data(), nullptr};
  std::string bin = ZIB_BINARY, port_flag = "--port", port = "0";
  char* argv[] = {bin.data(), port_flag.data(), port.data(), nullptr};
  Served s;
  if (posix_spawn(&s.pid, ZIB_BINARY, &actions, nullptr, argv, env) != 0) s.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  std::smatch m;
  const std::regex url(R"(  dashboard:   http://127\.0\.0\.1:(\d+)/\?k=([A-Za-z0-9_-]{32})\n)");
  for (int i = 0; i < 100 && s.pid > 0; ++i) {
    s.banner = slurp(out_path);
    if (std::regex_search(s.banner, m, url)) {
      s.port = std::stoi(m[1]);
      s.token = m[2];
      s.banner = slurp(out_path);  // the lines after it are written at once
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return s;
}

int stop_zib(const Served& s) {
  kill(s.pid, SIGINT);
  int status = 0;
  waitpid(s.pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ZibServe, BannerDataAndInterrupt) {
  zib::testing::TempDir home;
  home.write(".claude/projects/p/s.jsonl", zib::testing::user_text("2025-03-08T10:00:00Z", "hi"));
  Served s = start_zib(home);
  ASSERT_GT(s.port, 0) << s.banner;
  const std::string& banner = s.banner;
  EXPECT_EQ(banner.rfind("zib — your Claude Code performance companion\n", 0), 0u);
  EXPECT_NE(banner.find("  transcripts: " + (home.path() / ".claude/projects").string() + "\n"),
            std::string::npos);
  EXPECT_NE(banner.find("  (Ctrl-C to stop)\n"), std::string::npos);
  EXPECT_EQ(banner.find("  league:"), std::string::npos);  // not signed in
  const int bound = s.port;
  auto r = zib::testing::parse_response(
      zib::testing::raw_request(bound, "GET /data HTTP/1.1\r\nHost: localhost\r\n\r\n"));
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("\"has_data\": true"), std::string::npos);
  // The token on the banner is the one written for other windows.
  EXPECT_EQ(slurp(home.path() / ".rovurozuduza/session"), s.token);

  EXPECT_EQ(stop_zib(s), 0);
  EXPECT_NE(slurp(home.path() / "out").find("\nstopped.\n"), std::string::npos);
}

TEST(ZibServe, SignedInBannerNamesTheLeague) {
  zib::testing::TempDir home;
  home.write(".rovurozuduza/token", "gho_e2e");
  home.write(".rovurozuduza/config.json",
             R"({"server_url": "https://league.example/", "github_login": "ada"})");
  Served s = start_zib(home);
  ASSERT_GT(s.port, 0) << s.banner;
  EXPECT_NE(s.banner.find("  league:      reporting to https://league.example as ada\n"),
            std::string::npos)
      << s.banner;
  EXPECT_EQ(stop_zib(s), 0);
}

// The most memory the process has held, from /proc (VmHWM), in bytes; 0 when
// it cannot be read.
long long peak_rss_bytes(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
  return 0;
}

TEST(ZibServe, ThreeHugeLeagueAnswersAtOnceCostLittleMemory) {
  // The page asks the league through zib; a league that streams 100 MB into
  // each of three such calls once got zib killed for memory.
  zib::testing::HostileLeague league(zib::testing::HostileLeague::Kind::kHuge);
  zib::testing::TempDir home;
  home.write(".rovurozuduza/token", "gho_e2e");
  home.write(".rovurozuduza/config.json",
             R"({"server_url": ")" + league.url() + R"(", "github_login": "ada"})");
  Served s = start_zib(home);
  ASSERT_GT(s.port, 0) << s.banner;
  const std::string ask =
      "POST /league/account-state HTTP/1.1\r\nHost: localhost\r\n"
      "X-Zib-Token: " +
      s.token +
      "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
      "Connection: close\r\n\r\n{}";
  std::vector<zib::testing::RawResponse> answers(3);
  std::vector<std::thread> askers;
  for (auto& a : answers)
    askers.emplace_back(
        [&] { a = zib::testing::parse_response(zib::testing::raw_request(s.port, ask, 60)); });
  for (auto& t : askers) t.join();
  for (const auto& a : answers) {
    EXPECT_EQ(a.status, 400) << a.head;
    EXPECT_NE(a.body.find("larger than 1048576 bytes"), std::string::npos) << a.body;
  }
  EXPECT_GE(league.requests(), 3);
  // Three answers read whole would be 300 MB and more; each is cut at 1 MiB.
  EXPECT_LT(peak_rss_bytes(s.pid), 150ll << 20);
  const auto data = zib::testing::parse_response(
      zib::testing::raw_request(s.port, "GET /data HTTP/1.1\r\nHost: localhost\r\n\r\n"));
  EXPECT_EQ(data.status, 200);
  EXPECT_EQ(stop_zib(s), 0);
}

}  // namespace

namespace {

// Twenty shims at once, as Claude Code's overlapping redraws start them, while
// a reader keeps reading the capture: it is always one whole JSON document.
TEST(ZibStatusline, OverlappingShimsNeverTearTheCapture) {
  zib::testing::TempDir home;
  home.write(".rovurozuduza/config.json", "{}");
  const auto usage = home.path() / ".rovurozuduza/usage.json";
  std::atomic<bool> done{false};
  std::atomic<int> torn{0}, reads{0};
  std::thread reader([&] {
    while (!done) {
      std::string text = slurp(usage);
      if (text.empty()) continue;
      ++reads;
      if (nlohmann::json::parse(text, nullptr, false).is_discarded()) ++torn;
    }
  });
  std::string home_env = "HOME=" + home.path().string();
  char* env[] = {home_env.data(), nullptr};
  std::vector<pid_t> pids;
  for (int i = 0; i < 20; ++i) {
    const auto in =
        home.write("in" + std::to_string(i), R"({"rate_limits":{"five_hour":{"used_percentage":)" +
                                                 std::to_string(i) + R"(,"resets_at":9}},"pad":")" +
                                                 std::string(20000, 'x') + "\"}");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    std::string bin = ZIB_BINARY, flag = "--statusline";
    char* argv[] = {bin.data(), flag.data(), nullptr};
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, ZIB_BINARY, &actions, nullptr, argv, env), 0);
    posix_spawn_file_actions_destroy(&actions);
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  done = true;
  reader.join();
  EXPECT_EQ(torn, 0);
  auto last = nlohmann::json::parse(slurp(usage));
  EXPECT_TRUE(last["five_hour"]["used_percentage"].is_number());
}

}  // namespace
