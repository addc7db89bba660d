#include "core/league/web_login.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/state/config.h"
#include "tests/support/fake_league.h"
#include "tests/support/fake_platform.h"
#include "tests/support/temp_dir.h"

namespace zib {
namespace {

using Json = nlohmann::ordered_json;

const char* const kPending = R"({"ready": false})";
const char* const kReady =
    R"({"ready": true, "token": "gho_web", "login": "octo", "name": null,
        "teams": [{"id": "TEAMONE00001", "name": "one", "members": 3}, {"id": "", "name": "x"}]})";

// A sign-in whose poll has ended by the time it goes.
struct Login {
  Login(Platform& p, TokenVault& vault, WebLogin::SignedIn hook)
      : w(p, vault, polls, std::move(hook)) {}
  ~Login() { polls.shutdown(); }
  ThreadExecutor polls;
  WebLogin w;
};

class WebLoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    p.script("xdg-open", [](const ProcessCall&) {
      ProcessResult r;
      r.started = true;
      r.exit_code = 0;
      return r;
    });
  }
  // Waits (real time, bounded) until the sign-in leaves "waiting".
  WebLogin::State settled(WebLogin& w) {
    for (int i = 0; i < 2000 && w.state().status == "waiting"; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return w.state();
  }
  std::vector<ProcessCall> openers() {
    std::vector<ProcessCall> out;
    for (const auto& c : p.calls())
      if (!c.argv.empty() && c.argv[0] == "xdg-open") out.push_back(c);
    return out;
  }
  size_t polls() const { return league.requests("/auth/poll").size(); }

  testing::FakeLeague league;
  testing::TempDir dir;
  testing::FakePlatform p{dir.path()};
  TokenVault vault{p};
  std::vector<std::filesystem::path> signed_in;  // roots the hook saw
  WebLogin::SignedIn hook = [this](const std::filesystem::path& root) {
    signed_in.push_back(root);
  };
};

TEST_F(WebLoginTest, PendingPollsThenReadySignsInWithActivateFirst) {
  league.answer_in_turn("/auth/poll",
                        {{200, kPending}, {503, "down"}, {200, "not json"}, {200, kReady}});
  update_config(p, {{"server_url", league.url()},
                    {"league_auth_invalid", true},
                    {"github_name", "old name"},
                    {"active_team", "GONE00000000"}});
  {
    Login login(p, vault, hook);
    WebLogin& w = login.w;
    EXPECT_EQ(w.state().status, "idle");
    EXPECT_EQ(w.start("/root/projects"), (Json{{"ok", true}, {"status", "waiting"}}));
    const WebLogin::State s = settled(w);
    EXPECT_EQ(s.status, "done");
    EXPECT_EQ(s.login, "octo");
  }
  EXPECT_EQ(polls(), 4u);
  EXPECT_EQ(vault.get_token(), "gho_web");
  const Json cfg = load_config(p);
  EXPECT_EQ(cfg["github_login"], "octo");
  EXPECT_FALSE(cfg.contains("github_name"));  // a null name removes the old one
  EXPECT_FALSE(cfg.contains("league_auth_invalid"));
  EXPECT_EQ(cfg["teams"], Json::parse(R"([{"id": "TEAMONE00001", "name": "one"}])"));
  EXPECT_EQ(cfg["active_team"], "TEAMONE00001");
  EXPECT_EQ(signed_in, std::vector<std::filesystem::path>{"/root/projects"});

  // The browser got the start page as one argument, under the polled id.
  const auto opened = openers();
  ASSERT_EQ(opened.size(), 1u);
  ASSERT_EQ(opened[0].argv.size(), 2u);
  const std::string prefix = league.url() + "/auth/start?sid=";
  ASSERT_TRUE(opened[0].argv[1].starts_with(prefix));
  const std::string sid = opened[0].argv[1].substr(prefix.size());
  EXPECT_EQ(sid.size(), 32u);  // 24 random bytes, URL-safe Base64 without padding
  for (const auto& polled : league.requests("/auth/poll"))
    EXPECT_EQ(polled.params.find("sid")->second, sid);
  // Every round waited its two seconds on the platform's clock.
  for (double secs : p.slept()) EXPECT_EQ(secs, WEB_LOGIN_POLL_SECS);
}

TEST_F(WebLoginTest, ReadyWithoutAUsableTokenIsAnErrorAndStoresNothing) {
  for (const char* body :
       {R"({"ready": true, "token": ""})", R"({"ready": 1, "token": 42})", R"({"ready": true})"}) {
    league.answer("/auth/poll", {200, body});
    update_config(p, {{"server_url", league.url()}});
    Login login(p, vault, hook);
    WebLogin& w = login.w;
    w.start("/r");
    EXPECT_EQ(settled(w).status, "error") << body;
    EXPECT_EQ(vault.get_token(), std::nullopt) << body;
    EXPECT_FALSE(load_config(p).contains("github_login")) << body;
  }
  EXPECT_TRUE(signed_in.empty());
}

TEST_F(WebLoginTest, TheDeadlinePassingIsAnError) {
  league.answer("/auth/poll", {200, kPending});
  update_config(p, {{"server_url", league.url()}});
  const double started = p.monotonic();
  Login login(p, vault, hook);
  WebLogin& w = login.w;
  w.start("/r");
  EXPECT_EQ(settled(w).status, "error");
  EXPECT_GE(p.monotonic() - started, WEB_LOGIN_DEADLINE_SECS);
  EXPECT_EQ(polls(), size_t(WEB_LOGIN_DEADLINE_SECS / WEB_LOGIN_POLL_SECS));
  EXPECT_EQ(vault.get_token(), std::nullopt);
}

TEST_F(WebLoginTest, ASecondStartWhileWaitingOpensNoSecondBrowser) {
  league.answer("/auth/poll", {200, kPending, "application/json", /*delay=*/0.05});
  update_config(p, {{"server_url", league.url()}});
  Login login(p, vault, hook);
  WebLogin& w = login.w;
  w.start("/r");
  EXPECT_EQ(w.start("/r"), (Json{{"ok", true}, {"status", "waiting"}}));
  EXPECT_EQ(w.state().status, "waiting");
  EXPECT_EQ(openers().size(), 1u);
}  // the executor's shutdown stops the poll at its next round

TEST_F(WebLoginTest, AFinishedSignInMayStartAgain) {
  league.answer("/auth/poll", {200, R"({"ready": true, "token": ""})"});
  update_config(p, {{"server_url", league.url()}});
  Login login(p, vault, hook);
  WebLogin& w = login.w;
  w.start("/r");
  ASSERT_EQ(settled(w).status, "error");
  w.start("/r");
  EXPECT_EQ(settled(w).status, "error");
  EXPECT_EQ(openers().size(), 2u);
  EXPECT_EQ(polls(), 2u);
}

}  // namespace
}  // namespace zib
