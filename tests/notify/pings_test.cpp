/*
 * Exercises the path of a notification from settings to desktop: whether the time of day allows
 * it, which lines suit today's work and the team standing, which one is drawn, and how it is
 * posted. Config lives in a temporary directory, the league is a local fake server and random
 * choice goes through a scripted source, so results are exact. PingsTest::SetUp fixes the zone to
 * UTC and runs ahead of the extra set-up in the fixtures derived from it.
 */
#include "core/notify/pings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "core/analytics/ledger.h"
#include "core/state/config.h"
#include "core/sys/iso_time.h"
#include "tests/support/fake_league.h"
#include "tests/support/fake_platform.h"
#include "tests/support/hostile_league.h"
#include "tests/support/temp_dir.h"
#include "tests/support/transcript_lines.h"

namespace zib {
namespace {

using Json = nlohmann::ordered_json;

// Answers a fixed index (clamped to the range asked for) and records each range.
class ScriptedRandom : public RandomSource {
 public:
  explicit ScriptedRandom(size_t index = 0) : index_(index) {}
  // Logs n before answering, so a test can check how many choices were offered. Callers need n of
  // at least 1: n - 1 is unsigned and wraps at 0, and the clamp would no longer hold.
  size_t below(size_t n) override {
    asked.push_back(n);
    return std::min(index_, n - 1);
  }
  std::vector<size_t> asked;

 private:
  size_t index_;
};

// Puts seconds since midnight in the middle field: at(9, 30) gives 34200.
LocalTime at(int hour, int minute, int second = 0) {
  return LocalTime{0, hour * 3600.0 + minute * 60 + second, 0};
}

class PingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // TZ is set before the cache is reset, so local times worked out afterwards use UTC.
    setenv("TZ", "UTC", 1);
    reset_local_time_cache();
  }
  Json settings() { return load_config(p); }
  // Overwrites just the given keys and leaves the rest of the config alone. A null value is stored
  // as a present null, which the window code treats differently from an absent key.
  void store(const Json& values) {
    mutate_config(p, [&](Json& s) {
      for (auto it = values.begin(); it != values.end(); ++it) s[it.key()] = it.value();
    });
  }
  testing::TempDir dir;
  testing::FakePlatform p{dir.path()};
};

