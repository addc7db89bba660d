#include "core/server/actions.h"

#include <array>

namespace zib {
namespace {

using Json = nlohmann::ordered_json;

Json failure(const char* error) {
  Json r = Json::object();
  r["ok"] = false;
  r["error"] = error;
  return r;
}

// Every action the page may post. None is built yet: each answers that it is
// not available, so the page shows that plainly instead of a wrong result.
constexpr std::array<std::string_view, 25> kActions = {
    "/theme",
    "/league/login",
    "/league/login-status",
    "/league/logout",
    "/league/team-excl",
    "/league/account-state",
    "/league/sync-teams",
    "/league/device-name",
    "/league/delete-account",
    "/league/create",
    "/league/join",
    "/league/leave",
    "/league/delete",
    "/league/transfer",
    "/league/active",
    "/league/notify",
    "/league/reset-seed",
    "/league/menubar",
    "/league/insights",
    "/league/insights-team",
    "/league/install-statusline",
    "/league/uninstall-statusline",
    "/league/backfill",
    "/league/backfill-status",
    "/league/set-name",
};

}  // namespace

Json handle_league_action(Platform&, std::string_view path, const Json&,
                          const std::filesystem::path&) {
  for (std::string_view known : kActions)
    if (path == known) return failure("not available yet");
  return failure("unknown action");
}

}  // namespace zib
