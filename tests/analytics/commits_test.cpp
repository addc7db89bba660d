#include "core/analytics/commits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/analytics/intern.h"
#include "tests/support/fake_platform.h"
#include "tests/support/temp_dir.h"

namespace zib {
namespace {

namespace fs = std::filesystem;
using testing::FakePlatform;
using testing::TempDir;

// Runs real git, recording every call as the fake does, on the fake's clock.
class GitPlatform : public FakePlatform {
 public:
  GitPlatform() : FakePlatform(fs::temp_directory_path()) {}
  ProcessResult run(const ProcessCall& call) const override {
    FakePlatform::run(call);
    return run_process(call);
  }
  // How many calls ran git with `word` among their arguments.
  size_t runs_of(const std::string& word) const {
    auto all = calls();
    return size_t(std::count_if(all.begin(), all.end(), [&](const ProcessCall& c) {
      return std::find(c.argv.begin(), c.argv.end(), word) != c.argv.end();
    }));
  }
};

DayRecord make_day(const std::string& date, const std::vector<fs::path>& cwds) {
  DayRecord day;
  day.date = date;
  for (const fs::path& cwd : cwds) day.cwd_ids.push_back(strings().intern(cwd.string()));
  return day;
}

// Sets an environment variable for the life of the object, then puts back
// what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

void git(const fs::path& dir, std::vector<std::string> args) {
  std::vector<std::string> argv = {"git", "-C", dir.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessResult r = run_process({argv, "", 30});
  ASSERT_TRUE(r.ok()) << argv[3] << ": " << r.err;
}

struct Author {
  std::string name, email;
};
const Author kMe{"Me", "me@example.com"};
const Author kOther{"Other", "other@example.com"};

// An empty commit (or, with `merge`, a merge of that branch) by `who` at noon
// UTC on `date`.
void commit(const fs::path& dir, const std::string& date, const Author& who,
            const std::string& merge = "") {
  const std::string when = date + "T12:00:00 +0000";
  ScopedEnv author_date("GIT_AUTHOR_DATE", when), committer_date("GIT_COMMITTER_DATE", when);
  std::vector<std::string> args = {"-c", "user.name=" + who.name, "-c", "user.email=" + who.email};
  if (merge.empty()) {
    args.insert(args.end(), {"commit", "-q", "--allow-empty", "-m", "work"});
  } else {
    args.insert(args.end(), {"merge", "-q", "--no-ff", "-m", "merge", merge});
  }
  git(dir, args);
}

// A new repository below `parent`, with the local identity given.
fs::path make_repo(const fs::path& parent, const std::string& name,
                   std::optional<std::string> user_name, std::optional<std::string> user_email) {
  fs::path dir = parent / name;
  fs::create_directories(dir);
  git(dir, {"init", "-q"});
  if (user_name) git(dir, {"config", "user.name", *user_name});
  if (user_email) git(dir, {"config", "user.email", *user_email});
  return dir;
}

// Real repositories, with git kept from the machine's own configuration and
// reading dates in UTC.
class CommitCounterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    env_ = std::make_unique<std::vector<std::unique_ptr<ScopedEnv>>>();
    for (auto [name, value] : {std::pair{"GIT_CONFIG_GLOBAL", "/dev/null"},
                               std::pair{"GIT_CONFIG_NOSYSTEM", "1"}, std::pair{"TZ", "UTC"}})
      env_->push_back(std::make_unique<ScopedEnv>(name, value));
    root_ = std::make_unique<TempDir>();
    const fs::path root = root_->path();

    // Mine and someone else's on 05-01; on 05-03 mine on a branch that is
    // never merged; on 05-04 a branch of mine merged with a merge commit.
    fs::path main = make_repo(root, "main", kMe.name, kMe.email);
    commit(main, "2026-05-01", kMe);
    commit(main, "2026-05-01", kOther);
    git(main, {"checkout", "-q", "-b", "side"});
    commit(main, "2026-05-03", kMe);
    git(main, {"checkout", "-q", "-"});
    git(main, {"checkout", "-q", "-b", "topic"});
    commit(main, "2026-05-04", kMe);
    git(main, {"checkout", "-q", "-"});
    commit(main, "2026-05-04", kMe, "topic");
    fs::create_directories(main / "sub" / "deeper");

    // Identified by name alone.
    fs::path named = make_repo(root, "named", kMe.name, std::nullopt);
    commit(named, "2026-05-01", {kMe.name, "elsewhere@example.com"});
    commit(named, "2026-05-01", kOther);

    // No identity at all: every author counts.
    fs::path anonymous = make_repo(root, "anonymous", std::nullopt, std::nullopt);
    commit(anonymous, "2026-05-01", kMe);
    commit(anonymous, "2026-05-01", kOther);

    fs::create_directories(root / "plain");
  }
  static void TearDownTestSuite() {
    root_.reset();
    env_.reset();
  }
  static fs::path root() { return root_->path(); }