TEST(HhmmToMin, ReadsHoursAndMinutesWithoutRangeChecks) {
  struct Case {
    const char* text;
    std::optional<long long> minutes;
  };
  // Hours times 60 plus minutes, with signs and large values let through: 9:75 is 540 + 75 = 615
  // and 9:-30 is 540 - 30 = 510. Blanks around a number are ignored, but not between sign and
  // digit, and a number too large for 64 bits gives nothing.
  const Case cases[] = {
      {"9", 540},
      {"9:30", 570},
      {"09:30", 570},
      {"25", 1500},
      {"9:75", 615},
      {" 9 : 30 ", 570},
      {"+9", 540},
      {"-1", -60},
      {"9:-30", 510},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"a", std::nullopt},
      {"9:", std::nullopt},
      {":30", std::nullopt},
      {"9:3:0", std::nullopt},
      {"9.5", std::nullopt},
      {"- 9", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(hhmm_to_min(c.text), c.minutes) << "'" << c.text << "'";
}

TEST(HhmmToMin, SettingValuesOtherThanTextReadAsHoursOrNothing) {
  EXPECT_EQ(hhmm_setting_to_min(Json("9:30")), 570);
  EXPECT_EQ(hhmm_setting_to_min(Json(9)), 540);
  // Zero gives nothing although 9 gives 540, so a numeric 0 cannot stand for midnight.
  for (const Json& v : {Json(nullptr), Json(0), Json(9.5), Json(true), Json::array()})
    EXPECT_EQ(hhmm_setting_to_min(v), std::nullopt) << v.dump();
}

TEST(NotifyWindow, AbsentKeysTakeTheDefaultsAndStoredNullsStayNull) {
  const NotifyWindow absent = notify_window(Json::object());
  EXPECT_EQ(absent.start, "9:00");
  EXPECT_EQ(absent.end, "17:00");
  const NotifyWindow cleared = notify_window(Json{{"notify_start", nullptr}, {"notify_end", "6"}});
  EXPECT_TRUE(cleared.start.is_null());
  EXPECT_EQ(cleared.end, "6");
}

TEST(ShouldNotifyNow, FollowsTheWindowTable) {
  struct Case {
    const char* settings;
    LocalTime now;
    bool allowed;
    const char* reason;
  };
  const char* kQuiet = "quiet hours";
  const char* kOff = "notifications disabled";
  // Times are compared as whole minutes, start included and end excluded: 16:59:59 is minute 1019,
  // inside 540 to 1020, and 17:00 is 1020, outside. When start is after end the window wraps, so
  // 22:00 to 6:00 allows minutes from 1320 or below 360. Ends are compared after parsing, so 9 and
  // 09:00 are equal. The off switch outranks the window: a disabled setup with no window still
  // reports kOff.
  const Case cases[] = {
      // Never configured: 9:00 to 17:00, end excluded, seconds ignored.
      {R"({})", at(18, 0), false, kQuiet},
      {R"({})", at(10, 0), true, ""},
      {R"({})", at(9, 0), true, ""},
      {R"({})", at(8, 59, 59), false, kQuiet},
      {R"({})", at(16, 59, 59), true, ""},
      {R"({})", at(17, 0), false, kQuiet},
      // Present nulls (or one of them, or an unreadable end): any time.
      {R"({"notify_start": null, "notify_end": null})", at(18, 0), true, ""},
      {R"({"notify_start": null})", at(3, 0), true, ""},
      {R"({"notify_start": "x", "notify_end": "17"})", at(3, 0), true, ""},
      // A day window.
      {R"({"notify_start": "20:00", "notify_end": "22:00"})", at(21, 0), true, ""},
      {R"({"notify_start": "20:00", "notify_end": "22:00"})", at(10, 0), false, kQuiet},
      // Overnight.
      {R"({"notify_start": "22:00", "notify_end": "6:00"})", at(23, 0), true, ""},
      {R"({"notify_start": "22:00", "notify_end": "6:00"})", at(5, 59), true, ""},
      {R"({"notify_start": "22:00", "notify_end": "6:00"})", at(6, 0), false, kQuiet},
      {R"({"notify_start": "22:00", "notify_end": "6:00"})", at(12, 0), false, kQuiet},
      // Equal ends, written differently.
      {R"({"notify_start": "9", "notify_end": "09:00"})", at(3, 0), true, ""},
      // Disabled whatever the window; any false-like value counts.
      {R"({"notify_enabled": false})", at(10, 0), false, kOff},
      {R"({"notify_enabled": false, "notify_start": null, "notify_end": null})", at(3, 0), false,
       kOff},
      {R"({"notify_enabled": null})", at(10, 0), false, kOff},
      {R"({"notify_enabled": 0})", at(10, 0), false, kOff},
      {R"({"notify_enabled": true})", at(18, 0), false, kQuiet},
  };
  for (const auto& c : cases) {
    const NotifyDecision d = should_notify_now(Json::parse(c.settings), c.now);
    EXPECT_EQ(d.allowed, c.allowed) << c.settings << " at " << c.now.secs;
    EXPECT_EQ(d.reason, c.reason) << c.settings << " at " << c.now.secs;
  }
}

TEST_F(PingsTest, QuietHoursCommandStoresTextsClearsOrRefuses) {
  struct Case {
    const char* value;
    bool ok;
    const char* line;
    Json start, end, enabled;  // after the command
  };
  // Marker stored by the loop before each command; finding it afterwards shows that a refused
  // value changed nothing.
  const Json kUntouched = "before";
  // Accepted ranges keep their trimmed text, 09:00 staying 09:00, and switch notifications on.
  // Clearing stores nulls but leaves notify_enabled as it was, false here.
  const Case cases[] = {
      {"9-17", true, "Notifications active 9 to 17 (quiet outside that window).\n", "9", "17",
       true},
      {" 09:00 - 17:30 ", true,
       "Notifications active 09:00 to 17:30 (quiet outside that window).\n", "09:00", "17:30",
       true},
      {"22-6", true, "Notifications active 22 to 6 (quiet outside that window).\n", "22", "6",
       true},
      {"OFF", true, "Quiet hours cleared - notifications allowed any time.\n", nullptr, nullptr,
       false},
      {" none ", true, "Quiet hours cleared - notifications allowed any time.\n", nullptr, nullptr,
       false},
      {"Clear", true, "Quiet hours cleared - notifications allowed any time.\n", nullptr, nullptr,
       false},
      {"9", false, "Use START-END, e.g. --quiet-hours 9-17 (or 09:00-17:00).\n", kUntouched,
       kUntouched, false},
      {"a-b", false, "Could not parse times.\n", kUntouched, kUntouched, false},
      {"9-", false, "Could not parse times.\n", kUntouched, kUntouched, false},
  };
  for (const auto& c : cases) {
    store({{"notify_enabled", false}, {"notify_start", "before"}, {"notify_end", "before"}});
    const Outcome outcome = cmd_quiet_hours(p, c.value);
    EXPECT_EQ(outcome.ok, c.ok) << c.value;
    EXPECT_EQ(outcome.text, c.line) << c.value;
    const Json s = settings();
    // Clearing must keep the keys as nulls, since erased keys would bring back the 9:00 to 17:00
    // defaults. The check also comes first because operator[] on a const Json needs the key to
    // exist.
    ASSERT_TRUE(s.contains("notify_start") && s.contains("notify_end")) << c.value;
    EXPECT_EQ(s["notify_start"], c.start) << c.value;
    EXPECT_EQ(s["notify_end"], c.end) << c.value;
    EXPECT_EQ(s["notify_enabled"], c.enabled) << c.value;
  }
}

TEST_F(PingsTest, ClearedQuietHoursReadDifferentlyFromNeverConfigured) {
  EXPECT_FALSE(should_notify_now(settings(), at(18, 0)).allowed);
  ASSERT_TRUE(cmd_quiet_hours(p, "off").ok);
  EXPECT_TRUE(should_notify_now(settings(), at(18, 0)).allowed);
}

TEST_F(PingsTest, NotifyIntervalStoresAtLeastOneMinute) {
  // Zero and negative intervals are raised to 1 and still succeed; the reply names the stored
  // value, not the given one.
  const std::pair<long long, long long> cases[] = {{0, 1}, {-5, 1}, {45, 45}};
  for (const auto& [given, stored] : cases) {
    const Outcome outcome = cmd_notify_interval(p, given);
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.text, "Notify interval set to " + std::to_string(stored) +
                                " min. Run --install to apply.\n");
    EXPECT_EQ(settings()["notify_interval_mins"], stored) << given;
  }
}

