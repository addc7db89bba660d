/*
 * Keeps the stored team list and active team in step with the league. Create, join and leave each
 * send one league call through call_league and then edit the settings. A sync fetches the account
 * state, reduces the server's teams to clean {id, name} records and writes them only when they
 * differ from what is stored. The edits go through mutate_config, so list and active team change
 * together. The command functions turn the same results into one printed line.
 */
#include "core/league/teams.h"

#include <cctype>
#include <cmath>
#include <mutex>
#include <optional>

#include "core/league/connection.h"
#include "core/state/config.h"
#include "core/state/settings_keys.h"
#include "core/sys/utf8.h"

namespace zib {
namespace {

using Json = nlohmann::ordered_json;

bool is_nonempty_text(const Json& v) {
  return v.is_string() && !v.get_ref<const std::string&>().empty();
}

// The text of member `key` of `object` for a printed line ("" when it has none).
std::string text_member(const Json& object, const char* key) {
  if (!object.is_object()) return "";
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

// A member count as a whole number (0 when the answer gave none).
long long whole_member(const Json& object, const char* key) {
  // A fraction is cut towards zero, so 3.9 gives 3. A non-finite value gives 0, because casting it
  // to an integer is undefined.
  if (!object.is_object()) return 0;
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return 0;
  if (it->is_number_float()) {
    const double v = it->get<double>();
    return std::isfinite(v) ? static_cast<long long>(v) : 0;
  }
  return it->get<long long>();
}

// Ids are compared as JSON values, so a text "7" does not match a number 7. The contains() test
// must come first: [] on a const object needs the key to exist.
bool lists_team(const Json& teams, const Json& id) {
  if (!teams.is_array()) return false;
  for (const auto& t : teams)
    if (t.is_object() && t.contains("id") && t["id"] == id) return true;
  return false;
}

// The server's teams that carry a non-empty id and name, reduced to those two.
Json valid_teams(const Json& teams) {
  // Starts as an array rather than null, so a server list with no usable entry still yields [] and
  // clears the stored teams.
  Json kept = Json::array();
  for (const auto& t : teams) {
    // is_object() goes first because value() throws on anything but an object. A missing member
    // becomes null, which is_nonempty_text rejects.
    if (!t.is_object() || !is_nonempty_text(t.value("id", Json())) ||
        !is_nonempty_text(t.value("name", Json())))
      continue;
    kept.push_back(Json{{"id", t["id"]}, {"name", t["name"]}});
  }
  return kept;
}

// True when the stored list holds exactly the records of `fresh` (each a
// two-member {id, name}), in the same order; the members' order is not compared.
bool same_records(const Json& stored, const Json& fresh) {
  if (!stored.is_array() || stored.size() != fresh.size()) return false;
  for (size_t i = 0; i < fresh.size(); ++i) {
    const Json& s = stored[i];
    // The size test makes a stored record with an additional member count as different, so the
    // next sync rewrites it in the reduced form.
    if (!s.is_object() || s.size() != 2 || s.value("id", Json()) != fresh[i]["id"] ||
        s.value("name", Json()) != fresh[i]["name"])
      return false;
  }
  return true;
}

// With current "B" and teams A and C, the result is "A" when `activate_first` is set and null
// otherwise. If B is still listed it stays, whatever the flag says.
Json choose_active(const Json& current, const Json& teams, bool activate_first) {
  if (!current.is_null() && lists_team(teams, current)) return current;
  if (activate_first && !teams.empty()) return teams[0]["id"];
  return nullptr;
}

// The settings are loaded anew for each call. Callers recognise a failure by an unset `answer`;
// `error` may then hold the text.
LeagueResult call_league(Platform& platform, TokenVault& vault, const std::string& path,
                         const Json& body) {
  return league_post(platform, vault, load_config(platform), path, body);
}

// Call only once `answer` is known to be set. An answer without a team gives null, which save_team
// ignores and text_member prints as "".
Json team_of(const LeagueResult& r) { return r.answer->value("team", Json(nullptr)); }

}  // namespace

std::string normalise_team_id(const std::string& id) { return ascii_upper(strip_py(id)); }

void remove_team(Json& s, const std::string& id) {
  if (s.contains(keys::TEAMS) && s[keys::TEAMS].is_array()) {
    Json kept = Json::array();
    // Only an object with exactly this id is dropped; entries of another shape are carried over
    // untouched.
    for (const auto& t : s[keys::TEAMS])
      if (!(t.is_object() && t.contains("id") && t["id"] == id)) kept.push_back(t);
    s[keys::TEAMS] = std::move(kept);
  }
  if (s.contains(keys::ACTIVE_TEAM) && s[keys::ACTIVE_TEAM] == id) s[keys::ACTIVE_TEAM] = nullptr;
}

void save_team(const Platform& platform, const Json& team, bool make_active) {
  if (!team.is_object() || !team.contains("id") || !team["id"].is_string()) return;
  const Json id = team["id"];
  mutate_config(platform, [&](Json& s) {
    if (!s.contains(keys::TEAMS) || !s[keys::TEAMS].is_array()) s[keys::TEAMS] = Json::array();
    // Joining a team twice adds no duplicate, but the id still becomes active below when
    // `make_active` is set.
    if (!lists_team(s[keys::TEAMS], id))
      s[keys::TEAMS].push_back(Json{{"id", id}, {"name", team.value("name", Json(""))}});
    if (make_active) s[keys::ACTIVE_TEAM] = id;
  });
}

bool sync_teams_from_server(const Platform& platform, const Json& teams, bool activate_first) {
  if (!teams.is_array()) return false;
  const Json fresh = valid_teams(teams);
  // Held across the comparison and the write, so that no other change slips between.
  std::lock_guard<std::recursive_mutex> lock(config_lock());
  const Json settings = load_config(platform);
  const Json current = settings.value(keys::ACTIVE_TEAM, Json(nullptr));
  const Json active = choose_active(current, fresh, activate_first);
  // An unset active team reads as null and so equals a null choice. A missing list never equals
  // `fresh`, not even an empty one, so the first sync writes [] and returns true.
  if (same_records(settings.value(keys::TEAMS, Json()), fresh) && active == current) return false;
  mutate_config(platform, [&](Json& s) {
    s[keys::TEAMS] = fresh;
    s[keys::ACTIVE_TEAM] = active;
  });
  return true;
}

bool TeamSync::sync_once(Platform& platform, TokenVault& vault, bool force) {
  if (!vault.get_token()) return false;
  const double started = platform.now();
  // With the last success stamped 1000, a call at 1299 is throttled and one at 1300 goes through.
  if (!force && started - last_sync_.load() < TEAM_SYNC_TTL) return false;
  const LeagueResult r = call_league(platform, vault, "/api/account/state", Json::object());
  if (!r.answer) return false;
  // Stamps the time taken before the request, so a slow answer does not lengthen the wait. An
  // answer without a team list counts as a success here too, though it changes no settings.
  last_sync_.store(started);
  return sync_teams_from_server(platform, r.answer->value("teams", Json(nullptr)), false);
}

Json join_team_by_code(Platform& platform, TokenVault& vault, const std::string& code) {
  const std::string id = normalise_team_id(code);
  Json out = Json::object();
  // Blank input is answered here without a league call. Otherwise " ab12 " is sent as "AB12".
  if (id.empty()) {
    out["ok"] = false;
    out["error"] = "no invite code";
    return out;
  }
  const LeagueResult r = call_league(platform, vault, "/api/team/join", Json{{"team_id", id}});
  if (!r.answer) {
    out["ok"] = false;
    out["error"] = r.error ? Json(*r.error) : Json(nullptr);
    return out;
  }
  const Json team = team_of(r);
  save_team(platform, team, true);
  out["ok"] = true;
  out["team"] = team;
  return out;
}

// The name is sent as typed. The id to share exists only in the server's answer, so nothing is
// stored before the call succeeds.
Outcome cmd_create_team(Platform& platform, TokenVault& vault, const std::string& name) {
  const LeagueResult r = call_league(platform, vault, "/api/team/create", Json{{"name", name}});
  if (!r.answer) return Outcome::failure("Create failed: " + r.error.value_or("") + "\n");
  const Json team = team_of(r);
  save_team(platform, team, true);
  return Outcome::success("Created team '" + text_member(team, "name") +
                          "' - share this id: " + text_member(team, "id") + "\n");
}

Outcome cmd_join_team(Platform& platform, TokenVault& vault, const std::string& id) {
  const LeagueResult r =
      call_league(platform, vault, "/api/team/join", Json{{"team_id", normalise_team_id(id)}});
  if (!r.answer) return Outcome::failure("Join failed: " + r.error.value_or("") + "\n");
  const Json team = team_of(r);
  save_team(platform, team, true);
  return Outcome::success("Joined '" + text_member(team, "name") + "' (" +
                          std::to_string(whole_member(team, "members")) + " members).\n");
}

Outcome cmd_leave_team(Platform& platform, TokenVault& vault, const std::string& id) {
  const std::string team_id = normalise_team_id(id);
  // Dropped locally whatever the server says.
  call_league(platform, vault, "/api/team/leave", Json{{"team_id", team_id}});
  // No other team is promoted: with A and B stored and A active, leaving A keeps B in the list and
  // sets the active team to null.
  mutate_config(platform, [&](Json& s) { remove_team(s, team_id); });
  return Outcome::success("Left team " + team_id + ".\n");
}

}  // namespace zib