  GitPlatform platform;
  CommitCounter counter{platform};

 private:
  static inline std::unique_ptr<TempDir> root_;
  static inline std::unique_ptr<std::vector<std::unique_ptr<ScopedEnv>>> env_;
};

TEST_F(CommitCounterTest, CountsTheDaysCommitsOfTheLocalAuthor) {
  struct Case {
    const char* what;
    std::string date;
    std::vector<std::string> cwds;  // below the suite's root
    int64_t want;
  };
  const std::vector<Case> cases = {
      {"mine on the day, not the other author's", "2026-05-01", {"main"}, 1},
      {"a day without commits", "2026-05-02", {"main"}, 0},
      {"a branch that was never merged", "2026-05-03", {"main"}, 1},
      {"the merge commit left out", "2026-05-04", {"main"}, 1},
      {"one repository through several folders", "2026-05-01", {"main", "main/sub/deeper"}, 1},
      {"two repositories add up", "2026-05-01", {"main", "named"}, 2},
      {"the name when there is no email", "2026-05-01", {"named"}, 1},
      {"no identity counts every author", "2026-05-01", {"anonymous"}, 2},
      {"outside any repository", "2026-05-01", {"plain"}, 0},
      {"a folder that is gone", "2026-05-01", {"gone", "main/gone"}, 0},
      {"no folders", "2026-05-01", {}, 0},
  };
  for (const Case& c : cases) {
    std::vector<fs::path> cwds;
    for (const std::string& cwd : c.cwds) cwds.push_back(root() / cwd);
    DayRecord day = make_day(c.date, cwds);
    CommitCounter fresh(platform);
    EXPECT_EQ(fresh.day_commits(&day, "2026-06-01"), c.want) << c.what;
  }
  EXPECT_EQ(counter.day_commits(nullptr, "2026-06-01"), 0);
}

TEST_F(CommitCounterTest, FindsTheTopLevel) {
  const fs::path main = fs::canonical(root() / "main");
  EXPECT_EQ(counter.repo_toplevel((root() / "main" / "sub" / "deeper").string()), main.string());
  EXPECT_EQ(counter.repo_toplevel((root() / "plain").string()), std::nullopt);
  EXPECT_EQ(run_git(platform, {"rev-parse", "--show-toplevel"}, root() / "main" / "sub"),
            main.string());

  // A folder that does not exist is not asked of git, and no answer is asked twice.
  const size_t before = platform.calls().size();
  EXPECT_EQ(counter.repo_toplevel((root() / "gone").string()), std::nullopt);
  EXPECT_EQ(platform.calls().size(), before);
  counter.repo_toplevel((root() / "main" / "sub" / "deeper").string());
  counter.repo_toplevel((root() / "plain").string());
  EXPECT_EQ(platform.calls().size(), before);
}

TEST_F(CommitCounterTest, PastDaysAreAskedOnce) {
  DayRecord day = make_day("2026-05-01", {root() / "main", root() / "named"});
  EXPECT_EQ(counter.day_commits(&day, "2026-06-01"), 2);
  platform.advance(3600);
  EXPECT_EQ(counter.day_commits(&day, "2026-06-01"), 2);
  EXPECT_EQ(platform.runs_of("log"), 2u);  // once per repository
  EXPECT_EQ(platform.runs_of("--show-toplevel"), 2u);
}

TEST_F(CommitCounterTest, TodayIsAskedAgainAfterAMinute) {
  TempDir dir;
  fs::path repo = make_repo(dir.path(), "today", kMe.name, kMe.email);
  commit(repo, "2026-05-01", kMe);
  DayRecord day = make_day("2026-05-01", {repo});

  EXPECT_EQ(counter.day_commits(&day, "2026-05-01"), 1);
  commit(repo, "2026-05-01", kMe);
  platform.advance(COMMIT_TODAY_TTL - 1);
  EXPECT_EQ(counter.day_commits(&day, "2026-05-01"), 1);
  EXPECT_EQ(platform.runs_of("log"), 1u);
  platform.advance(1);
  EXPECT_EQ(counter.day_commits(&day, "2026-05-01"), 2);
  EXPECT_EQ(platform.runs_of("log"), 2u);
  // The fresh count starts a new minute.
  platform.advance(COMMIT_TODAY_TTL - 1);
  EXPECT_EQ(counter.day_commits(&day, "2026-05-01"), 2);
  EXPECT_EQ(platform.runs_of("log"), 2u);
}

TEST(CommitCounterScriptedTest, AsksGitForTheAuthorsCommitsOfTheDay) {
  FakePlatform platform("/home/u");
  platform.script("git", [](const ProcessCall& call) {
    ProcessResult r;
    r.started = true;
    r.exit_code = 0;
    if (call.argv[4] == "user.email") r.out = " me@example.com\n";
    if (call.argv[3] == "log") r.out = "\nabc\n  \ndef\n\n";
    return r;
  });
  CommitCounter counter(platform);
  EXPECT_EQ(counter.repo_commits("/r", "2026-05-01", "2026-05-02"), 2);
  auto calls = platform.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"git", "-C", "/r", "config", "user.email"}));
  EXPECT_EQ(calls[1].argv,
            (std::vector<std::string>{"git", "-C", "/r", "log", "--all", "--no-merges", "--since",
                                      "2026-05-01 00:00:00", "--until", "2026-05-01 23:59:59",
                                      "--pretty=%H", "--author", "me@example.com"}));
  for (const ProcessCall& c : calls) EXPECT_EQ(c.timeout_secs, GIT_TIMEOUT);
}