TEST(HumanizeNum, ShortensWithOneDecimalAndRoundsHalvesToEven) {
  // The unit is chosen before rounding, so 999999 stays in K as 1000.0K and 999.5 becomes 1000
  // without a suffix. Scaled values such as 1.25, 1.75 and 2.25 are exact in binary, so they are
  // true ties and go to the even digit: 1.2K, 1.8K, 2.2M.
  const std::pair<double, const char*> cases[] = {
      {999, "999"},   {1500, "1.5K"}, {999999, "1000.0K"}, {2500000, "2.5M"}, {0.5, "0"},
      {1.5, "2"},     {2.5, "2"},     {-2.5, "-2"},        {999.5, "1000"},   {1000, "1.0K"},
      {1250, "1.2K"}, {1750, "1.8K"}, {2250000, "2.2M"},   {-1500, "-1.5K"},  {0, "0"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(humanize_num(v), text) << v;
}

TEST(PetLines, EachThemeHasItsSetAndUnknownThemesUseSushi) {
  const std::pair<const char*, size_t> sizes[] = {{"sushi", 5}, {"egg", 5},     {"pizza", 5},
                                                  {"eagle", 5}, {"racing", 17}, {"jungle", 5}};
  for (const auto& [theme, size] : sizes) {
    const auto lines = pet_lines(theme);
    EXPECT_EQ(lines.size(), size) << theme;
    EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()).size(), size) << theme;
  }
  EXPECT_EQ(pet_lines("racing")[2], std::string("My brakes are on fire! 🔥"));
  // Compares addresses rather than texts: the fallback has to hand back the very same stored set.
  for (const char* theme : {"", "neon", "Sushi"})
    EXPECT_EQ(pet_lines(theme).data(), pet_lines("sushi").data()) << "'" << theme << "'";
}

