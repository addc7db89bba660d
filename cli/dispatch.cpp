/*
 * Turns parsed command-line options into one action, runs its handler and gives back the exit
 * status. choose_action settles on a single Action by a fixed precedence, and run_action uses the
 * Action's number as an index into kRoutes, which a compile-time check keeps in step with the
 * enum. The handlers share one signature: each takes what it needs from the options, calls the
 * command and passes on or derives a status. Several read an optional value without testing it,
 * relying on choose_action having picked them because it was set.
 */
#include "cli/dispatch.h"

#include <array>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "cli/agents.h"
#include "cli/selftest.h"
#include "cli/serve.h"
#include "cli/update_check.h"
#include "core/league/backfill.h"
#include "core/league/device_flow.h"
#include "core/league/report.h"
#include "core/league/teams.h"
#include "core/limits/statusline.h"
#include "core/notify/pings.h"
#include "core/server/dashboard.h"
#include "core/sys/fs.h"
#include "core/sys/outcome.h"
#include "core/sys/utf8.h"
#include "core/sys/version.h"

namespace zib::cli {
namespace {

// An empty value counts as absent, so an option given as "" does not select its action.
bool given(const std::optional<std::string>& text) { return text && !text->empty(); }

// A command's outcome as the command line shows it: its text, then 0 or 1.
// The text quotes what leagues and servers said (names, teams, errors), so it
// goes out with no escape sequence or control character a terminal would act on.
int shown(std::ostream& out, const Outcome& outcome) {
  out << terminal_safe(outcome.text);
  return outcome.ok ? 0 : 1;
}

// Says each progress line on `out` as it comes.
Say saying(std::ostream& out) {
  // The returned callable holds the stream by reference, so it must not be called once that stream
  // is gone.
  return [&out](std::string_view line) { out << terminal_safe(line, false) << "\n"; };
}

int print_version(const Options&, Platform&, std::ostream& out, std::ostream&) {
  out << "vantor v" << VERSION << "\n";
  return 0;
}

int statusline(const Options&, Platform& platform, std::ostream& out, std::ostream&) {
  // Standard input is read before run_statusline starts, as its result is an argument of that
  // call. The status is 0 whatever text comes back; only an exception changes that.
  out << run_statusline(platform, read_statusline_input(std::cin));
  out.flush();
  return 0;
}

int install_statusline_cmd(const Options&, Platform& platform, std::ostream& out, std::ostream&) {
  return shown(out, cmd_install_statusline(platform));
}

int uninstall_statusline_cmd(const Options&, Platform& platform, std::ostream& out, std::ostream&) {
  return shown(out, cmd_uninstall_statusline(platform));
}

int serve_dashboard(const Options& o, Platform& platform, std::ostream& out, std::ostream& err) {
  return serve(platform, effective_root(o, platform), o.port, out, err);
}

// The league commands, each with the process's token vault.
int create_team(const Options& o, Platform& platform, std::ostream& out, std::ostream&) {
  TokenVault vault(platform);
  // Dereferenced without a test: choose_action returns kCreateTeam only for a set, non-empty
  // value. The other handlers that dereference an option rest on the same rule, so calling
  // run_action with an action its options do not support would be undefined behaviour.
  return shown(out, cmd_create_team(platform, vault, *o.create_team));
}

int join_team(const Options& o, Platform& platform, std::ostream& out, std::ostream&) {
  TokenVault vault(platform);
  return shown(out, cmd_join_team(platform, vault, *o.join_team));
}

int leave_team(const Options& o, Platform& platform, std::ostream& out, std::ostream&) {
  TokenVault vault(platform);
  return shown(out, cmd_leave_team(platform, vault, *o.leave_team));
}

int set_name(const Options& o, Platform& platform, std::ostream& out, std::ostream&) {
  return shown(out, cmd_set_name(platform, *o.set_name));
}

int login(const Options& o, Platform& platform, std::ostream& out, std::ostream&) {
  TokenVault vault(platform);
  // A missing server or client id reaches cmd_login as an empty string, the same as one given
  // empty.
  return shown(out, cmd_login(platform, vault, o.server.value_or(""), o.gh_client_id.value_or(""),
                              saying(out)));
}

int set_server(const Options& o, Platform& platform, std::ostream& out, std::ostream&) {
  return shown(out, cmd_set_server(platform, *o.server));
}

// What a one-shot league command needs: the vault and the report builder.
// The process ends when the command does, so its caches start no refresh.
struct LeagueCommand {
  // Members are built in the order they are declared, whatever this list says. none and vault must
  // come before the members that take them, and builder last, since it takes three of the others;
  // destruction runs the other way round, so builder goes first.
  explicit LeagueCommand(Platform& platform)
      : vault(platform),
        codex(platform, none),
        live(platform, none),
        builder(platform, vault, codex, live) {}
  RefusingExecutor none;
  TokenVault vault;
  CodexAccount codex;
  LiveLimitsCache live;
  ReportBuilder builder;
};

// One report now, saying how it went; 0 when it was accepted or there was
// nothing to send.
int report(const Options& o, Platform& platform, std::ostream& out, std::ostream&) {
  LeagueCommand c(platform);
  return c.builder.report_once(effective_root(o, platform), saying(out)) ? 0 : 1;
}

// Sends the last DAYS days again (every day on disk for 0), in the foreground.
int backfill(const Options& o, Platform& platform, std::ostream& out, std::ostream&) {
  LeagueCommand c(platform);
  Backfill run(c.builder);
  const long long days = *o.backfill;
  // Clamped before narrowing, because a long long may not fit an int: 5000000000 becomes 1000000,
  // still over 2,700 years of days. Zero passes through and keeps its meaning of every day.
  const int days_back = days > 1'000'000 ? 1'000'000 : int(days);
  return run.run(effective_root(o, platform), days_back, saying(out)) ? 0 : 1;
}

int quiet_hours(const Options& o, Platform& platform, std::ostream& out, std::ostream&) {
  return shown(out, cmd_quiet_hours(platform, *o.quiet_hours));
}

int notify_interval(const Options& o, Platform& platform, std::ostream& out, std::ostream&) {
  return shown(out, cmd_notify_interval(platform, *o.notify_interval));
}

int notify(const Options& o, Platform& platform, std::ostream& out, std::ostream&) {
  return shown(out, run_notify(platform, effective_root(o, platform)));
}

int update(const Options&, Platform& platform, std::ostream& out, std::ostream&) {
  // cmd_update writes to the stream itself and returns the exit status directly, so shown() has no
  // part here.
  return cmd_update(platform, out);
}

int install(const Options& o, Platform& platform, std::ostream& out, std::ostream& err) {
  // The root may still be relative at this point; install_agents makes it absolute before writing
  // it into the agents.
  return install_agents(platform, effective_root(o, platform), o.port, out, err);
}

int uninstall(const Options&, Platform& platform, std::ostream& out, std::ostream&) {
  return uninstall_agents(platform, out);
}

int selftest(const Options&, Platform&, std::ostream& out, std::ostream&) {
  return run_selftest(out);
}

using Handler = int (*)(const Options&, Platform&, std::ostream& out, std::ostream& err);

// Ties an Action to its handler. action is not needed for the lookup, which goes by position; it
// is there for the compile-time order check.
struct Route {
  Action action;
  std::string_view what;  // named in the message while the handler is missing
  Handler handler;        // nullptr: not built yet
};

// One entry per Action, in enum order.
constexpr std::array kRoutes = {
    Route{Action::kStatusline, "--statusline", statusline},
    Route{Action::kInstallStatusline, "--install-statusline", install_statusline_cmd},
    Route{Action::kUninstallStatusline, "--uninstall-statusline", uninstall_statusline_cmd},
    Route{Action::kVersion, "--version", print_version},
    Route{Action::kSelftest, "--selftest", selftest},
    Route{Action::kUpdate, "--update", update},
    Route{Action::kCreateTeam, "--create-team", create_team},
    Route{Action::kJoinTeam, "--join-team", join_team},
    Route{Action::kLeaveTeam, "--leave-team", leave_team},
    Route{Action::kQuietHours, "--quiet-hours", quiet_hours},
    Route{Action::kNotifyInterval, "--notify-interval", notify_interval},
    Route{Action::kSetName, "--set-name", set_name},
    Route{Action::kLogin, "--login", login},
    Route{Action::kSetServer, "--server", set_server},
    Route{Action::kReport, "--report", report},
    Route{Action::kBackfill, "--backfill", backfill},
    Route{Action::kNotify, "--notify", notify},
    Route{Action::kInstall, "--install", install},
    Route{Action::kUninstall, "--uninstall", uninstall},
    Route{Action::kServe, "serving the dashboard", serve_dashboard},
};

// Each entry must sit at the index equal to its enum value: with selftest and update swapped,
// index 4 would hold the action numbered 5 and the build would stop. The last test catches a table
// cut short, which the loop alone would accept. It takes kServe as the end, so kServe has to stay
// the last enumerator.
constexpr bool routes_in_enum_order() {
  for (std::size_t i = 0; i < kRoutes.size(); ++i)
    if (static_cast<std::size_t>(kRoutes[i].action) != i) return false;
  return kRoutes.back().action == Action::kServe;
}
static_assert(routes_in_enum_order(), "kRoutes must list every Action in enum order");

}  // namespace

// The first match wins and the rest are ignored as actions: --version with --report only prints
// the version. Moving a line changes what such combinations do.
Action choose_action(const Options& o) {
  if (o.statusline) return Action::kStatusline;
  if (o.install_statusline) return Action::kInstallStatusline;
  if (o.uninstall_statusline) return Action::kUninstallStatusline;
  if (o.version) return Action::kVersion;
  if (o.selftest) return Action::kSelftest;
  if (o.update) return Action::kUpdate;
  if (given(o.create_team)) return Action::kCreateTeam;
  if (given(o.join_team)) return Action::kJoinTeam;
  if (given(o.leave_team)) return Action::kLeaveTeam;
  if (given(o.quiet_hours)) return Action::kQuietHours;
  if (o.notify_interval) return Action::kNotifyInterval;
  if (given(o.set_name)) return Action::kSetName;
  // Tested before the server option, so that --login together with --server logs in using that
  // server; the other way round, the pair would only store the server.
  if (o.login) return Action::kLogin;
  if (given(o.server)) return Action::kSetServer;
  if (o.report) return Action::kReport;
  // Tests that a value is present, not that it is non-zero, so --backfill 0 is chosen.
  if (o.backfill) return Action::kBackfill;
  if (o.notify) return Action::kNotify;
  if (o.install) return Action::kInstall;
  if (o.uninstall) return Action::kUninstall;
  // Reached when no action was asked for. The installed server agent depends on this, as it passes
  // only --port and --root.
  return Action::kServe;
}

// An empty --root falls back to the platform's default as well. The path is not checked for
// existence or made absolute here.
std::filesystem::path effective_root(const Options& options, const Platform& platform) {
  if (given(options.root)) return *options.root;
  return platform.claude_projects_root();
}

int run_action(Action action, const Options& options, Platform& platform, std::ostream& out,
               std::ostream& err) {
  // The index is not range-checked, so action must be a real enumerator.
  const Route& route = kRoutes[static_cast<std::size_t>(action)];
  if (!route.handler) {
    err << "zib: " << route.what << " is not built yet\n";
    return 1;
  }
  try {
    // Handlers may throw instead of returning a status. What they already wrote to out stays
    // there, and the caller sees 1, the same as for a refused command.
    return route.handler(options, platform, out, err);
  } catch (const std::exception& e) {
    // A settings change refused (the file cannot be read) or a write that
    // failed: said, not a crash.
    err << "zib: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace zib::cli
