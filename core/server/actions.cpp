/*
 * Answers the dashboard's control requests by looking up the path in a table of handlers.
 * handle_league_action() loads the settings once, bundles them with the request and the services
 * into a Context, and runs the handler whose path matches exactly. Handlers change the local
 * config, post to the league server through Context::call(), or do both. The order of the two
 * matters: deleting an account or a team changes local state after the server has answered, while
 * leaving a team or setting the insights switches takes effect locally whatever the server says.
 */
#include "core/server/actions.h"

#include <algorithm>
#include <functional>
#include <string>

#include "core/league/connection.h"
#include "core/limits/menubar.h"
#include "core/limits/statusline.h"
#include "core/state/config.h"
#include "core/state/settings_keys.h"
#include "core/sys/json_writer.h"
#include "core/sys/truthy.h"
#include "core/sys/utf8.h"

namespace zib {
namespace {

using Json = nlohmann::ordered_json;

Json ok() { return Json{{"ok", true}}; }

// The error member is present even without a text, as null, so a reader need not test for it.
Json failure(const std::optional<std::string>& error) {
  Json r = Json::object();
  r["ok"] = false;
  r["error"] = error ? Json(*error) : Json(nullptr);
  return r;
}

// Python's str() of a request member, as the actions read texts.
std::string text_of(const Json& request, const char* key) {
  auto it = request.find(key);
  // Missing and null both read as empty text, so a handler that must tell them apart has to look
  // at the request itself.
  if (it == request.end() || it->is_null()) return "";
  if (it->is_string()) return it->get<std::string>();
  if (it->is_boolean()) return it->get<bool>() ? "True" : "False";
  // Numbers, lists and objects end up here: the number 42 gives the text 42.
  return python_json_dumps(*it);
}

// The first `n` characters (code points) of `s`.
std::string first_chars(const std::string& s, size_t n) {
  size_t i = 0, count = 0;
  while (i < s.size() && count < n) {
    // Steps over the lead byte; the inner loop then takes the continuation bytes (10xxxxxx), so
    // the cut does not fall inside a character. For "éa" and n = 1, é is two bytes long, i ends at
    // 2 and the result is "é".
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    ++count;
  }
  return s.substr(0, i);
}

// Sending and local removal both use this normalised form, so the id posted to the server is the
// one looked for in the config.
std::string team_id_of(const Json& request) {
  return normalise_team_id(text_of(request, "team_id"));
}

// What a handler works with. It holds references only, valid until handle_league_action() returns,
// so background work must copy what it needs, as act_backfill() does with the root.
struct Context {
  Platform& platform;
  TokenVault& vault;
  LeagueSession& league;
  const Json& request;
  const Json& settings;  // read once at entry: the server URL and name_change_used
  const std::filesystem::path& root;

