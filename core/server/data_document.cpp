#include "core/server/data_document.h"

#include <cmath>

#include "core/analytics/ledger.h"
#include "core/scoring/insights.h"
#include "core/scoring/payload.h"

namespace zib {

nlohmann::ordered_json build_data_document(const Platform& platform,
                                           const std::filesystem::path& root) {
  BuildResult built = build_days(platform, root);
  const double now = platform.now();
  const int64_t sec = int64_t(std::floor(now));
  nlohmann::ordered_json doc =
      compute_payload(built.days, built.parse_errors, Instant{sec, int32_t((now - sec) * 1e6)});
  // The league connection, lifetime totals, live limits and the status line
  // are not built yet: their members are null (false for the status line).
  doc["league"] = nullptr;
  doc["insights"] = compute_insights(built.days);
  doc["lifetime"] = nullptr;
  doc["codex_lifetime"] = nullptr;
  doc["usage_limits"] = nullptr;
  doc["statusline_installed"] = false;
  return doc;
}

}  // namespace zib
