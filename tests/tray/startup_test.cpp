/*
 * Drives the startup code on fakes: tray_main from command line to exit code, and then, called one
 * by one, the pieces it leaves running. Two launches meet through files, as a second copy writes a
 * show request or an invite code and the running copy's watcher consumes it. The window tests put
 * DashboardWindow over a fake host whose loop blocks a thread until released. Executors that
 * refuse work keep tray_main from starting its loops, so a test calls each step itself.
 */
#include "tray/startup.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

#include "core/league/invite.h"
#include "core/state/config.h"
#include "core/sys/fs.h"
#include "tests/support/fake_league.h"
#include "tests/tray/tray_fixture.h"

namespace zib::tray {
namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

struct StartupTest : ::testing::Test, testing::TrayFixture {
  // Clears both streams first, so a test that launches twice checks only the output of the latest
  // launch. The fixture's platform and tray are reused, so files, settings and opened addresses
  // carry over from one call to the next.
  int start(const std::vector<std::string>& args, const std::string& input = "") {
    std::istringstream in(input);
    out.str("");
    err.str("");
    return tray_main(*sys, args, in, out, err, StartupOptions{&no_loops});
  }
  // Replaces the real way of showing the window with a counter, so it has to run before the
  // watcher does.
  void count_shows() {
    app->set_show_window([this] { ++shows; });
  }
  std::ostringstream out, err;
  // Atomic because the invite test polls it while the join may still be finishing on another
  // thread.
  std::atomic<int> shows{0};
  RefusingExecutor no_loops;  // loops are not started: a test runs what it needs itself
};

TEST_F(StartupTest, StatuslineCapturesAndStartsNothingElse) {
  EXPECT_EQ(start({"--statusline"}, R"({"rate_limits": {"five_hour": {"used_percentage": 12}}})"),
            0);
  EXPECT_TRUE(fs::exists(core->private_dir() / "usage.json"));
  // No log folder and no mutex name together show that this mode returns before the
  // single-instance check and the rest of the tray's startup.
  EXPECT_FALSE(fs::exists(app->log_dir()));
  EXPECT_TRUE(sys->mutex_names.empty());
  EXPECT_EQ(sys->last_icon, nullptr);
}

TEST_F(StartupTest, MissingTrayPiecesEndWithOne) {
  sys->missing = {"the notification-area icon"};
  EXPECT_EQ(start({}), 1);
  EXPECT_NE(err.str().find("the notification-area icon"), std::string::npos) << err.str();
  EXPECT_NE(err.str().find("browser-only"), std::string::npos) << err.str();
  EXPECT_EQ(sys->last_icon, nullptr);
}

TEST_F(StartupTest, ASecondLaunchLeavesTheShowSignalAndItsInvite) {
  sys->mutex_outcome = MutexOutcome::kAlreadyExists;
  // The unknown flag is skipped and does not stop the search for a link; the launch still ends
  // with 0, since handing over to the running copy counts as success.
  EXPECT_EQ(start({"--foo", "zib://invite/ABCD2345", "zib://invite/WXYZ9876"}), 0);
  EXPECT_EQ(sys->mutex_names, std::vector<std::string>{"zib-coding-vantor-singleton"});
  EXPECT_EQ(sys->last_icon, nullptr);
  const std::optional<std::string> sentinel = read_small_file(app->show_window_sentinel());
  ASSERT_TRUE(sentinel);
  // The signal's content is the time it was written, which is what lets the watcher judge its age.
  EXPECT_DOUBLE_EQ(std::stod(*sentinel), testing::kMorning);
  EXPECT_EQ(consume_invite_sentinel(*core), "ABCD2345");  // the first link only
}

TEST_F(StartupTest, TheWatcherHonoursOnlyFreshRequests) {
  count_shows();
  struct Case {
    std::string content;
    Json settings;
    int shows;
  };
  // Age is measured against the fixture's clock: 30 seconds old still shows the window and 31 does
  // not. Text that is empty or not a number counts as no request, and the setting can refuse even
  // a request made this very second.
  const Case cases[] = {
      {std::to_string(testing::kMorning - 2.5), Json::object(), 1},
      {std::to_string(testing::kMorning - 30), Json::object(), 1},
      {std::to_string(testing::kMorning - 31), Json::object(), 0},
      {std::to_string(testing::kMorning), {{"open_window_on_reopen", false}}, 0},
      {"", Json::object(), 0},
      {"soon", Json::object(), 0},
  };
  for (const auto& c : cases) {
    shows = 0;
    save_config(*core, c.settings);
    home.write(".rovurozuduza/show-window", c.content);
    watch_show_signal_once(*app);
    EXPECT_EQ(shows, c.shows) << "'" << c.content << "'";
    // The file goes in every case, refused ones included, so a stale or unreadable request cannot
    // be looked at again on the next round.
    EXPECT_FALSE(fs::exists(app->show_window_sentinel())) << c.content;
  }
}

TEST_F(StartupTest, AnInviteLinkJoinsInTheRunningCopy) {
  testing::FakeLeague league;
  league.answer("/api/team/join",
                {200, R"({"ok": true, "team": {"id": "t1", "name": "Night Owls"}})"});
  // The fake league's port is known only once it is running, so the address is written to the
  // settings here, before the watcher picks up the invite.
  update_config(*core, {{"server_url", "http://127.0.0.1:" + std::to_string(league.port())}});
  app->services().vault->save_token("gho_test");
  count_shows();

  leave_invite_sentinel(*core, "ABCD2345");
  watch_show_signal_once(*app);
  // The join finishes in the background, so the test polls, 500 times 10 ms, and fails after about
  // five seconds instead of hanging.
  for (int i = 0; i < 500 && shows == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(shows, 1);
  ASSERT_EQ(league.requests().size(), 1u);
  EXPECT_NE(league.requests()[0].body.find("ABCD2345"), std::string::npos);
  EXPECT_FALSE(consume_invite_sentinel(*core));  // taken once
}

TEST_F(StartupTest, ATakenPortMovesTheDashboard) {
  // Stays bound until the end of the test. It is declared before the app, so it is destroyed after
  // it and the port is still occupied whenever the app tries it.
  httplib::Server blocker;
  const int taken = blocker.bind_to_any_port("127.0.0.1");
  core->set_env("ZIB_PORT", std::to_string(taken));
  // A second app, built only after the port is in the environment, so the value is there whenever
  // the app reads it.
  TrayApp moved(*sys);
  ASSERT_TRUE(start_server(moved));
  EXPECT_NE(moved.port(), taken);
  const std::string log = read_small_file(moved.log_dir() / "zib-app.log").value_or("");
  EXPECT_NE(log.find("] port " + std::to_string(taken) + " was taken - dashboard is on " +
                     std::to_string(moved.port()) + " instead\n"),
            std::string::npos)
      << log;
  // rfind with position 0 can match only at the very start, which makes this a prefix test; the
  // key after "k=" differs by run and is left open.
  EXPECT_EQ(moved.dash_url().rfind("http://127.0.0.1:" + std::to_string(moved.port()) + "/?k=", 0),
            0u);
  EXPECT_EQ(read_small_file(core->private_dir() / "session"), moved.services().token);
}  // the app stops its server and its background work

TEST_F(StartupTest, OnlyTheFirstLaunchEverOpensTheWindow) {
  EXPECT_EQ(start({}), 0);
  ASSERT_NE(sys->last_icon, nullptr);
  EXPECT_TRUE(sys->last_icon->ran);
  EXPECT_TRUE(sys->last_icon->visible);
  EXPECT_EQ(load_config(*core)["first_run_done"], true);
  ASSERT_EQ(sys->opened_urls().size(), 1u);
  EXPECT_NE(sys->opened_urls()[0].find("/?k="), std::string::npos);

  // The flag saved by the first launch is still in the temporary home, so this one opens nothing
  // and the count stays at 1.
  EXPECT_EQ(start({}), 0);
  EXPECT_EQ(sys->opened_urls().size(), 1u);
}

// A web view whose loop runs until the test lets it end.
struct FakeWindow : WebWindow {
  // The comma counts the call before giving the answer, so a call told to fail is counted too.
  bool show() override { return ++shown, show_ok; }
  bool hide() override { return ++hidden, true; }
  bool restore() override { return ++restored, true; }
  std::atomic<int> shown{0}, hidden{0}, restored{0};
  bool show_ok = true;
};
struct FakeHost : WindowHost {
  std::shared_ptr<WebWindow> create_window(const WindowSpec& s) override {
    // Thrown before anything is recorded, so a failed creation leaves the count at 0 and no window
    // behind.
    if (fail) throw std::runtime_error("no web view runtime");
    spec = s;
    ++created;
    window = std::make_shared<FakeWindow>();
    return window;
  }
  bool run_loop(const fs::path& dir, bool persistent) override {
    profile = dir;
    // Sticky: once a call has asked for a persistent profile this stays true, whatever later calls
    // pass.
    persistent_first = persistent_first || persistent;
    // Set after the plain fields above are written. A test that has seen it true can therefore
    // read them from its own thread.
    looping = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    looping = false;
    return true;
  }
  WindowSpec spec;
  std::shared_ptr<FakeWindow> window;
  fs::path profile;
  std::atomic<bool> release{false}, looping{false};
  bool fail = false, persistent_first = false;
  std::atomic<int> created{0};
};

TEST_F(StartupTest, TheWindowIsMadeOnceAndClosingOnlyHidesIt) {
  FakeHost host;
  sys->host = &host;
  DashboardWindow window(*app);
  window.show();  // the host is not running yet: the browser
  EXPECT_EQ(sys->opened_urls().size(), 1u);

  // With the host active, a show made before the window exists is kept for the loop and does not
  // go to the browser; the count of opened addresses is still 1 at the end.
  window.set_active(true);
  window.show();
  // host_loop blocks inside the fake's run_loop, so it gets a thread of its own while the test
  // plays the user.
  std::thread main_thread([&] { window.host_loop(err, 1); });
  while (!host.looping) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(host.spec.title, "zib");
  EXPECT_EQ(host.spec.url, app->dash_url());
  EXPECT_EQ(std::vector<int>(
                {host.spec.width, host.spec.height, host.spec.min_width, host.spec.min_height}),
            std::vector<int>({1220, 760, 560, 480}));
  EXPECT_EQ(host.profile, app->log_dir() / "webview");
  EXPECT_TRUE(host.persistent_first);

  EXPECT_TRUE(host.spec.on_closing(*host.window));  // the close is cancelled...
  EXPECT_EQ(host.window->hidden, 1);                // ...and the window hidden
  window.show();                                    // "Open zib" brings it back
  EXPECT_EQ(host.window->shown, 1);
  EXPECT_EQ(host.window->restored, 1);
  EXPECT_EQ(host.created, 1);
  // Must come before the join, because the fake loop ends only on this flag.
  host.release = true;
  main_thread.join();
  EXPECT_EQ(sys->opened_urls().size(), 1u);
}

TEST_F(StartupTest, ABrokenWebViewHandsOverToTheBrowser) {
  FakeHost host;
  host.fail = true;
  sys->host = &host;
  DashboardWindow window(*app);
  window.set_active(true);
  window.show();
  // Runs on the test's own thread, since creation throws before any loop can block. The show kept
  // from the line above is then answered by the browser, the first address; the later show goes
  // there directly, the second.
  window.host_loop(err, 1);
  EXPECT_TRUE(window.broken());
  EXPECT_NE(err.str().find("no web view runtime"), std::string::npos);
  EXPECT_EQ(sys->opened_urls().size(), 1u);
  window.show();
  EXPECT_EQ(sys->opened_urls().size(), 2u);
}

}  // namespace
}  // namespace zib::tray