  // Posts with the settings as they were at entry; a config change made earlier in the same
  // handler is not seen here.
  LeagueResult call(const std::string& endpoint, const Json& body) const {
    return league_post(platform, vault, settings, endpoint, body);
  }
};

using Action = std::function<Json(const Context&)>;

// The answer object as it came, or the failure.
Json forwarded(const LeagueResult& r) { return r.answer ? *r.answer : failure(r.error); }

// Reads through league_info() and not c.settings, which dates from entry and would miss the change
// act_notify() has just stored.
Json notify_object(const Context& c) { return league_info(c.platform, c.vault)["notify"]; }

// Stores at most 20 characters; a missing theme is stored as empty text. The write has to come
// before the report is requested.
Json act_theme(const Context& c) {
  update_config(c.platform, {{keys::THEME, first_chars(text_of(c.request, "theme"), 20)}});
  c.league.report_soon(c.root);  // so the league sees the new theme
  return ok();
}

// Works without a server call: the token goes and the IDENTITY group of settings is cleared.
// act_delete_account() clears the ACCOUNT group instead.
Json act_logout(const Context& c) {
  c.vault.delete_token();
  update_config(c.platform, keys::cleared(keys::IDENTITY));
  return ok();
}

// Checks only that excl is a list; its elements are passed on as they came.
Json act_team_excl(const Context& c) {
  auto excl = c.request.find("excl");
  if (excl == c.request.end() || !excl->is_array()) return failure("excl must be a list");
  return forwarded(c.call("/api/account/team-excl",
                          Json{{"team_id", text_of(c.request, "team_id")}, {"excl", *excl}}));
}

Json act_account_state(const Context& c) {
  return forwarded(c.call("/api/account/state", Json::object()));
}

Json act_device_name(const Context& c) {
  Json body = Json{{"device", text_of(c.request, "device")}};
  // The body has a name member either way, null when none was given. The contains() test is needed
  // because [] on a const object requires the key to exist.
  body["name"] = c.request.contains("name") ? c.request["name"] : Json(nullptr);
  return forwarded(c.call("/api/account/device-name", body));
}

// The server goes first: if the call fails, the token and settings are still there and the user
// can try again.
Json act_delete_account(const Context& c) {
  LeagueResult r = c.call("/api/account/delete", Json::object());
  if (!r.answer) return failure(r.error);
  c.vault.delete_token();
  update_config(c.platform, keys::cleared(keys::ACCOUNT));
  return ok();
}

// The team is saved locally once the server has answered. If the answer has no team member, null
// is passed on and returned.
Json act_create(const Context& c) {
  LeagueResult r = c.call("/api/team/create", Json{{"name", text_of(c.request, "name")}});
  if (!r.answer) return failure(r.error);
  const Json team = r.answer->value("team", Json(nullptr));
  save_team(c.platform, team);
  Json out = ok();
  out["team"] = team;
  return out;
}

Json act_leave(const Context& c) {
  const std::string id = team_id_of(c.request);
  c.call("/api/team/leave", Json{{"team_id", id}});  // dropped locally whatever the server says
  mutate_config(c.platform, [&](Json& s) { remove_team(s, id); });
  return ok();
}

// Unlike act_leave(), a failed call returns before the local entry is removed.
Json act_delete(const Context& c) {
  const std::string id = team_id_of(c.request);
  LeagueResult r = c.call("/api/team/delete", Json{{"team_id", id}});
  if (!r.answer) return failure(r.error);
  mutate_config(c.platform, [&](Json& s) { remove_team(s, id); });
  return ok();
}

// Writes nothing to the local config; the team as the server now describes it is only in the
// answer.
Json act_transfer(const Context& c) {
  LeagueResult r = c.call("/api/team/transfer", Json{{"team_id", team_id_of(c.request)},
                                                     {"to", text_of(c.request, "to")}});
  if (!r.answer) return failure(r.error);
  Json out = ok();
  out["team"] = r.answer->value("team", Json(nullptr));
  return out;
}

Json act_active(const Context& c) {
  auto id = c.request.find("team_id");
  // Missing, null and empty text all mean no active team and are stored as null. The string test
  // must precede get_ref(), which throws on another type.
  const bool empty = id == c.request.end() || id->is_null() ||
                     (id->is_string() && id->get_ref<const std::string&>().empty());
  const Json stored = empty ? Json(nullptr) : *id;
  mutate_config(c.platform, [&](Json& s) { s[keys::ACTIVE_TEAM] = stored; });
  Json out = ok();
  out["active_team"] = stored;
  return out;
}

Json act_notify(const Context& c) {
  // Changes only the members that the request has, in a single config change. A start of "" is
  // stored as null, while an end that is not sent keeps its old value.
  mutate_config(c.platform, [&](Json& s) {
    if (c.request.contains("enabled")) s[keys::NOTIFY_ENABLED] = truthy(c.request["enabled"]);
    const std::pair<const char*, const char*> fields[] = {{"start", keys::NOTIFY_START},
                                                          {"end", keys::NOTIFY_END}};
    for (auto [field, key] : fields) {
      if (!c.request.contains(field)) continue;
      const Json& v = c.request[field];
      s[key] = truthy(v) ? v : Json(nullptr);
    }
  });
  Json out = ok();
  out["notify"] = notify_object(c);
  return out;
}

Json act_reset_seed(const Context& c) {
  LeagueResult r = c.call("/api/account/reset-seed", Json::object());
  // A null or empty error would give the user nothing to read, so both become a fixed text. The
  // local flag is left alone on this path.
  if (!r.answer)
    return failure(r.error && !r.error->empty() ? *r.error : "could not reach the league");
  update_config(c.platform, {{keys::CLAUDE_SEED_SYNCED, nullptr}});
  Json out = ok();
  out["dropped"] = truthy(r.answer->value("dropped", Json(false)));
  return out;
}

// Collects the changes first and stores them together, so an invalid mode leaves the icon setting
// untouched as well.
Json act_menubar(const Context& c) {
  ConfigChanges changes;
  if (c.request.contains("limits")) {
    // An explicit null counts as the empty mode, which must be in LIMITS_BAR_MODES like the
    // others.
    const std::string mode = c.request["limits"].is_null() ? "" : text_of(c.request, "limits");
    if (std::find(LIMITS_BAR_MODES.begin(), LIMITS_BAR_MODES.end(), mode) == LIMITS_BAR_MODES.end())
      return failure("invalid limits mode");
    changes.emplace_back(keys::LIMITS_IN_MENUBAR, mode);
  }
  if (c.request.contains("icon"))
    changes.emplace_back(keys::LIMITS_BAR_ICON, truthy(c.request["icon"]));
  // A request with neither member writes nothing and so works as a query. The answer is built from
  // the resulting config, not from the request.
  const Json s = changes.empty() ? load_config(c.platform) : update_config(c.platform, changes);
  const MenubarPrefs prefs = limits_menubar_prefs(s);
  Json out = ok();
  out["menubar"] = Json{{"limits", prefs.mode}, {"icon", prefs.icon}};
  return out;
}

// Keeps the listed keys that are present and turns their values into booleans. Other members of
// the request are dropped here and reach neither the config nor the server. With the keys model
// and cost, {"model": 1, "x": true} gives {"model": true}.
Json given_toggles(const Json& request, std::initializer_list<const char*> keys) {
  Json given = Json::object();
  for (const char* k : keys)
    if (request.contains(k)) given[k] = truthy(request[k]);
  return given;
}

// Merges the given switches into the stored ones, then tells the server. A failed call does not
// undo the local change: the answer is still ok, with server_synced false.
Json act_insights(const Context& c) {
  const Json given = given_toggles(c.request, {"model", "language", "cost"});
  const Json s = mutate_config(c.platform, [&](Json& st) {
    // Replaces a stored value of another type, since indexing a text, number or list by key
    // throws.
    if (!st.contains(keys::INSIGHTS_SHARE) || !st[keys::INSIGHTS_SHARE].is_object())
      st[keys::INSIGHTS_SHARE] = Json::object();
    for (auto it = given.begin(); it != given.end(); ++it)
      st[keys::INSIGHTS_SHARE][it.key()] = it.value();
  });
  bool synced = true;
  // With no switch given there is nothing to send, and synced stays true.
  if (!given.empty())
    synced = c.call("/api/account/insights-prefs", Json{{"prefs", given}}).answer.has_value();
  Json out = ok();
  out["insights_share"] = s[keys::INSIGHTS_SHARE];
  out["server_synced"] = synced;
  return out;
}

// The per-team counterpart of act_insights(), with the same local-first order and the same meaning
// of server_synced.
Json act_insights_team(const Context& c) {
  const std::string id = team_id_of(c.request);
  // Without this check the switches would be stored under an empty key.
  if (id.empty()) return failure("missing team id");
  const Json given = given_toggles(c.request, {"hours", "limits"});
  const Json s = mutate_config(c.platform, [&](Json& st) {
    if (!st.contains(keys::INSIGHTS_TEAMS) || !st[keys::INSIGHTS_TEAMS].is_object())
      st[keys::INSIGHTS_TEAMS] = Json::object();
    // Creates a null entry for a new team, which the next line turns into an object. The reference
    // points into the ordered object's storage, so no other team may be added while it is in use.
    Json& entry = st[keys::INSIGHTS_TEAMS][id];
    if (!entry.is_object()) entry = Json::object();
    for (auto it = given.begin(); it != given.end(); ++it) entry[it.key()] = it.value();
  });
  bool synced = true;
  // The prefs are nested under the team id, for example {"team_prefs": {"<id>": {"hours": true}}}.
  if (!given.empty())
    synced = c.call("/api/account/insights-prefs", Json{{"team_prefs", Json{{id, given}}}})
                 .answer.has_value();
  Json out = ok();
  out["insights_teams"] = s[keys::INSIGHTS_TEAMS];
  out["server_synced"] = synced;
  return out;
}

// Allows one change: the name and the flag that blocks the next one are written in the same
// update, and a refused empty name does not use it up.
Json act_set_name(const Context& c) {
  auto used = c.settings.find(keys::NAME_CHANGE_USED);
  if (used != c.settings.end() && truthy(*used))
    return failure("you've already used your one-time name change");
  // Strips before cutting, so leading spaces do not count towards the 40 characters.
  const std::string name = first_chars(std::string(strip_py(text_of(c.request, "name"))), 40);
  if (name.empty()) return failure("please enter a name");
  update_config(c.platform, {{keys::CUSTOM_NAME, name}, {keys::NAME_CHANGE_USED, true}});
  c.league.report_soon(c.root);  // so the league shows the new name
  Json out = ok();
  out["name"] = name;
  return out;
}

// Sign-in and the backfill fall back to the default transcript root.
std::filesystem::path root_or_default(const Context& c) {
  return c.root.empty() ? c.platform.claude_projects_root() : c.root;
}

Json act_login(const Context& c) { return c.league.web_login.start(root_or_default(c)); }

// Takes one state value, so status and login come from the same read.
Json act_login_status(const Context& c) {
  const WebLogin::State s = c.league.web_login.state();
  Json out = ok();
  out["status"] = s.status;
  out["login"] = s.login ? Json(*s.login) : Json(nullptr);
  return out;
}

Json act_sync_teams(const Context& c) {
  const bool force = truthy(c.request.value("force", Json(false)));
  const bool changed = c.league.team_sync.sync_once(c.platform, c.vault, force);
  // Read after the sync, so the teams and the active team include what it changed.
  const Json info = league_info(c.platform, c.vault);
  Json out = ok();
  out["changed"] = changed;
  out["teams"] = info["teams"];
  out["active_team"] = info["active_team"];
  return out;
}

// Passes the text as given, without team_id_of(), and returns the result of the join unchanged.
Json act_join(const Context& c) {
  return join_team_by_code(c.platform, c.vault, text_of(c.request, "team_id"));
}

// Starts the backfill in the background and answers at once; progress is read through
// act_backfill_status().
Json act_backfill(const Context& c) {
  if (!c.vault.get_token()) return failure("log in first to fill in your backlog");
  Json out = ok();
  // The claim lets one request start a run; a request that fails to get it is answered with
  // already and starts nothing.
  if (!c.league.backfill.claim_start()) {
    out["already"] = true;
    return out;
  }
  Backfill& backfill = c.league.backfill;
  // The root is copied into the task because the Context is gone once the request is answered. The
  // backfill is held by reference, so the league session must outlive the task.
  if (!try_run(c.league.executor, [&backfill, root = root_or_default(c)](std::stop_token stop) {
        backfill.run(root, 0, {}, stop);
      })) {
    // The claim has been made by now, so the failure is put in the status too, where later status
    // requests can find it.
    backfill.set_status(Json{{"state", "error"}, {"error", "backfill could not start"}});
    return failure("backfill could not start");
  }
  out["started"] = true;
  return out;
}

// {ok: true} overlaid with the status record, whose `ok` (the accepted
// count) wins once a run has started.
Json act_backfill_status(const Context& c) {
  Json out = ok();
  const Json record = c.league.backfill.status();
  // A record with ok 12 turns the answer's ok from true into 12; a record without that member
  // leaves it true.
  for (auto it = record.begin(); it != record.end(); ++it) out[it.key()] = it.value();
  return out;
}

// Built once, on first use, and only read afterwards. The keys are views of string literals, so
// they stay valid. A new handler can be reached only after it gets a row here.
const std::vector<std::pair<std::string_view, Action>>& actions() {
  static const std::vector<std::pair<std::string_view, Action>> table = {
      {"/theme", act_theme},
      {"/league/login", act_login},
      {"/league/login-status", act_login_status},
      {"/league/logout", act_logout},
      {"/league/team-excl", act_team_excl},
      {"/league/account-state", act_account_state},
      {"/league/sync-teams", act_sync_teams},
      {"/league/device-name", act_device_name},
      {"/league/delete-account", act_delete_account},
      {"/league/create", act_create},
      {"/league/join", act_join},
      {"/league/leave", act_leave},
      {"/league/delete", act_delete},
      {"/league/transfer", act_transfer},
      {"/league/active", act_active},
      {"/league/notify", act_notify},
      {"/league/reset-seed", act_reset_seed},
      {"/league/menubar", act_menubar},
      {"/league/insights", act_insights},
      {"/league/insights-team", act_insights_team},
      {"/league/install-statusline",
       [](const Context& c) { return install_statusline(c.platform); }},
      {"/league/uninstall-statusline",
       [](const Context& c) { return uninstall_statusline(c.platform); }},
      {"/league/backfill", act_backfill},
      {"/league/backfill-status", act_backfill_status},
      {"/league/set-name", act_set_name},
  };
  return table;
}

}  // namespace

Json handle_league_action(Platform& platform, TokenVault& vault, LeagueSession& league,
                          std::string_view path, const Json& request,
                          const std::filesystem::path& root) {
  // Must outlive the handler call, because the Context refers to this copy.
  const Json settings = load_config(platform);
  const Context c{platform, vault, league, request, settings, root};
  for (const auto& [p, action] : actions())
    if (p == path) return action(c);
  return failure("unknown action");
}

}  // namespace zib
