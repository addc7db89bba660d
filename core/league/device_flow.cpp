/*
 * Signs the command line in to GitHub through the device flow and stores what comes of it, next to
 * the commands for the display name and the league server. cmd_login() settles the client id, then
 * gh_device_login() fetches a device code, prints the prompts and polls. read_poll_answer() turns
 * each answer into a PollStep that ends the loop or sets the next wait. The token goes to the
 * vault, while names, server and client id go to the settings in a single update. HTTP failures
 * travel up as text, not as exceptions.
 */
#include "core/league/device_flow.h"

#include <exception>
#include <utility>
#include <vector>

#include "core/league/connection.h"
#include "core/state/config.h"
#include "core/state/settings_keys.h"
#include "core/sys/http_server.h"
#include "core/sys/json_writer.h"
#include "core/sys/url_policy.h"

#ifndef ZIB_GITHUB_BASE
#define ZIB_GITHUB_BASE "https://github.com"
#endif
#ifndef ZIB_GITHUB_API_BASE
#define ZIB_GITHUB_API_BASE "https://api.github.com"
#endif

namespace zib {

namespace {

using Json = nlohmann::ordered_json;
using Fields = std::vector<std::pair<std::string, std::string>>;

// Seconds between polls when GitHub names no interval, and the step added on `slow_down` when that
// answer names none.
constexpr double kDefaultInterval = 5;
// Seconds a device code is taken to live without a positive `expires_in`; at the default interval
// that allows 180 polls.
constexpr double kDefaultExpiry = 900;
constexpr const char* kDeviceGrant = "urn:ietf:params:oauth:grant-type:device_code";

// Removes each slash at the end, so a path such as "/api/report" can be appended without doubling
// it; a string of nothing but slashes becomes empty.
std::string without_trailing_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// The member `key` when it is a non-empty string, else "".
std::string text_of(const Json& obj, const char* key) {
  // An answer that was not JSON arrives as a plain string value and reads here as having no
  // members.
  if (!obj.is_object()) return "";
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : "";
}

// The member `key` when it is a positive number, else `fallback`.
double seconds_of(const Json& obj, const char* key, double fallback) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number()) return fallback;
  const double v = it->get<double>();
  // A zero or negative interval would keep `waited` in gh_device_login() from ever reaching its
  // deadline.
  return v > 0 ? v : fallback;
}

// A value as the user should see it: strings as they are, the rest as JSON.
std::string shown(const Json& v) {
  return v.is_string() ? v.get<std::string>() : python_json_dumps(v);
}

std::string env_text(const Platform& platform, const char* name) {
  return platform.getenv(name).value_or("");
}

std::string env_client_id(const Platform& platform) {
  for (const char* name : {"ROVUROZUDUZA_GH_CLIENT_ID", "DADADAVU_GH_CLIENT_ID"}) {
    std::string v = env_text(platform, name);
    if (!v.empty()) return v;
  }
  return "";
}

// Names and values are encoded before joining, so an '&' or '=' inside a value cannot split it;
// two fields give "a=1&b=2".
std::string form_body(const Fields& fields) {
  std::string body;
  for (const auto& [k, v] : fields) {
    if (!body.empty()) body += '&';
    body += percent_encode(k) + '=' + percent_encode(v);
  }
  return body;
}

// A form-encoded POST to GitHub's web host; the answer is read as JSON.
JsonAnswer post_form(const Platform& platform, const std::string& path, const Fields& fields) {
  // The form text is wrapped as a JSON string because http_json() would send an object as JSON.
  // GitHub answers these endpoints form-encoded unless Accept asks for JSON.
  return http_json(
      platform, github_base(platform) + path, Json(form_body(fields)),
      {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}});
}

// GitHub's device code answer, or the line saying why there is none.
struct DeviceCode {
  std::optional<Json> answer;
  std::string error;
};

DeviceCode start_device_login(const Platform& platform, const std::string& client_id) {
  JsonAnswer a =
      post_form(platform, "/login/device/code", {{"client_id", client_id}, {"scope", "read:user"}});
  // GitHub can answer 200 with an error object, so the presence of `device_code` decides. At
  // status 0 the value shown is the network failure's text.
  if (a.status != 200 || !a.value.is_object() || !a.value.contains("device_code"))
    return {std::nullopt, "Failed to start device login: " + shown(a.value) + "\n"};
  return {std::move(a.value), ""};
}

// The signed-in user for `token`; "?" for both names when GitHub will not say.
GithubLogin identify(const Platform& platform, const std::string& token) {
  JsonAnswer a =
      http_json(platform, github_api_base(platform) + "/user", std::nullopt,
                {{"Authorization", "Bearer " + token}, {"Accept", "application/vnd.github+json"}});
  // A failed lookup does not undo the sign-in: the token is returned all the same, with
  // placeholder names.
  const std::string login = a.status == 200 ? text_of(a.value, "login") : "";
  if (login.empty()) return {token, "?", "?"};
  const std::string name = text_of(a.value, "name");
  return {token, login, name.empty() ? login : name};
}

// One poll's verdict: keep waiting (with the next interval), or finish with
// the login, or with the failure's line.
struct PollStep {
  bool done = false;
  DeviceLogin result;
  double interval = kDefaultInterval;
};

