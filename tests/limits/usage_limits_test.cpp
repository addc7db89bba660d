/*
 * Checks how two readings of the usage limits, one captured from the status line and one fetched
 * live, become a single answer, and how a reset time is written as a countdown. The fixture stores
 * each reading as a JSON file below a temporary directory and fixes the clock, so age depends on
 * captured_at alone. Both files stay on disk for the length of a test, so a later capture is
 * merged with the live reading written before it.
 */
#include "core/limits/usage_limits.h"

#include <gtest/gtest.h>

#include "tests/support/fake_platform.h"
#include "tests/support/temp_dir.h"

namespace zib {
namespace {

using Json = nlohmann::ordered_json;
constexpr double kNow = 1'784'000'000;

class UsageLimitsTest : public ::testing::Test {
 protected:
  void SetUp() override { p.set_now(kNow); }
  void live(const std::string& text) { dir.write(".rovurozuduza/live_limits.json", text); }
  void capture(const std::string& text) { dir.write(".rovurozuduza/usage.json", text); }
  testing::TempDir dir;
  // Built from dir.path(), so dir has to be declared first: members are initialised in declaration
  // order.
  testing::FakePlatform p{dir.path()};
};

TEST_F(UsageLimitsTest, TheFresherSourceWinsEachWindow) {
  EXPECT_TRUE(combined_limits(p).is_null());  // neither file

  // Captured 3600 s before kNow, which does not yet count as stale.
  capture(
      R"({"five_hour":{"used_percentage":42,"resets_at":9},"seven_day":{"used_percentage":18,"resets_at":null},"context":{"used_percentage":71},"captured_at":1783996400})");
  Json only = combined_limits(p);
  EXPECT_EQ(only["five_hour"]["used_percentage"], 42);
  EXPECT_EQ(only["source"], "statusline");
  EXPECT_EQ(only["stale"], false);

  // Captured at kNow, 3600 s after the capture file, so both of its windows win.
  live(
      R"({"five_hour":{"used_percentage":28.0,"resets_at":1784052000},"seven_day":{"used_percentage":60.0,"resets_at":1784138400},"captured_at":1784000000,"source":"live"})");
  Json both = combined_limits(p);
  std::vector<std::string> keys;
  for (auto it = both.begin(); it != both.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"five_hour", "seven_day", "context", "captured_at",
                                            "stale", "source"}));
  EXPECT_EQ(both["five_hour"], Json::parse(R"({"used_percentage":28.0,"resets_at":1784052000})"));
  EXPECT_EQ(both["seven_day"]["used_percentage"], 60.0);
  EXPECT_EQ(both["context"]["used_percentage"], 71);  // only ever from the capture
  EXPECT_EQ(both["captured_at"], 1784000000);
  EXPECT_EQ(both["source"], "live");
  EXPECT_EQ(both["stale"], false);

  // The fresher capture lacks the seven-day window: the older live reading fills it.
  capture(
      R"({"five_hour":{"used_percentage":50},"seven_day":{"used_percentage":null},"captured_at":1784000100})");
  Json mixed = combined_limits(p);
  EXPECT_EQ(mixed["five_hour"]["used_percentage"], 50);
  EXPECT_EQ(mixed["seven_day"]["used_percentage"], 60.0);
  EXPECT_EQ(mixed["source"], "statusline");
}

TEST_F(UsageLimitsTest, Staleness) {
  capture(R"({"captured_at":1})");
  EXPECT_EQ(read_usage_limits(p)["stale"], true);
  capture(R"({"captured_at":1784000000})");
  EXPECT_EQ(read_usage_limits(p)["stale"], false);
  capture(R"({"five_hour":{}})");  // no capture time at all
  EXPECT_EQ(read_usage_limits(p)["stale"], true);
  EXPECT_TRUE(combined_limits(p)["captured_at"].is_null());
  EXPECT_TRUE(combined_limits(p)["source"].is_null());
  // Valid JSON that is not an object reads as null, like the live file, which this test never
  // writes.
  capture("[1]");
  EXPECT_TRUE(read_usage_limits(p).is_null());
  EXPECT_TRUE(read_live_limits(p).is_null());
}

TEST(FmtResetIn, Countdowns) {
  struct Case {
    Json at;
    const char* want;
  };
  // Under an hour, whole minutes are shown: 2759 s gives 45m, but 30 s gives 1m rather than 0m.
  // From a day on, minutes are dropped. Past, zero, null or unreadable times give an empty text.
  const Case cases[] = {
      {kNow + 30, "1m"},
      {kNow + 45 * 60 + 59, "45m"},
      {kNow + 2 * 3600, "2h"},
      {kNow + 2 * 3600 + 5 * 60, "2h05m"},
      {kNow + 3 * 86400 + 4 * 3600 + 59 * 60, "3d4h"},
      {kNow + 3 * 86400, "3d"},
      {std::to_string(int64_t(kNow) + 600), "10m"},
      {kNow, ""},
      {kNow - 5, ""},
      {0, ""},
      {nullptr, ""},
      {"", ""},
      {"soon", ""},
      // Found by the time texts' fuzz target: a reset further away than a
      // whole number of seconds holds overflowed the countdown.
      {2e22, ""},
      {"20102617660666777360005", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(fmt_reset_in(c.at, kNow), c.want) << c.at;
}

}  // namespace
}  // namespace zib
