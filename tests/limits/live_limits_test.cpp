#include "core/limits/live_limits.h"

#include <gtest/gtest.h>

#include "core/state/config.h"
#include "core/sys/fs.h"
#include "tests/support/fake_league.h"
#include "tests/support/fake_platform.h"
#include "tests/support/manual_executor.h"
#include "tests/support/temp_dir.h"

namespace zib {
namespace {

using Json = nlohmann::ordered_json;
using Answer = testing::FakeLeague::Answer;
constexpr double kNow = 1'784'000'000;

std::string creds(const std::string& token, double expires) {
  return R"({"claudeAiOauth":{"accessToken":")" + token + R"(","expiresAt":)" +
         std::to_string(int64_t(expires)) + "}}";
}

TEST(ExtractOauth, JsonAndTruncatedText) {
  auto c = extract_oauth(creds("tok", 1784000000123.0));
  EXPECT_EQ(c.token, "tok");
  EXPECT_DOUBLE_EQ(*c.expiry, 1784000000.123);
  c = extract_oauth(creds("tok", 1784000000));
  EXPECT_DOUBLE_EQ(*c.expiry, 1784000000);  // seconds as they are
  c = extract_oauth(R"({"claudeAiOauth":{"accessToken":"cut","expiresAt":17840)");
  EXPECT_EQ(c.token, "cut");  // a keychain entry cut short
  EXPECT_FALSE(c.expiry);
  c = extract_oauth(R"({"claudeAiOauth":{"accessToken":"","expiresAt":true}})");
  EXPECT_EQ(c.token, "");  // the text search finds it; the weighing drops blank tokens
  EXPECT_FALSE(c.expiry);  // a boolean is no expiry
  EXPECT_FALSE(extract_oauth("").token);
}

class LiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    p.set_now(kNow);
    p.set_env("ZIB_ANTHROPIC_BASE", api.url());
  }
  testing::TempDir dir;
  testing::FakePlatform p{dir.path()};
  testing::FakeLeague api;
};

TEST_F(LiveTest, TheLatestExpiryWinsAndExpiredTokensAreSkipped) {
  EXPECT_FALSE(read_claude_oauth_token(p));
  p.set_env("CLAUDE_CODE_OAUTH_TOKEN", " env-token ");
  EXPECT_EQ(read_claude_oauth_token(p), "env-token");  // no expiry: ranks lowest, but is one
  dir.write(".claude/.credentials.json", creds("older", kNow + 100));
  dir.write(".claude/credentials.json", creds("expired", kNow - 100));
  EXPECT_EQ(read_claude_oauth_token(p), "older");
  dir.write("cfg/.credentials.json", creds("newer", kNow + 5000));
  p.set_env("CLAUDE_CONFIG_DIR", "  " + (dir.path() / "cfg").string() + " ");
  EXPECT_EQ(read_claude_oauth_token(p), "newer");

  // On macOS the keychain items count too, the config-dir one named by a hash.
  p.set_kind(PlatformKind::kMacos);
  p.script("security", [](const ProcessCall& c) {
    ProcessResult r;
    r.started = true;
    r.exit_code = c.argv[3].rfind("Claude Code-credentials-", 0) == 0 ? 0 : 44;
    r.out = creds("keychain", kNow + 9000) + "\n";
    return r;
  });
  EXPECT_EQ(read_claude_oauth_token(p), "keychain");
  auto calls = p.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].argv[3], "Claude Code-credentials");
  EXPECT_EQ(calls[1].argv[3].size(), std::string("Claude Code-credentials-").size() + 8);
  EXPECT_EQ(calls[1].timeout_secs, 5);
}

TEST(ParseRatelimitHeaders, Windows) {
  auto r = parse_ratelimit_headers({{"anthropic-ratelimit-unified-5h-utilization", "0.28"},
                                    {"anthropic-ratelimit-unified-5h-reset", "1784052000"},
                                    {"anthropic-ratelimit-unified-7d-utilization", "0.6"},
                                    {"anthropic-ratelimit-unified-7d-reset", "1784138400"}},
                                   kNow);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, Json::parse(R"({"five_hour":{"used_percentage":28.0,"resets_at":1784052000},
      "seven_day":{"used_percentage":60.0,"resets_at":1784138400},"captured_at":1784000000,
      "source":"live"})"));
  r = parse_ratelimit_headers({{"anthropic-ratelimit-unified-5h-utilization", "0.123"},
                               {"anthropic-ratelimit-unified-5h-reset", "0"},
                               {"anthropic-ratelimit-unified-7d-utilization", "x"}},
                              kNow);
  EXPECT_EQ((*r)["five_hour"], Json::parse(R"({"used_percentage":12.3,"resets_at":null})"));
  EXPECT_TRUE((*r)["seven_day"]["used_percentage"].is_null());
  EXPECT_FALSE(
      parse_ratelimit_headers({{"anthropic-ratelimit-unified-7d-utilization", "0.6"}}, kNow));
}

