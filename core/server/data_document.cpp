/*
 * Gathers the whole dashboard document in one pass: the days built from the local history feed the
 * payload, and the same days then feed the league's agent list, the insights and the lifetime
 * figures, so these parts agree with each other. The Codex part comes from the cache passed in.
 */
#include "core/server/data_document.h"

#include <cmath>

#include "core/analytics/ledger.h"
#include "core/league/connection.h"
#include "core/limits/lifetime.h"
#include "core/limits/statusline.h"
#include "core/limits/usage_limits.h"
#include "core/scoring/insights.h"
#include "core/scoring/payload.h"

namespace zib {

nlohmann::ordered_json build_data_document(const Platform& platform, TokenVault& vault,
                                           LiveLimitsCache& live, CodexAccount& codex,
                                           const std::filesystem::path& root) {
  BuildResult built = build_days(platform, root);
  const double now = platform.now();
  // Splits the time into whole seconds and microseconds: 1700000000.25 gives 1700000000 and
  // 250000. Rounding down keeps the fraction from going negative for times before 1970.
  const int64_t sec = int64_t(std::floor(now));
  nlohmann::ordered_json doc =
      compute_payload(built.days, built.parse_errors, Instant{sec, int32_t((now - sec) * 1e6)});
  nlohmann::ordered_json league = league_info(platform, vault);
  nlohmann::ordered_json agents = nlohmann::ordered_json::array();
  for (const auto& a : agents_seen(built.days)) agents.push_back(a);
  league["agents"] = std::move(agents);
  doc["league"] = std::move(league);
  doc["insights"] = compute_insights(built.days);
  doc["lifetime"] =
      lifetime_with_topup(built.days, platform.home() / ".claude" / "stats-cache.json");
  doc["codex_lifetime"] = codex.codex_lifetime_cached();
  live.live_limits_cached();  // keeps live_limits.json fresh, in the background
  doc["usage_limits"] = combined_limits(platform);
  doc["statusline_installed"] = statusline_installed(platform);
  return doc;
}

}  // namespace zib
