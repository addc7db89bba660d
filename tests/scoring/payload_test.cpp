/*
 * Feeds small transcript fixtures through a days-map build and compute_payload at a fixed instant,
 * then checks the JSON that comes back: member order, number types, and which entries count for
 * today, the record, the ghosts and the top days. Instants are written in UTC while the payload's
 * clock is local, so the expected times hold only while the process runs in UTC; the
 * daylight-saving test changes the zone and has to put it back.
 */
#include "core/scoring/payload.h"

#include <gtest/gtest.h>

#include "core/sys/json_writer.h"
#include "core/sys/local_time.h"
#include "tests/support/history.h"

namespace zib {
namespace {

using Json = nlohmann::ordered_json;
using testing::Assistant;
using testing::History;

// The result is dereferenced unchecked, so pass only timestamps that parse.
Instant at(const char* ts) { return *parse_timestamp(ts); }

// ordered_json iterates in insertion order, so comparing this list checks the order of members as
// well as their presence.
std::vector<std::string> keys(const Json& j) {
  std::vector<std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
  return out;
}

const std::vector<std::string> kMetricKeys = {"changes",    "output_tokens", "input_tokens",
                                              "tool_calls", "files_touched", "messages_sent",
                                              "efficiency", "leverage_ratio"};

TEST(Payload, MemberOrderFollowsTheTables) {
  History h;
  testing::three_days(h);
  BuildResult r = h.build();
  Json p = compute_payload(r.days, r.parse_errors, at("2025-03-11T07:00:00Z"));
  // The top level is compared before any lookup, because operator[] on a non-const JSON object
  // adds a missing member as null.
  EXPECT_EQ(keys(p), (std::vector<std::string>{"computed_at", "now_secs", "today_date", "has_data",
                                               "parse_errors", "record", "today", "work_tokens",
                                               "metrics", "ghosts", "vantor", "top_days"}));
  EXPECT_EQ(keys(p["record"]), kMetricKeys);
  EXPECT_EQ(keys(p["today"]), kMetricKeys);
  EXPECT_EQ(keys(p["work_tokens"]),
            (std::vector<std::string>{"total", "output", "input", "cache_created"}));
  EXPECT_EQ(keys(p["metrics"][0]), (std::vector<std::string>{"key", "label"}));
  EXPECT_EQ(keys(p["ghosts"]),
            (std::vector<std::string>{"RECORD", "TYPICAL", "YESTERDAY", "7D_AVG"}));
  EXPECT_EQ(keys(p["ghosts"]["RECORD"]),
            (std::vector<std::string>{"values", "pace", "lead", "pct", "beat"}));
  EXPECT_EQ(keys(p["ghosts"]["TYPICAL"]["pct"]), kMetricKeys);
  EXPECT_EQ(keys(p["vantor"]), (std::vector<std::string>{"axes", "today", "ghosts"}));
  EXPECT_EQ(keys(p["vantor"]["axes"][0]),
            (std::vector<std::string>{"key", "label", "today_val", "record_val"}));
  EXPECT_EQ(keys(p["top_days"][0]),
            (std::vector<std::string>{"date", "score", "spark", "standout", "rank"}));
}

TEST(Payload, ThreeDayFixtureAtSevenOnTheEleventh) {
  History h;
  testing::three_days(h);
  BuildResult r = h.build();
  Json p = compute_payload(r.days, r.parse_errors, at("2025-03-11T07:00:00Z"));
  EXPECT_EQ(p["computed_at"], "07:00:00");
  EXPECT_EQ(p["now_secs"], 25200);
  EXPECT_EQ(p["today_date"], "2025-03-11");
  EXPECT_EQ(p["has_data"], true);
  EXPECT_EQ(p["parse_errors"], 1);
  for (const auto& k : kMetricKeys) EXPECT_EQ(p["today"][k], 0) << k;
  // The three days have 400, 1000 and 500 output tokens: the record is the largest, TYPICAL the
  // median 500, and YESTERDAY the 500 of the 10th.
  EXPECT_EQ(p["record"]["output_tokens"], 1000);
  EXPECT_EQ(p["ghosts"]["TYPICAL"]["values"]["output_tokens"], 500.0);
  EXPECT_EQ(p["ghosts"]["YESTERDAY"]["values"]["output_tokens"], 500);
  for (const auto& v : p["vantor"]["ghosts"]["RECORD"]) {
    EXPECT_GE(v.get<double>(), 0);
    EXPECT_LE(v.get<double>(), 1);
  }
  // The record day of output scores highest; ranks run from 1.
  ASSERT_EQ(p["top_days"].size(), 3u);
  EXPECT_EQ(p["top_days"][0]["rank"], 1);
  EXPECT_EQ(p["top_days"][2]["rank"], 3);
  EXPECT_EQ(p["top_days"][0]["spark"].size(), 24u);
  // Whole numbers stay integers, the medians are floats, in Python's text.
  const std::string text = python_json_dumps(p["ghosts"]["TYPICAL"]["values"]);
  // JSON equality takes 500 and 500.0 as the same number, so only the dumped text can tell a float
  // from an integer.
  EXPECT_NE(text.find("\"output_tokens\": 500.0"), std::string::npos) << text;
  // The comma after 1000 rules out "1000.0".
  EXPECT_NE(python_json_dumps(p["record"]).find("\"output_tokens\": 1000,"), std::string::npos);
}

TEST(Payload, EmptyMap) {
  DaysMap empty;
  // The fraction is dropped: 0.4 seconds past midnight gives now_secs 0.
  Json p = compute_payload(empty, 0, at("2025-03-11T00:00:00.4Z"));
  EXPECT_EQ(p["has_data"], false);
  EXPECT_EQ(p["ghosts"], Json::object());
  EXPECT_EQ(p["top_days"], Json::array());
  EXPECT_EQ(p["vantor"]["today"], Json(std::vector<int>(8, 0)));
  EXPECT_EQ(p["vantor"]["ghosts"], Json::object());
  EXPECT_EQ(p["now_secs"], 0);
  EXPECT_EQ(p["computed_at"], "00:00:00");
  for (const auto& k : kMetricKeys) EXPECT_EQ(p["record"][k], 0);
}

TEST(Payload, DisplayTokensWithRatiosFromTheDeduplicatedCounters) {
  Assistant a;
  a.id = "msg_1";
  a.ts = "2025-03-08T00:00:10Z";
  a.usage = {392, 2, 119565, 0};
  History h;
  h.file("p/s.jsonl", a.line() + a.line() + a.line());
  BuildResult r = h.build();
  Json p = compute_payload(r.days, 0, at("2025-03-09T07:00:00Z"));
  // The same message appears on three lines. Token figures count each line, 3 * 392 = 1176 and 3 *
  // 2 = 6, while efficiency counts the message once over a ten-minute session: 392 / (600 / 3600)
  // = 2352.
  EXPECT_EQ(p["record"]["output_tokens"], 1176);
  EXPECT_EQ(p["record"]["input_tokens"], 6);
  EXPECT_EQ(p["ghosts"]["YESTERDAY"]["values"]["output_tokens"], 1176);
  EXPECT_EQ(p["record"]["efficiency"], 2352.0);
}

TEST(Payload, LaterDaysZeroDaysAndTodaySoFar) {
  Assistant today;
  today.ts = "2025-03-11T06:59:59Z";
  today.usage = {10, 5, 0, 7};
  Assistant late = today;
  late.ts = "2025-03-11T07:00:01Z";
  Assistant future;
  future.ts = "2025-04-01T12:00:00Z";
  future.usage = {5000, 1};
  History h;
  h.file("p/today.jsonl", today.line() + late.line());
  h.file("p/future.jsonl", future.line());
  BuildResult r = h.build();
  // Now falls one second after the first line of the 11th and one second before the second, so
  // work_tokens adds up the first alone: 22.
  Json p = compute_payload(r.days, 0, at("2025-03-11T07:00:00Z"));
  EXPECT_EQ(p["today"]["output_tokens"], 10);  // the line after now is not counted yet
  EXPECT_EQ(p["work_tokens"]["total"], 10 + 5 + 7);
  EXPECT_EQ(p["record"]["output_tokens"], 5000);  // a later date counts for the record
  EXPECT_EQ(p["ghosts"], Json::object());         // but is never a ghost
  EXPECT_EQ(p["top_days"][0]["date"], "2025-04-01");
  EXPECT_EQ(p["top_days"][0]["standout"], "Output Tokens");

  // Only zero-valued entries: no record above 0, standout "-" and score 0.
  History zeros;
  zeros.file("p/z.jsonl", R"({"type":"assistant","timestamp":"2025-03-08T10:00:00Z","message":{}})"
                          "\n");
  r = zeros.build();
  p = compute_payload(r.days, 0, at("2025-03-09T07:00:00Z"));
  EXPECT_EQ(p["top_days"][0]["standout"], "-");
  // Compared as text, since 0.0 would equal 0 as a JSON value; the score has to be a whole number.
  EXPECT_EQ(python_json_dumps(p["top_days"][0]["score"]), "0");
  EXPECT_EQ(p["ghosts"]["RECORD"]["beat"], true);  // all level
}

TEST(Payload, DaylightSavingDayUsesTheWallClock) {
  setenv("TZ", "America/New_York", 1);
  reset_local_time_cache();
  Assistant a;
  a.ts = "2025-03-09T06:30:00Z";  // 01:30 EST
  a.usage = {1, 1};
  History h;
  h.file("p/s.jsonl", a.line());
  BuildResult r = h.build();
  // Clocks went from 02:00 to 03:00 at 07:00Z. Only 9000 seconds have passed since local midnight,
  // but now_secs follows the clock face: 12600.
  Json p = compute_payload(r.days, 0, at("2025-03-09T07:30:00Z"));  // 03:30 EDT
  EXPECT_EQ(p["computed_at"], "03:30:00");
  EXPECT_EQ(p["now_secs"], 3 * 3600 + 1800);
  EXPECT_EQ(p["today"]["output_tokens"], 1);
  // Later tests in this process expect UTC. The checks above are EXPECTs, so a failed one still
  // reaches this line.
  setenv("TZ", "UTC", 1);
  reset_local_time_cache();
}

}  // namespace
}  // namespace zib
