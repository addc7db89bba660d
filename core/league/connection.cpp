/*
 * Talks to the league server and reports the state of the connection. A post takes the base
 * address from the settings and the token from the vault, sends JSON, records in the settings
 * whether the login was accepted, and reduces the answer to a value or an error text. Transport
 * failures travel the same path as status 0 with the error as a string. The settings, including
 * that login flag, are also gathered into one document for display.
 */
#include "core/league/connection.h"

#include <cctype>

#include "core/limits/menubar.h"
#include "core/state/applog.h"
#include "core/state/config.h"
#include "core/state/settings_keys.h"
#include "core/state/token_vault.h"
#include "core/sys/json_read.h"
#include "core/sys/json_writer.h"
#include "core/sys/truthy.h"
#include "core/sys/utf8.h"
#include "core/sys/version.h"

#ifndef ZIB_DEFAULT_SERVER_URL
#define ZIB_DEFAULT_SERVER_URL "https://league.zib.dev"
#endif

namespace zib {

const char* const DEFAULT_SERVER_URL = ZIB_DEFAULT_SERVER_URL;

namespace {

using Json = nlohmann::ordered_json;

// Paths are appended directly to the result, so a slash left here would be doubled. All trailing
// ones go: "host//" becomes "host".
std::string without_trailing_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

// A setting that is missing, empty, not a string or refused by is_safe_server_url() falls back to
// the built-in address without an error.
std::string server_url(const Json& settings) {
  auto v = settings.find(keys::SERVER_URL);
  if (v != settings.end() && v->is_string() && !v->get_ref<const std::string&>().empty() &&
      is_safe_server_url(v->get_ref<const std::string&>()))
    return without_trailing_slashes(v->get<std::string>());
  return without_trailing_slashes(DEFAULT_SERVER_URL);
}

JsonAnswer http_json(const Platform& platform, const std::string& url,
                     const std::optional<Json>& data,
                     const std::vector<std::pair<std::string, std::string>>& headers,
                     const std::optional<std::string>& method, double timeout_secs,
                     size_t max_body_bytes) {
  HttpCall call;
  call.url = url;
  call.timeout_secs = timeout_secs;
  call.max_body_bytes = max_body_bytes;
  std::vector<std::pair<std::string, std::string>> h = {{"Accept", "application/json"},
                                                        {"User-Agent", "zibcompanion-agent"}};
  // Replaces a header whose name matches in any letter case, otherwise adds it. A caller's
  // "content-type" thus changes the value set below instead of sending a second header; the first
  // spelling of the name stays.
  auto set = [&](const std::string& name, const std::string& value) {
    for (auto& [k, v] : h)
      if (ascii_lower(k) == ascii_lower(name)) {
        v = value;
        return;
      }
    h.emplace_back(name, value);
  };
  if (data) {
    if (data->is_object() || data->is_array()) {
      call.body = python_json_dumps(*data);
      set("Content-Type", "application/json");
    } else if (data->is_string()) {
      // A string goes out as it is, without JSON quotes, and gets no Content-Type unless the
      // caller supplies one.
      call.body = data->get<std::string>();
    } else {
      call.body = python_json_dumps(*data);
    }
  }
  for (const auto& [k, v] : headers) set(k, v);  // the caller's headers win
  call.headers = std::move(h);
  call.method = method.value_or(data ? "POST" : "GET");
  return json_answer(platform.http(call));
}

JsonAnswer json_answer(const HttpResult& r) {
  JsonAnswer a;
  a.status = r.status;
  a.headers = r.headers;
  if (r.status == 0) {
    std::string error;
    append_repaired_utf8(r.error, error);  // the system's words, in whatever bytes it chose
    a.value = std::move(error);
    return a;
  }
  // Repair comes before parsing, so that both the parsed value and the plain-text fallback are
  // built from repaired text.
  std::string text;
  append_repaired_utf8(r.body, text);
  // An answer that is not JSON, or nests deeper than any reader accepts, is
  // kept as its text.
  std::optional<Json> parsed = parse_json(text);
  a.value = parsed ? std::move(*parsed) : Json(text);
  return a;
}

LeagueResult league_post(const Platform& platform, TokenVault& vault, const Json& settings,
                         const std::string& path, const Json& body) {
  const std::string base = server_url(settings);
  auto token = vault.get_token();
  if (!token) return {std::nullopt, "not logged in"};
  // A body that is not an object is dropped in favour of an empty one, and the vault's token
  // overwrites any `token` the caller put in.
  Json sent = body.is_object() ? body : Json::object();
  sent["token"] = *token;
  JsonAnswer a = http_json(platform, base + path, sent);
  note_league_auth(platform, a.status);
  return league_result(a);
}

// The 401 test precedes the body, so a fixed text replaces the server's own words. An `error` that
// is not a string is returned as JSON text. An object without `error`, or with a null one, gives
// neither value nor error, so callers must expect both to be empty.
LeagueResult league_result(const JsonAnswer& a) {
  if (a.status == 200 && a.value.is_object() && a.value.contains("ok") && truthy(a.value["ok"]))
    return {a.value, std::nullopt};
  if (a.status == 401) return {std::nullopt, "GitHub login expired — log in again"};
  if (a.value.is_object()) {
    auto e = a.value.find("error");
    if (e == a.value.end() || e->is_null()) return {std::nullopt, std::nullopt};
    return {std::nullopt, e->is_string() ? e->get<std::string>() : python_json_dumps(*e)};
  }
  if (a.value.is_string()) return {std::nullopt, a.value.get<std::string>()};
  return {std::nullopt, python_json_dumps(a.value)};
}

bool league_auth_invalid(const Json& settings) {
  auto v = settings.find(keys::LEAGUE_AUTH_INVALID);
  return v != settings.end() && truthy(*v);
}

void note_league_auth(const Platform& platform, int status) {
  // Other statuses, such as 0, 429 or 500, say nothing about the login and leave the flag as it
  // was.
  if (status != 401 && status != 200) return;
  try {
    bool newly_rejected = false;
    // The flag is tested inside the callback, on the same settings that are changed. A second 401
    // finds it set, so the log line below appears once per rejection and not on each failed call.
    mutate_config(platform, [&](Json& s) {
      const bool set = league_auth_invalid(s);
      if (status == 401 && !set) {
        s[keys::LEAGUE_AUTH_INVALID] = true;
        newly_rejected = true;
      } else if (status == 200 && s.contains(keys::LEAGUE_AUTH_INVALID)) {
        s.erase(keys::LEAGUE_AUTH_INVALID);
      }
    });
    if (newly_rejected)
      applog_vantor(platform, "league rejected our GitHub token (401) - re-login needed");
  } catch (const std::exception&) {
    // The flag is a hint for the surfaces; a settings file that cannot be
    // written must not fail the league call.
  }
}

Json league_info(const Platform& platform, TokenVault& vault) {
  const Json s = load_config(platform);
  // The pointers returned point into `s`, which stays unchanged until the function ends.
  auto get = [&](const char* key) -> const Json* {
    auto it = s.find(key);
    return it == s.end() ? nullptr : &*it;
  };
  auto text = [&](const char* key) -> std::string {
    const Json* v = get(key);
    return v && v->is_string() ? v->get<std::string>() : "";
  };
  const bool configured = vault.get_token().has_value();
  Json doc = Json::object();
  doc["configured"] = configured;
  // A flag left in the settings does not show once the token is gone. Only the token's presence is
  // reported, not the token.
  doc["auth_invalid"] = configured && league_auth_invalid(s);
  doc["server_url"] = server_url(s);
  doc["version"] = VERSION;
  if (configured) {
    Json id = Json::object();
    id["login"] = text(keys::GITHUB_LOGIN);
    const std::string custom = text(keys::CUSTOM_NAME);
    id["name"] = !custom.empty() ? custom : text(keys::GITHUB_NAME);
    doc["identity"] = std::move(id);
  } else {
    doc["identity"] = nullptr;
  }
  const Json* teams = get(keys::TEAMS);
  doc["teams"] = teams && !teams->is_null() ? *teams : Json::array();
  const Json* active = get(keys::ACTIVE_TEAM);
  doc["active_team"] = active ? *active : Json(nullptr);
  Json notify = Json::object();
  const Json* enabled = get(keys::NOTIFY_ENABLED);
  // Defaults in this block apply only to absent keys: a stored null or a value of another type
  // passes through unchanged, unlike `teams` above, where null becomes an empty list.
  notify["enabled"] = enabled ? *enabled : Json(true);
  const Json* start = get(keys::NOTIFY_START);
  notify["start"] = start ? *start : Json("9:00");
  const Json* end = get(keys::NOTIFY_END);
  notify["end"] = end ? *end : Json("17:00");
  const Json* interval = get(keys::NOTIFY_INTERVAL_MINS);
  notify["interval"] = interval ? *interval : Json(30);
  doc["notify"] = std::move(notify);
  for (const char* key : {keys::INSIGHTS_SHARE, keys::INSIGHTS_TEAMS}) {
    const Json* v = get(key);
    // Anything but a non-empty object becomes {}, so a stored [] or null still reaches the reader
    // as an object.
    doc[key] = v && v->is_object() && !v->empty() ? *v : Json::object();
  }
  const Json* used = get(keys::NAME_CHANGE_USED);
  doc["name_change_used"] = used && truthy(*used);
  const MenubarPrefs prefs = limits_menubar_prefs(s);
  Json menubar = Json::object();
  menubar["limits"] = prefs.mode;
  menubar["icon"] = prefs.icon;
  doc["menubar"] = std::move(menubar);
  return doc;
}

}  // namespace zib
