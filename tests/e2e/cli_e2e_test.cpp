// Runs the built `zib` binary the way a user or launchd would.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

extern char** environ;

namespace {

struct Ran {
  int status = -1;  // exit code, or -1 when the process did not exit normally
  std::string out;
  std::string err;
};

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

Ran run_zib(std::vector<std::string> args) {
  zib::testing::TempDir dir;
  const auto out_path = dir.path() / "out", err_path = dir.path() / "err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  args.insert(args.begin(), ZIB_BINARY);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  Ran run;
  const int rc = posix_spawn(&pid, ZIB_BINARY, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << ZIB_BINARY;
    return run;
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  if (WIFEXITED(wstatus)) run.status = WEXITSTATUS(wstatus);
  run.out = slurp(out_path);
  run.err = slurp(err_path);
  return run;
}

TEST(ZibBinary, Version) {
  const Ran run = run_zib({"--version"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "vantor v1.14.5\n");
  EXPECT_EQ(run.err, "");
}

TEST(ZibBinary, BadPortIsAUsageError) {
  const Ran run = run_zib({"--port", "abc"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("zib: error: argument --port"), std::string::npos) << run.err;
}

TEST(ZibBinary, Help) {
  const Ran run = run_zib({"--help"});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.out.starts_with("usage: zib [-h]")) << run.out;
  EXPECT_NE(run.out.find("print version and exit"), std::string::npos);
  EXPECT_EQ(run.err, "");
}

}  // namespace
