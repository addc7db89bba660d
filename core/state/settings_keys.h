// The members of the settings file (config.json), by name, and the sets of
// them that a sign-in, a sign-out and a deleted account touch. Every reader
// and writer of the settings names a member through here.
#pragma once

#include <array>
#include <nlohmann/json.hpp>

#include "core/state/config.h"

namespace zib::keys {

// The league account.
inline constexpr const char* GITHUB_LOGIN = "github_login";
inline constexpr const char* GITHUB_NAME = "github_name";
inline constexpr const char* GITHUB_TOKEN = "github_token";  // only as older releases stored it
inline constexpr const char* LEAGUE_AUTH_INVALID = "league_auth_invalid";
inline constexpr const char* SERVER_URL = "server_url";
inline constexpr const char* GH_CLIENT_ID = "gh_client_id";
inline constexpr const char* CUSTOM_NAME = "custom_name";
inline constexpr const char* NAME_CHANGE_USED = "name_change_used";
inline constexpr const char* TEAMS = "teams";
inline constexpr const char* ACTIVE_TEAM = "active_team";
inline constexpr const char* INSIGHTS_SHARE = "insights_share";
inline constexpr const char* INSIGHTS_TEAMS = "insights_teams";
// Reports and history.
inline constexpr const char* AGENTS_LAST = "agents_last";
inline constexpr const char* LAST_REPORTED_DATE = "last_reported_date";
inline constexpr const char* CLAUDE_SEED_SYNCED = "claude_seed_synced";
inline constexpr const char* CODEX_SYNCED_THROUGH = "codex_synced_through";
inline constexpr const char* DEVICE_ID = "device_id";
// The page and the pings.
inline constexpr const char* THEME = "theme";
inline constexpr const char* NOTIFY_ENABLED = "notify_enabled";
inline constexpr const char* NOTIFY_START = "notify_start";
inline constexpr const char* NOTIFY_END = "notify_end";
inline constexpr const char* NOTIFY_INTERVAL_MINS = "notify_interval_mins";
// Usage limits and the status line.
inline constexpr const char* LIMITS_IN_MENUBAR = "limits_in_menubar";
inline constexpr const char* LIMITS_BAR_ICON = "limits_bar_icon";
inline constexpr const char* LIMITS_MENUBAR_LAST = "limits_menubar_last";
inline constexpr const char* CHAIN_STATUSLINE = "chain_statusline";
// The tray.
inline constexpr const char* FIRST_RUN_DONE = "first_run_done";
inline constexpr const char* LOGIN_DISABLED = "login_disabled";
inline constexpr const char* OPEN_WINDOW_ON_REOPEN = "open_window_on_reopen";

// What names the signed-in account: cleared at sign-out.
inline constexpr std::array<const char*, 3> IDENTITY = {GITHUB_LOGIN, GITHUB_NAME,
                                                        LEAGUE_AUTH_INVALID};
// What belongs to the account on the league: cleared with a deleted account.
inline constexpr std::array<const char*, 9> ACCOUNT = {
    GITHUB_LOGIN, GITHUB_NAME,    CUSTOM_NAME,    NAME_CHANGE_USED,   TEAMS,
    ACTIVE_TEAM,  INSIGHTS_SHARE, INSIGHTS_TEAMS, LEAGUE_AUTH_INVALID};

// Changes that remove every member of `names`.
template <size_t N>
ConfigChanges cleared(const std::array<const char*, N>& names) {
  ConfigChanges out;
  for (const char* name : names) out.emplace_back(name, nullptr);
  return out;
}

// Changes that record a sign-in as `login` with `name` (a null removes the
// member) and clear a stale sign-in warning.
inline ConfigChanges signed_in(nlohmann::ordered_json login, nlohmann::ordered_json name) {
  return {{GITHUB_LOGIN, std::move(login)},
          {GITHUB_NAME, std::move(name)},
          {LEAGUE_AUTH_INVALID, nullptr}};
}

}  // namespace zib::keys
