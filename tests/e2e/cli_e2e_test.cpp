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

// POSIX leaves it to the program to declare this variable; it is the list that environment()
// copies.
extern char** environ;

namespace {

struct Ran {
  int status = -1;  // exit code, or -1 when the process did not exit normally
  std::string out;
  std::string err;
};

// A file that cannot be opened gives empty text, not an error, so a missing output file looks like
// a silent program.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The environment of this process with HOME replaced (when `home` is given)
// and the GitHub client ids left out.
std::vector<std::string> environment(const std::filesystem::path& home) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string kv = *e;
    if (!home.empty() && kv.starts_with("HOME=")) continue;
    // With these variables passed on, a developer's own settings could supply a client id, and the
    // --login case below would no longer get its "No GitHub OAuth Client ID" answer.
    if (kv.starts_with("ROVUROZUDUZA_GH_CLIENT_ID=") || kv.starts_with("DADADAVU_GH_CLIENT_ID="))
      continue;
    env.push_back(kv);
  }
  // The old HOME was skipped above, so the child sees exactly one. An empty path keeps the HOME of
  // the test process.
  if (!home.empty()) env.push_back("HOME=" + home.string());
  return env;
}

// Starts the binary, waits for it and returns its exit code and both output streams. The streams
// go to files in a temporary folder, so a child that writes a lot cannot block on a full pipe
// while the parent waits.
Ran run_zib(std::vector<std::string> args, const std::filesystem::path& home = {}) {
  zib::testing::TempDir dir;
  const auto out_path = dir.path() / "out", err_path = dir.path() / "err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  // The program name goes in before any pointer is taken. Inserting moves the strings, and a
  // pointer collected earlier could then point at the wrong text.
  args.insert(args.begin(), ZIB_BINARY);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  Ran run;
  // envp holds pointers into env, so env must stay alive and unchanged until the spawn call has
  // returned.
  std::vector<std::string> env = environment(home);
  std::vector<char*> envp;
  for (auto& kv : env) envp.push_back(kv.data());
  envp.push_back(nullptr);
  // posix_spawn returns an error number directly instead of setting errno. On failure pid is not
  // usable, which is why the function returns before waitpid.
  const int rc = posix_spawn(&pid, ZIB_BINARY, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << ZIB_BINARY;
    return run;
  }
  int wstatus = 0;
  // There is no time limit: a child that never ends hangs the test. The output files are read only
  // after this wait, when the child has finished writing them.
  waitpid(pid, &wstatus, 0);
  // A child ended by a signal has no exit code and keeps the initial -1.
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

// The league commands that need no league: each prints its one line, and the
// settings file shows what it stored.
TEST(ZibBinary, LeagueCommandsOffline) {
  // All cases share this one home and run in order, so settings stored by one command are there
  // for the next.
  zib::testing::TempDir home;
  const auto config = home.path() / ".rovurozuduza" / "config.json";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  };
  const Case cases[] = {
      {{"--set-name", "Ada L."}, 0, "Display name set to 'Ada L.'\n"},
      {{"--server", "http://league.example"},
       1,
       "League server must be an https:// URL (or http://127.0.0.1 for local dev) — the GitHub "
       "token is sent to it.\n"},
      {{"--server", "http://127.0.0.1:1/"}, 0, "League server set to http://127.0.0.1:1\n"},
      {{"--leave-team", " abcdef234567 "}, 0, "Left team ABCDEF234567.\n"},
      {{"--login"},
       1,
       "No GitHub OAuth Client ID. Pass --gh-client-id <id> or set ROVUROZUDUZA_GH_CLIENT_ID.\n"
       "Create one at: GitHub → Settings → Developer settings → OAuth Apps (enable Device "
       "Flow).\n"},
      {{"--join-team", "abcd"}, 1, "Join failed: not logged in\n"},
      {{"--backfill", "7"}, 1, "Not logged in. Log in first, then re-run --backfill.\n"},
      {{"--quiet-hours", "9-17"}, 0, "Notifications active 9 to 17 (quiet outside that window).\n"},
      {{"--notify-interval", "45"}, 0, "Notify interval set to 45 min. Run --install to apply.\n"},
      {{"--report"},
       1,
       "Not logged in. Use the dashboard's 'Log in with GitHub' or vantor --login.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const Ran r = run_zib(c.args, home.path());
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
  }
  // Read after the last command, the file must still hold the name stored by the first one, so the
  // later writes kept the other settings.
  const std::string stored = slurp(config);
  EXPECT_NE(stored.find(R"("custom_name": "Ada L.")"), std::string::npos) << stored;
  // The accepted address is stored without its final slash; the refused one left no trace under
  // this key.
  EXPECT_NE(stored.find(R"("server_url": "http://127.0.0.1:1")"), std::string::npos) << stored;
}

// The installed program checks itself: every check passes, in its own
// temporary folder, which is gone afterwards.
TEST(ZibBinary, SelftestPasses) {
  zib::testing::TempDir home;
  const Ran r = run_zib({"--selftest"}, home.path());
  EXPECT_EQ(r.status, 0) << r.out;
  // At least one PASS line is required, because output without any checks would also contain no
  // FAIL line.
  EXPECT_NE(r.out.find("  PASS  "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("  FAIL  "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n\n"), std::string::npos);
  EXPECT_TRUE(r.out.ends_with(" passed, 0 failed\n")) << r.out;
  EXPECT_FALSE(std::filesystem::exists(home.path() / ".rovurozuduza"));  // nothing of the real home
}

}  // namespace
