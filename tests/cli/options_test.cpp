/*
 * Pins the command line's behaviour to that of Python's argparse: accepted spellings, error texts,
 * help layout and exit codes. parse_args gives either filled Options or a ParseOutcome holding
 * output, error text and exit code, and each test first checks which of the two it got. Accepted
 * input is compared as a whole Options value, and rejected input as the complete error text. The
 * last tests tie the help text to the option table and cover the argc/argv form.
 */
#include "cli/options.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace zib::cli {
namespace {

using Args = std::vector<std::string>;

// Brackets keep empty arguments and inner spaces visible in a failure trace.
std::string show(const Args& args) {
  std::string out;
  for (const auto& a : args) out += "[" + a + "] ";
  return out;
}

// The whole --help output, as argparse prints it for the same option table on
// an 80-column terminal.
constexpr std::string_view kExpectedHelp = R"(
usage: zib [-h] [--port PORT] [--root ROOT] [--selftest] [--notify]
           [--install] [--uninstall] [--login] [--server URL]
           [--gh-client-id GH_CLIENT_ID] [--set-name SET_NAME] [--report]
           [--create-team NAME] [--join-team ID] [--leave-team ID]
           [--quiet-hours START-END] [--notify-interval MINS] [--update]
           [--version] [--backfill [DAYS]] [--statusline]
           [--install-statusline] [--uninstall-statusline]

zib — your Claude Code performance companion

options:
  -h, --help            show this help message and exit
  --port PORT           port to serve on
  --root ROOT           transcript root directory
  --selftest            run the test suite and exit
  --notify              send one desktop notification summarising today, then
                        exit
  --install             install launchd agents: persistent server + 30-min
                        notifications (macOS)
  --uninstall           remove the launchd agents (macOS)
  --login               GitHub device-flow login for the league (verified
                        identity)
  --server URL          set the league server URL (e.g.
                        https://league.zib.dev)
  --gh-client-id GH_CLIENT_ID
                        GitHub OAuth App client id (device flow)
  --set-name SET_NAME   set a custom display name for the leaderboard
  --report              send one snapshot to the league server, then exit
  --create-team NAME    create a team, prints a shareable id
  --join-team ID        join a team by its 12-char id
  --leave-team ID       leave a team
  --quiet-hours START-END
                        only notify within this window, e.g. 9-17 or
                        09:00-17:00 (or 'off')
  --notify-interval MINS
                        minutes between notifications (re-run --install to
                        apply)
  --update              check the league server for a newer agent and self-
                        update
  --version             print version and exit
  --backfill [DAYS]     re-report the last DAYS days (default 30, 0 = all
                        history) to correct your league stats in place after
                        the token-count fix — overwrites, no reset needed
  --statusline          internal: capture Claude Code usage limits (registered
                        by --install-statusline)
  --install-statusline  enable usage-limit tracking (chains your existing
                        statusline; edits ~/.claude/settings.json)
  --uninstall-statusline
                        stop usage-limit tracking and restore your statusline
)";

TEST(ParseArgs, AcceptsAndStores) {
  struct Case {
    Args args;
    std::function<void(Options&)> expect;  // applied to the defaults
  };
  // Integers are read as Python's int() reads them: surrounding white space, a sign, leading zeros
  // and single underscores between digits are fine, so " 12\t" gives 12 and "1_000" gives 1000. A
  // unique prefix such as --po stands for the full name, "=" splits only at its first occurrence,
  // and a repeated option keeps its last value. "-5" is taken as a value despite its dash.
  const std::vector<Case> cases = {
      {{}, [](Options&) {}},
      {{"--port", "9000"}, [](Options& o) { o.port = 9000; }},
      {{"--port=9000"}, [](Options& o) { o.port = 9000; }},
      {{"--po=9000"}, [](Options& o) { o.port = 9000; }},
      {{"--po", "9000"}, [](Options& o) { o.port = 9000; }},
      {{"--port", " 12\t"}, [](Options& o) { o.port = 12; }},
      {{"--port", "1_000"}, [](Options& o) { o.port = 1000; }},
      {{"--port", "-5"}, [](Options& o) { o.port = -5; }},
      {{"--port", "+007"}, [](Options& o) { o.port = 7; }},
      {{"--port", "2147483647"}, [](Options& o) { o.port = 2147483647; }},
      {{"--port", "1", "--port", "2"}, [](Options& o) { o.port = 2; }},
      {{"--port", "9000", "--install"},
       [](Options& o) {
         o.port = 9000;
         o.install = true;
       }},
      {{"--ver"}, [](Options& o) { o.version = true; }},
      // An exact name wins over the longer names it is a prefix of.
      {{"--install"}, [](Options& o) { o.install = true; }},
      {{"--notify"}, [](Options& o) { o.notify = true; }},
      {{"--uninstall"}, [](Options& o) { o.uninstall = true; }},
      {{"--install-s"}, [](Options& o) { o.install_statusline = true; }},
      {{"--re"}, [](Options& o) { o.report = true; }},
      {{"--root", "/data/t"}, [](Options& o) { o.root = "/data/t"; }},
      {{"--gh", "abc"}, [](Options& o) { o.gh_client_id = "abc"; }},
      {{"--server=https://x.dev/a=b"}, [](Options& o) { o.server = "https://x.dev/a=b"; }},
      {{"--create-team", ""}, [](Options& o) { o.create_team = ""; }},
      // A dashed value with a space in it is a value, not an option.
      {{"--set-name", "--my name"}, [](Options& o) { o.set_name = "--my name"; }},
      {{"--quiet-hours", "off", "--notify"},
       [](Options& o) {
         o.quiet_hours = "off";
         o.notify = true;
       }},
      {{"--join-team", "j", "--leave-team", "l"},
       [](Options& o) {
         o.join_team = "j";
         o.leave_team = "l";
       }},
      {{"--notify-interval", "0"}, [](Options& o) { o.notify_interval = 0; }},
      {{"--backfill"}, [](Options& o) { o.backfill = 30; }},
      {{"--backfill", "0"}, [](Options& o) { o.backfill = 0; }},
      {{"--backfill=7"}, [](Options& o) { o.backfill = 7; }},
      {{"--backfill", "-3"}, [](Options& o) { o.backfill = -3; }},
      {{"--backfill", "--report"},
       [](Options& o) {
         // An option that follows --backfill is not its value: the days fall back to 30 and
         // --report is still parsed.
         o.backfill = 30;
         o.report = true;
       }},
      {{"--statusline", "--uninstall-statusline", "--update", "--selftest", "--login"},
       [](Options& o) {
         // These flags do not exclude each other in the parser; picking one of them is left to a
         // later step.
         o.statusline = o.uninstall_statusline = o.update = o.selftest = o.login = true;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(show(c.args));
    // Each case changes only the fields it names, so the comparison below also fails if parsing
    // touches some other field.
    Options expected;
    c.expect(expected);
    auto result = parse_args(c.args);
    // The streamed message is evaluated only when the assertion fails; on success this std::get
    // would throw, as the variant then holds Options.
    ASSERT_TRUE(std::holds_alternative<Options>(result)) << std::get<ParseOutcome>(result).err;
    EXPECT_TRUE(std::get<Options>(result) == expected);
  }
}

TEST(ParseArgs, RejectsWithUsageAndExitTwo) {
  struct Case {
    Args args;
    std::string message;
  };
  // 2147483648 is one above the largest 32-bit int and gets its own message, unlike text that is
  // no number. Values are quoted in Python's style, so a'b, which holds a single quote, appears in
  // double quotes. Unknown arguments are collected in their order: in the "serve" case --port
  // takes the 1, and the other three are reported together.
  const std::vector<Case> cases = {
      {{"--port", "abc"}, "argument --port: invalid int value: 'abc'"},
      {{"--port", "1.5"}, "argument --port: invalid int value: '1.5'"},
      {{"--port", "1__0"}, "argument --port: invalid int value: '1__0'"},
      {{"--port", "a'b"}, "argument --port: invalid int value: \"a'b\""},
      {{"--port", "2147483648"}, "argument --port: int value out of range: '2147483648'"},
      {{"--port"}, "argument --port: expected one argument"},
      {{"--port", "-x"}, "argument --port: expected one argument"},
      {{"--root", "--port", "1"}, "argument --root: expected one argument"},
      {{"--notify-interval", "1.5"}, "argument --notify-interval: invalid int value: '1.5'"},
      {{"--backfill", "abc"}, "argument --backfill: invalid int value: 'abc'"},
      {{"--backfill="}, "argument --backfill: invalid int value: ''"},
      {{"--version=x"}, "argument --version: ignored explicit argument 'x'"},
      {{"--help=x"}, "argument -h/--help: ignored explicit argument 'x'"},
      {{"-hx"}, "argument -h/--help: ignored explicit argument 'x'"},
      {{"--in"}, "ambiguous option: --in could match --install, --install-statusline"},
      {{"--se=1"}, "ambiguous option: --se=1 could match --selftest, --server, --set-name"},
      // Abbreviations are checked before anything runs, help included.
      {{"-h", "--in"}, "ambiguous option: --in could match --install, --install-statusline"},
      {{"--bogus"}, "unrecognized arguments: --bogus"},
      {{"serve", "--port", "1", "-5", "--x=1"}, "unrecognized arguments: serve -5 --x=1"},
      {{"--", "--version"}, "unrecognized arguments: -- --version"},
      {{"--backfill", "--"}, "unrecognized arguments: --"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(show(c.args));
    auto result = parse_args(c.args);
    ASSERT_TRUE(std::holds_alternative<ParseOutcome>(result));
    const auto& outcome = std::get<ParseOutcome>(result);
    EXPECT_EQ(outcome.exit_code, 2);
    EXPECT_EQ(outcome.out, "");
    // The error stream must hold the usage text followed by one error line, and nothing may go to
    // standard output.
    EXPECT_EQ(outcome.err, usage_text() + "zib: error: " + c.message + "\n");
  }
}

TEST(ParseArgs, HelpGoesToStdoutAndExitsZero) {
  // Help runs as soon as it is reached; unknown arguments are only reported at the end.
  const std::vector<Args> cases = {
      {"-h"}, {"--help"}, {"--he"}, {"-hh"}, {"-h", "--port", "abc"}, {"serve", "-h"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(show(args));
    auto result = parse_args(args);
    ASSERT_TRUE(std::holds_alternative<ParseOutcome>(result));
    const auto& outcome = std::get<ParseOutcome>(result);
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(outcome.err, "");
    // The expected text is compared without the line break that opens the raw string.
    EXPECT_EQ(outcome.out, kExpectedHelp.substr(1));
  }
}

TEST(ParseArgs, HelpListsEveryOption) {
  // Wrapping puts line breaks and padding in the middle of option texts, so both sides are
  // compared without spaces and newlines. A break after a hyphen, as in "self-" and "update", is
  // joined again this way.
  const auto squeeze = [](std::string_view s) {
    std::string out;
    for (char c : s)
      if (c != ' ' && c != '\n') out += c;
    return out;
  };
  const std::string help = squeeze(help_text());
  // 22 is the number of options in the expected help without -h/--help. Adding an option means
  // changing this count as well as kExpectedHelp.
  ASSERT_EQ(option_table().size(), 22u);
  for (const auto& opt : option_table()) {
    EXPECT_NE(help.find(squeeze(opt.name)), std::string::npos) << opt.name;
    EXPECT_NE(help.find(squeeze(opt.help)), std::string::npos) << opt.name;
  }
}

TEST(ParseArgs, ArgvFormSkipsProgramName) {
  // The count passed is 3: the program name and two arguments. The closing nullptr is not counted,
  // and the name must not turn up as an unrecognized argument.
  const char* argv[] = {"/usr/local/bin/zib", "--port", "9001", nullptr};
  auto result = parse_args(3, argv);
  ASSERT_TRUE(std::holds_alternative<Options>(result));
  EXPECT_EQ(std::get<Options>(result).port, 9001);
}

}  // namespace
}  // namespace zib::cli