TEST(CommitCounterScriptedTest, WithoutGitEverythingIsZero) {
  TempDir dir;
  FakePlatform platform(dir.path());  // no script: git cannot be started
  CommitCounter counter(platform);
  DayRecord day = make_day("2026-05-01", {dir.path()});
  EXPECT_EQ(counter.day_commits(&day, "2026-05-01"), 0);
  EXPECT_EQ(counter.repo_toplevel(dir.path().string()), std::nullopt);
  EXPECT_EQ(counter.repo_commits(dir.path().string(), "2026-05-01", "2026-05-01"), 0);
  EXPECT_EQ(git_username(platform), std::nullopt);
  EXPECT_EQ(run_git(platform, {"status"}, dir.path()), std::nullopt);
}

ProcessResult exited(int code, std::string out, bool timed_out = false) {
  ProcessResult r;
  r.started = true;
  r.timed_out = timed_out;
  r.exit_code = code;
  r.out = std::move(out);
  return r;
}

TEST(GitRunTest, TrimmedOutputOnlyOnSuccess) {
  struct Case {
    ProcessResult result;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {exited(0, "  /repo/top \n"), "/repo/top"},
      {exited(0, ""), ""},
      {exited(128, "/repo/top\n"), std::nullopt},
      {exited(0, "/repo/top\n", /*timed_out=*/true), std::nullopt},
      {ProcessResult{}, std::nullopt},  // could not start
  };
  for (const Case& c : cases) {
    FakePlatform platform("/home/u");
    platform.script("git", [&](const ProcessCall&) { return c.result; });
    EXPECT_EQ(run_git(platform, {"rev-parse", "--show-toplevel"}, "/work/x"), c.want)
        << c.result.out;
    ASSERT_EQ(platform.calls().size(), 1u);
    EXPECT_EQ(platform.calls()[0].argv,
              (std::vector<std::string>{"git", "-C", "/work/x", "rev-parse", "--show-toplevel"}));
    EXPECT_EQ(platform.calls()[0].timeout_secs, GIT_TIMEOUT);
  }
}

TEST(GitUsernameTest, NameThenEmail) {
  struct Case {
    const char* what;
    std::optional<std::string> name, email;  // nullopt: git config exits 1
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"the name first", "  Me Myself\n", "me@example.com\n", "Me Myself"},
      {"a blank name", " \n", "me@example.com\n", "me@example.com"},
      {"no name", std::nullopt, "me@example.com\n", "me@example.com"},
      {"neither", std::nullopt, std::nullopt, std::nullopt},
      {"both blank", "", "\t\n", std::nullopt},
  };
  for (const Case& c : cases) {
    FakePlatform platform("/home/u");
    platform.script("git", [&](const ProcessCall& call) {
      const auto& value = call.argv.back() == "user.name" ? c.name : c.email;
      return value ? exited(0, *value) : exited(1, "");
    });
    EXPECT_EQ(git_username(platform), c.want) << c.what;
    for (const ProcessCall& call : platform.calls()) {
      EXPECT_EQ(call.argv.size(), 3u) << c.what;  // in the current folder: no -C
      EXPECT_EQ(call.timeout_secs, GIT_TIMEOUT);
    }
  }
}

}  // namespace
}  // namespace zib
