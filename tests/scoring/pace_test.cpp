#include "core/scoring/pace.h"

#include <gtest/gtest.h>

#include <fstream>
#include <numeric>
#include <thread>

#include "core/scoring/ghosts.h"
#include "tests/support/history.h"

namespace zib {
namespace {

using testing::Assistant;
using testing::History;
using testing::tool_use;

TEST(PaceAt, CountsEntriesUpToTheTimeOfDay) {
  History h;
  testing::three_days(h);
  BuildResult r = h.build();
  const DayRecord& d = *r.days.find("2025-03-08");
  DayTotals at150 = pace_at(d, 150);
  EXPECT_EQ(display_view(at150)[kOutputTokens].i, 100);
  EXPECT_EQ(at150.acc[Counter::kChanges], 1);
  EXPECT_DOUBLE_EQ(at150.session_length_secs, 50);
  DayTotals at250 = pace_at(d, 250);
  EXPECT_EQ(at250.acc[Counter::kOutputTokens], 400);
  EXPECT_DOUBLE_EQ(at250.session_length_secs, 100);
  EXPECT_EQ(pace_at(d, 100).acc[Counter::kOutputTokens],
            100);                                           // exactly at an entry's secs: included
  EXPECT_DOUBLE_EQ(pace_at(d, 50).session_length_secs, 0);  // before the first activity
  const DayTotals& total = day_total(d);
  EXPECT_EQ(&total, &day_total(d));  // memoised on the record
  EXPECT_EQ(total.files_touched, 2);
  EXPECT_DOUBLE_EQ(total.leverage_ratio.value(), 200);
}

// The one-pass pace that also fills the day's summary must agree with the
// plain pace, whether the day is over, under way or not begun at S.
TEST(PaceAt, OnePassPaceAgreesWithThePlainOne) {
  for (double s : {0.0, 99.0, 100.0, 150.0, 190.0, 200.0, 250.0, BIG}) {
    History h;
    testing::three_days(h);
    BuildResult r = h.build();
    const DayRecord& d = *r.days.find("2025-03-08");
    const DayTotals plain = pace_at(d, s), whole = pace_at(d, BIG);
    ASSERT_FALSE(d.summary.get());
    const DayTotals one = pace_with_total(d, s);  // fills the summary in the same pass
    ASSERT_TRUE(d.summary.get());
    for (const auto& [a, b] : {std::pair(plain, one), std::pair(whole, day_total(d))}) {
      EXPECT_EQ(a.acc, b.acc) << s;
      EXPECT_EQ(a.files_touched, b.files_touched) << s;
      EXPECT_DOUBLE_EQ(a.session_length_secs, b.session_length_secs) << s;
      EXPECT_EQ(a.leverage_ratio.is_float, b.leverage_ratio.is_float) << s;
      EXPECT_DOUBLE_EQ(a.leverage_ratio.value(), b.leverage_ratio.value()) << s;
      EXPECT_DOUBLE_EQ(a.efficiency.value(), b.efficiency.value()) << s;
    }
  }
}

// Once a day has its summary, its pace comes from the summary's index; it
// must give what a pass over the timeline gives at every time of day: on an
// entry's own second, between entries, on ties, before and after the day,
// across blocks of the index, with paths edited again later.
TEST(PaceAt, TheIndexedPaceAgreesWithAPassOverTheDay) {
  History h;
  std::string lines[2];
  std::vector<double> times;
  uint32_t x = 12345;
  for (int i = 0; i < 300; ++i) {
    x = x * 1103515245 + 12345;
    const int secs = 3600 + int(x >> 8) % 50000 / 5 * 5;  // ties are common
    times.push_back(secs);
    char ts[32];
    std::snprintf(ts, sizeof ts, "2025-03-08T%02d:%02d:%02dZ", secs / 3600, secs / 60 % 60,
                  secs % 60);
    Assistant a;
    a.ts = ts;
    a.usage = {10 + i, 5 + i % 7};
    a.blocks = tool_use("Edit", "/p/f" + std::to_string(x % 41));
    if (i % 3 == 0) a.blocks.append(",").append(tool_use("Read"));
    lines[i % 2] += a.line();
  }
  h.file("one/a.jsonl", lines[0]).file("two/b.jsonl", lines[1]);
  BuildResult r = h.build();
  const DayRecord* d = &r.days.days()[0];
  for (const DayRecord& day : r.days.days())
    if (day.timeline.size() > d->timeline.size()) d = &day;
  ASSERT_GT(d->timeline.size(), 200u);
  std::vector<double> at = {0, 1, BIG};
  for (double t : times) at.insert(at.end(), {t - 0.5, t, t + 0.5});
  std::vector<DayTotals> by_pass;
  for (double s : at) by_pass.push_back(pace_at(*d, s));
  day_summary(*d);
  for (size_t i = 0; i < at.size(); ++i) {
    const DayTotals by_index = pace_at(*d, at[i]);
    ASSERT_EQ(by_index.acc, by_pass[i].acc) << at[i];
    ASSERT_EQ(by_index.files_touched, by_pass[i].files_touched) << at[i];
    ASSERT_DOUBLE_EQ(by_index.session_length_secs, by_pass[i].session_length_secs) << at[i];
  }
  ASSERT_TRUE(day_summary(*d).pace_index.get());
}

TEST(PaceAt, LeverageAndEfficiency) {
  struct Case {
    std::string text;
    double leverage;
    bool leverage_whole;
    double efficiency;
  };
  Assistant a;
  a.usage = {400, 50};
  Assistant one;
  one.usage = {392, 2};
  Assistant none;
  none.usage = {400, 0};
  const Case cases[] = {
      {testing::user_text("2025-03-08T00:01:40Z", "abcdefgh") + a.line(), 200, false,
       400 / (600.0 / 3600)},
      {a.line(), 8, false, 400 / (600.0 / 3600)},    // no human text: input tokens divide
      {none.line(), 0, true, 400 / (600.0 / 3600)},  // neither: 0, a whole number
      {one.line(), 196, false, 2352},
  };
  for (const auto& c : cases) {
    History h;
    h.file("p/s.jsonl", c.text);
    BuildResult r = h.build();
    const DayTotals& t = day_total(*r.days.find("2025-03-08"));
    EXPECT_DOUBLE_EQ(t.leverage_ratio.value(), c.leverage) << c.text;
    EXPECT_EQ(t.leverage_ratio.is_float, !c.leverage_whole) << c.text;
    EXPECT_DOUBLE_EQ(t.efficiency.value(), c.efficiency) << c.text;
  }
}

TEST(Statistics, PercentileAndMean) {
  EXPECT_DOUBLE_EQ(percentile({400, 500, 1000}, 0.25), 450);
  EXPECT_DOUBLE_EQ(percentile({1000, 400, 500}, 0.5), 500);
  EXPECT_DOUBLE_EQ(percentile({}, 0.5), 0);
  EXPECT_DOUBLE_EQ(percentile({7}, 0.9), 7);
  EXPECT_DOUBLE_EQ(percentile({1, 2, 3, 4}, 1.0), 4);
  EXPECT_DOUBLE_EQ(mean({}), 0);
  EXPECT_DOUBLE_EQ(mean({1, 2}), 1.5);
}

TEST(Ghost, BeatNeedsFiveOfEightAndZeroPaceGivesZeroPct) {
  MetricValues today = zero_metrics(), pace = zero_metrics();
  for (int m = 0; m < 3; ++m) pace[size_t(m)] = Num::integer(10);
  Ghost g = make_ghost("X", today, pace, pace);
  EXPECT_TRUE(g.beat);  // three lost, five level: level counts as won
  pace[3] = Num::integer(1);
  g = make_ghost("X", today, pace, pace);
  EXPECT_FALSE(g.beat);  // four won of eight
  EXPECT_EQ(g.lead[0].i, -10);
  EXPECT_DOUBLE_EQ(g.pct[0].value(), -100);
  today[7] = Num::real(3.5);
  g = make_ghost("X", today, pace, pace);
  EXPECT_DOUBLE_EQ(g.lead[7].value(), 3.5);
  EXPECT_TRUE(!g.pct[7].is_float && g.pct[7].i == 0);
}

TEST(Ghosts, TheThreeDayFixture) {
  History h;
  testing::three_days(h);
  BuildResult r = h.build();
  // Now 2025-03-11T07:00 UTC, nothing today.
  auto ghosts = build_ghosts(r.days, "2025-03-11", 7 * 3600, zero_metrics());
  ASSERT_EQ(ghosts.size(), 4u);
  EXPECT_EQ(ghosts[0].name, "RECORD");
  EXPECT_EQ(ghosts[1].name, "TYPICAL");
  EXPECT_EQ(ghosts[2].name, "YESTERDAY");
  EXPECT_EQ(ghosts[3].name, "7D_AVG");
  EXPECT_EQ(ghosts[0].values[kOutputTokens].i, 1000);
  EXPECT_DOUBLE_EQ(ghosts[1].values[kOutputTokens].value(), 500);
  EXPECT_TRUE(ghosts[1].values[kOutputTokens].is_float);
  const Ghost& y = ghosts[2];
  EXPECT_EQ(y.values[kOutputTokens].i, 500);
  EXPECT_EQ(y.lead[kOutputTokens].i, -y.pace[kOutputTokens].i);
  EXPECT_DOUBLE_EQ(y.pct[kOutputTokens].value(),
                   double(y.lead[kOutputTokens].i) / double(y.pace[kOutputTokens].i) * 100);
  EXPECT_DOUBLE_EQ(ghosts[3].values[kOutputTokens].value(), (400 + 1000 + 500) / 3.0);
  // A day later than today is never a ghost; no past day means no ghosts.
  EXPECT_TRUE(build_ghosts(r.days, "2025-03-08", 0, zero_metrics()).empty());
  EXPECT_EQ(build_ghosts(r.days, "2025-03-09", 0, zero_metrics())[0].values[kOutputTokens].i, 400);
}

TEST(HourlyChanges, BucketsByHour) {
  History h;
  testing::three_days(h);
  BuildResult r = h.build();
  auto b = hourly_changes(*r.days.find("2025-03-10"));
  EXPECT_EQ(b[6], 2);
  EXPECT_EQ(std::accumulate(b.begin(), b.end(), int64_t(0)), 2);
}

}  // namespace
}  // namespace zib

