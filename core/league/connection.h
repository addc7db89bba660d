// Every exchange with the league server goes through here: the policy of
// which base URL may receive the GitHub token, the JSON HTTP client, the
// authenticated league call and its error texts, the rejected-token flag and
// the league document.
//
// Synchronous and lock-free of their own; the flag changes go through the
// settings lock.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/state/token_vault.h"
#include "core/sys/http_client.h"
#include "core/sys/platform.h"
#include "core/sys/url_policy.h"

namespace zib {

// The built-in league server, an HTTPS address set when zib is built.
extern const char* const DEFAULT_SERVER_URL;

// is_safe_server_url() lives in core/sys/url_policy.h: every league POST
// carries the GitHub token, so the league's address must pass it.

// The `server_url` setting when it is non-empty and safe, else the default,
// either without trailing slashes.
std::string server_url(const nlohmann::ordered_json& settings);

// The answer of a JSON request: the HTTP status (0 when no answer came) and
// the parsed body when it is JSON, else the body text (for status 0, the
// failure's text).
struct JsonAnswer {
  int status = 0;
  nlohmann::ordered_json value;                // a JSON value, or a string holding the raw text
  std::map<std::string, std::string> headers;  // lower-cased names
};

// The most a league board answer (the leaderboard) may hold; every other
// answer of the league and of GitHub is a small document, read up to
// HTTP_BODY_LIMIT_SMALL.
constexpr size_t LEAGUE_BOARD_LIMIT = HTTP_BODY_LIMIT_MAX;

// GET without a body, POST with one (unless `method` says otherwise); `data`
// that is an object or list goes as JSON with Content-Type application/json.
// An answer past `max_body_bytes` is status 0 with the reason as its text
// (http_client.h). Never throws for HTTP or network failures.
JsonAnswer http_json(const Platform& platform, const std::string& url,
                     const std::optional<nlohmann::ordered_json>& data = std::nullopt,
                     const std::vector<std::pair<std::string, std::string>>& headers = {},
                     const std::optional<std::string>& method = std::nullopt,
                     double timeout_secs = 15, size_t max_body_bytes = HTTP_BODY_LIMIT_SMALL);

// The answer of `r` read as http_json() reads it: the body as JSON (invalid
// UTF-8 repaired first), else as text; for status 0, the failure's text.
JsonAnswer json_answer(const HttpResult& r);

// A league POST with the stored GitHub token added: the answer object on
// success (200 and a truthy `ok`), else nullopt and the error text: "not
// logged in" (no token, nothing sent), "GitHub login expired — log in again"
// (401), or the answer's `error` (possibly none) or raw text.
struct LeagueResult {
  std::optional<nlohmann::ordered_json> answer;
  std::optional<std::string> error;
};
// What league_post() makes of an answer (without a token, nothing is sent).
LeagueResult league_result(const JsonAnswer& a);
LeagueResult league_post(const Platform& platform, TokenVault& vault,
                         const nlohmann::ordered_json& settings, const std::string& path,
                         const nlohmann::ordered_json& body);

// Sets `league_auth_invalid` on a 401 (with one log line), clears it on a 200,
// leaves it otherwise.
void note_league_auth(const Platform& platform, int status);
bool league_auth_invalid(const nlohmann::ordered_json& settings);

// The league document the page and the tray show.
nlohmann::ordered_json league_info(const Platform& platform, TokenVault& vault);

}  // namespace zib
