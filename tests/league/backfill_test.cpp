/*
 * Runs a backfill against a fake league server and checks what was posted, how long it waited, the
 * status it reports and the text it prints. The fixture writes a transcript with one Claude
 * message per day; a run turns those days into reports and posts them in batches, to which each
 * test has scripted the replies beforehand. Waits are recorded by the fake platform. The last test
 * goes through the dashboard's actions instead and holds the job in a manual executor, so that the
 * states around a run can be seen.
 */
#include "core/league/backfill.h"

#include <gtest/gtest.h>

#include "core/server/actions.h"
#include "core/state/config.h"
#include "core/sys/local_time.h"
#include "tests/support/fake_league.h"
#include "tests/support/fake_platform.h"
#include "tests/support/manual_executor.h"
#include "tests/support/report_fixture.h"
#include "tests/support/said.h"
#include "tests/support/temp_dir.h"
#include "tests/support/transcript_lines.h"

namespace zib {
namespace {

using Json = nlohmann::ordered_json;
using Answer = testing::FakeLeague::Answer;

constexpr size_t kDays = 760;  // two batches of 380

class BackfillTest : public testing::ReportFixture {
 protected:
  void SetUp() override {
    ReportFixture::SetUp();
    std::string lines;
    // Day 0 is 2024-05-01 and day 759 is 2026-05-30, the last date the tests expect to see posted.
    const int64_t first = *parse_date_key("2024-05-01");
    for (size_t i = 0; i < kDays; ++i) {
      testing::Assistant a;
      a.ts = date_key(first + int64_t(i)) + "T12:00:00Z";
      a.usage = {100 + int64_t(i), 10};
      lines += a.line();
    }
    dir.write("projects/a/s.jsonl", lines);
  }
  Answer accepted() const { return Answer(200, R"({"ok": true})"); }

