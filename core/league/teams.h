// The local copy of the account's teams (squads): the `teams` list and
// `active_team` in the settings, how they change on create, join and leave,
// and how a sync replaces them with the server's list.
//
// Every change is one settings edit under the settings lock, so a sync and a
// join cannot drop each other's changes.
#pragma once

#include <atomic>
#include <nlohmann/json.hpp>
#include <string>

#include "core/state/token_vault.h"
#include "core/sys/outcome.h"
#include "core/sys/platform.h"

namespace zib {

// The least time between two throttled syncs, in seconds.
inline constexpr double TEAM_SYNC_TTL = 300;

// A team id as typed: trimmed and upper-cased.
std::string normalise_team_id(const std::string& id);

// Within a settings edit: drops team `id` from `teams` and clears
// `active_team` when it was that team.
void remove_team(nlohmann::ordered_json& settings, const std::string& id);

// Adds {id, name} of `team` to `teams` when no stored team has its id (an
// existing entry keeps its name); with `make_active`, `active_team` := the id.
// A team without a text id changes nothing.
void save_team(const Platform& platform, const nlohmann::ordered_json& team,
               bool make_active = true);

// Replaces the stored list with the server's `teams` (objects with a non-empty
// `id` and `name`, reduced to those two, in the server's order). The active
// team stays when still listed; otherwise it becomes the first team with
// `activate_first` (and a non-empty list), else null. True when the settings
// changed; a `teams` that is not a list changes nothing.
bool sync_teams_from_server(const Platform& platform, const nlohmann::ordered_json& teams,
                            bool activate_first = false);

// The throttled sync: one per process (the dashboard owns it). The timestamp
// of the last successful sync is a lock-free value: two racing syncs both
// reach the server, which is harmless.
class TeamSync {
 public:
  // False without a stored token, within TEAM_SYNC_TTL of the last success
  // (unless `force`), or when the league call fails (the timestamp then stays).
  // Otherwise the list is replaced from `/api/account/state`'s `teams`
  // (without activate-first) and the answer is whether that changed anything.
  bool sync_once(Platform& platform, TokenVault& vault, bool force = false);

 private:
  std::atomic<double> last_sync_{0};
};

// {ok: true, team} after `/api/team/join` with the trimmed, upper-cased code
// (the team saved and made active), or {ok: false, error}: "no invite code"
// for an empty code, else the league call's error text.
nlohmann::ordered_json join_team_by_code(Platform& platform, TokenVault& vault,
                                         const std::string& code);

// The command line's --create-team, --join-team and --leave-team: one line
// to show, failed when the league refused (leaving always succeeds: the team
// is dropped locally whatever the server says).
Outcome cmd_create_team(Platform& platform, TokenVault& vault, const std::string& name);
Outcome cmd_join_team(Platform& platform, TokenVault& vault, const std::string& id);
Outcome cmd_leave_team(Platform& platform, TokenVault& vault, const std::string& id);

}  // namespace zib
