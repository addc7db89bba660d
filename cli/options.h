// The `zib` command line: the option table and a parser that behaves the way
// Python's argparse does for the same table (long options only, unambiguous
// prefixes, "--opt=value", "-h/--help", the same messages and exit codes), so
// that people's scripts and launchd agents keep working unchanged.
//
// Parsing is a pure function: it returns either the parsed Options or the text
// to print and the status to exit with. Nothing here writes to a stream.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "core/server/default_port.h"

namespace zib::cli {

// The number of days `--backfill` re-reports when given without a value.
inline constexpr long long kDefaultBackfillDays = 30;

struct Options {
  int port = DEFAULT_PORT;
  std::optional<std::string> root;
  bool selftest = false;
  bool notify = false;
  bool install = false;
  bool uninstall = false;
  bool login = false;
  std::optional<std::string> server;
  std::optional<std::string> gh_client_id;
  std::optional<std::string> set_name;
  bool report = false;
  std::optional<std::string> create_team;
  std::optional<std::string> join_team;
  std::optional<std::string> leave_team;
  std::optional<std::string> quiet_hours;
  std::optional<long long> notify_interval;
  bool update = false;
  bool version = false;
  // nullopt when --backfill is absent; kDefaultBackfillDays when it is given
  // without a value.
  std::optional<long long> backfill;
  bool statusline = false;
  bool install_statusline = false;
  bool uninstall_statusline = false;

  bool operator==(const Options&) const = default;
};

// What the parser produced instead of Options: the help text (exit 0, for
// stdout) or a usage line and an error (exit 2, for stderr).
struct ParseOutcome {
  int exit_code = 0;
  std::string out;
  std::string err;
};

using ParseResult = std::variant<Options, ParseOutcome>;

// `args` excludes the program name.
ParseResult parse_args(std::span<const std::string> args);
// argv[0] is the program name and is skipped.
ParseResult parse_args(int argc, const char* const* argv);

// How many values an option takes.
enum class Arity {
  kNone,      // a flag
  kOne,       // exactly one value
  kOptional,  // zero or one; zero stores `implied`
};

// Where an option stores what it was given. Whole numbers are checked against
// the target's range; `int` and `long long` targets take only whole numbers.
using OptionTarget =
    std::variant<bool Options::*, int Options::*, std::optional<long long> Options::*,
                 std::optional<std::string> Options::*>;

struct OptionDef {
  std::string_view name;  // with its leading "--"
  Arity arity;
  std::string_view metavar;  // empty for flags
  std::string_view help;
  OptionTarget target;
  long long implied = 0;  // the value stored by an Arity::kOptional option given bare
};

// Every option in declaration order, which is also the order of the help
// listing. "-h/--help" is built into the parser and not listed here.
std::span<const OptionDef> option_table();

// "usage: zib [-h] ..." wrapped to 78 columns, ending with a newline.
std::string usage_text();
// Usage, description and the option list, as printed by "--help".
std::string help_text();

}  // namespace zib::cli
