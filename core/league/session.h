// The league state one process keeps while it serves the dashboard: the
// report builder and the five-minute reporter, the web sign-in and the
// throttled team sync.
#pragma once

#include <filesystem>
#include <functional>

#include "core/league/backfill.h"
#include "core/league/report.h"
#include "core/league/teams.h"
#include "core/league/web_login.h"

namespace zib {

// One-shot jobs (a report after a theme or name change, a backfill), the
// reporter and the sign-in poll run on `executor`, which must be shut down
// before the session goes.
struct LeagueSession {
  LeagueSession(ReportBuilder& reports, Executor& executor);

  // After a sign-in: the reporter starts (once per process) and one report
  // goes at once, its failure ignored.
  void signed_in(const std::filesystem::path& root);
  // A one-shot report, when a token is stored and `root` is known. Its
  // failure is logged ("one-shot report failed: ..."), never thrown.
  void report_soon(const std::filesystem::path& root);

  ReportBuilder& reports;
  Executor& executor;
  Reporter reporter;
  Backfill backfill{reports};
  WebLogin web_login;  // after the members its sign-in hook uses
  TeamSync team_sync;
};

}  // namespace zib
