/*
 * Checks how token counts become dollar amounts and how parsed days become the insights document
 * of models, languages, hours and cost. Price tests call the functions directly; those with
 * messages write them into a transcript, build the day map from it and pass that to
 * compute_insights. The document is ordered_json, so key order is part of what is compared.
 */
#include "core/scoring/insights.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/support/history.h"

namespace zib {
namespace {

using Json = nlohmann::ordered_json;
using testing::Assistant;
using testing::History;
using testing::tool_use;

TEST(EstimateCost, FamiliesAndPrices) {
  struct Case {
    const char* model;
    const char* family;
  };
  // Letter case is ignored, and mythos outranks opus, so mythos-opus is fable. The name gpt counts
  // at the start of the text, which is why my-gpt falls to _default.
  const Case families[] = {
      {"claude-opus-4-8", "opus"},
      {"claude-sonnet-4-5", "sonnet"},
      {"Claude-HAIKU-4-5", "haiku"},
      {"fable-1", "fable"},
      {"mythos-opus", "fable"},
      {"gpt-5.5", "gpt"},
      {"o3-mini", "gpt"},
      {"codex-mini", "gpt"},
      {"my-gpt", "_default"},
      {"", "_default"},
  };
  for (const auto& c : families) EXPECT_EQ(price_family(c.model), c.family) << c.model;
  EXPECT_EQ(price_family(std::nullopt), "_default");
  EXPECT_DOUBLE_EQ(estimate_cost("claude-opus-4-8", 1'000'000, 0), 5.0);
  EXPECT_DOUBLE_EQ(estimate_cost("claude-opus-4-8", 0, 1'000'000), 25.0);
  EXPECT_DOUBLE_EQ(estimate_cost("gpt-5.5", 1'000'000, 0), 1.25);
  EXPECT_DOUBLE_EQ(estimate_cost("mystery", 1'000'000, 1'000'000), 18.0);
  // Cache tokens are priced from the input price of 3.0: one million at a tenth and one million at
  // 1.25 times give 0.3 + 3.75 = 4.05.
  EXPECT_DOUBLE_EQ(estimate_cost("claude-sonnet-4-5", 0, 0, 1'000'000, 1'000'000),
                   3.0 * 0.1 + 3.0 * 1.25);
}

TEST(Insights, ModelsLanguagesHoursAndCost) {
  Assistant opus;
  opus.ts = "2026-05-01T10:00:00Z";
  opus.model = "claude-opus-4-8";
  opus.usage = {1000, 100};
  opus.blocks = tool_use("Edit", "/src/main.c");
  // Copied from opus, so the shared timestamp puts both messages in hour 10.
  Assistant haiku = opus;
  haiku.model = "claude-haiku-4-5";
  haiku.usage = {200, 20};
  haiku.blocks = tool_use("Write", "/web/App.JS");
  Assistant silent = opus;  // a model but no usage: no row, still an hour and a language
  silent.usage = {};
  silent.ts = "2026-05-01T11:00:00Z";
  // Of these four edits only b.c counts towards a language: a dotfile, a name without extension
  // and an overlong extension are passed over. With main.c that makes 2 for .c.
  silent.blocks = tool_use("Edit", "/x/.bashrc") + "," + tool_use("Edit", "/x/Makefile") + "," +
                  tool_use("Edit", "/x/data.verylongext") + "," + tool_use("Edit", "/x/b.c");
  History h;
  h.file("p/s.jsonl", opus.line() + haiku.line() + silent.line());
  BuildResult r = h.build();
  Json doc = compute_insights(r.days);
  std::vector<std::string> keys;
  for (auto it = doc.begin(); it != doc.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"models", "languages", "hours", "peak_hour", "cost"}));
  ASSERT_EQ(doc["models"].size(), 2u);
  const Json& top = doc["models"][0];
  EXPECT_EQ(top["model"], "claude-opus-4-8");
  std::vector<std::string> row_keys;
  for (auto it = top.begin(); it != top.end(); ++it) row_keys.push_back(it.key());
  EXPECT_EQ(row_keys, (std::vector<std::string>{"model", "agent", "input", "output", "cache_read",
                                                "cache_write", "cost_usd"}));
  EXPECT_EQ(top["agent"], "claude");
  EXPECT_EQ(top["output"], 1000);
  EXPECT_GT(top["cost_usd"].get<double>(), doc["models"][1]["cost_usd"].get<double>());
  EXPECT_EQ(doc["languages"], Json::parse(R"([{"ext":".c","edits":2},{"ext":".js","edits":1}])"));
  EXPECT_EQ(doc["hours"][10], 2);
  EXPECT_EQ(doc["hours"][11], 1);
  EXPECT_EQ(doc["peak_hour"], 10);
  const double total = doc["cost"]["total_usd"].get<double>();
  const double rows = top["cost_usd"].get<double>() + doc["models"][1]["cost_usd"].get<double>();
  EXPECT_LE(std::fabs(total - rows), 0.01);
  EXPECT_EQ(doc["cost"]["by_agent"].size(), 1u);
  EXPECT_DOUBLE_EQ(doc["cost"]["by_agent"]["claude"].get<double>(), total);
}

TEST(Insights, CostUsesTheDeduplicatedCountersAndShowsTheShownOnes) {
  Assistant a;
  a.id = "m1";
  a.model = "claude-opus-4-8";
  a.usage = {100000, 10};
  History h;
  h.file("p/s.jsonl", a.line() + a.line());  // one message over two lines
  BuildResult r = h.build();
  Json doc = compute_insights(r.days);
  // The counters shown add both lines, 200,000, while the cost counts message m1 once. Its 10
  // input tokens at $5 per million would add 0.00005, which rounding removes.
  EXPECT_EQ(doc["models"][0]["output"], 200000);
  EXPECT_DOUBLE_EQ(doc["models"][0]["cost_usd"].get<double>(), 2.5);  // 100,000 × $25 / 1M
}

TEST(Insights, EmptyMap) {
  // With no days, lists are empty rather than null and hours still holds 24 zeros, but peak_hour
  // is null instead of pointing at hour 0.
  Json doc = compute_insights(DaysMap{});
  EXPECT_EQ(doc["models"], Json::array());
  EXPECT_EQ(doc["languages"], Json::array());
  EXPECT_EQ(doc["hours"], Json(std::vector<int>(24, 0)));
  EXPECT_TRUE(doc["peak_hour"].is_null());
  EXPECT_EQ(doc["cost"]["total_usd"], 0.0);
  EXPECT_EQ(doc["cost"]["by_agent"], Json::object());
}

}  // namespace
}  // namespace zib
