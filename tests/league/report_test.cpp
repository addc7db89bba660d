/*
 * Checks how agent logs on disk become the report posted to the league, and how the answer steers
 * the next round. The tests write transcript lines into a temporary tree, build day records or run
 * a whole round against a fake league, then read back the posted bodies, the printed line and the
 * settings. The config carries the state between rounds: how far days, seed and Codex profile have
 * been sent, and whether the login was rejected. A refused report must leave the progress marks
 * alone, so the order in which answers are set matters.
 */
#include "core/league/report.h"

#include <gtest/gtest.h>

#include "core/league/history.h"
#include "core/state/config.h"
#include "core/sys/local_time.h"
#include "tests/support/fake_league.h"
#include "tests/support/fake_platform.h"
#include "tests/support/report_fixture.h"
#include "tests/support/said.h"
#include "tests/support/temp_dir.h"
#include "tests/support/transcript_lines.h"

namespace zib {
namespace {

using Json = nlohmann::ordered_json;
using Answer = testing::FakeLeague::Answer;
using testing::Assistant;

// Noon UTC of `day` (the tests run with TZ=UTC).
std::string noon(const std::string& day) { return day + "T12:00:00Z"; }

// Builds one assistant line with one Edit block per entry in files, so a path given twice counts
// as two changes but one touched file. The usage pair is output first, then a fixed 10 input
// tokens, which the seed sums further down rely on.
std::string claude_work(const std::string& day, long long out, std::vector<std::string> files) {
  Assistant a;
  a.ts = noon(day);
  a.usage = {out, 10};
  a.cwd = "/nowhere/repo";
  for (const auto& f : files) {
    if (!a.blocks.empty()) a.blocks += ",";
    a.blocks += testing::tool_use("Edit", f);
  }
  return a.line();
}

// The three closing braces end last_token_usage, info and the payload itself.
std::string codex_tokens(const std::string& day, long long in, long long out) {
  return testing::codex_line(
      noon(day), "event_msg",
      R"({"type":"token_count","info":{"last_token_usage":{"input_tokens":)" + std::to_string(in) +
          R"(,"output_tokens":)" + std::to_string(out) + "}}}");
}

// ordered_json keeps insertion order, so comparing these lists checks the order of the keys as
// well as their presence.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> out;
  for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
  return out;
}

class ReportTest : public testing::ReportFixture {
 protected:
  void write(const std::string& rel, const std::string& text) { dir.write(rel, text); }
  // Loads the config at each call, so an assertion sees the marks a round has just written.
  Json settings() { return load_config(p); }
};

TEST_F(ReportTest, EachAgentHasItsOwnShareAndBucket) {
  // A.c appears twice: three changes, two files touched.
  write("projects/a/s.jsonl", claude_work("2026-06-03", 1000, {"/p/A.c", "/p/B.c", "/p/A.c"}));
  write("codex/2026/06/03/rollout-1.jsonl", codex_tokens("2026-06-03", 300, 700));
  const BuildResult built = build_days(p, root());
  const DayRecord* day = built.days.find("2026-06-03");
  ASSERT_NE(day, nullptr);
  const Json main = day_agent_part(*day, Agent::kClaude), cx = day_agent_part(*day, Agent::kCodex);
  EXPECT_EQ(keys_of(main),
            std::vector<std::string>(REPORT_METRIC_KEYS.begin(), REPORT_METRIC_KEYS.end()));
  EXPECT_EQ(main["changes"], 3);
  EXPECT_EQ(main["output_tokens"], 1000);
  EXPECT_EQ(main["files_touched"], 2);
  EXPECT_EQ(cx["changes"], 0);
  EXPECT_EQ(cx["output_tokens"], 700);
  EXPECT_EQ(cx["files_touched"], 0);

  const Json body = reports.report_payload(settings(), built.days, "2026-06-03", p.now(), "t");
  EXPECT_EQ(keys_of(body), (std::vector<std::string>{"token", "tz_offset", "version", "device",
                                                     "device_name", "name", "reports", "agents"}));
  const std::string id = reports.identity().device_id();
  EXPECT_EQ(body["device"], id);
  EXPECT_TRUE(body["device_name"].is_string() && !body["device_name"].get<std::string>().empty());
  ASSERT_EQ(body["reports"].size(), 2u);
  EXPECT_EQ(body["reports"][0]["device"], id);
  EXPECT_EQ(body["reports"][0]["metrics"]["commits"], 0);  // no repository there
  // Codex work travels as a second entry for the same date, under a device id derived from the
  // real one. It has no commits key at all, where the Claude entry carries a zero.
  EXPECT_EQ(body["reports"][1]["device"], codex_bucket(id));
  EXPECT_FALSE(body["reports"][1]["metrics"].contains("commits"));
  EXPECT_EQ(body["agents"], Json::parse(R"(["claude", "codex"])"));
  // A date without a record gives null instead of a body with an empty list.
  EXPECT_TRUE(reports.report_payload(settings(), built.days, "2026-06-02", p.now(), "t").is_null());
}

TEST_F(ReportTest, ADayOfZerosIsNeverSent) {
  Assistant empty;
  empty.ts = noon("2026-06-03");
  empty.usage = {0, 0};
  write("projects/a/s.jsonl", empty.line());
  const BuildResult built = build_days(p, root());
  // The record has to exist, or the null payload below would only prove that the day is missing.
  ASSERT_NE(built.days.find("2026-06-03"), nullptr);
  EXPECT_TRUE(reports.report_payload(settings(), built.days, "2026-06-03", p.now(), "t").is_null());
  testing::Said out;
  // Having nothing to send counts as success: the call returns true though no request goes out.
  EXPECT_TRUE(reports.report_once(root(), out.say()));
  EXPECT_EQ(out.text, "Nothing to report for 2026-06-03 yet.\n");
  EXPECT_TRUE(posted().empty());
}

TEST_F(ReportTest, SharesSayNothingClearOrTell) {
  const Json insights = Json::parse(R"({"models": [{"model": "claude-opus-4"}],
      "languages": [{"ext": ".rs", "edits": 3}], "peak_hour": 14, "cost": {"total_usd": 12.5}})");
  const Json usage = Json::parse(R"({"five_hour": {"used_percentage": 42.5},
      "seven_day": {"used_percentage": 18}})");
  struct Case {
    const char* settings;
    const char* shared;
    const char* teams;
  };
  // Cost is shared unless its switch is present and not true, here false or null; model and
  // language need an explicit true. For teams, null means the config has no insights_teams, while
  // an empty object means it has one but nothing is switched on. A team with nothing to share is
  // left out, as T2 is.
  const Case cases[] = {
      {"{}", R"({"cost_usd": 12.5})", "null"},
      {R"({"insights_share": {"cost": false}})", "{}", "null"},
      {R"({"insights_share": {"model": true, "cost": false}})", R"({"model": "claude-opus-4"})",
       "null"},
      {R"({"insights_share": {"language": true, "cost": null}})", R"({"language": ".rs"})", "null"},
      {R"({"insights_teams": {"T1": {"hours": false, "limits": false}}})", R"({"cost_usd": 12.5})",
       "{}"},
      {R"({"insights_teams": {"T1": {"hours": true}, "T2": {"limits": false}}})",
       R"({"cost_usd": 12.5})", R"({"T1": {"peak_hour": 14}})"},
      {R"({"insights_teams": {"T1": {"limits": true}}})", R"({"cost_usd": 12.5})",
       R"({"T1": {"limits": {"five_hour_pct": 42.5, "seven_day_pct": 18.0}}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    const Json s = Json::parse(c.settings);
    EXPECT_EQ(shared_insights(s, insights), Json::parse(c.shared));
    EXPECT_EQ(shared_team_insights(s, insights, usage), Json::parse(c.teams));
  }
  // With limits wanted but no usage figures at hand the result is null, not an empty object, so
  // missing data isn't taken for a wish to clear.
  EXPECT_TRUE(shared_team_insights(Json::parse(R"({"insights_teams": {"T1": {"limits": true}}})"),
                                   insights, nullptr)
                  .is_null());

  const Json bare = reports.body_base(settings(), p.now(), "t");
  EXPECT_FALSE(bare.contains("insights") || bare.contains("insights_teams"));
  // Empty objects reach the body as they are, while the defaulted arguments above leave both keys
  // out. This is what separates clearing a share from not mentioning it.
  const Json cleared = reports.body_base(settings(), p.now(), "t", Json::object(), Json::object());
  EXPECT_EQ(cleared["insights"], Json::object());
  EXPECT_EQ(cleared["insights_teams"], Json::object());
}

