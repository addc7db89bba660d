/*
 * Checks how timestamps and date keys are parsed, and how an instant becomes a local day and time
 * of day. A timestamp parses to whole epoch seconds plus microseconds, and days are counted from
 * 1970-01-01. The local time tests change TZ for the whole process, so they go through a fixture
 * that also resets the cached zone and ends at UTC.
 */
#include "core/sys/iso_time.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/sys/local_time.h"

namespace zib {
namespace {

// One input and its expected result; sec and micros are compared only when ok is true.
struct TsCase {
  const char* raw;
  bool ok;
  int64_t sec;
  int32_t micros;
};

// An offset is subtracted to reach UTC: 01:01:40+01:00 is 3700 - 3600 = 100 seconds into the day.
// Digits past the sixth are cut, not rounded, so .1234567 gives 123456. Before 1970 the seconds
// round down and micros stay positive: half a second before the epoch is -1 and 500000.
TEST(ParseTimestamp, AcceptsPythonFormsAndRejectsTheRest) {
  // 2025-03-08T00:01:40Z = 1741392100
  const TsCase cases[] = {
      {"2025-03-08T00:01:40Z", true, 1741392100, 0},
      {"  2025-03-08T00:01:40Z \n", true, 1741392100, 0},
      {"2025-03-08T00:01:40.123Z", true, 1741392100, 123000},
      {"2025-03-08T00:01:40.1234567Z", true, 1741392100, 123456},
      {"2025-03-08T00:01:40,5", true, 1741392100, 500000},
      {"2025-03-08T00:01:40", true, 1741392100, 0},  // no offset: UTC
      {"2025-03-08 00:01:40+00:00", true, 1741392100, 0},
      {"2025-03-08T01:01:40+01:00", true, 1741392100, 0},
      {"2025-03-07T19:01:40-05:00", true, 1741392100, 0},
      {"2025-03-08T01:01:40+0100", true, 1741392100, 0},
      {"2025-03-08T01:01:40+01", true, 1741392100, 0},
      {"2025-03-08T000140Z", true, 1741392100, 0},
      {"2025-03-08T00:01Z", true, 1741392060, 0},
      {"2025-03-08T00", true, 1741392000, 0},
      {"2025-03-08", true, 1741392000, 0},
      {"20250308", true, 1741392000, 0},
      {"20250308T000140", true, 1741392100, 0},
      {"2025-W10-6", true, 1741392000, 0},  // ISO week date: Saturday of week 10
      {"2025W106", true, 1741392000, 0},
      {"1969-12-31T23:59:59.5Z", true, -1, 500000},
      {"", false, 0, 0},
      {"   ", false, 0, 0},
      {"yesterday", false, 0, 0},
      {"2025-02-30T00:00:00Z", false, 0, 0},
      {"2025-13-01", false, 0, 0},
      {"2025-03-08T24:00:00", false, 0, 0},
      {"2025-03-08T00:60:00", false, 0, 0},
      {"2025-03-08T00:01:40ZZ", false, 0, 0},
      {"2025-03-08T00:01:40+24:00", false, 0, 0},
      {"2025-03-08T", false, 0, 0},
      {"2025-03-08T00:01:40.", false, 0, 0},
      {"2025-0308", false, 0, 0},
      {"0000-01-01", false, 0, 0},
      {"2025-W54-1", false, 0, 0},
  };
  for (const auto& c : cases) {
    auto got = parse_timestamp(c.raw);
    // An assertion, since got is dereferenced below and must hold a value.
    ASSERT_EQ(got.has_value(), c.ok) << c.raw;
    if (c.ok) {
      EXPECT_EQ(got->epoch_sec, c.sec) << c.raw;
      EXPECT_EQ(got->micros, c.micros) << c.raw;
    }
  }
}

TEST(DateKeys, RoundTripAndRejectImpossibleDates) {
  EXPECT_EQ(date_key(0), "1970-01-01");
  EXPECT_EQ(date_key(days_from_civil(2024, 2, 29)), "2024-02-29");
  EXPECT_EQ(date_key(days_from_civil(1, 1, 1)), "0001-01-01");
  EXPECT_EQ(parse_date_key("2025-03-08"), days_from_civil(2025, 3, 8));
  // Keys are stricter than timestamps: 20250308 is a valid timestamp above but no key, and a month
  // without its leading zero is refused.
  for (const char* bad : {"2025-02-30", "2025-3-08", "20250308", "2025-03-08x", "abcd-ef-gh"})
    EXPECT_FALSE(parse_date_key(bad).has_value()) << bad;
}

#ifndef _WIN32  // zones named by TZ are a POSIX affair; Windows uses its own
// Local dates and times of day follow the zone's offset at each instant.
class LocalTimeTest : public ::testing::Test {
 protected:
  void use_zone(const char* tz) {
    setenv("TZ", tz, 1);
    // Without the reset, a zone cached by an earlier conversion could outlive the change of TZ.
    reset_local_time_cache();
  }
  void TearDown() override { use_zone("UTC"); }
};

TEST_F(LocalTimeTest, HonoursDaylightSavingPerInstant) {
  use_zone("America/New_York");
  // 2025-03-09 is the spring-forward day: 01:59:59 EST is followed by 03:00:00 EDT.
  auto before = to_local(*parse_timestamp("2025-03-09T06:59:59Z"));
  // One second apart in UTC, an hour and a second apart on the clock: 06:59:59 - 5 h is 01:59:59,
  // 07:00:00 - 4 h is 03:00:00.
  auto after = to_local(*parse_timestamp("2025-03-09T07:00:00Z"));
  ASSERT_TRUE(before && after);
  EXPECT_EQ(date_key(before->day), "2025-03-09");
  EXPECT_DOUBLE_EQ(before->secs, 1 * 3600 + 59 * 60 + 59);
  EXPECT_DOUBLE_EQ(after->secs, 3 * 3600);
  EXPECT_EQ(before->offset_sec, -5 * 3600);
  EXPECT_EQ(after->offset_sec, -4 * 3600);
  // Late evening UTC-5 is already the next day in UTC.
  auto evening = to_local(*parse_timestamp("2025-01-02T03:30:00.25Z"));
  // 03:30 less five hours is 22:30 on the day before, and the quarter second is kept in secs.
  EXPECT_EQ(date_key(evening->day), "2025-01-01");
  EXPECT_DOUBLE_EQ(evening->secs, 22 * 3600 + 30 * 60 + 0.25);
}

TEST_F(LocalTimeTest, HalfHourZonesAndUtc) {
  use_zone("Asia/Kolkata");
  auto t = to_local(*parse_timestamp("2025-03-08T20:00:00Z"));
  // 20:00 plus 5:30 is 25:30, so 01:30 on the next day.
  EXPECT_EQ(date_key(t->day), "2025-03-09");
  EXPECT_DOUBLE_EQ(t->secs, 1 * 3600 + 30 * 60);
  use_zone("UTC");
  t = to_local(*parse_timestamp("2025-03-08T00:01:40Z"));
  EXPECT_EQ(date_key(t->day), "2025-03-08");
  EXPECT_DOUBLE_EQ(t->secs, 100);
}

#endif

}  // namespace
}  // namespace zib
