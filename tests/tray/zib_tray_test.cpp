/*
 * Runs ZibTray against the fake desktop: settings and transcripts go in through the temporary
 * home, time through the fake clock, and results are read from the icon's tooltip, menu and
 * balloons. A tick reads the day afresh, updates the texts and decides whether a ping is due. Menu
 * switches write to the settings, and the menu is computed again when shown. Jobs run inline, so a
 * result is there as soon as the call returns.
 */
#include "tray/zib_tray.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/state/config.h"
#include "tests/support/transcript_lines.h"
#include "tests/tray/tray_fixture.h"

namespace zib::tray {
namespace {

using Json = nlohmann::ordered_json;
using testing::kMorning;

// The fixture base builds the app before the members, and at_once and random are declared before
// tray because tray is constructed from them. The icon is then set as ready; without that,
// notifications are dropped.
struct ZibTrayTest : ::testing::Test, testing::TrayFixture {
  ZibTrayTest() : random(7), tray(*app, &at_once, random) { app->set_ready_icon(tray.icon()); }
  testing::FakeIcon& icon() { return *sys->last_icon; }
  // Flattens each balloon to "title|message", so a test can compare the whole history with a list
  // of strings.
  std::vector<std::string> balloons() {
    std::vector<std::string> out;
    for (const auto& [title, message] : icon().balloons_seen())
      out.push_back(title + "|" + message);
    return out;
  }
  void settings(const Json& s) { save_config(*core, s); }

