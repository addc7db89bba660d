/*
 * Checks how commits are counted per day and how git is called, in two ways. CommitCounterTest
 * builds real repositories once for the suite and lets GitPlatform run real git on them, while the
 * recorded calls and the fake clock show when an answer came from memory. One of its tests arms
 * throwaway repositories with settings that start a program, and fails if counting leaves that
 * program's mark. The scripted tests swap git for canned results, so exact argument lists, odd
 * output and failures can be checked without a repository. fence() and after_fence() take the
 * common head off a recorded call, so expectations list just what follows it.
 */
#include "core/analytics/commits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/analytics/intern.h"
#include "core/sys/utf8.h"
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
    // Called for its record alone: the fake's own result is dropped, and calls() still grows by
    // one for runs_of and the tests that compare call counts.
    FakePlatform::run(call);
    return run_process(call);
  }
  // How many calls ran git with `word` among their arguments.
  size_t runs_of(const std::string& word) const {
    auto all = calls();
    // Counts calls, not occurrences, and matches whole arguments: "rev-list" is found as an
    // argument of its own but not inside a longer one.
    return size_t(std::count_if(all.begin(), all.end(), [&](const ProcessCall& c) {
      return std::find(c.argv.begin(), c.argv.end(), word) != c.argv.end();
    }));
  }
};

// What every git run of the counter starts with: the program, no pager and
// each pinned setting.
std::vector<std::string> fence() {
  std::vector<std::string> argv = {"git", "--no-pager"};
  // Built from GIT_PINNED itself, so the expectations follow that list. Each setting adds two
  // arguments, so n settings make a head of 2 + 2n.
  for (std::string_view setting : GIT_PINNED) argv.insert(argv.end(), {"-c", std::string(setting)});
  return argv;
}

// `call`'s arguments after the fence; the whole list when the fence is not
// all there, in order, at its head.
std::vector<std::string> after_fence(const ProcessCall& call) {
  const std::vector<std::string> head = fence();
  // The size test must come first, because std::equal reads as many elements of call.argv as head
  // has. Giving back the whole list makes an exact comparison fail visibly, since it then starts
  // with "git".
  if (call.argv.size() < head.size() || !std::equal(head.begin(), head.end(), call.argv.begin()))
    return call.argv;
  return {call.argv.begin() + std::ptrdiff_t(head.size()), call.argv.end()};
}

DayRecord make_day(const std::string& date, const std::vector<fs::path>& cwds) {
  DayRecord day;
  day.date = date;
  // Folders go in as interned ids, in the order given and with repeats kept, so a test can name
  // one repository through several folders.
  for (const fs::path& cwd : cwds) day.cwd_ids.push_back(strings().intern(cwd.string()));
  return day;
}