namespace zib {
namespace {

// Between builds, a day whose entries did not change keeps its summary (and
// with it the pace index), a changed day is summed afresh, and a build that
// finds nothing changed hands out the last map whole. Each figure stays what
// a build from nothing gives.
TEST(DaySummaries, AnUnchangedDayKeepsItsSummaryAcrossBuilds) {
  clear_parse_cache();
  testing::TempDir dir;
  const auto root = dir.path() / "projects", codex = dir.path() / "codex";
  Assistant a;
  a.ts = "2025-03-08T00:01:40Z";
  a.usage = {100, 10};
  a.blocks = tool_use("Edit", "/p/a.c");
  dir.write("projects/p/a.jsonl", a.line());
  Assistant b = a;
  b.ts = "2025-03-09T00:01:40Z";
  const auto pb = dir.write("projects/q/b.jsonl", b.line());

  BuildResult first = build_days(root, codex);
  const DayRecord& past = *first.days.find("2025-03-08");
  const DaySummary* past_summary = &day_summary(past);
  pace_at(past, 150);  // builds the index
  day_summary(*first.days.find("2025-03-09"));

  BuildResult same = build_days(root, codex);
  EXPECT_EQ(same.files_parsed, 0u);
  EXPECT_EQ(same.days.find("2025-03-08"), &past);  // the very same map

  b.ts = "2025-03-09T00:05:00Z";
  b.usage = {7, 1};
  std::ofstream(pb, std::ios::app) << b.line();
  BuildResult changed = build_days(root, codex);
  EXPECT_EQ(changed.files_parsed, 1u);
  EXPECT_EQ(&day_summary(*changed.days.find("2025-03-08")), past_summary);
  EXPECT_TRUE(day_summary(*changed.days.find("2025-03-08")).pace_index.get());
  EXPECT_EQ(day_total(*changed.days.find("2025-03-09")).acc[Counter::kOutputTokens], 107);

  clear_parse_cache();
  BuildResult fresh = build_days(root, codex);
  for (const char* key : {"2025-03-08", "2025-03-09"})
    for (double s : {0.0, 100.0, 101.0, 300.0, BIG}) {
      const DayTotals kept = pace_at(*changed.days.find(key), s);
      const DayTotals anew = pace_at(*fresh.days.find(key), s);
      EXPECT_EQ(kept.acc, anew.acc) << key << " " << s;
      EXPECT_EQ(kept.files_touched, anew.files_touched) << key << " " << s;
    }
}

// A map handed out again is read by whoever asks: the dashboard, the tray's
// tick and the reporter may sum its days and take their paces at once, and
// each gets the one summary the first of them stored.
TEST(DaySummaries, SeveralThreadsShareOneMapsSummaries) {
  History h;
  testing::three_days(h);
  const BuildResult r = h.build();
  std::vector<const DaySummary*> seen[4];
  std::vector<std::thread> threads;
  for (auto& mine : seen)
    threads.emplace_back([&r, &mine] {
      for (const DayRecord& d : r.days.days()) {
        mine.push_back(&day_summary(d));
        pace_at(d, 150);
      }
    });
  for (auto& t : threads) t.join();
  for (const auto& mine : seen) EXPECT_EQ(mine, seen[0]);
}

}  // namespace
}  // namespace zib
