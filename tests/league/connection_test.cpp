/*
 * Checks how the client chooses a league address, calls it and turns whatever comes back into a
 * value or an error text. The fixture stores the fake league's address in the settings, so calls
 * that read the settings reach the local server. From there the tests climb from the plain JSON
 * call, through the post that adds the stored token, to the flag that remembers a rejected token
 * and the summary built from settings and vault. Status 0 stands for a call that got no usable
 * answer.
 */
#include "core/league/connection.h"

#include <gtest/gtest.h>

#include "core/state/config.h"
#include "core/state/token_vault.h"
#include "core/sys/fs.h"
#include "tests/support/fake_league.h"
#include "tests/support/fake_platform.h"
#include "tests/support/hostile_league.h"
#include "tests/support/temp_dir.h"

namespace zib {
namespace {

using Json = nlohmann::ordered_json;

TEST(ServerUrl, OnlyHttpsOrLoopbackHttp) {
  struct Case {
    const char* url;
    bool safe;
  };
  const Case cases[] = {
      {"https://league.example", true},
      {"HTTPS://LEAGUE.EXAMPLE", true},
      {"  https://x.example/ ", true},
      {"http://localhost:8080", true},
      {"http://127.0.0.1", true},
      {"http://[::1]:9000/api", true},
      {"http://192.168.1.10", false},
      {"http://localhost@evil.example", false},
      {"http://evil.example#@localhost", false},
      {"http://127.0.0.1.evil.example", false},
      {"ftp://localhost", false},
      {"", false},
      {"localhost", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_safe_server_url(c.url), c.safe) << c.url;
  // Trailing slashes are dropped so that a path can be appended directly. An address that breaks
  // the rule above is treated like a missing one and gives the default.
  EXPECT_EQ(server_url(Json{{"server_url", "https://l.example//"}}), "https://l.example");
  EXPECT_EQ(server_url(Json{{"server_url", "http://evil.example"}}), DEFAULT_SERVER_URL);
  EXPECT_EQ(server_url(Json::object()), DEFAULT_SERVER_URL);
  EXPECT_TRUE(std::string(DEFAULT_SERVER_URL).starts_with("https://"));
}

class LeagueTest : public ::testing::Test {
 protected:
  void SetUp() override { update_config(p, {{"server_url", league.url()}}); }
  Json settings() { return load_config(p); }
  // The order of these members matters: the platform takes the directory's path and the vault
  // takes the platform, and destruction runs the other way round.
  testing::TempDir dir;
  testing::FakePlatform p{dir.path()};
  TokenVault vault{p};
  testing::FakeLeague league;
};

TEST_F(LeagueTest, HttpJsonNeverThrows) {
  league.answer("/json", {200, R"({"a": 1})"});
  league.answer("/html", {502, "<html>bad gateway</html>", "text/html"});
  // The reply is held back for 2 seconds, longer than the 0.3 second limit passed below.
  league.answer("/slow", {200, "{}", "application/json", 2.0});
  JsonAnswer a = http_json(p, league.url() + "/json");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.value["a"], 1);
  // Passing a body turns the call into a POST, as the recorded request shows further down. A reply
  // that is not JSON is kept as a plain string beside its real status.
  a = http_json(p, league.url() + "/html", Json{{"x", 1}});
  EXPECT_EQ(a.status, 502);
  EXPECT_EQ(a.value, "<html>bad gateway</html>");
  a = http_json(p, league.url() + "/slow", std::nullopt, {}, std::nullopt, 0.3);
  EXPECT_EQ(a.status, 0);  // timed out: no answer
  EXPECT_FALSE(a.value.get<std::string>().empty());
  a = http_json(p, "http://127.0.0.1:1/nothing-listens");
  EXPECT_EQ(a.status, 0);
  auto reqs = league.requests();
  ASSERT_GE(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].method, "POST");
  EXPECT_EQ(reqs[1].body, R"({"x": 1})");
  EXPECT_EQ(reqs[1].headers.find("Content-Type")->second, "application/json");
  EXPECT_EQ(reqs[1].headers.find("User-Agent")->second, "zibcompanion-agent");
}

// Found by the league answers' fuzz target: a failure's text in bytes that are
// not UTF-8 made the answer impossible to write out.
TEST(JsonAnswer, EveryTextItKeepsIsUtf8) {
  HttpResult failed;
  // In UTF-8 the byte e0 must be followed by a0 to bf, so e0 8d is malformed; ff, used in the page
  // below, can't occur at all.
  failed.error = "Connection\xe0\x8d\x9a refused";
  HttpResult html;
  html.status = 500;
  html.body = "<p>\xff</p>";
  for (const HttpResult& r : {failed, html}) {
    const JsonAnswer a = json_answer(r);
    EXPECT_EQ(a.status, r.status);
    ASSERT_TRUE(a.value.is_string());
    // By default dump() throws on a string that is not valid UTF-8, so this fails if a raw byte
    // got through.
    EXPECT_NO_THROW((void)a.value.dump());
  }
}

TEST_F(LeagueTest, AHugeLeagueAnswerIsAFailedCallWithTheReason) {
  // What a control action on the page asks the league: a small document,
  // read up to 1 MiB, whatever the league streams.
  testing::HostileLeague hostile(testing::HostileLeague::Kind::kHuge);
  update_config(p, {{"server_url", hostile.url()}, {"league_auth_invalid", true}});
  // Without a token the post would end as "not logged in" before reaching the server.
  vault.save_token("gho_t");
  const LeagueResult r = league_post(p, vault, settings(), "/api/account/state", Json::object());
  EXPECT_FALSE(r.answer);
  EXPECT_EQ(r.error, too_large_text(HTTP_BODY_LIMIT_SMALL));
  EXPECT_TRUE(league_auth_invalid(settings()));  // no answer, so the flag stays
  EXPECT_EQ(hostile.requests(), 1);
  // Far less than the whole body was sent, so the client hung up at its limit instead of reading
  // to the end and then complaining.
  EXPECT_LT(hostile.body_bytes_sent(), hostile.huge_bytes / 2);

  // The plain call has the same small limit by default and reports the overrun as status 0 with
  // the reason as its value.
  const JsonAnswer a = http_json(p, hostile.url() + "/api/leaderboard");
  EXPECT_EQ(a.status, 0);
  EXPECT_EQ(a.value, too_large_text(HTTP_BODY_LIMIT_SMALL));
}

TEST_F(LeagueTest, LeaguePostAddsTheTokenAndTurnsFailuresIntoTexts) {
  TokenVault& vault = this->vault;
  // An empty token counts as no token.
  vault.save_token("");
  LeagueResult r = league_post(p, vault, settings(), "/api/account/state", Json::object());
  EXPECT_EQ(r.error, "not logged in");
  EXPECT_TRUE(league.requests().empty());  // nothing was sent

  vault.save_token("gho_t");
  league.answer("/api/account/state", {200, R"({"ok": true, "teams": []})"});
  r = league_post(p, vault, settings(), "/api/account/state", Json{{"x", 2}});
  ASSERT_TRUE(r.answer);
  EXPECT_EQ((*r.answer)["teams"], Json::array());
  EXPECT_EQ(Json::parse(league.requests().back().body), Json::parse(R"({"x":2,"token":"gho_t"})"));

  struct Case {
    int status;
    std::string body, type;
    std::optional<std::string> error;
  };
  // A 401 gets a fixed text whatever its body says. Otherwise the text is the body's "error" or,
  // for a reply that is not JSON, the body itself; a 500 with neither leaves it unset. Status 200
  // with "ok": false is a failure too.
  const Case cases[] = {
      {401, R"({"ok": false})", "application/json", "GitHub login expired — log in again"},
      {500, R"({"ok": false})", "application/json", std::nullopt},
      {400, R"({"ok": false, "error": "team is full"})", "application/json", "team is full"},
      {200, R"({"ok": false, "error": "nope"})", "application/json", "nope"},
      {502, "<html>oops</html>", "text/html", "<html>oops</html>"},
  };
  for (const auto& c : cases) {
    league.answer("/api/x", {c.status, c.body, c.type});
    r = league_post(p, vault, settings(), "/api/x", Json::object());
    EXPECT_FALSE(r.answer) << c.body;
    EXPECT_EQ(r.error, c.error) << c.body;
  }
  vault.save_token("");
}

TEST_F(LeagueTest, TheRejectedTokenFlag) {
  dir.write(".rovurozuduza/rovurozuduza.log", "");
  auto lines = [&] {
    // A log that can't be read counts as zero lines.
    auto t = read_small_file(p.private_dir() / "rovurozuduza.log").value_or("");
    return std::count(t.begin(), t.end(), '\n');
  };
  note_league_auth(p, 401);
  EXPECT_TRUE(league_auth_invalid(settings()));
  EXPECT_EQ(lines(), 1);
  note_league_auth(p, 401);
  EXPECT_EQ(lines(), 1);  // no second line
  // Neither a server error, a missing answer nor a 404 says anything about the token, so the flag
  // stays as it was.
  for (int s : {503, 0, 404}) note_league_auth(p, s);
  EXPECT_TRUE(league_auth_invalid(settings()));
  note_league_auth(p, 200);
  // Success removes the key altogether instead of storing false.
  EXPECT_FALSE(settings().contains("league_auth_invalid"));
  note_league_auth(p, 500);
  EXPECT_FALSE(league_auth_invalid(settings()));
}

TEST_F(LeagueTest, LeagueInfo) {
  vault.save_token("");
  update_config(p, {{"league_auth_invalid", true}, {"github_login", "ada"}});
  Json info = league_info(p, vault);
  std::vector<std::string> keys;
  for (auto it = info.begin(); it != info.end(); ++it) keys.push_back(it.key());
  // The order of the keys is part of what is checked, since ordered_json keeps the order of
  // insertion.
  EXPECT_EQ(keys, (std::vector<std::string>{"configured", "auth_invalid", "server_url", "version",
                                            "identity", "teams", "active_team", "notify",
                                            "insights_share", "insights_teams", "name_change_used",
                                            "menubar"}));
  EXPECT_EQ(info["configured"], false);
  EXPECT_EQ(info["auth_invalid"], false);  // not configured: never invalid
  // The login "ada" is in the settings, but without a token there is no identity to show.
  EXPECT_TRUE(info["identity"].is_null());
  EXPECT_EQ(info["server_url"], league.url());
  EXPECT_EQ(info["notify"],
            Json::parse(R"({"enabled":true,"start":"9:00","end":"17:00","interval":30})"));
  EXPECT_EQ(info["menubar"], Json::parse(R"({"limits":"5h","icon":true})"));

  vault.save_token("gho_t");
  update_config(p, {{"league_auth_invalid", nullptr},
                    {"custom_name", "Ada L."},
                    {"limits_in_menubar", true},
                    {"limits_bar_icon", false}});
  // A start stored as null is passed on as null, whereas the missing key above gave the default
  // "9:00".
  mutate_config(p, [](Json& s) { s["notify_start"] = nullptr; });
  info = league_info(p, vault);
  EXPECT_EQ(info["configured"], true);
  EXPECT_EQ(info["auth_invalid"], false);
  EXPECT_EQ(info["identity"], Json::parse(R"({"login":"ada","name":"Ada L."})"));
  EXPECT_TRUE(info["notify"]["start"].is_null());
  // With limits_in_menubar set to true the value is "both"; without the key it was "5h".
  EXPECT_EQ(info["menubar"], Json::parse(R"({"limits":"both","icon":false})"));
  vault.save_token("");
}

}  // namespace
}  // namespace zib