  InlineExecutor at_once;  // long jobs run on the test's thread
  SeededRandom random;
  ZibTray tray;
};

// Builds a day's payload with one ghost per entry of beats, named g0, g1 and so on. An empty list
// gives an empty ghosts object, not a missing one.
Json payload(int changes, long long output, std::vector<bool> beats) {
  Json p = {{"has_data", true}, {"today", {{"changes", changes}, {"output_tokens", output}}}};
  p["ghosts"] = Json::object();
  for (size_t i = 0; i < beats.size(); ++i) {
    std::string name(1, 'g');
    name += std::to_string(i);
    // The cast turns the proxy that vector<bool> hands out into a plain bool, which JSON can
    // store.
    p["ghosts"][name] = {{"beat", bool(beats[i])}};
  }
  return p;
}

TEST(DayStatus, NumbersGhostsAndRank) {
  const Standing none;
  const Standing second{2, 5, "Night Owls"};
  const Standing alone{1, 1, "Solo"};
  struct Case {
    Json payload;
    Standing standing;
    std::string status, mood;
  };
  // Three of four ghosts beaten reads "3/4" and stays happy; only four of four cheers. With no
  // ghosts the total is shown as 1, so it reads "0/1". Output is shortened from thousands on,
  // 45200 to 45.2K, while 999 stays as it is. A team of one adds no rank.
  const Case cases[] = {
      {payload(12, 45200, {true, true, true, false}), none,
       "🛠 12 · ✍️ 45.2K · beating 3/4", "happy"},
      {payload(12, 45200, {true, true, true, true}), none, "🛠 12 · ✍️ 45.2K · beating 4/4",
       "cheer"},
      {payload(12, 45200, {true, true, true, false}), second,
       "🛠 12 · ✍️ 45.2K · beating 3/4 · #2 in Night Owls", "happy"},
      {payload(3, 999, {}), alone, "🛠 3 · ✍️ 999 · beating 0/1", "happy"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(day_status(c.payload, c.standing), c.status);
    EXPECT_EQ(day_mood(c.payload), c.mood) << c.status;
  }
}

TEST_F(ZibTrayTest, StartsWakingUpAndTicksToTheDay) {
  EXPECT_EQ(sys->icon_name, "zib");
  EXPECT_EQ(sys->icon_image.width, 64);  // no artwork here: the transparent square
  // Until the first tick these are the constructor's texts; nothing has been read from disk yet.
  EXPECT_EQ(tray.status_text(), "waking up…");
  EXPECT_EQ(tray.limits_text(), "🔋 limits: syncing…");
  EXPECT_EQ(tray.mood(), "happy");

  tray.tick();
  EXPECT_EQ(tray.status_text(), "no code yet today — ready when you are ☀️");
  EXPECT_EQ(tray.mood(), "egg");
  EXPECT_EQ(tray.limits_text(), "🔋 limits: open Claude Code once to sync");
  EXPECT_EQ(icon().last_tooltip(),
            "zib 🐣 🥚 ( -  - ) napping…\nno code yet today — ready when you are ☀️");

  // Half an hour before the fixture's 10:00, so it belongs to today. One user message is enough to
  // make the day active, though it brings no changes and no output.
  home.write(".claude/projects/p/s.jsonl", testing::user_text("2023-11-15T09:30:00Z", "hi"));
  home.write(".rovurozuduza/usage.json",
             R"({"five_hour": {"used_percentage": 42.5, "resets_at": null},
                 "seven_day": {"used_percentage": 37, "resets_at": null},
                 "captured_at": )" +
                 std::to_string(int64_t(kMorning)) + "}");
  tray.tick();
  // Only the start is compared, so the test does not depend on how many ghosts there are.
  EXPECT_EQ(tray.status_text().rfind("🛠 0 · ✍️ 0 · beating ", 0), 0u)
      << tray.status_text();
  EXPECT_EQ(tray.limits_text(), "🔋 5h 42% · 7d 37%");
  EXPECT_EQ(icon().last_tooltip().substr(0, icon().last_tooltip().find('\n')), "zib 🐣 5h 42%");

  // The league's rejection of the sign-in wins over the day.
  update_config(*core, {{"league_auth_invalid", true}});
  tray.tick();
  EXPECT_EQ(tray.status_text(), "🔑 GitHub login expired — open zib and log in again");
}

TEST_F(ZibTrayTest, TheMenuAndItsMarksAreReadWhenShown) {
  settings({{"notify_enabled", false}, {"limits_in_menubar", "off"}});
  tray.refresh_menu();
  const std::vector<std::string> expected = {
      "* Open zib",
      "🐤 ( ◕ ‿ ◕ ) keep going!",
      "---",
      "(off) waking up…",
      "(off) 🔋 limits: syncing…",
      "---",
      "Resume pings",
      "Open at login",
      "[x] Open window on relaunch",
      "Limits first in tooltip",
      "Cheer me now",
      "Check for updates",
      "---",
      "(off) zib v1.14.5 🐣",
      "Quit zib",
  };
  EXPECT_EQ(icon().shown(), expected);

  // Marks follow the settings and the registry as they are when shown.
  settings({{"notify_enabled", false}, {"open_window_on_reopen", false}});
  sys->reg.create_key("Software\\Microsoft\\Windows\\CurrentVersion\\Run");
  sys->reg.set_text("Software\\Microsoft\\Windows\\CurrentVersion\\Run", "zib", "\"x\"");
  // No refresh_menu in between: asking what is shown is enough to pick up the new settings and the
  // registry value.
  const std::vector<std::string> shown = icon().shown();
  EXPECT_EQ(shown[7], "[x] Open at login");
  EXPECT_EQ(shown[8], "Open window on relaunch");
  EXPECT_EQ(shown[9], "[x] Limits first in tooltip");
}

TEST_F(ZibTrayTest, LimitsToggleRestoresTheModeInUse) {
  settings({{"limits_in_menubar", "7d"}});
  tray.toggle_limits_bar();
  EXPECT_EQ(load_config(*core)["limits_in_menubar"], "off");
  // Switching off notes the mode in use, so the next toggle returns to 7d and not to the default.
  EXPECT_EQ(load_config(*core)["limits_menubar_last"], "7d");
  tray.toggle_limits_bar();
  EXPECT_EQ(load_config(*core)["limits_in_menubar"], "7d");

  // Saving replaces the whole configuration, so the remembered 7d is gone and the toggle falls
  // back to 5h.
  settings({{"limits_in_menubar", "off"}});
  tray.toggle_limits_bar();
  EXPECT_EQ(load_config(*core)["limits_in_menubar"], "5h");
}

TEST_F(ZibTrayTest, SwitchesFlipTheirSettings) {
  // Nothing is saved yet and pings count as on by default, so the first toggle turns them off.
  tray.toggle_pings();
  EXPECT_EQ(load_config(*core)["notify_enabled"], false);
  EXPECT_EQ(icon().shown()[6], "Resume pings");
  tray.toggle_pings();
  EXPECT_EQ(load_config(*core)["notify_enabled"], true);
  EXPECT_EQ(icon().shown()[6], "Pause pings");

  tray.toggle_reopen();
  EXPECT_EQ(load_config(*core)["open_window_on_reopen"], false);

  // A packaged run has a login item to switch; turning it off is remembered.
  core->set_executable_path(app->installed_exe());
  sys->reg.create_key("Software\\Microsoft\\Windows\\CurrentVersion\\Run");
  tray.toggle_login();
  EXPECT_EQ(icon().shown()[7], "[x] Open at login");
  EXPECT_EQ(load_config(*core)["login_disabled"], false);
  tray.toggle_login();
  EXPECT_EQ(icon().shown()[7], "Open at login");
  EXPECT_EQ(load_config(*core)["login_disabled"], true);
}

TEST_F(ZibTrayTest, OnePingPerIntervalInsideQuietHoursOnly) {
  settings({{"notify_interval_mins", 1}});
  // The interval counts from the tray's creation, not from the first tick: nothing at 59 seconds,
  // a ping at exactly 60.
  core->advance(59);
  tray.tick();
  EXPECT_TRUE(balloons().empty());
  core->advance(1);
  tray.tick();
  EXPECT_EQ(balloons(),
            std::vector<std::string>{"zib 🐣|ready when you are ☀️ zib's waiting to cheer"});
  core->advance(30);
  tray.tick();
  EXPECT_EQ(balloons().size(), 1u);  // the next waits a full minute
  core->advance(30);
  tray.tick();
  EXPECT_EQ(balloons().size(), 2u);

  // Outside the window the interval passes without a ping, and is not retried.
  core->set_now(kMorning + 10 * 3600);  // 20:00
  tray.tick();
  EXPECT_EQ(balloons().size(), 2u);
  // The skipped turn still moves the time of the last ping forward.
  EXPECT_EQ(tray.last_notify(), kMorning + 10 * 3600);
  core->set_now(kMorning + 10 * 3600 + 30);
  // The window now covers nearly the whole day, but only 30 of the 60 seconds have passed since
  // 20:00. A balloon here would mean the skipped ping had been kept waiting.
  settings({{"notify_interval_mins", 1}, {"notify_start", "0:00"}, {"notify_end", "23:59"}});
  tray.tick();
  EXPECT_EQ(balloons().size(), 2u);
}

TEST_F(ZibTrayTest, CheerPetAndQuit) {
  tray.cheer_now();
  EXPECT_EQ(balloons().back(), "zib 🐣|ready when you are ☀️ zib's waiting to cheer");
  core->set_now(kMorning + 10 * 3600);  // outside the window
  // A cheer asked for by hand is answered even in quiet hours, only with a different line.
  tray.cheer_now();
  EXPECT_EQ(balloons().back(), "zib 🐣|zib's here 💛");

  settings({{"theme", "pizza"}});
  tray.pet_zib();
  // The line is picked at random, so any line of the theme is accepted and the test does not hang
  // on the order of the list.
  const auto lines = pet_lines("pizza");
  const std::string said = balloons().back();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const char* l) {
    return said == std::string("zib 🐣|") + l;
  })) << said;

  tray.quit_app();
  EXPECT_FALSE(icon().visible);
  EXPECT_TRUE(icon().stopped);
  EXPECT_EQ(sys->exits, std::vector<int>{0});
}

TEST_F(ZibTrayTest, NotificationsBeforeTheIconIsReadyAreDropped) {
  app->set_ready_icon(nullptr);
  tray.pet_zib();
  // The fake icon still exists and would record a balloon, so an empty list means that none was
  // sent to it.
  EXPECT_TRUE(balloons().empty());
}

}  // namespace
}  // namespace zib::tray
