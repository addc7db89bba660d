// The league state one process keeps while it serves the dashboard: the web
// sign-in and the throttled team sync.
#pragma once

#include <utility>

#include "core/league/teams.h"
#include "core/league/web_login.h"
#include "core/state/applog.h"

namespace zib {

struct LeagueSession {
  LeagueSession(Platform& platform, TokenVault& vault, WebLogin::SignedIn on_signed_in)
      : web_login(platform, vault, std::move(on_signed_in)) {}
  WebLogin web_login;
  TeamSync team_sync;
};

// What a sign-in owes the league until the reporter exists: the report that
// should follow it is recorded in the application log as due, and not sent.
inline WebLogin::SignedIn note_report_due(const Platform& platform) {
  return [&platform](const std::filesystem::path&) {
    applog_vantor(platform, "signed in: a league report is due, but the reporter is not built yet");
  };
}

}  // namespace zib
