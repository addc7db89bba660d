/*
 * Checks how parsed options become one action and what running some of those actions prints and
 * returns. The choice tests go through the real argument parser, so abbreviations and empty values
 * reach choose_action as they would from a command line. The run tests use a fake platform, with a
 * temporary home where settings are involved, and capture both output streams.
 */
#include "cli/dispatch.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/options.h"
#include "core/state/config.h"
#include "core/sys/fs.h"
#include "core/sys/json_read.h"
#include "tests/support/fake_platform.h"
#include "tests/support/temp_dir.h"

namespace zib::cli {
namespace {

using Args = std::vector<std::string>;

// Arguments that do not parse are recorded as a test failure, and default Options are returned so
// that the caller can go on without a bad variant access.
Options parsed(const Args& args) {
  auto result = parse_args(args);
  if (auto* outcome = std::get_if<ParseOutcome>(&result)) ADD_FAILURE() << outcome->err;
  return std::get_if<Options>(&result) ? std::get<Options>(result) : Options{};
}

TEST(ChooseAction, FirstMatchingRuleWins) {
  struct Case {
    Args args;
    Action action;
  };
  // Most cases name two options to show which one wins. The order on the command line does not
  // matter: --uninstall before --install still installs. A number counts as given even when it is
  // 0, as with --notify-interval 0, and options such as --port or --root alone leave the default,
  // serving.
  const std::vector<Case> cases = {
      {{}, Action::kServe},
      {{"--port", "9000", "--root", "/r"}, Action::kServe},
      {{"--gh-client-id", "X"}, Action::kServe},
      {{"--version", "--statusline"}, Action::kStatusline},
      {{"--version", "--uninstall-statusline", "--install-statusline"}, Action::kInstallStatusline},
      {{"--version", "--uninstall-statusline"}, Action::kUninstallStatusline},
      {{"--ver", "--selftest"}, Action::kVersion},
      {{"--selftest", "--update"}, Action::kSelftest},
      {{"--update", "--create-team", "T"}, Action::kUpdate},
      {{"--create-team", "T", "--join-team", "J"}, Action::kCreateTeam},
      // Empty text is as good as absent: the next rules decide.
      {{"--create-team", ""}, Action::kServe},
      {{"--create-team", "", "--join-team", "J"}, Action::kJoinTeam},
      {{"--join-team", "J", "--leave-team", "L"}, Action::kJoinTeam},
      {{"--leave-team", "L", "--quiet-hours", "9-17"}, Action::kLeaveTeam},
      {{"--quiet-hours", "off", "--notify"}, Action::kQuietHours},
      {{"--quiet-hours", "", "--notify"}, Action::kNotify},
      {{"--notify-interval", "0", "--set-name", "X"}, Action::kNotifyInterval},
      {{"--set-name", "X", "--login"}, Action::kSetName},
      {{"--login", "--server", "https://league.zib.dev"}, Action::kLogin},
      {{"--server", "https://league.zib.dev"}, Action::kSetServer},
      {{"--server", "", "--report"}, Action::kReport},
      {{"--backfill", "7", "--report"}, Action::kReport},
      {{"--backfill"}, Action::kBackfill},
      {{"--backfill", "0", "--notify"}, Action::kBackfill},
      {{"--notify", "--install"}, Action::kNotify},
      {{"--port", "9000", "--install"}, Action::kInstall},
      {{"--uninstall", "--install"}, Action::kInstall},
      {{"--uninstall"}, Action::kUninstall},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += "[" + a + "] ";
    SCOPED_TRACE(shown);
    EXPECT_EQ(choose_action(parsed(c.args)), c.action);
  }
}

TEST(EffectiveRoot, RootOptionOrClaudeProjects) {
  testing::FakePlatform platform("/home/ada");
  Options options;
  EXPECT_EQ(effective_root(options, platform), "/home/ada/.claude/projects");
  // An empty root is treated like an unset one, not as the current folder.
  options.root = "";
  EXPECT_EQ(effective_root(options, platform), "/home/ada/.claude/projects");
  options.root = "/data/transcripts";
  EXPECT_EQ(effective_root(options, platform), "/data/transcripts");
}

TEST(RunAction, VersionPrintsTheVersionLine) {
  testing::FakePlatform platform("/home/ada");
  std::ostringstream out, err;
  EXPECT_EQ(run_action(Action::kVersion, Options{}, platform, out, err), 0);
  EXPECT_EQ(out.str(), "vantor v1.14.5\n");
  EXPECT_EQ(err.str(), "");
}

// Settings that cannot be read are left as they are by every command that
// would change them; each says so and exits 1.
TEST(RunAction, CommandsLeaveUnreadableSettingsAsTheyAre) {
  testing::TempDir dir;
  testing::FakePlatform platform(dir.path());
  // The text is well-formed, but its arrays sit inside an object, which makes MAX_JSON_DEPTH + 1
  // levels: one more than the limit. The readable server_url in front must survive too.
  const std::string settings =
      "{\"server_url\": \"https://league.example\", \"a\": " + std::string(MAX_JSON_DEPTH, '[') +
      std::string(MAX_JSON_DEPTH, ']') + "}";
  dir.write(".rovurozuduza/config.json", settings);
  const Args commands[] = {
      {"--notify-interval", "5"}, {"--quiet-hours", "off"}, {"--set-name", "Ada"}};
  for (const Args& args : commands) {
    SCOPED_TRACE(args[0]);
    const Options o = parsed(args);
    std::ostringstream out, err;
    EXPECT_EQ(run_action(choose_action(o), o, platform, out, err), 1);
    // The message may come on either stream, so both are searched for the file name.
    EXPECT_NE((out.str() + err.str()).find("config.json"), std::string::npos)
        << out.str() << err.str();
    // Comparing the bytes after each command shows that the file was neither rewritten nor
    // replaced by defaults.
    EXPECT_EQ(read_small_file(config_path(platform)), settings);
  }
}

// A command's text quotes names and answers from outside: whatever escape
// sequences they carry, none reaches the terminal.
TEST(RunAction, TextsFromOutsideReachTheTerminalWithoutEscapes) {
  testing::TempDir dir;
  testing::FakePlatform platform(dir.path());
  Options o;
  // The name holds a window-title sequence ended by BEL, clear-screen and cursor-home sequences, a
  // carriage return and a lone 0x9b byte. The literal is split after \x07 because a hex escape
  // takes every hex digit that follows, and the b of "bob" is one.
  o.set_name =
      "\x1b]0;pwned\x07"
      "bob\x1b[2J\x1b[H\r\x9b";
  std::ostringstream out, err;
  EXPECT_EQ(run_action(Action::kSetName, o, platform, out, err), 0);
  // Whole sequences vanish together with their text, so "pwned" is gone as well. The 0x9b byte is
  // not valid UTF-8 on its own and shows up as U+FFFD, the bytes ef bf bd.
  EXPECT_EQ(out.str(), "Display name set to 'bob\xef\xbf\xbd'\n");
}

}  // namespace
}  // namespace zib::cli