TEST_F(ReportTest, ReportOnceSendsTodayCatchUpAndSeedThenMarks) {
  // Five days of 100 output and 10 input tokens each. With the marker at 2026-06-01, the two days
  // in May are too old for the catch-up.
  for (const char* day : {"2026-05-28", "2026-05-30", "2026-06-01", "2026-06-02", "2026-06-03"})
    write(std::string("projects/a/") + day + ".jsonl", claude_work(day, 100, {"/p/x.c"}));
  write(".claude/stats-cache.json",
        R"({"modelUsage": {"opus": {"inputTokens": 1000, "outputTokens": 9000}},
            "dailyActivity": [1, 2, 3], "firstSessionDate": "2026-05-01"})");
  // The invalid-login flag is planted here so that the accepted report can be seen to remove it.
  update_config(p, {{"last_reported_date", "2026-06-01"},
                    {"theme", "racing"},
                    {"custom_name", "Ada"},
                    {"league_auth_invalid", true}});

  // A refusal sends everything and marks nothing, so the next round resends it.
  league.answer("/api/report", Answer(500, R"({"ok": false, "error": "boom"})"));
  testing::Said out;
  EXPECT_FALSE(reports.report_once(root(), out.say()));
  EXPECT_EQ(out.text, "Report failed (500): boom\n");
  EXPECT_EQ(settings()["last_reported_date"], "2026-06-01");
  EXPECT_FALSE(settings().contains("claude_seed_synced"));

  league.answer("/api/report", Answer(200, R"({"ok": true, "name": "Ada L."})"));
  out.text.clear();
  EXPECT_TRUE(reports.report_once(root(), out.say()));
  // The name printed is the one in the league's answer, whose own dot stands before the full stop
  // of the sentence. The body sends custom_name instead.
  EXPECT_EQ(out.text, "Reported 2026-06-03 as Ada L..\n");
  const std::vector<Json> bodies = posted();
  ASSERT_EQ(bodies.size(), 2u);
  // The resend equals the refused body entry for entry, seed included, so the failed round used
  // nothing up.
  EXPECT_EQ(bodies[0], bodies[1]);
  const Json& body = bodies[1];
  EXPECT_EQ(keys_of(body),
            (std::vector<std::string>{"token", "tz_offset", "version", "device", "device_name",
                                      "name", "theme", "insights", "reports", "agents"}));
  EXPECT_EQ(body["token"], "gho_report");
  EXPECT_EQ(body["name"], "Ada");
  EXPECT_EQ(body["theme"], "racing");
  std::vector<std::string> dates;
  int64_t seed_in = 0, seed_out = 0;
  const std::string seed = seed_bucket(reports.identity().device_id());
  for (const auto& e : body["reports"]) {
    // The seed may be spread over several entries, hence the sums. They share a bucket of their
    // own and are kept out of the list of real days.
    if (e["device"] == seed) {
      seed_in += e["metrics"]["input_tokens"].get<int64_t>();
      seed_out += e["metrics"]["output_tokens"].get<int64_t>();
      // Seed dates must fall before firstSessionDate. Comparing strings is enough, as
      // year-month-day keys sort by date.
      EXPECT_LT(e["date"].get<std::string>(), "2026-05-01");
    } else {
      dates.push_back(e["date"]);
    }
  }
  // Today first, then the catch-up days from the marker's own date on.
  EXPECT_EQ(dates, (std::vector<std::string>{"2026-06-03", "2026-06-01", "2026-06-02"}));
  // The lifetime figures less what the days on disk already hold (shown tokens).
  EXPECT_EQ(seed_in, 1000 - 5 * 10);
  // That leaves 950 input and 8500 output tokens. All five days on disk are subtracted, also the
  // two in May that this report doesn't send.
  EXPECT_EQ(seed_out, 9000 - 5 * 100);
  const Json s = settings();
  EXPECT_EQ(s["last_reported_date"], "2026-06-03");
  EXPECT_EQ(s["claude_seed_synced"], true);
  EXPECT_FALSE(s.contains("league_auth_invalid"));
}

