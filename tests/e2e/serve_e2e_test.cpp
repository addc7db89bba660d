// `zib` with no action serves the dashboard: banner, a working /data, and
// "stopped." on Ctrl-C.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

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

TEST(ZibServe, BannerDataAndInterrupt) {
  zib::testing::TempDir home;
  home.write(".claude/projects/p/s.jsonl", zib::testing::user_text("2025-03-08T10:00:00Z", "hi"));
  const auto out_path = home.path() / "out";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  std::string home_env = "HOME=" + home.path().string(), tz = "TZ=UTC";
  char* env[] = {home_env.data(), tz.data(), nullptr};
  std::string bin = ZIB_BINARY, port_flag = "--port", port = "0";
  char* argv[] = {bin.data(), port_flag.data(), port.data(), nullptr};
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, ZIB_BINARY, &actions, nullptr, argv, env), 0);
  posix_spawn_file_actions_destroy(&actions);

  // Wait for the banner (at most 10 s), then read the bound port off it.
  std::smatch m;
  std::string banner;
  const std::regex url(R"(  dashboard:   http://127\.0\.0\.1:(\d+)/\?k=([A-Za-z0-9_-]{32})\n)");
  for (int i = 0; i < 100 && !std::regex_search(banner, m, url); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    banner = slurp(out_path);
  }
  ASSERT_TRUE(std::regex_search(banner, m, url)) << banner;
  EXPECT_EQ(banner.rfind("zib — your Claude Code performance companion\n", 0), 0u);
  EXPECT_NE(banner.find("  transcripts: " + (home.path() / ".claude/projects").string() + "\n"),
            std::string::npos);
  EXPECT_NE(banner.find("  (Ctrl-C to stop)\n"), std::string::npos);
  const int bound = std::stoi(m[1]);
  auto r = zib::testing::parse_response(
      zib::testing::raw_request(bound, "GET /data HTTP/1.1\r\nHost: localhost\r\n\r\n"));
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("\"has_data\": true"), std::string::npos);
  // The token on the banner is the one written for other windows.
  EXPECT_EQ(slurp(home.path() / ".rovurozuduza/session"), m[2].str());

  kill(pid, SIGINT);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(slurp(out_path).find("\nstopped.\n"), std::string::npos);
}

}  // namespace
