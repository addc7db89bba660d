// The command line's GitHub sign-in (OAuth device authorisation grant, with
// a public client id) and the two small commands that set the display name
// and the league server.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/state/token_vault.h"
#include "core/sys/outcome.h"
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

// The device flow's end: the login, or (without one) the failure's line.
struct DeviceLogin {
  std::optional<GithubLogin> login;
  std::string error;
};

// Runs the device flow, saying its prompts (where to go, the code to enter)
// through `say`; waits go through platform.sleep_for(). The token is never
// said.
DeviceLogin gh_device_login(const Platform& platform, const std::string& client_id, const Say& say);

// --login, with the command line's --server and --gh-client-id values (empty
// when not given); the prompts go through `say`, the verdict is the outcome.
// Nothing is saved unless it succeeds.
Outcome cmd_login(Platform& platform, TokenVault& vault, const std::string& server,
                  const std::string& client_id_option, const Say& say);

// --set-name NAME (stored as given) and --server URL (refused unless it
// passes the URL policy; stored without trailing slashes). A failed save is
// a failed outcome with the system's reason.
Outcome cmd_set_name(const Platform& platform, const std::string& name);
Outcome cmd_set_server(const Platform& platform, const std::string& url);

}  // namespace zib
