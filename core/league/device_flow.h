// The command line's GitHub sign-in (OAuth device authorisation grant, with
// a public client id) and the two small commands that set the display name
// and the league server.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>

#include "core/state/token_vault.h"
#include "core/sys/platform.h"

namespace zib {

// GitHub's web and API hosts: settings of the build, overridden for tests by
// ZIB_GITHUB_BASE and ZIB_GITHUB_API_BASE when those pass the URL policy.
std::string github_base(const Platform& platform);
std::string github_api_base(const Platform& platform);

// The first non-empty of $ROVUROZUDUZA_GH_CLIENT_ID, $DADADAVU_GH_CLIENT_ID
// and the `gh_client_id` setting; empty when none.
std::string gh_client_id(const Platform& platform, const nlohmann::ordered_json& settings);

struct GithubLogin {
  std::string token, login, name;
};

// Runs the device flow, printing its prompts and failures to `out`; waits go
// through platform.sleep_for(). nullopt on any failure (already printed).
// The token is never printed.
std::optional<GithubLogin> gh_device_login(const Platform& platform, const std::string& client_id,
                                           std::ostream& out);

// --login, with the command line's --server and --gh-client-id values (empty
// when not given). Exit code 0 or 1; nothing is saved unless it succeeds.
int cmd_login(Platform& platform, TokenVault& vault, const std::string& server,
              const std::string& client_id_option, std::ostream& out);

// --set-name NAME (stored as given) and --server URL (refused unless it
// passes the URL policy; stored without trailing slashes).
int cmd_set_name(const Platform& platform, const std::string& name, std::ostream& out);
int cmd_set_server(const Platform& platform, const std::string& url, std::ostream& out);

}  // namespace zib
