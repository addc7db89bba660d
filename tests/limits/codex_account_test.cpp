#include "core/limits/codex_account.h"

#include <gtest/gtest.h>

#include <regex>

#include "tests/support/fake_league.h"
#include "tests/support/fake_platform.h"
#include "tests/support/manual_executor.h"
#include "tests/support/temp_dir.h"

namespace zib {
namespace {

using Json = nlohmann::ordered_json;

TEST(CodexAccount, SignInFileAndProfileParsing) {
  testing::TempDir dir;
  EXPECT_EQ(read_codex_auth(
                dir.write("a.json", R"({"tokens":{"access_token":"tk"},"access_token":"top"})")),
            "tk");
  EXPECT_EQ(read_codex_auth(
                dir.write("b.json", R"({"tokens":{"access_token":""},"access_token":"top"})")),
            "top");
  EXPECT_FALSE(read_codex_auth(dir.path() / "missing.json"));

  EXPECT_EQ(
      parse_codex_profile(
          Json::parse(R"({"stats":{"lifetime_tokens":603000000,"peak_daily_tokens":76600000,
      "current_streak_days":1,"longest_streak_days":7}})")),
      Json::parse(
          R"({"total_tokens":603000000,"peak_tokens":76600000,"streak":1,"longest_streak":7})"));
  EXPECT_EQ(
      parse_codex_profile(Json::parse(R"({"lifetime_tokens":42.9,"current_streak_days":-1})")),
      Json::parse(R"({"total_tokens":42})"));
  for (const char* bad :
       {R"({"lifetime_tokens":0})", R"({"lifetime_tokens":true})", "[1]", "\"x\""})
    EXPECT_TRUE(parse_codex_profile(Json::parse(bad)).is_null()) << bad;

  CodexDaily d = parse_codex_daily(
      Json::parse(R"({"profile":{"username":"ada"},"stats":{"daily_usage_buckets":[
      {"start_date":"2026-02-02","tokens":200},{"start_date":"2026-01-01","tokens":100},
      {"start_date":"bad","tokens":5},{"start_date":"2026-03-03","tokens":0},"x"]}})"));
  EXPECT_EQ(d.username, "ada");
  EXPECT_EQ(d.buckets, (std::vector<std::pair<std::string, int64_t>>{{"2026-01-01", 100},
                                                                     {"2026-02-02", 200}}));
}

// Found by the profile answer's fuzz target: a count too large for a whole
// number was read through an empty optional.
TEST(CodexAccount, CountsBeyondWholeNumbersAreIgnored) {
  EXPECT_TRUE(parse_codex_profile(Json::parse(R"({"stats":{"lifetime_tokens":1e300}})")).is_null());
  EXPECT_EQ(parse_codex_profile(
                Json::parse(R"({"lifetime_tokens":5,"peak_daily_tokens":1e300,"streak":2})")),
            Json::parse(R"({"total_tokens":5})"));
  CodexDaily d = parse_codex_daily(Json::parse(R"({"stats":{"daily_usage_buckets":[
      {"start_date":"2026-01-01","tokens":1e300},{"start_date":"2026-01-02","tokens":3}]}})"));
  EXPECT_EQ(d.buckets, (std::vector<std::pair<std::string, int64_t>>{{"2026-01-02", 3}}));
}

TEST(CodexAccount, FetchCacheAndReportEntries) {
  testing::TempDir dir;
  testing::FakePlatform p(dir.path());
  p.set_now(1'780'000'000);
  testing::FakeLeague service;
  p.set_env("ZIB_CODEX_BASE", service.url());
  dir.write(".codex/auth.json", R"({"tokens":{"access_token":"cx-token"}})");
  service.answer("/backend-api/wham/profiles/me",
                 testing::FakeLeague::Answer(
                     200, R"({"profile":{"username":"ada"},"stats":{"lifetime_tokens":500,
      "daily_usage_buckets":[{"start_date":"2026-02-02","tokens":200},{"start_date":"2026-01-01","tokens":100}]}})"));
  testing::ManualExecutor executor;
  std::vector<Job>& jobs = executor.jobs;
  CodexAccount account(p, executor);
  EXPECT_TRUE(account.codex_lifetime_cached().is_null());  // the first call starts a fetch
  account.codex_lifetime_cached();
  ASSERT_EQ(jobs.size(), 1u);
  jobs[0]({});
  EXPECT_EQ(account.codex_lifetime_cached(), Json::parse(R"({"total_tokens":500})"));
  EXPECT_EQ(jobs.size(), 1u);  // within 1800 s of the finished fetch: nothing new
  auto req = service.requests().back();
  EXPECT_EQ(req.headers.find("Authorization")->second, "Bearer cx-token");
  EXPECT_EQ(req.headers.find("User-Agent")->second, "rovurozuduza");

  Json all = account.codex_profile_reports(Json::object(), true);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]["date"], "2026-01-01");
  EXPECT_EQ(all[0]["metrics"], Json::parse(R"({"input_tokens":100,"input_tokens_shown":100})"));
  const std::string device = all[0]["device"];
  EXPECT_TRUE(std::regex_match(device, std::regex("cxp[0-9a-f]{13}")));
  EXPECT_EQ(all[1]["device"], device);
  Json since = account.codex_profile_reports(Json{{"codex_synced_through", "2026-02-02"}});
  ASSERT_EQ(since.size(), 1u);
  EXPECT_EQ(since[0]["date"], "2026-02-02");

  // A failed fetch clears the document but keeps the buckets.
  service.answer("/backend-api/wham/profiles/me", testing::FakeLeague::Answer(500, "oops"));
  account.fetch();
  p.advance(1);
  EXPECT_TRUE(account.codex_lifetime_cached().is_null());
  EXPECT_EQ(account.codex_profile_reports(Json::object(), true).size(), 2u);
}

}  // namespace
}  // namespace zib