  Backfill backfill{reports};
};

TEST_F(BackfillTest, TwoBatchesWithARateLimitedRetry) {
  Answer limited(429, R"({"ok": false})");
  limited.headers["Retry-After"] = "7";
  // Three posts meet two scripted replies: the last reply in the list serves the third post as
  // well.
  league.answer_in_turn("/api/report", {limited, accepted()});
  testing::Said out;
  EXPECT_TRUE(backfill.run(root(), 0, out.say()));
  const auto sent = posted();
  ASSERT_EQ(sent.size(), 3u);  // the first batch twice, then the second
  // A retry repeats the same body, so no day is lost or added between the two attempts.
  EXPECT_EQ(sent[0], sent[1]);
  EXPECT_EQ(sent[1]["reports"].size(), BACKFILL_BATCH);
  EXPECT_EQ(sent[2]["reports"].size(), kDays - BACKFILL_BATCH);
  EXPECT_EQ(sent[2]["reports"].back()["date"], "2026-05-30");  // days ascending
  EXPECT_EQ(sent[2]["agents"], Json::parse(R"(["claude"])"));
  // The server's Retry-After, then the pause between batches.
  EXPECT_EQ(p.slept(), (std::vector<double>{7, BACKFILL_THROTTLE_SECS}));
  EXPECT_EQ(backfill.status(), Json::parse(R"({"state": "done", "done": 760, "ok": 760,
                                               "failed": 0, "total": 760})"));
  EXPECT_EQ(out.text, "Backfilled 760/760 day-buckets to " + league.url() + ".\n");
}

TEST_F(BackfillTest, ARejectedTokenStopsTheRun) {
  // The 401 is not retried: the run ends after the second post, with the first 380 days counted as
  // ok and the other 380 as failed.
  league.answer_in_turn("/api/report", {accepted(), Answer(401, R"({"ok": false})")});
  testing::Said out;
  EXPECT_FALSE(backfill.run(root(), 0, out.say()));
  EXPECT_EQ(posted().size(), 2u);
  EXPECT_EQ(backfill.status(),
            Json::parse(R"({"state": "error", "done": 760, "ok": 380, "failed": 380,
                            "total": 760, "error": "GitHub login expired — log in again"})"));
  EXPECT_EQ(load_config(p)["league_auth_invalid"], true);
  EXPECT_EQ(out.text, "Backfill stopped: GitHub login expired - log in again.\n");
}

TEST_F(BackfillTest, EveryBatchFailingEndsDoneWithFailuresCounted) {
  struct Case {
    Answer answer;
    std::vector<double> waits;
    const char* line;
  };
  // A 500 and an HTML page sent with status 200 are not retried, so the single wait is the pause
  // between the batches. A 429 without Retry-After waits 3, 6, 12 and 24 seconds for each batch,
  // with the same pause between the two.
  const Case cases[] = {
      {Answer(500, R"({"ok": false, "error": "down"})"), {1.05}, "error"},
      {Answer(200, "<html>hello</html>", "text/html"), {1.05}, "error"},
      {Answer(429, "{}"), {3, 6, 12, 24, 1.05, 3, 6, 12, 24}, "rate-limited"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    league.answer("/api/report", c.answer);
    // The platform keeps its waits across the cases, so only those added after this point belong
    // to the current one.
    const size_t slept_before = p.slept().size();
    testing::Said out;
    EXPECT_FALSE(backfill.run(root(), 0, out.say()));
    EXPECT_EQ(backfill.status()["state"], "done");
    EXPECT_EQ(backfill.status()["failed"], 760);
    EXPECT_EQ(backfill.status()["ok"], 0);
    const auto slept = p.slept();
    EXPECT_EQ(std::vector<double>(slept.begin() + slept_before, slept.end()), c.waits);
    EXPECT_NE(out.text.find(std::string("  batch 2 failed (") + std::to_string(c.answer.status) +
                            "): " + c.line),
              std::string::npos)
        << out.text;
  }
}

TEST_F(BackfillTest, RecentDaysOnlyAndTheSignedOutCase) {
  league.answer("/api/report", accepted());
  // Thirty days ending on 2026-05-30 begin on 2026-05-01; the 0 passed elsewhere takes the whole
  // history.
  EXPECT_TRUE(backfill.run(root(), 30));
  const auto sent = posted();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["reports"].size(), 30u);
  EXPECT_EQ(sent[0]["reports"][0]["date"], "2026-05-01");

  vault.delete_token();
  testing::Said out;
  EXPECT_FALSE(backfill.run(root(), 0, out.say()));
  EXPECT_EQ(backfill.status(), Json::parse(R"({"state": "error", "error": "not logged in"})"));
  EXPECT_EQ(out.text, "Not logged in. Log in first, then re-run --backfill.\n");
}

TEST_F(BackfillTest, TheDashboardStartsOneRunAndReadsItsStatus) {
  testing::ManualExecutor executor;
  std::vector<Job>& jobs = executor.jobs;
  LeagueSession session{reports, executor};
  auto act = [&](const char* path) {
    return handle_league_action(p, vault, session, path, Json::object(), root());
  };
  EXPECT_EQ(act("/league/backfill-status"), Json::parse(R"({"ok": true, "state": "idle"})"));
  EXPECT_EQ(act("/league/backfill"), Json::parse(R"({"ok": true, "started": true})"));
  EXPECT_EQ(act("/league/backfill"), Json::parse(R"({"ok": true, "already": true})"));
  EXPECT_EQ(act("/league/backfill-status"), Json::parse(R"({"ok": true, "state": "starting"})"));
  ASSERT_EQ(jobs.size(), 1u);
  league.answer("/api/report", accepted());
  // The queued job runs only when called here, which is why the state was still "starting" and a
  // second request got "already".
  jobs[0]({});
  // The run's own count takes the place of the true that the other replies carry under "ok", hence
  // 760.
  EXPECT_EQ(act("/league/backfill-status"),
            Json::parse(R"({"ok": 760, "state": "done", "done": 760, "failed": 0, "total": 760})"));
  EXPECT_EQ(act("/league/backfill"), Json::parse(R"({"ok": true, "started": true})"));
}

}  // namespace
}  // namespace zib