PollStep read_poll_answer(const Platform& platform, const Json& answer, double interval) {
  // The HTTP status is not looked at. A network failure or an error page comes as text, which is
  // no object, so the poll is simply repeated after the same interval.
  if (!answer.is_object()) return {false, {}, interval};
  auto err = answer.find("error");
  const std::string error = err == answer.end() || err->is_null() ? "" : shown(*err);
  if (error == "authorization_pending") return {false, {}, interval};
  // The longer wait is carried into later polls: with no `interval` in the answers, 5 seconds
  // becomes 10, then 15.
  if (error == "slow_down")
    return {false, {}, interval + seconds_of(answer, "interval", kDefaultInterval)};
  const std::string token = text_of(answer, "access_token");
  if (!token.empty()) return {true, {identify(platform, token), ""}, interval};
  if (error.empty()) return {false, {}, interval};  // nothing to act on yet
  // Any other error ends the flow; without a description its code is shown, as in "Authorization
  // error: access_denied".
  const std::string description = text_of(answer, "error_description");
  return {
      true,
      {std::nullopt, "Authorization error: " + (description.empty() ? error : description) + "\n"},
      interval};
}

// Saves one settings change; the line to show when that fails.
std::optional<std::string> save_settings(const Platform& platform, const ConfigChanges& changes) {
  return save_failure([&] { update_config(platform, changes); });
}

}  // namespace

std::string github_base(const Platform& platform) {
  return service_base(platform, "ZIB_GITHUB_BASE", ZIB_GITHUB_BASE);
}

std::string github_api_base(const Platform& platform) {
  return service_base(platform, "ZIB_GITHUB_API_BASE", ZIB_GITHUB_API_BASE);
}

std::string gh_client_id(const Platform& platform, const Json& settings) {
  std::string id = env_client_id(platform);
  return id.empty() ? text_of(settings, keys::GH_CLIENT_ID) : id;
}

DeviceLogin gh_device_login(const Platform& platform, const std::string& client_id,
                            const Say& say) {
  const DeviceCode code = start_device_login(platform, client_id);
  if (!code.answer) return {std::nullopt, code.error};
  const Json& device = *code.answer;
  tell(say, "");
  tell(say, "  Open: " + text_of(device, "verification_uri"));
  tell(say, "  Enter code: " + text_of(device, "user_code"));
  tell(say, "");
  tell(say, "  Waiting for authorization (Ctrl-C to cancel)...");
  // start_device_login() has checked that `device_code` is there, which operator[] on a const
  // object requires.
  const Fields poll = {{"client_id", client_id},
                       {"device_code", shown(device["device_code"])},
                       {"grant_type", kDeviceGrant}};
  double interval = seconds_of(device, "interval", kDefaultInterval);
  const double deadline = seconds_of(device, "expires_in", kDefaultExpiry);
  // `waited` adds up the requested sleeps, not the time spent in requests. The sleep comes before
  // the first poll because the user has yet to enter the code.
  for (double waited = 0; waited < deadline;) {
    platform.sleep_for(interval);
    waited += interval;
    JsonAnswer a = post_form(platform, "/login/oauth/access_token", poll);
    PollStep step = read_poll_answer(platform, a.value, interval);
    if (step.done) return step.result;
    interval = step.interval;
  }
  return {std::nullopt, "Device login timed out.\n"};
}

Outcome cmd_login(Platform& platform, TokenVault& vault, const std::string& server,
                  const std::string& client_id_option, const Say& say) {
  // Checked before the sign-in, so a refused address costs the user no prompts.
  if (!server.empty() && !is_safe_server_url(server))
    return Outcome::failure("League server must be an https:// URL (or http://127.0.0.1).\n");
  const Json settings = load_config(platform);
  std::string client_id = env_client_id(platform);
  if (client_id.empty()) client_id = client_id_option;
  if (client_id.empty()) client_id = text_of(settings, keys::GH_CLIENT_ID);
  if (client_id.empty())
    return Outcome::failure(
        "No GitHub OAuth Client ID. Pass --gh-client-id <id> or set "
        "ROVUROZUDUZA_GH_CLIENT_ID.\n"
        "Create one at: GitHub → Settings → Developer settings → OAuth Apps (enable Device "
        "Flow).\n");
  const DeviceLogin device = gh_device_login(platform, client_id, say);
  if (!device.login) return Outcome::failure(device.error);
  const GithubLogin& login = *device.login;
  vault.save_token(login.token);
  ConfigChanges changes;
  if (!server.empty()) changes.emplace_back(keys::SERVER_URL, without_trailing_slashes(server));
  // An id taken from the environment is used for this sign-in but not stored.
  if (!client_id_option.empty()) changes.emplace_back(keys::GH_CLIENT_ID, client_id_option);
  for (auto& change : keys::signed_in(login.login, login.name)) changes.push_back(change);
  if (auto why = save_settings(platform, changes)) return Outcome::failure(*why);
  std::string text = "\nLogged in as " + login.name + " (" + login.login + ").\n";
  // Read again because `settings` dates from before the update and may lack the server just
  // stored.
  const std::string reporting = text_of(load_config(platform), keys::SERVER_URL);
  if (!reporting.empty())
    text += "Reporting to " + reporting + "\n";
  else
    text += "Set the league server with: vantor --server <url> --set-name ...\n";
  return Outcome::success(text);
}

// An empty name is stored too; ReportBuilder::body_base() then falls back to the GitHub name.
Outcome cmd_set_name(const Platform& platform, const std::string& name) {
  if (auto why = save_settings(platform, {{keys::CUSTOM_NAME, name}}))
    return Outcome::failure(*why);
  return Outcome::success("Display name set to '" + name + "'\n");
}

Outcome cmd_set_server(const Platform& platform, const std::string& url) {
  if (!is_safe_server_url(url))
    return Outcome::failure(
        "League server must be an https:// URL (or http://127.0.0.1 for local dev) — the "
        "GitHub token is sent to it.\n");
  const std::string stored = without_trailing_slashes(url);
  if (auto why = save_settings(platform, {{keys::SERVER_URL, stored}}))
    return Outcome::failure(*why);
  return Outcome::success("League server set to " + stored + "\n");
}

}  // namespace zib