// Found by the league answers' fuzz target: a reset time too large for a whole
// number of seconds overflowed.
TEST(ParseRatelimitHeaders, ResetTimesBeyondWholeSecondsAreNone) {
  for (const char* reset : {"6.6e82", "-1e19"}) {
    auto r = parse_ratelimit_headers({{"anthropic-ratelimit-unified-5h-utilization", "0.5"},
                                      {"anthropic-ratelimit-unified-5h-reset", reset}},
                                     kNow);
    ASSERT_TRUE(r) << reset;
    EXPECT_TRUE((*r)["five_hour"]["resets_at"].is_null()) << reset;
    EXPECT_EQ((*r)["five_hour"]["used_percentage"], 50.0) << reset;
  }
}

TEST_F(LiveTest, FetchReadsTheHeadersEvenOfARateLimitedAnswer) {
  p.set_env("CLAUDE_CODE_OAUTH_TOKEN", "sk-ant-oat");
  Answer limited(429, R"({"type":"error"})");
  limited.headers = {{"anthropic-ratelimit-unified-5h-utilization", "1.0"},
                     {"anthropic-ratelimit-unified-7d-utilization", "0.5"}};
  api.answer("/v1/messages", limited);
  auto r = fetch_live_limits(p);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["five_hour"]["used_percentage"], 100.0);
  EXPECT_EQ(Json::parse(*read_small_file(p.private_dir() / "live_limits.json")), *r);
  auto req = api.requests().back();
  EXPECT_EQ(req.headers.find("Authorization")->second, "Bearer sk-ant-oat");
  EXPECT_EQ(req.headers.find("anthropic-beta")->second, "oauth-2025-04-20");
  EXPECT_EQ(
      Json::parse(req.body),
      Json::parse(
          R"({"model":"claude-haiku-4-5-20251001","max_tokens":1,"messages":[{"role":"user","content":"hi"}]})"));

  api.answer("/v1/messages", Answer(200, "{}"));  // no headers: no reading
  EXPECT_FALSE(fetch_live_limits(p));
  p.set_env("ZIB_ANTHROPIC_BASE", "http://evil.example");  // refused: the default is used
  EXPECT_EQ(anthropic_base(p), "https://api.anthropic.com");
}

TEST_F(LiveTest, AnApiThatHangsIsCutOffAtTwelveSeconds) {
  p.set_env("CLAUDE_CODE_OAUTH_TOKEN", "t");
  Answer slow(200, "{}", "application/json", 14);
  slow.headers = {{"anthropic-ratelimit-unified-5h-utilization", "0.5"}};
  api.answer("/v1/messages", slow);
  // The answer would come after 14 s; the request gives up at 12 with no
  // reading (had it waited, it would have found the headers).
  EXPECT_FALSE(fetch_live_limits(p));
  EXPECT_FALSE(std::filesystem::exists(p.private_dir() / "live_limits.json"));
}

TEST_F(LiveTest, TheCacheFetchesAtMostOncePerTimeToLive) {
  p.set_env("CLAUDE_CODE_OAUTH_TOKEN", "t");
  Answer ok(200, "{}");
  ok.headers = {{"anthropic-ratelimit-unified-5h-utilization", "0.25"}};
  api.answer("/v1/messages", ok);
  dir.write(".rovurozuduza/live_limits.json",
            R"({"five_hour":{"used_percentage":9},"captured_at":1783999000})");
  testing::ManualExecutor executor;
  std::vector<Job>& jobs = executor.jobs;
  LiveLimitsCache cache(p, executor);
  Json first = cache.live_limits_cached();
  EXPECT_EQ(first["five_hour"]["used_percentage"], 9);  // seeded from disk at once
  cache.live_limits_cached();
  ASSERT_EQ(jobs.size(), 1u);  // a fetch under way: no second one
  jobs[0]({});
  EXPECT_EQ(cache.live_limits_cached()["five_hour"]["used_percentage"], 25.0);
  EXPECT_EQ(jobs.size(), 1u);  // within 300 s of the last fetch
  p.advance(301);
  cache.live_limits_cached();
  EXPECT_EQ(jobs.size(), 2u);
}

}  // namespace
}  // namespace zib