TEST(PetLines, TheRandomSourceChoosesAmongTheWholeSet) {
  // Index 16 is the last of the 17 racing lines; a smaller range would clamp it to an earlier
  // line.
  ScriptedRandom last(16);
  EXPECT_EQ(theme_pet_line("racing", last), pet_lines("racing")[16]);
  EXPECT_EQ(last.asked, std::vector<size_t>{17});
  ScriptedRandom first;
  EXPECT_EQ(theme_pet_line("jungle", first), "zib swings through the canopy for another pet 🌴");
}

TEST(SeededRandom, RepeatsForASeedAndCoversTheRange) {
  SeededRandom a(7), b(7);
  std::set<size_t> seen;
  // Both generators are drawn once per pass, or their sequences would drift apart.
  for (int i = 0; i < 200; ++i) {
    const size_t x = a.below(4);
    EXPECT_EQ(x, b.below(4));
    EXPECT_LT(x, 4u);
    seen.insert(x);
  }
  EXPECT_EQ(seen.size(), 4u);
  EXPECT_EQ(a.below(1), 0u);
}

// A today payload with `changes`, `output_tokens` and one ghost per flag.
Json payload(Json changes, long long output_tokens, std::vector<bool> beats) {
  Json ghosts = Json::object();
  // Beats are matched to these names by position, so at most four flags may be passed; an empty
  // list gives an empty ghosts object.
  const char* names[] = {"RECORD", "TYPICAL", "YESTERDAY", "7D_AVG"};
  // Indexing a vector of bool gives a proxy object, hence the cast to a real bool for Json.
  for (size_t i = 0; i < beats.size(); ++i) ghosts[names[i]] = Json{{"beat", bool(beats[i])}};
  return Json{{"has_data", true},
              {"today", {{"changes", changes}, {"output_tokens", output_tokens}}},
              {"ghosts", ghosts}};
}

// A standing on the board of "Ants".
Standing ants(std::optional<long long> rank, long long total) { return {rank, total, "Ants"}; }

TEST(NotifySummary, CandidatesFollowChangesStandingAndGhosts) {
  const std::vector<std::string> idle = {
      "Ready when you are ☀️ I'll start cheering the moment you code.",
      "psst - I'm here whenever you open Claude Code 🐣"};
  const std::vector<std::string> behind = {
      "Past-you's a little ahead - catch up? 🐣 3 changes so far",
      "zib believes in you 💛 let's reel them in"};
  const std::vector<std::string> most = {"Ahead of 2 of 4 past selves 💪 3 changes",
                                         "Winning most matchups today 😄 1.5K written"};
  const std::vector<std::string> every = {"Beating every past you today! 🌟 3 changes in",
                                          "Personal-best energy ✨ 1.5K written so far"};
  // Standing lines go ahead of the ghost lines. The first list is taken by value, so top and third
  // are left unchanged.
  auto with = [](std::vector<std::string> first, const std::vector<std::string>& then) {
    first.insert(first.end(), then.begin(), then.end());
    return first;
  };
  const std::vector<std::string> top = {"You're #1 in Ants right now! 👑 keep flexing",
                                        "Top of Ants 🏆 nobody's catching you today"};
  const std::vector<std::string> third = {"#3 of 5 in Ants - you can close that gap 💪",
                                          "Ants: you're #3. zib says push! 🚀"};
  const std::vector<bool> two_of_four = {true, false, true, false};
  struct Case {
    const char* label;
    Json payload;
    Standing standing;
    std::vector<std::string> candidates;
  };
  // No changes override even first place. Beating 2 of 4 earns the winning lines, 1 of 4 does not,
  // and having no ghosts counts as behind rather than as beating them all. Changes are cut, not
  // rounded, so 3.9 reads as 3. A rank of 0, an absent rank or a board of one adds no standing
  // line.
  const Case cases[] = {
      {"no changes, even when leading", payload(0, 1500, two_of_four), ants(1, 5), idle},
      {"no ghosts", payload(3, 1500, {}), {}, behind},
      {"two of four beaten", payload(3, 1500, two_of_four), {}, most},
      {"one of four beaten", payload(3, 1500, {false, true, false, false}), {}, behind},
      {"all beaten", payload(3, 1500, {true, true, true, true}), {}, every},
      {"fractional changes", payload(3.9, 1500, {true}), {}, every},
      {"first of a board of one", payload(3, 1500, {}), ants(1, 1), behind},
      {"first of five", payload(3, 1500, two_of_four), ants(1, 5), with(top, most)},
      {"third of five", payload(3, 1500, {}), ants(3, 5), with(third, behind)},
      {"rank 0", payload(3, 1500, {}), ants(0, 5), behind},
      {"no row for the login", payload(3, 1500, {}), ants(std::nullopt, 5), behind},
  };
  for (const auto& c : cases)
    EXPECT_EQ(summary_candidates(c.payload, c.standing), c.candidates) << c.label;
}

