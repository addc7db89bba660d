#include "core/limits/lifetime.h"

#include <gtest/gtest.h>

#include "tests/support/history.h"

namespace zib {
namespace {

using Json = nlohmann::ordered_json;
using testing::Assistant;

TEST(Lifetime, CacheReadAndToppedUpWithLaterDays) {
  testing::TempDir dir;
  const auto cache = dir.write(
      "stats-cache.json",
      R"({"modelUsage":{"opus":{"inputTokens":600,"outputTokens":1500.9,"cacheReadInputTokens":9},
          "sonnet":{"inputTokens":400,"outputTokens":500},"odd":5},
          "totalSessions":12,"dailyActivity":[1,2,3],"firstSessionDate":"2025-01-01",
          "lastComputedDate":"2026-07-02"})");
  Json plain = read_claude_stats_cache(cache);
  EXPECT_EQ(plain, Json::parse(R"({"total_tokens":3000,"output_tokens":2000,"input_tokens":1000,
      "sessions":12,"messages":0,"active_days":3,"first_session":"2025-01-01",
      "last_computed":"2026-07-02"})"));

  testing::History h;
  Assistant same_day;
  same_day.ts = "2026-07-02T10:00:00Z";
  same_day.usage = {500, 500};
  Assistant later = same_day;
  later.ts = "2026-07-03T10:00:00Z";
  later.usage = {200, 100};
  h.file("p/s.jsonl", same_day.line() + later.line());
  h.file(
      "../codex/2026/07/03/rollout-1.jsonl",
      testing::codex_line(
          "2026-07-03T11:00:00Z", "event_msg",
          R"({"type":"token_count","info":{"last_token_usage":{"input_tokens":7000,"output_tokens":7000}}})"));
  BuildResult r = h.build();
  Json topped = lifetime_with_topup(r.days, cache);
  EXPECT_EQ(topped["total_tokens"], 3300);
  EXPECT_EQ(topped["input_tokens"], 1100);
  EXPECT_EQ(topped["topup_tokens"], 300);

  testing::History early;
  Assistant before = same_day;
  before.ts = "2026-07-01T10:00:00Z";
  early.file("p/s.jsonl", before.line());
  EXPECT_FALSE(lifetime_with_topup(early.build().days, cache).contains("topup_tokens"));

  EXPECT_TRUE(read_claude_stats_cache(dir.path() / "missing.json").is_null());
  EXPECT_TRUE(read_claude_stats_cache(dir.write("bad.json", R"({"modelUsage":[]})")).is_null());
  EXPECT_TRUE(lifetime_with_topup(r.days, dir.path() / "missing.json").is_null());
}

}  // namespace
}  // namespace zib
