// The league misbehaving: refusing connections, dropping them, answering
// errors, answering a web page, answering too late. Every caller turns each
// into its documented result, nothing local changes, and the dashboard's
// /data never waits on the league.
#include <future>
#include <optional>

#include "core/league/connection.h"
#include "core/league/report.h"
#include "core/state/applog.h"
#include "tests/faults/dashboard_fixture.h"
#include "tests/support/fake_league.h"
#include "tests/support/silent_server.h"

namespace zib {
namespace {

using Json = nlohmann::ordered_json;
using testing::FakeLeague;

class LeagueFaults : public testing::DashboardFixture {
 protected:
  void SetUp() override {
    DashboardFixture::SetUp();
    ASSERT_TRUE(server->vault->save_token("gho_faults"));
  }
  void use_league(const std::string& url) {
    update_config(*platform, {{"server_url", url}, {"github_login", "zed"}});
  }
  Json answer_of(const testing::RawResponse& r) { return Json::parse(r.body, nullptr, false); }
};

// What a misbehaving league looks like from here. `error` is the text the
// callers must give; nullopt for a null error; kNetworkText for "the network
// failure's text" (a non-empty text that no answer supplied).
const std::string kNetworkText = "<the failure's own text>";
struct Misbehaviour {
  const char* name;
  FakeLeague::Answer answer;  // what the fake answers on every path, when used
  enum { kFake, kRefusing, kDropping } kind;
  std::optional<std::string> error;
  int report_status;  // what the report post sees
};

TEST_F(LeagueFaults, EveryCallerGivesItsDocumentedError) {
  const std::string page = "<html><body><h1>502 Bad Gateway</h1></body></html>";
  const std::string portal = "<!doctype html><title>Sign in to the Wi-Fi</title>";
  const Misbehaviour cases[] = {
      {"refusing", {}, Misbehaviour::kRefusing, kNetworkText, 0},
      {"dropping without an answer", {}, Misbehaviour::kDropping, kNetworkText, 0},
      {"500 without an error text",
       {500, R"({"ok": false})"},
       Misbehaviour::kFake,
       std::nullopt,
       500},
      {"500 with an error text",
       {500, R"({"ok": false, "error": "database is down"})"},
       Misbehaviour::kFake,
       "database is down",
       500},
      {"502 web page", {502, page, "text/html"}, Misbehaviour::kFake, page, 502},
      {"200 web page", {200, portal, "text/html"}, Misbehaviour::kFake, portal, 200},
      {"200 refusal",
       {200, R"({"ok": false, "error": "team is full"})"},
       Misbehaviour::kFake,
       "team is full",
       200},
      {"401",
       {401, R"({"ok": false, "error": "bad credentials"})"},
       Misbehaviour::kFake,
       "GitHub login expired — log in again",
       401},
  };
  for (const Misbehaviour& c : cases) {
    SCOPED_TRACE(c.name);
    FakeLeague fake;
    testing::SilentServer silent(0.05);
    std::string url;
    switch (c.kind) {
      case Misbehaviour::kFake:
        url = fake.url();
        for (const char* path : {"/api/account/state", "/api/account/reset-seed",
                                 "/api/account/delete", "/api/team/create", "/api/report"})
          fake.answer(path, c.answer);
        break;
      case Misbehaviour::kRefusing:
        url = "http://127.0.0.1:" + std::to_string(testing::closed_loopback_port());
        break;
      case Misbehaviour::kDropping:
        url = silent.url();
        break;
    }
    use_league(url);
    const std::string settings_before = config_bytes();

    // A league call through the dashboard: HTTP 400 and the error text.
    testing::RawResponse state = post("/league/account-state", Json::object());
    EXPECT_EQ(state.status, 400) << state.body;
    const Json a = answer_of(state);
    ASSERT_TRUE(a.is_object()) << state.body;
    EXPECT_EQ(a["ok"], false);
    if (c.error == kNetworkText) {
      ASSERT_TRUE(a["error"].is_string()) << state.body;
      EXPECT_FALSE(a["error"].get<std::string>().empty());
      EXPECT_NE(a["error"], "not logged in");
    } else if (c.error) {
      EXPECT_EQ(a["error"], *c.error);
    } else {
      EXPECT_TRUE(a["error"].is_null()) << state.body;
    }
    // Reset-seed falls back to its own text only when the call had none.
    const Json seed = answer_of(post("/league/reset-seed", Json::object()));
    if (c.error == kNetworkText) {
      ASSERT_TRUE(seed["error"].is_string());
      EXPECT_FALSE(seed["error"].get<std::string>().empty());
      EXPECT_NE(seed["error"], "could not reach the league");
    } else {
      EXPECT_EQ(seed["error"], c.error.value_or("could not reach the league"));
    }
    // Failed calls change nothing local: the account and the teams stay.
    EXPECT_EQ(post("/league/delete-account", Json::object()).status, 400);
    EXPECT_EQ(post("/league/create", {{"name", "crew"}}).status, 400);
    EXPECT_EQ(server->vault->get_token(), "gho_faults");
    Json s = load_config(*platform);
    EXPECT_EQ(s.count("teams"), 0u);
    EXPECT_EQ(s["github_login"], "zed");
    EXPECT_EQ(league_auth_invalid(s), c.answer.status == 401 && c.kind == Misbehaviour::kFake);
    if (c.answer.status != 401 || c.kind != Misbehaviour::kFake) {
      EXPECT_EQ(config_bytes(), settings_before);
    }

    // The report: its post sees the status, and a failed report writes no
    // marker.
    const PostResult posted = post_report(*platform, url, Json{{"reports", Json::array()}});
    EXPECT_EQ(posted.status, c.report_status);
    if (c.kind != Misbehaviour::kFake) {
      EXPECT_TRUE(posted.answer.is_string());
    } else if (c.answer.content_type == "text/html" && c.report_status != 200) {
      EXPECT_TRUE(posted.answer.is_null());  // an error page's text is dropped
    }
    EXPECT_FALSE(server->reports->report_once(platform->claude_projects_root()));
    EXPECT_EQ(load_config(*platform).count("last_reported_date"), 0u);

    // The league document never asks the league.
    const Json info = league_info(*platform, *server->vault);
    EXPECT_EQ(info["configured"], true);
    EXPECT_EQ(info["server_url"], url);
    update_config(*platform, {{"league_auth_invalid", nullptr}});
  }
}

// league_post and the report use a 15-second limit; the limit itself is the
// JSON client's, tested here with a short one against a league that accepts
// and never answers, and one that answers too late. The client's failure
// text is what a league call then gives.
TEST_F(LeagueFaults, AnAnswerPastTheTimeLimitIsNoAnswer) {
  testing::SilentServer silent(3.0);
  FakeLeague slow;
  slow.answer("/api/account/state", {200, R"({"ok": true})", "application/json", 0.6});
  for (const std::string& url : {silent.url(), slow.url()}) {
    SCOPED_TRACE(url);
    const auto t0 = std::chrono::steady_clock::now();
    const JsonAnswer a = http_json(*platform, url + "/api/account/state", Json{{"token", "t"}}, {},
                                   std::nullopt, 0.25);
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(a.status, 0);
    EXPECT_LT(secs, 1.2);
    ASSERT_TRUE(a.value.is_string());
    EXPECT_FALSE(a.value.get<std::string>().empty());
    const LeagueResult r = league_result(a);
    EXPECT_FALSE(r.answer);
    EXPECT_EQ(r.error, a.value.get<std::string>());
    const PostResult p = post_result(a);
    EXPECT_EQ(p.status, 0);
    EXPECT_EQ(p.answer, a.value);
  }
}

TEST_F(LeagueFaults, DataNeverWaitsOnTheLeague) {
  FakeLeague slow;
  slow.answer("/api/account/state",
              {200, R"({"ok": true, "state": "fine"})", "application/json", 1.2});
  slow.answer("/api/report", {200, R"({"ok": true, "name": "zed"})", "application/json", 1.2});
  use_league(slow.url());

  // Two league calls hanging at once: a control action on its request
  // thread, and the one-shot report of a theme change holding the report lock.
  auto state =
      std::async(std::launch::async, [&] { return post("/league/account-state", Json::object()); });
  ASSERT_EQ(post("/theme", {{"theme", "egg"}}).status, 200);
  for (int i = 0; i < 300 && (slow.requests("/api/account/state").empty() ||
                              slow.requests("/api/report").empty());
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(slow.requests("/api/account/state").size(), 1u);
  ASSERT_EQ(slow.requests("/api/report").size(), 1u);

  for (int i = 0; i < 3; ++i) {
    auto [data, secs] = timed_data();
    EXPECT_EQ(data.status, 200);
    EXPECT_LT(secs, 0.5) << "/data waited on the league";
  }
  // ...all while the league call was still hanging.
  EXPECT_NE(state.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  ASSERT_EQ(state.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  const testing::RawResponse done = state.get();
  EXPECT_EQ(done.status, 200) << done.body;
  EXPECT_EQ(answer_of(done)["state"], "fine");
  // The report finishes too (its marker is its last write), before the
  // server it uses goes away.
  for (int i = 0; i < 500 && !load_config(*platform).contains("last_reported_date"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(load_config(*platform).contains("last_reported_date"));
}

}  // namespace
}  // namespace zib