TEST(NotifySummary, PicksOneCandidateThroughTheRandomSource) {
  const Json today = payload(3, 1500, {});
  const Standing third{3, 5, "Ants"};
  // Two standing lines and two ghost lines make four candidates; each index has to pick its own
  // line with a single draw.
  for (size_t i = 0; i < 4; ++i) {
    ScriptedRandom random(i);
    EXPECT_EQ(notify_summary(today, third, random), summary_candidates(today, third)[i]);
    EXPECT_EQ(random.asked, std::vector<size_t>{4});
  }
}

class StandingTest : public PingsTest {
 protected:
  void SetUp() override {
    PingsTest::SetUp();
    // League is a member, constructed before SetUp runs, so its address is already known here.
    store({{"server_url", league.url()}});
  }
  testing::FakeLeague league;
};

TEST_F(StandingTest, AsksForTheTeamsBoardAndFindsTheLoginsRow) {
  const char* kBoard =
      R"({"today": [{"login": "bo", "rank": 1}, {"login": "ana", "rank": 2},
                    {"login": "cy", "rank": 3}], "scope": {"name": "Ants"}})";
  using Params = std::multimap<std::string, std::string>;
  struct Case {
    const char* label;
    Json settings;
    testing::FakeLeague::Answer answer;
    // A multimap keeps repeated names, so a second agents or team value in the query would show.
    Params params;
    Standing standing;
  };
  // One known agent is sent as a filter, while two agents or one of another kind send none. The
  // team id has to be escaped: raw, A&agents=x#y would split into a team of A and an agents value.
  // The total is the number of rows, still 3 when the login has none. A 500 is dropped although
  // its body is a valid board.
  const Case cases[] = {
      {"team and a single agent",
       {{"github_login", "ana"}, {"active_team", "ABC123"}, {"agents_last", {"codex"}}},
       {200, kBoard},
       {{"agents", "codex"}, {"team", "ABC123"}},
       {2, 3, "Ants"}},
      {"two agents, no team",
       {{"github_login", "ana"}, {"agents_last", {"claude", "codex"}}},
       {200, kBoard},
       {},
       {2, 3, "Ants"}},
      {"an agent of another kind",
       {{"github_login", "ana"}, {"active_team", nullptr}, {"agents_last", {"gemini"}}},
       {200, kBoard},
       {},
       {2, 3, "Ants"}},
      {"no row for the login",
       {{"github_login", "dee"}, {"active_team", "ABC123"}},
       {200, kBoard},
       {{"team", "ABC123"}},
       {std::nullopt, 3, "Ants"}},
      {"a team id that would change the query stays one value",
       {{"github_login", "ana"}, {"active_team", "A&agents=x#y"}},
       {200, kBoard},
       {{"team", "A&agents=x#y"}},
       {2, 3, "Ants"}},
      {"no scope, no board",
       {{"github_login", "ana"}},
       {200, R"({"ok": true})"},
       {},
       {std::nullopt, 0, "the squad"}},
      {"server failure", {{"github_login", "ana"}}, {500, kBoard}, {}, {}},
      {"not an object", {{"github_login", "ana"}}, {200, "[1, 2]"}, {}, {}},
      {"not JSON", {{"github_login", "ana"}}, {200, "<html>", "text/html"}, {}, {}},
  };
  for (const auto& c : cases) {
    league.answer("/api/leaderboard", c.answer);
    // Case settings are laid over a copy of the stored config, which supplies server_url; nothing
    // is saved, so no team or agent carries over to the next case.
    Json s = settings();
    for (auto it = c.settings.begin(); it != c.settings.end(); ++it) s[it.key()] = it.value();
    EXPECT_EQ(league_standing(p, s), c.standing) << c.label;
    const auto sent = league.requests("/api/leaderboard");
    // Stops the test before back() is called on an empty list, which would be undefined.
    ASSERT_FALSE(sent.empty()) << c.label;
    EXPECT_EQ(sent.back().method, "GET") << c.label;
    EXPECT_EQ(sent.back().params, c.params) << c.label;
    EXPECT_EQ(sent.back().header("Authorization"), "") << c.label;
  }
}