// Sets an environment variable for the life of the object, then puts back
// what was there.
class ScopedEnv {
 public:
  // Only the pointer to the name is kept, so it must outlive the object; the callers pass string
  // literals.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // Copied before setenv, which may invalidate the text getenv points to. No value means the
    // variable was not set, which differs from set but empty, and the destructor then removes it
    // instead of leaving "".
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
  // A copy would put the old value back a second time, perhaps over a later change.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Bypasses the platform, so preparing a repository adds nothing to calls(). A failed assertion
// leaves just this helper; the caller carries on with the test already marked as failed.
void git(const fs::path& dir, std::vector<std::string> args) {
  std::vector<std::string> argv = {"git", "-C", dir.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessResult r = run_process({argv, "", 30});
  // argv[3] is the first of args, normally the subcommand; for commit() it is "-c".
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
  // For example "2026-05-01" gives "2026-05-01T12:00:00 +0000". Noon keeps the commit well away
  // from both ends of the day.
  const std::string when = date + "T12:00:00 +0000";
  // Both dates are set because git's --since and --until go by the committer date; with the author
  // date alone the commit would land on the day the test runs.
  ScopedEnv author_date("GIT_AUTHOR_DATE", when), committer_date("GIT_COMMITTER_DATE", when);
  // Settings given with -c win over the repository's own, so someone else can commit in a
  // repository configured as mine.
  std::vector<std::string> args = {"-c", "user.name=" + who.name, "-c", "user.email=" + who.email};
  if (merge.empty()) {
    // The tree does not change in most of these commits, and git refuses such a commit without
    // --allow-empty.
    args.insert(args.end(), {"commit", "-q", "--allow-empty", "-m", "work"});
  } else {
    // The merged branch is directly ahead of the current one, so without --no-ff git would just
    // move the branch forward and there would be no merge commit to leave out.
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
  // A missing value leaves the key unset, which is not the same as setting it to an empty string.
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
    // Without the first two, an identity from the machine's own configuration would turn up in
    // "anonymous" and "named". TZ matters because the day's limits carry no zone: at 13 hours
    // ahead of UTC, noon UTC is already 01:00 on the next day.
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
    // "-" returns to the branch checked out before, so the name git gives a first branch need not
    // be known.
    git(main, {"checkout", "-q", "-"});
    git(main, {"checkout", "-q", "-b", "topic"});
    commit(main, "2026-05-04", kMe);
    git(main, {"checkout", "-q", "-"});
    commit(main, "2026-05-04", kMe, "topic");
    fs::create_directories(main / "sub" / "deeper");

    // Identified by name alone.
    fs::path named = make_repo(root, "named", kMe.name, std::nullopt);
    // The email matches neither author, so this commit can be found as mine by name alone.
    commit(named, "2026-05-01", {kMe.name, "elsewhere@example.com"});
    commit(named, "2026-05-01", kOther);

    // No identity at all: every author counts.
    fs::path anonymous = make_repo(root, "anonymous", std::nullopt, std::nullopt);
    commit(anonymous, "2026-05-01", kMe);
    commit(anonymous, "2026-05-01", kOther);

    fs::create_directories(root / "plain");
  }
  static void TearDownTestSuite() {
    // Undone in reverse order of the setup: the folders go first, then the environment.
    root_.reset();
    env_.reset();
  }
  static fs::path root() { return root_->path(); }

  // Declared before counter, which is built from it. Each test gets a new pair, so recorded calls
  // and remembered answers start empty, while the repositories are shared and must not be changed
  // by a test.
  GitPlatform platform;
  CommitCounter counter{platform};

 private:
  // Pointers rather than plain statics, so the folder and the variables exist only between the
  // suite's setup and teardown.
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
  // On 05-04 "main" holds two commits of mine, the one on "topic" and the merge, and 1 is left
  // without merges. "main" and "main/sub/deeper" have the same top level and so give 1, not 2,
  // while "main" and "named" give 1 + 1 = 2.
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
    // A new counter for each case, so no remembered top level or count from an earlier case can
    // answer. The second argument plays today and lies after every day in the table.
    CommitCounter fresh(platform);
    EXPECT_EQ(fresh.day_commits(&day, "2026-06-01"), c.want) << c.what;
  }
  // A missing day record counts as zero instead of being read.
  EXPECT_EQ(counter.day_commits(nullptr, "2026-06-01"), 0);
}

TEST_F(CommitCounterTest, FindsTheTopLevel) {
  // git prints the top level with symbolic links resolved, and the temporary folder may be reached
  // through one, so the expected path is resolved too.
  const fs::path main = fs::canonical(root() / "main");
  EXPECT_EQ(counter.repo_toplevel((root() / "main" / "sub" / "deeper").string()), main.string());
  EXPECT_EQ(counter.repo_toplevel((root() / "plain").string()), std::nullopt);
  EXPECT_EQ(run_git(platform, {"rev-parse", "--show-toplevel"}, root() / "main" / "sub"),
            main.string());

  // A folder that does not exist is not asked of git, and no answer is asked twice.
  const size_t before = platform.calls().size();
  EXPECT_EQ(counter.repo_toplevel((root() / "gone").string()), std::nullopt);
  EXPECT_EQ(platform.calls().size(), before);
  // Both kinds of answer are remembered: the path found for the first folder and the "no
  // repository" for the second.
  counter.repo_toplevel((root() / "main" / "sub" / "deeper").string());
  counter.repo_toplevel((root() / "plain").string());
  EXPECT_EQ(platform.calls().size(), before);
}

TEST_F(CommitCounterTest, PastDaysAreAskedOnce) {
  DayRecord day = make_day("2026-05-01", {root() / "main", root() / "named"});
  EXPECT_EQ(counter.day_commits(&day, "2026-06-01"), 2);
  // An hour on the fake clock. The day is earlier than the today passed in, so its count does not
  // expire: two repositories give 2 runs in total, not 4.
  platform.advance(3600);
  EXPECT_EQ(counter.day_commits(&day, "2026-06-01"), 2);
  EXPECT_EQ(platform.runs_of("rev-list"), 2u);  // once per repository
  EXPECT_EQ(platform.runs_of("--show-toplevel"), 2u);
}

TEST_F(CommitCounterTest, TodayIsAskedAgainAfterAMinute) {
  TempDir dir;
  // Made apart from the suite's repositories because this test adds a commit halfway, which would
  // change the counts other tests expect.
  fs::path repo = make_repo(dir.path(), "today", kMe.name, kMe.email);
  commit(repo, "2026-05-01", kMe);
  DayRecord day = make_day("2026-05-01", {repo});

  // Passing the day's own date as today is what makes its count expire.
  EXPECT_EQ(counter.day_commits(&day, "2026-05-01"), 1);
  // Same author, date and message as the first, but with a different parent, so git stores a
  // second commit.
  commit(repo, "2026-05-01", kMe);
  platform.advance(COMMIT_TODAY_TTL - 1);
  // The repository already holds two commits, so the 1 shows that the remembered count was used.
  EXPECT_EQ(counter.day_commits(&day, "2026-05-01"), 1);
  EXPECT_EQ(platform.runs_of("rev-list"), 1u);
  // The age is now exactly COMMIT_TODAY_TTL, which already counts as expired: an answer serves for
  // ages from 0 to COMMIT_TODAY_TTL - 1.
  platform.advance(1);
  EXPECT_EQ(counter.day_commits(&day, "2026-05-01"), 2);
  EXPECT_EQ(platform.runs_of("rev-list"), 2u);
  // The fresh count starts a new minute.
  platform.advance(COMMIT_TODAY_TTL - 1);
  // By now 2 * COMMIT_TODAY_TTL - 1 seconds have passed since the first count but COMMIT_TODAY_TTL
  // - 1 since the second, so a clock kept from the first would cause a third run here.
  EXPECT_EQ(counter.day_commits(&day, "2026-05-01"), 2);
  EXPECT_EQ(platform.runs_of("rev-list"), 2u);
}

// What git prints for `args` in `dir`, with `input` on its standard input.
std::string git_out(const fs::path& dir, std::vector<std::string> args, const std::string& input) {
  std::vector<std::string> argv = {"git", "-C", dir.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessResult r = run_process({argv, input, 30});
  // ASSERT_TRUE cannot be used in a function that returns a value, so after a failure the output
  // is still returned.
  EXPECT_TRUE(r.ok()) << args[0] << ": " << r.err;
  // The ids are spliced into commit headers, where git's trailing newline would make a blank line
  // and end the headers early.
  return std::string(strip_py(r.out));
}

// A commit by me at noon UTC on 2026-05-01 on top of HEAD, carrying
// `signature` as its signature, on the branch "signed". The signature is not
// valid; git hands it to the checking program all the same.
void signed_commit(const fs::path& repo, const std::string& signature) {
  // Writes git's raw commit format by hand: headers, a blank line, then the message. Reusing
  // HEAD's tree means no new files are needed.
  std::string text = "tree " + git_out(repo, {"rev-parse", "HEAD^{tree}"}, "") + "\n" + "parent " +
                     git_out(repo, {"rev-parse", "HEAD"}, "") + "\n" +
                     "author Me <me@example.com> 1777636800 +0000\n" +
                     "committer Me <me@example.com> 1777636800 +0000\ngpgsig";
  // Each line starts with a space, which marks it as a continuation of the gpgsig header; the
  // empty one becomes a lone space, so it does not end the headers. With "PGP SIGNATURE-----" the
  // first reads "gpgsig -----BEGIN PGP SIGNATURE-----". That label decides which of git's
  // signature programs is asked.
  for (std::string_view line : {"-----BEGIN ", "", "abc", "-----END "}) {
    text += " " + std::string(line);
    if (line.substr(0, 1) == "-") text += signature;
    text += "\n";
  }
  text += "\nsigned\n";
  const std::string id = git_out(repo, {"hash-object", "-t", "commit", "-w", "--stdin"}, text);
  // Moves no checkout: HEAD stays where it was, and the commit is reached because --all walks
  // every branch.
  git(repo, {"update-ref", "refs/heads/signed", id});
}

// A hostile repository: its config (or what it pulls in) names `arm`, a
// program that leaves a mark when it runs.
struct Hostile {
  // The program and its mark lie beside the repository, not in it, so they do not show up as
  // changes in its work tree.
  fs::path repo, arm, mark;
  void set(const std::string& key, const std::string& value) const {
    git(repo, {"config", key, value});
  }
  // A partial clone's promisor remote: git asks it for any object missing here.
  void promisor_remote(const std::string& url) const {
    set("core.repositoryformatversion", "1");
    set("extensions.partialClone", "origin");
    set("remote.origin.promisor", "true");
    set("remote.origin.url", url);
  }
  // A branch whose commit is in no object store here, and a promisor remote.
  void lazy_remote(const std::string& url) const {
    // Written as a file because git would refuse to point a branch at an object it does not have.
    // Any walk over all branches then runs into the missing commit.
    std::ofstream(repo / ".git" / "refs" / "heads" / "ghost") << std::string(40, 'f') << "\n";
    promisor_remote(url);
  }
};

// The program's mark as text ("" when it never ran).
std::string mark_of(const Hostile& h) {
  // If the file does not exist the stream fails to open and the iterators yield nothing, hence "".
  std::ifstream in(h.mark);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(CommitCounterTest, AHostileRepositoryRunsNothing) {
  struct Case {
    const char* what;
    // Called once the repository has its two commits and a changed file; signed_commit depends on
    // there being a HEAD.
    std::function<void(const Hostile&)> arm;
    // A plain git run that does start the program in this repository: the
    // proof that it is armed (empty where nothing short of a terminal or a
    // server would start it).
    std::vector<std::string> trigger;
    int64_t want = 1;      // my commits on the day
    bool broken = false;   // a commit is missing: git may refuse to count any
    std::string cwd = "";  // below the repository
  };
  auto signature_check = [](const std::string& kind, const std::string& key) {
    // The copies are needed: kind and key refer to temporaries that are gone by the time the case
    // is armed.
    return [=](const Hostile& h) {
      signed_commit(h.repo, kind);
      h.set("log.showSignature", "true");
      h.set(key, h.arm.string());
      // ssh refuses to check without a list of allowed signers.
      std::ofstream(h.repo.parent_path() / "signers");
      h.set("gpg.ssh.allowedSignersFile", (h.repo.parent_path() / "signers").string());
    };
  };
  // git log obeys log.showSignature and checks the signature of each commit it shows, which starts
  // the configured program.
  const std::vector<std::string> old_log = {"log",
                                            "--all",
                                            "--no-merges",
                                            "--since",
                                            "2026-05-01 00:00:00",
                                            "--until",
                                            "2026-05-01 23:59:59",
                                            "--pretty=%H"};
  // Walking every branch reaches the missing commit, which makes git ask the promisor remote for
  // it.
  const std::vector<std::string> plain_count = {"rev-list", "--count", "--all"};
  const std::vector<Case> cases = {
      // The signed commit is one more of mine.
      {"log.showSignature and gpg.program", signature_check("PGP SIGNATURE-----", "gpg.program"),
       old_log, 2},
      {"gpg.openpgp.program", signature_check("PGP SIGNATURE-----", "gpg.openpgp.program"), old_log,
       2},
      {"gpg.ssh.program", signature_check("SSH SIGNATURE-----", "gpg.ssh.program"), old_log, 2},
      {"gpg.x509.program", signature_check("SIGNED MESSAGE-----", "gpg.x509.program"), old_log, 2},
      {"both pulled in by include.path from the checkout",
       [](const Hostile& h) {
         signed_commit(h.repo, "PGP SIGNATURE-----");
         std::ofstream(h.repo / "more.cfg")
             << "[log]\n\tshowSignature = true\n[gpg]\n\tprogram = " << h.arm.string() << "\n";
         // A relative include is resolved from the folder of the config file, here .git, so this
         // names more.cfg in the checkout.
         h.set("include.path", "../more.cfg");
       },
       old_log, 2},
      {"both pulled in by includeIf",
       [](const Hostile& h) {
         signed_commit(h.repo, "PGP SIGNATURE-----");
         std::ofstream(h.repo / "more.cfg")
             << "[log]\n\tshowSignature = true\n[gpg]\n\tprogram = " << h.arm.string() << "\n";
         // The condition names this repository's own .git, so it holds and the file is read.
         h.set("includeIf.gitdir:" + (h.repo / ".git").string() + ".path",
               (h.repo / "more.cfg").string());
       },
       old_log, 2},
      {"a missing mailmap blob fetched through remote.*.uploadpack",
       [](const Hostile& h) {
         // The remote is the repository's own path, and for a local path git starts the configured
         // upload-pack program on this machine.
         h.promisor_remote(h.repo.string());
         h.set("remote.origin.uploadpack", h.arm.string());
         // A well-formed id for an object that does not exist; git log looks for it when it loads
         // the mailmap.
         h.set("mailmap.blob", std::string(40, 'e'));
       },
       old_log},
      {"a missing commit fetched through remote.*.uploadpack",
       [](const Hostile& h) {
         h.lazy_remote(h.repo.string());
         h.set("remote.origin.uploadpack", h.arm.string());
         h.set("protocol.allow", "always");
       },
       plain_count, 1, /*broken=*/true},
      {"a missing commit fetched from an ext:: remote",
       [](const Hostile& h) {
         // An ext:: address is itself a command line that git runs, with %S replaced by the name
         // of the service wanted.
         h.lazy_remote("ext::" + h.arm.string() + " %S");
         // git refuses ext:: remotes by default, so without this the trigger would not start the
         // program.
         h.set("protocol.ext.allow", "always");
       },
       plain_count, 1, /*broken=*/true},
      {"a missing commit fetched through core.sshCommand",
       [](const Hostile& h) {
         // The host cannot resolve, and need not: the configured command is started in place of
         // ssh.
         h.lazy_remote("ssh://zib.invalid/x");
         h.set("core.sshCommand", h.arm.string());
         h.set("protocol.ssh.allow", "always");
       },
       plain_count, 1, /*broken=*/true},
      {"core.fsmonitor",
       [](const Hostile& h) { h.set("core.fsmonitor", h.arm.string()); },
       {"status"}},
      {"core.hooksPath",
       [](const Hostile& h) {
         const fs::path hooks = h.repo.parent_path() / "hooks";
         fs::create_directories(hooks);
         for (const char* name : {"pre-commit", "post-checkout", "post-index-change",
                                  "reference-transaction", "pre-auto-gc", "fsmonitor-watchman"}) {
           // Each script passes on its own name, so a mark shows which hook ran.
           std::ofstream(hooks / name) << "#!/bin/sh\n" << h.arm.string() << " " << name << "\n";
           // git skips a hook that is not executable.
           fs::permissions(hooks / name, fs::perms::owner_all);
         }
         h.set("core.hooksPath", hooks.string());
       },
       {"hook", "run", "pre-commit"}},
      {"diff.external", [](const Hostile& h) { h.set("diff.external", h.arm.string()); }, {"diff"}},
      {"a textconv driver",
       [](const Hostile& h) { h.set("diff.evil.textconv", h.arm.string()); },
       {"diff"}},
      {"a clean filter",
       [](const Hostile& h) { h.set("filter.evil.clean", h.arm.string()); },
       {"diff"}},
      {"aliases, built-in names among them",
       [](const Hostile& h) {
         // The leading "!" makes git run the alias as a shell command. An alias cannot replace a
         // built-in command, so the trigger uses "zib-alias", the one name here that git does not
         // have.
         const std::string shell_alias = std::string("!").append(h.arm.string());
         for (const char* name : {"rev-list", "rev-parse", "config", "log", "zib-alias"})
           h.set(std::string("alias.") + name, shell_alias);
       },
       {"zib-alias"}},
      {"core.pager and pager.<command>",
       [](const Hostile& h) {
         h.set("core.pager", h.arm.string());
         for (const char* name : {"rev-list", "rev-parse", "config", "log"})
           h.set(std::string("pager.") + name, h.arm.string());
       },
       {}},
      {"core.alternateRefsCommand",
       [](const Hostile& h) { h.set("core.alternateRefsCommand", h.arm.string()); },
       {}},
      {"a bare repository planted in the checkout",
       [](const Hostile& h) {
         // The count is taken from inside this folder. The expected 0 also shows that git did not
         // fall back on the surrounding repository, which has one commit of mine on the day.
         const fs::path bare = h.repo / "planted.git";
         git(h.repo, {"init", "-q", "--bare", bare.string()});
         git(bare, {"config", "core.fsmonitor", h.arm.string()});
         git(bare, {"config", "core.pager", h.arm.string()});
         git(bare, {"config", "log.showSignature", "true"});
         git(bare, {"config", "gpg.program", h.arm.string()});
       },
       {},
       /*want=*/0,
       false,
       "planted.git"},  // a bare repository has no work to count
  };
  for (const Case& c : cases) {
    TempDir dir;
    Hostile h{dir.path() / "repo", dir.path() / "arm", dir.path() / "mark"};
    // Appends its path and arguments, so several starts leave several lines.
    std::ofstream(h.arm) << "#!/bin/sh\necho \"$0 $*\" >> '" << h.mark.string() << "'\n";
    fs::permissions(h.arm, fs::perms::owner_all);
    // One of mine on the day, touching a file, and someone else's; then a
    // change in the work tree for diffs and filters to work on.
    make_repo(dir.path(), "repo", kMe.name, kMe.email);
    std::ofstream(h.repo / "notes.txt") << "one\n";
    git(h.repo, {"add", "notes.txt"});
    commit(h.repo, "2026-05-01", kMe);
    commit(h.repo, "2026-05-01", kOther);
    fs::create_directories(h.repo / ".git" / "info");
    // Ties the file to the driver name "evil" used by the textconv and clean filter cases; without
    // it their settings would apply to no file. It is written after git add, and no driver is
    // defined until the case is armed.
    std::ofstream(h.repo / ".git" / "info" / "attributes") << "*.txt diff=evil filter=evil\n";
    std::ofstream(h.repo / "notes.txt") << "one\ntwo\n";
    // Armed last, so the ordinary git commands above cannot start the program and leave a mark
    // before the count.
    c.arm(h);

    DayRecord day = make_day("2026-05-01", {h.repo / c.cwd});
    const int64_t got = CommitCounter(platform).day_commits(&day, "2026-06-01");
    // Has to be read before the trigger below, which leaves a mark on purpose.
    EXPECT_EQ(mark_of(h), "") << c.what;
    if (c.broken) {
      EXPECT_TRUE(got == 0 || got == c.want) << c.what << ": " << got;
    } else {
      EXPECT_EQ(got, c.want) << c.what;
    }
    if (!c.trigger.empty()) {
      std::vector<std::string> argv = {"git", "-C", h.repo.string()};
      argv.insert(argv.end(), c.trigger.begin(), c.trigger.end());
      // Success is not asked for, since git may well fail once the program fails to do the job
      // expected of it. What matters is the mark, without which the case would pass for lack of a
      // working setup.
      ProcessResult r = run_process({argv, "", 30});
      EXPECT_NE(mark_of(h), "") << c.what << ": the repository is not armed; " << r.err;
    }
  }
}

TEST(CommitCounterScriptedTest, AsksGitForTheAuthorsCommitsOfTheDay) {
  FakePlatform platform("/home/u");
  // Stands in for git by looking at the arguments after the fence: args[0] and args[1] are "-C"
  // and the folder, so args[2] is the subcommand.
  platform.script("git", [](const ProcessCall& call) {
    const std::vector<std::string> args = after_fence(call);
    ProcessResult r;
    r.started = true;
    r.exit_code = 0;
    // The spaces are deliberate: the author pattern expected below is the trimmed address.
    if (args.back() == "user.email") r.out = " me@example.com\n";
    if (args.size() > 2 && args[2] == "rev-list") r.out = " 2\n";
    return r;
  });
  CommitCounter counter(platform);
  EXPECT_EQ(counter.repo_commits("/r", "2026-05-01", "2026-05-02"), 2);
  auto calls = platform.calls();
  // Two calls, not three: once user.email has an answer, user.name is not asked for.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(after_fence(calls[0]), (std::vector<std::string>{"-C", "/r", "config", "user.email"}));
  EXPECT_EQ(after_fence(calls[1]),
            (std::vector<std::string>{"-C", "/r", "rev-list", "--count", "--all", "--no-merges",
                                      "--missing=allow-any", "--since=2026-05-01 00:00:00",
                                      "--until=2026-05-01 23:59:59", "--author=me@example.com"}));
  for (const ProcessCall& c : calls) EXPECT_EQ(c.timeout_secs, GIT_TIMEOUT);
}

TEST(CommitCounterScriptedTest, TheCountIsTheWholeNumberGitPrints) {
  struct Case {
    std::string out;
    int64_t want;
  };
  // Blanks around the number are dropped, so "  12 \n" is 12, but the rest must be digits alone:
  // "3 4" is not read as 3, nor "1e3" as 1. Signs and values that do not fit also give 0.
  const std::vector<Case> cases = {
      {"7\n", 7},   {"  12 \n", 12},
      {"0\n", 0},   {"", 0},
      {"3 4\n", 0}, {"abc\n", 0},
      {"-3\n", 0},  {"+3\n", 0},
      {"1e3\n", 0}, {"99999999999999999999\n", 0},  // past 64 bits
  };
  for (const Case& c : cases) {
    // The cases share a repository and a date, so a shared counter could answer from an earlier
    // one.
    FakePlatform platform("/home/u");
    platform.script("git", [&](const ProcessCall& call) {
      const std::vector<std::string> args = after_fence(call);
      ProcessResult r;
      r.started = true;
      r.exit_code = 0;
      // The config queries succeed with no output, so no identity is found, and the count is still
      // asked for.
      if (args.size() > 2 && args[2] == "rev-list") r.out = c.out;
      return r;
    });
    CommitCounter counter(platform);
    EXPECT_EQ(counter.repo_commits("/r", "2026-05-01", "2026-05-02"), c.want) << c.out;
  }
}

TEST(CommitCounterScriptedTest, WithoutGitEverythingIsZero) {
  TempDir dir;
  FakePlatform platform(dir.path());  // no script: git cannot be started
  CommitCounter counter(platform);
  // The folder does exist, so the zero comes from git failing to start and not from the check that
  // skips missing folders.
  DayRecord day = make_day("2026-05-01", {dir.path()});
  EXPECT_EQ(counter.day_commits(&day, "2026-05-01"), 0);
  EXPECT_EQ(counter.repo_toplevel(dir.path().string()), std::nullopt);
  EXPECT_EQ(counter.repo_commits(dir.path().string(), "2026-05-01", "2026-05-01"), 0);
  EXPECT_EQ(git_username(platform), std::nullopt);
  EXPECT_EQ(run_git(platform, {"status"}, dir.path()), std::nullopt);
}

// A run that did start; a plain ProcessResult{} stands for one that could not.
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
  // Success with no output is "", which is distinct from no answer. The timed-out case has exit
  // code 0, so the exit code alone does not decide.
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
    // Fatal, because the lines below index the first call.
    ASSERT_EQ(platform.calls().size(), 1u);
    EXPECT_EQ(after_fence(platform.calls()[0]),
              (std::vector<std::string>{"-C", "/work/x", "rev-parse", "--show-toplevel"}));
    EXPECT_EQ(platform.calls()[0].timeout_secs, GIT_TIMEOUT);
  }
}

TEST(GitUsernameTest, NameThenEmail) {
  struct Case {
    const char* what;
    std::optional<std::string> name, email;  // nullopt: git config exits 1
    std::optional<std::string> want;
  };
  // A name that is blank once trimmed counts as missing, so " \n" falls through to the email; if
  // that is blank too there is no name at all.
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
      // The key asked for is the last argument, so one script answers both queries.
      const auto& value = call.argv.back() == "user.name" ? c.name : c.email;
      return value ? exited(0, *value) : exited(1, "");
    });
    EXPECT_EQ(git_username(platform), c.want) << c.what;
    // What is left after the fence is the subcommand and the key, such as "config" and
    // "user.name".
    for (const ProcessCall& call : platform.calls()) {
      // In the current folder: no -C.
      EXPECT_EQ(after_fence(call).size(), 2u) << c.what;
      EXPECT_EQ(call.timeout_secs, GIT_TIMEOUT);
    }
  }
}

}  // namespace
}  // namespace zib