TEST_F(ReportTest, RejectedOrSignedOut) {
  write("projects/a/s.jsonl", claude_work("2026-06-03", 100, {}));
  league.answer("/api/report", Answer(401, R"({"ok": false})"));
  testing::Said out;
  EXPECT_FALSE(reports.report_once(root(), out.say()));
  EXPECT_EQ(out.text,
            "Report rejected: GitHub login expired or revoked - log in again from the dashboard "
            "(or vantor --login).\n");
  EXPECT_EQ(settings()["league_auth_invalid"], true);

  // The flag set by the 401 doesn't hold back the next attempt, as the 502 in the message shows. A
  // body that isn't JSON has no error text to quote, so a fixed phrase takes its place.
  league.answer("/api/report", Answer(502, "<html>bad gateway</html>", "text/html"));
  out.text.clear();
  EXPECT_FALSE(reports.report_once(root(), out.say()));
  EXPECT_EQ(out.text, "Report failed (502): request failed\n");

  vault.delete_token();
  out.text.clear();
  // Counted after the token is gone, so an equal count below proves that a signed-out round stops
  // before posting.
  const size_t before = posted().size();
  EXPECT_FALSE(reports.report_once(root(), out.say()));
  EXPECT_EQ(out.text,
            "Not logged in. Use the dashboard's 'Log in with GitHub' or vantor --login.\n");
  EXPECT_EQ(posted().size(), before);
}