TEST_F(StandingTest, ABoardIsReadUpToEightMebibytesAndNoFurther) {
  // A league's board is the largest answer zib reads: past the 1 MiB of a
  // small answer it still counts; a board without end is dropped unread.
  const std::string pad(3u << 20, 'p');
  // The padding is 3 MiB, 3,145,728 bytes: above the limit of small answers and below that of a
  // board.
  league.answer("/api/leaderboard",
                {200, R"({"today": [{"login": "ana", "rank": 4}], "pad": ")" + pad + "\"}"});
  const Json s = {{"github_login", "ana"}, {"server_url", league.url()}};
  // Rank 4 comes from the row itself and total 1 from counting rows, so rank may exceed total.
  EXPECT_EQ(league_standing(p, s), (Standing{4, 1, "the squad"}));

  testing::HostileLeague hostile(testing::HostileLeague::Kind::kHuge);
  EXPECT_EQ(league_standing(p, Json{{"github_login", "ana"}, {"server_url", hostile.url()}}),
            Standing{});
  // One request means the failed read is not tried again; less than half the body sent means
  // reading stopped early.
  EXPECT_EQ(hostile.requests(), 1);
  EXPECT_LT(hostile.body_bytes_sent(), hostile.huge_bytes / 2);
}

TEST_F(StandingTest, WithoutALoginNothingIsSent) {
  // The stored settings have a server address but no login; an empty login, tried next, counts the
  // same.
  EXPECT_EQ(league_standing(p, settings()), Standing{});
  EXPECT_EQ(league_standing(p, Json{{"github_login", ""}, {"server_url", league.url()}}),
            Standing{});
  EXPECT_TRUE(league.requests().empty());
}

TEST_F(PingsTest, PostingPassesTheTextsOnlyAsArgumentsAndOnlyOnMacos) {
  const std::string hostile = "-e do shell script \"touch /tmp/x\" --";
  post_notification(p, "zib 🐣", hostile);  // Linux: nothing is run
  EXPECT_TRUE(p.calls().empty());
  p.set_kind(PlatformKind::kMacos);
  post_notification(p, "zib 🐣", hostile);
  post_notification(p, "-e x", "hi");
  const auto calls = p.calls();
  ASSERT_EQ(calls.size(), 2u);
  // The script is constant and reads its texts from argv, the title as item 1 and the message as
  // item 2, which fixes the order in which they are appended below.
  const std::vector<std::string> script = {
      "osascript",
      "-e",
      "on run argv",
      "-e",
      "display notification (item 2 of argv) with title (item 1 of argv)",
      "-e",
      "end run"};
  auto expected = [&](const std::string& title, const std::string& message) {
    std::vector<std::string> argv = script;
    argv.push_back(title);
    argv.push_back(message);
    return argv;
  };
  EXPECT_EQ(calls[0].argv, expected("zib 🐣", hostile));
  EXPECT_EQ(calls[0].timeout_secs, 10);
  // The title directly follows the script options, so a leading dash gets a space in front. The
  // message comes after it and keeps its dash, as calls[0] shows.
  EXPECT_EQ(calls[1].argv, expected(" -e x", "hi"));  // a title never reads as an option
}

