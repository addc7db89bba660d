/*
 * Checks how older usage gets to the league: which days are sent again after a gap, how lifetime
 * totals from the Claude statistics cache are spread over days before the first session, and when
 * the Codex account's own history takes part. The tests write small transcripts or cache files,
 * build days from them and pass these with the settings to the functions under test. For Codex,
 * the account is fetched from a local server only on request, because the answers differ before
 * and after a fetch.
 */
#include "core/league/history.h"

#include <gtest/gtest.h>

#include <memory>

#include "tests/support/fake_league.h"
#include "tests/support/fake_platform.h"
#include "tests/support/history.h"

namespace zib {
namespace {

using Json = nlohmann::ordered_json;
using testing::Assistant;

// A Claude line at noon UTC of `day`, so its local date is `day` too.
std::string claude_line(const std::string& day, long long out, long long in) {
  Assistant a;
  a.ts = day + "T12:00:00Z";
  // The usage takes output before input, and so do this helper's arguments; codex_tokens below has
  // them the other way round.
  a.usage = {out, in};
  return a.line();
}

std::string codex_tokens(const std::string& day, long long in, long long out) {
  return testing::codex_line(
      day + "T12:00:00Z", "event_msg",
      R"({"type":"token_count","info":{"last_token_usage":{"input_tokens":)" + std::to_string(in) +
          R"(,"output_tokens":)" + std::to_string(out) + "}}}");
}

TEST(History, BucketsCutTheDeviceId) {
  // The prefix counts towards a total of 16 characters: "cx" leaves room for 14 of the device id
  // and "clp" for 13. Shorter ids are kept whole.
  EXPECT_EQ(codex_bucket("0123456789abcdefXYZ"), "cx0123456789abcd");
  EXPECT_EQ(seed_bucket("0123456789abcdefXYZ"), "clp0123456789abc");
  EXPECT_EQ(codex_bucket("short"), "cxshort");
  EXPECT_EQ(seed_bucket("short"), "clpshort");
}

TEST(Catchup, ReportedDaysFromTheMarkerUpToToday) {
  testing::History h;
  // The days are written out of order on purpose; the expected lists are ascending.
  h.file("p/s.jsonl", claude_line("2026-06-02", 1, 1) + claude_line("2026-05-28", 1, 1) +
                          claude_line("2026-06-03", 1, 1) + claude_line("2026-05-30", 1, 1) +
                          claude_line("2026-06-01", 1, 1));
  BuildResult r = h.build();
  ASSERT_EQ(r.days.size(), 5u);
  using Dates = std::vector<std::string>;
  // The marker's own day is included and today is not: from 2026-06-01 the result is that day and
  // 2026-06-02. How far back it goes is limited, since 2026-05-28 is left out even with a marker
  // of 2026-05-01. A marker of today or later, or one that is empty, missing or not a string,
  // gives nothing.
  const struct {
    Json settings;
    Dates want;
  } cases[] = {
      {{{"last_reported_date", "2026-06-01"}}, {"2026-06-01", "2026-06-02"}},
      {{{"last_reported_date", "2026-05-01"}}, {"2026-05-30", "2026-06-01", "2026-06-02"}},
      {{{"last_reported_date", "2026-06-03"}}, {}},
      {{{"last_reported_date", "2026-06-09"}}, {}},
      {{{"last_reported_date", ""}}, {}},
      {{{"last_reported_date", 5}}, {}},
      {Json::object(), {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(catchup_dates(c.settings, r.days, "2026-06-03"), c.want) << c.settings.dump();
}

class Seed : public ::testing::Test {
 protected:
  // A statistics cache with Claude totals, a first-session date and
  // `active` days of activity.
  std::filesystem::path stats(long long in, long long out, const std::string& first, int active,
                              const std::string& last_computed = "") {
    Json cache = {{"modelUsage", {{"opus", {{"inputTokens", in}, {"outputTokens", out}}}}},
                  {"dailyActivity", Json::array()}};
    // Plain numbers are enough as entries, because what matters is how many active days there are.
    for (int i = 0; i < active; ++i) cache["dailyActivity"].push_back(i);
    if (!first.empty()) cache["firstSessionDate"] = first;
    if (!last_computed.empty()) cache["lastComputedDate"] = last_computed;
    // The counter gives each call a file of its own, so a table can hold several caches at once.
    return dir_.write("stats-" + std::to_string(++files_) + ".json", cache.dump());
  }

  // Adds up the entries as input then output, to check that dividing the totals over days loses no
  // token.
  static std::pair<int64_t, int64_t> sums(const Json& seed) {
    int64_t in = 0, out = 0;
    for (const Json& e : seed) {
      in += e["metrics"]["input_tokens"].get<int64_t>();
      out += e["metrics"]["output_tokens"].get<int64_t>();
    }
    return {in, out};
  }

  testing::TempDir dir_;
  int files_ = 0;
  DaysMap no_days_;
};

TEST_F(Seed, SpreadsTheTotalsOverTheDaysBeforeTheFirstSession) {
  // A bare date, a local time and a time with an offset must all lead to the same first day.
  for (const char* first : {"2026-01-10", "2026-01-10T22:30:00", "2026-01-10T23:00:00+00:00"}) {
    SCOPED_TRACE(first);
    Json seed = claude_lifetime_seed_report(Json::object(), no_days_, "0123456789abcdefXYZ",
                                            stats(1000, 2000, first, 5));
    ASSERT_EQ(seed.size(), 5u);
    for (int i = 0; i < 5; ++i) {
      const Json& e = seed[size_t(i)];
      // Five active days end on the day before 2026-01-10, so they run from the 5th to the 9th,
      // and 1000 and 2000 tokens give 200 and 400 a day.
      EXPECT_EQ(e["date"], "2026-01-0" + std::to_string(5 + i));
      EXPECT_EQ(e["device"], "clp0123456789abc");
      const Json& m = e["metrics"];
      EXPECT_EQ(m["input_tokens_shown"], m["input_tokens"]);
      EXPECT_EQ(m["output_tokens_shown"], m["output_tokens"]);
    }
    EXPECT_EQ(sums(seed), std::make_pair(int64_t(1000), int64_t(2000)));
    EXPECT_EQ(
        seed[0].dump(),
        R"({"date":"2026-01-05","metrics":{"input_tokens":200,"output_tokens":400,)"
        R"("input_tokens_shown":200,"output_tokens_shown":400},"device":"clp0123456789abc"})");
  }
}

TEST_F(Seed, RemaindersLandOnTheLastDayAndEmptyDaysAreSkipped) {
  // The 9000 active days are cut to the maximum, 60: from 2025-12-31 to 2026-02-28. Of 1000 input
  // tokens each day gets 16, and the 40 left over go to the last. Three output tokens divide to 0
  // a day, so the last day gets all three; the earlier days stay because they have input.
  Json seed = claude_lifetime_seed_report(Json::object(), no_days_, "dev",
                                          stats(1000, 3, "2026-03-01", 9000));
  ASSERT_EQ(seed.size(), size_t(CLAUDE_SEED_MAX_DAYS));
  EXPECT_EQ(seed[0]["date"], "2025-12-31");
  EXPECT_EQ(seed[0]["metrics"]["input_tokens"], 16);
  EXPECT_EQ(seed[0]["metrics"]["output_tokens"], 0);
  EXPECT_EQ(seed.back()["date"], "2026-02-28");
  EXPECT_EQ(seed.back()["metrics"]["input_tokens"], 16 + 40);
  EXPECT_EQ(seed.back()["metrics"]["output_tokens"], 3);
  EXPECT_EQ(sums(seed), std::make_pair(int64_t(1000), int64_t(3)));

  // Without activity the totals go over 30 days; only the last one gets a share.
  seed = claude_lifetime_seed_report(Json::object(), no_days_, "dev", stats(0, 7, "2026-03-01", 0));
  ASSERT_EQ(seed.size(), 1u);
  EXPECT_EQ(seed[0]["date"], "2026-02-28");
  EXPECT_EQ(seed[0]["metrics"]["output_tokens"], 7);
}

TEST_F(Seed, NothingToSeed) {
  const struct {
    const char* what;
    Json settings;
    std::filesystem::path path;
  } cases[] = {
      {"synced", {{"claude_seed_synced", true}}, stats(1000, 2000, "2026-01-10", 5)},
      {"synced as text", {{"claude_seed_synced", "2026-01-01"}}, stats(1, 1, "2026-01-10", 5)},
      {"no statistics", Json::object(), dir_.path() / "missing.json"},
      {"no first session", Json::object(), stats(1000, 2000, "", 5)},
      {"bad first session", Json::object(), stats(1000, 2000, "soon", 5)},
      {"no tokens", Json::object(), stats(0, 0, "2026-01-10", 5)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(claude_lifetime_seed_report(c.settings, no_days_, "dev", c.path), Json::array())
        << c.what;
  // A false marker does not stop it.
  EXPECT_EQ(claude_lifetime_seed_report({{"claude_seed_synced", false}}, no_days_, "dev",
                                        stats(5, 5, "2026-01-10", 1))
                .size(),
            1u);
}

TEST_F(Seed, ClaudeDaysOnDiskUpToTheCutOffAreLeftOut) {
  testing::History h;
  h.file("p/s.jsonl", claude_line("2026-07-01", 300, 250) + claude_line("2026-07-01", 200, 150) +
                          claude_line("2026-07-03", 999, 999));
  // Codex usage on the same day must not be subtracted from the Claude totals, and its large
  // numbers would show if it were.
  h.file("../codex/2026/07/01/rollout-1.jsonl", codex_tokens("2026-07-01", 7000, 7000));
  BuildResult r = h.build();
  ASSERT_NE(r.days.find("2026-07-01"), nullptr);
  ASSERT_EQ(r.days.find("2026-07-01")->agents(), (std::vector<std::string>{"claude", "codex"}));
  Json seed = claude_lifetime_seed_report(Json::object(), r.days, "dev",
                                          stats(1000, 2000, "2026-01-10", 5, "2026-07-02"));
  // Only 2026-07-01 is within the cut-off of 2026-07-02. Its two lines hold 400 input and 500
  // output, leaving 600 of 1000 and 1500 of 2000.
  EXPECT_EQ(sums(seed), std::make_pair(int64_t(600), int64_t(1500)));

  // Without a last-computed date every day on disk counts.
  seed = claude_lifetime_seed_report(Json::object(), r.days, "dev",
                                     stats(2000, 3000, "2026-01-10", 5));
  EXPECT_EQ(sums(seed), std::make_pair(int64_t(2000 - 400 - 999), int64_t(3000 - 500 - 999)));

  testing::History whole;
  // Here the disk already accounts for the full 1000 input and 2000 output, so nothing is left to
  // seed.
  whole.file("p/s.jsonl", claude_line("2026-07-01", 2000, 1000));
  EXPECT_EQ(claude_lifetime_seed_report(Json::object(), whole.build().days, "dev",
                                        stats(1000, 2000, "2026-01-10", 5, "2026-07-02")),
            Json::array());
}

// An account whose first fetch, when `answer` is given, got that reply.
class CodexGate : public ::testing::Test {
 protected:
  // The account needs both the local server's address and a stored access token before a fetch can
  // succeed, so each test starts with the two in place.
  CodexGate() : platform_(dir_.path()) {
    platform_.set_env("ZIB_CODEX_BASE", service_.url());
    dir_.write(".codex/auth.json", R"({"tokens":{"access_token":"tk"}})");
  }

  // A null answer gives an account that has never fetched, which is a different state from one
  // whose fetch failed. The account uses the fixture's platform and executor, so it must not
  // outlive the test.
  std::unique_ptr<CodexAccount> account(const testing::FakeLeague::Answer* answer) {
    auto a = std::make_unique<CodexAccount>(platform_, idle_);
    if (answer) {
      service_.answer("/backend-api/wham/profiles/me", *answer);
      a->fetch();
    }
    return a;
  }

  static testing::FakeLeague::Answer history_of(const std::string& day) {
    return testing::FakeLeague::Answer(
        200, R"({"profile":{"username":"ada"},"stats":{"lifetime_tokens":500,
        "daily_usage_buckets":[{"start_date":")" +
                 day + R"(","tokens":200}]}})");
  }

  testing::TempDir dir_;
  testing::FakePlatform platform_;
  RefusingExecutor idle_;  // fetches only when a test asks
  testing::FakeLeague service_;
};

TEST_F(CodexGate, BeforeAnyFetchAFreshMarkerDecides) {
  auto a = account(nullptr);
  const struct {
    Json settings;
    // With today at 2026-06-10, a marker counts as fresh up to three days back: the 7th passes and
    // the 6th doesn't. A later date passes too, while text that is no date or names an impossible
    // day, such as 2026-02-30, is treated like a missing marker.
    bool want;
  } cases[] = {
      {{{"codex_synced_through", "2026-06-10"}}, true},
      {{{"codex_synced_through", "2026-06-12"}}, true},
      {{{"codex_synced_through", "2026-06-07"}}, true},
      {{{"codex_synced_through", "2026-06-06"}}, false},
      {{{"codex_synced_through", "2026-05-11"}}, false},
      {{{"codex_synced_through", "garbage"}}, false},
      {{{"codex_synced_through", "2026-02-30"}}, false},
      {Json::object(), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(codex_profile_syncing(c.settings, *a, "2026-06-10"), c.want) << c.settings.dump();
}

TEST_F(CodexGate, AfterAFetchItsProfileDecides) {
  const Json fresh = {{"codex_synced_through", "2026-06-10"}};
  const Json stale = {{"codex_synced_through", "2026-01-01"}};
  const auto with_history = history_of("2026-06-09");
  // A good profile is enough even though the marker is months old.
  EXPECT_TRUE(codex_profile_syncing(stale, *account(&with_history), "2026-06-10"));

  const testing::FakeLeague::Answer failed(500, "oops");
  const testing::FakeLeague::Answer no_username(200, R"({"stats":{"lifetime_tokens":500,
      "daily_usage_buckets":[{"start_date":"2026-06-09","tokens":200}]}})");
  const testing::FakeLeague::Answer no_days(
      200, R"({"profile":{"username":"ada"},"stats":{"lifetime_tokens":500}})");
  // The marker is fresh in each case, yet the answer is no: once a fetch has been made, it takes a
  // username and daily usage, and the marker no longer helps.
  for (const auto* answer : {&failed, &no_username, &no_days})
    EXPECT_FALSE(codex_profile_syncing(fresh, *account(answer), "2026-06-10")) << answer->body;

  // A later failed fetch keeps the history but drops the profile.
  auto a = account(&with_history);
  service_.answer("/backend-api/wham/profiles/me", failed);
  a->fetch();
  EXPECT_FALSE(codex_profile_syncing(fresh, *a, "2026-06-10"));
}

TEST_F(CodexGate, HistoryCoversADayAndItsNeighbours) {
  const auto june = history_of("2026-06-02");
  const auto may = history_of("2026-05-01");
  auto covers_june = account(&june);
  auto covers_may = account(&may);
  auto empty = account(nullptr);
  const struct {
    const CodexAccount* account;
    const char* date;
    bool want;
  } cases[] = {
      {covers_june.get(), "2026-06-01", true},  {covers_june.get(), "2026-06-02", true},
      {covers_june.get(), "2026-06-03", true},  {covers_june.get(), "2026-06-04", false},
      {covers_june.get(), "2026-05-31", false}, {covers_may.get(), "2026-06-01", false},
      {covers_may.get(), "2026-04-30", true},   {empty.get(), "2026-06-01", true},
      {covers_june.get(), "bad", true},
  };
  for (const auto& c : cases) EXPECT_EQ(codex_profile_covers(*c.account, c.date), c.want) << c.date;
}

}  // namespace
}  // namespace zib