TEST_F(ReportTest, AtMost300ProfileEntriesGoInOneReport) {
  testing::FakeLeague service;  // the Codex web service
  p.set_env("ZIB_CODEX_BASE", service.url());
  dir.write(".codex/auth.json", R"({"tokens": {"access_token": "cx"}})");
  std::string buckets;
  const int64_t first = *parse_date_key("2025-01-01");
  // Builds 350 consecutive days from 2025-01-01 with 100, 101 and so on as tokens; adding to the
  // day number saves any calendar arithmetic.
  for (int i = 0; i < 350; ++i)
    buckets += std::string(i ? "," : "") + R"({"start_date": ")" + date_key(first + i) +
               R"(", "tokens": )" + std::to_string(100 + i) + "}";
  service.answer("/backend-api/wham/profiles/me",
                 Answer(200, R"({"profile": {"username": "ada"}, "stats": {"lifetime_tokens": 9,
                           "daily_usage_buckets": [)" +
                                 buckets + "]}}"));
  // Fetched ahead of the report, so that the round has the profile's daily entries to draw on.
  codex.fetch();
  league.answer("/api/report", Answer(200, R"({"ok": true})"));
  EXPECT_TRUE(reports.report_once(root()));
  const auto sent = posted();
  ASSERT_EQ(sent.size(), 1u);
  std::vector<std::string> profile_dates;
  // Profile entries are told apart by the cxp prefix of their device id.
  for (const auto& e : sent[0]["reports"])
    if (e["device"].get<std::string>().starts_with("cxp")) profile_dates.push_back(e["date"]);
  ASSERT_EQ(profile_dates.size(), PROFILE_ENTRIES_MAX);
  // The oldest days go first. Indexes 0 to 299 make 300 entries and end at 2025-10-27.
  EXPECT_EQ(profile_dates.back(), date_key(first + 299));
  EXPECT_FALSE(sent[0].contains("agents"));  // only profile entries: no day of its own
  // The marker names the last day sent, not the last one fetched, so the 50 days left over still
  // lie after it.
  EXPECT_EQ(settings()["codex_synced_through"], date_key(first + 299));
}

TEST(Reporter, DelaysBackOffWithBoundedJitter) {
  struct Case {
    int streak;
    double low, high;
  };
  // The base is 300 seconds, doubled per failure and capped at 3600: a streak of 4 would give 4800
  // and is cut. Up to 30 seconds of jitter are added after the cap, so 3630 is the real maximum,
  // and a streak of 0 gets no jitter.
  const Case cases[] = {{0, 300, 300},   {1, 600, 630},   {2, 1200, 1230},
                        {3, 2400, 2430}, {4, 3600, 3630}, {10, 3600, 3630}};
  for (const auto& c : cases) {
    EXPECT_EQ(reporter_delay(c.streak, 0.0), c.low) << c.streak;
    EXPECT_EQ(reporter_delay(c.streak, 1.0), c.high) << c.streak;
  }
}

TEST_F(ReportTest, TheLoopWaitsLongerAfterEachFailureAndResetsOnSuccess) {
  write("projects/a/s.jsonl", claude_work("2026-06-03", 100, {}));
  // Answers are used up in order, one per round: three failures, then a success.
  league.answer_in_turn("/api/report", {Answer(503, "{}"), Answer(503, "{}"), Answer(503, "{}"),
                                        Answer(200, R"({"ok": true})")});
  // Runs four rounds with a fixed draw in place of a random one. The waits are 600, 1200 and 2400
  // plus 15, then the plain 300 once the streak is reset. A wait follows the last round too.
  reporter_loop(reports, root(), 4, [] { return 0.5; });
  EXPECT_EQ(p.slept(), (std::vector<double>{615, 1215, 2415, 300}));  // jitter: half of 30 s
}

}  // namespace
}  // namespace zib