class RunNotifyTest : public PingsTest {
 protected:
  void SetUp() override {
    PingsTest::SetUp();
    // 10:00 UTC falls inside the default 9:00 to 17:00 window, so a ping is allowed unless a test
    // changes the settings.
    p.set_now(double(parse_timestamp("2025-03-11T10:00:00Z")->epoch_sec));
    clear_parse_cache();
  }
  // Today at 09:00 UTC: two edits and 1500 output tokens.
  void code_today() {
    testing::Assistant a;
    a.ts = "2025-03-11T09:00:00Z";
    a.usage = {1500, 10};
    a.blocks = testing::tool_use("Edit", "/p/a.c") + "," + testing::tool_use("Edit", "/p/b.c");
    dir.write("projects/app/s.jsonl", a.line());
  }
  // A skipped ping also counts as success, so ok is expected on each path and the text tells them
  // apart.
  std::string run(RandomSource& random) {
    const Outcome outcome = run_notify(p, dir.path() / "projects", random);
    EXPECT_TRUE(outcome.ok);
    return outcome.text;
  }
  // Not stored as server_url by this fixture, unlike StandingTest; a test that wants the board
  // stores url() itself.
  testing::FakeLeague league;
};

TEST_F(RunNotifyTest, RefusedPingsSayWhyAndPostNothing) {
  // Set to macOS so that the empty call list at the end comes from the refusal and not from the
  // platform.
  p.set_kind(PlatformKind::kMacos);
  ScriptedRandom random;
  store({{"notify_start", "20"}, {"notify_end", "22"}});
  EXPECT_EQ(run(random), "Skipped notification (quiet hours).\n");
  // The 20 to 22 window is still stored and 10:00 still outside it, yet the off switch gives the
  // reason.
  store({{"notify_enabled", false}});
  EXPECT_EQ(run(random), "Skipped notification (notifications disabled).\n");
  EXPECT_TRUE(p.calls().empty());
  EXPECT_TRUE(random.asked.empty());
}

TEST_F(RunNotifyTest, WithoutDataPrintsAnIdleLineAndOnLinuxRunsNothing) {
  ScriptedRandom random(1);
  EXPECT_EQ(run(random), "zib 🐣: Open Claude Code and I'll start the race 🐣\n");
  EXPECT_EQ(random.asked, std::vector<size_t>{2});
  EXPECT_TRUE(p.calls().empty());
}

TEST_F(RunNotifyTest, WithDataSummarisesTodayAndTheStandingAndPostsOnMacos) {
  code_today();
  league.answer("/api/leaderboard",
                {200, R"({"today": [{"login": "bo", "rank": 1}, {"login": "ana", "rank": 2},
                          {"login": "cy", "rank": 3}], "scope": {"name": "-e Ants"}})"});
  store({{"server_url", league.url()}, {"github_login", "ana"}, {"active_team", "ABC123"}});
  p.set_kind(PlatformKind::kMacos);

  // Candidates 0 and 1 are standing lines, 2 and 3 ghost lines, so index 1 gives the second
  // standing line, for rank 2 of 3.
  ScriptedRandom standing_line(1);
  const std::string message = "-e Ants: you're #2. zib says push! 🚀";
  EXPECT_EQ(run(standing_line), "zib 🐣: " + message + "\n");
  EXPECT_EQ(standing_line.asked, std::vector<size_t>{4});  // two standing and two ghost lines
  const auto calls = p.calls();
  ASSERT_EQ(calls.size(), 1u);
  const auto& argv = calls[0].argv;
  // Seven script arguments plus title and message make nine, so the title sits at 7 and the
  // message at 8.
  ASSERT_EQ(argv.size(), 9u);
  EXPECT_EQ(argv[7], "zib 🐣");
  EXPECT_EQ(argv[8], message);

  // Index 2 is the first ghost line; the two edits count as 2 changes and, with no earlier days on
  // disk, today reads as behind.
  ScriptedRandom ghost_line(2);
  EXPECT_EQ(run(ghost_line), "zib 🐣: Past-you's a little ahead - catch up? 🐣 2 changes so far\n");
}

}  // namespace
}  // namespace zib
