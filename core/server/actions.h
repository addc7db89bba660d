// The local control actions: every POST of the dashboard goes through
// handle_league_action(), which answers an action result ({ok, error?, ...}).
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string_view>

#include "core/league/session.h"
#include "core/state/token_vault.h"
#include "core/sys/platform.h"

namespace zib {

// The action for `path`, given the request body as an object and the
// server's transcript root. An unknown path answers
// {"ok": false, "error": "unknown action"}. May throw on an unexpected
// failure; the server turns that into its 500 answer.
nlohmann::ordered_json handle_league_action(Platform& platform, TokenVault& vault,
                                            LeagueSession& league, std::string_view path,
                                            const nlohmann::ordered_json& request,
                                            const std::filesystem::path& root);

}  // namespace zib
