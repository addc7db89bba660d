/*
 * Checks how the teams list and the active_team in the config follow the league through syncing,
 * saving, joining, creating and leaving. A test sets the fake league's answer, makes the call,
 * then reads the config back and, where it matters, the request that was sent. The two keys have
 * to agree: an active team that drops off the list is cleared or replaced. Calls that reach the
 * league need its address in the config and a token in the vault, which the fixture puts there
 * before each test.
 */
#include "core/league/teams.h"

#include <gtest/gtest.h>

#include "core/state/config.h"
#include "core/state/token_vault.h"
#include "core/sys/fs.h"
#include "tests/support/fake_league.h"
#include "tests/support/fake_platform.h"
#include "tests/support/temp_dir.h"

namespace zib {
namespace {

using Json = nlohmann::ordered_json;

class TeamsTest : public ::testing::Test {
 protected:
  // Runs once all members exist, so the fake league already has its address.
  void SetUp() override {
    update_config(p, {{"server_url", league.url()}});
    vault.save_token("gho_x");
  }
  Json settings() { return load_config(p); }
  // Writes both keys straight into the config, without the functions under test, so a case starts
  // from a known state whatever ran before.
  void store(const char* teams, const Json& active) {
    mutate_config(p, [&](Json& s) {
      s["teams"] = Json::parse(teams);
      s["active_team"] = active;
    });
  }
  size_t requests_to(const std::string& path) {
    size_t n = 0;
    for (const auto& r : league.requests()) n += r.path == path;
    return n;
  }
  // The order matters: p is built from dir's path and vault from p.
  testing::TempDir dir;
  testing::FakePlatform p{dir.path()};
  TokenVault vault{p};
  testing::FakeLeague league;
};

TEST_F(TeamsTest, SyncReplacesTheListAndKeepsTheActiveTeamWhileListed) {
  const char* stored = R"([{"id":"A","name":"Ants"},{"id":"B","name":"Bees"}])";
  struct Case {
    const char* label;
    Json active;
    const char* server;
    bool activate_first;
    bool changed;
    const char* teams;
    Json active_after;
  };
  // The result says whether the list or the active team changed, so a new name or a new order
  // counts, and so does picking a first team for an unchanged list. The first team is the first in
  // the server's order, and it is taken only when no listed team is active. In the last row the
  // unusable elements and the extra members key fall away; what remains equals the stored list,
  // hence no change.
  const Case cases[] = {
      {"active gone", "B", R"([{"id":"C","name":"Cats"},{"id":"A","name":"Ants"}])", false, true,
       R"([{"id":"C","name":"Cats"},{"id":"A","name":"Ants"}])", nullptr},
      {"active gone, first taken", "B", R"([{"id":"C","name":"Cats"},{"id":"A","name":"Ants"}])",
       true, true, R"([{"id":"C","name":"Cats"},{"id":"A","name":"Ants"}])", "C"},
      {"active still listed", "B", R"([{"id":"C","name":"Cats"},{"id":"B","name":"Bees"}])", true,
       true, R"([{"id":"C","name":"Cats"},{"id":"B","name":"Bees"}])", "B"},
      {"empty list, first wanted", "A", "[]", true, true, "[]", nullptr},
      {"renamed", "A", R"([{"id":"A","name":"Ants"},{"id":"B","name":"Wasps"}])", false, true,
       R"([{"id":"A","name":"Ants"},{"id":"B","name":"Wasps"}])", "A"},
      {"reordered", "A", R"([{"id":"B","name":"Bees"},{"id":"A","name":"Ants"}])", false, true,
       R"([{"id":"B","name":"Bees"},{"id":"A","name":"Ants"}])", "A"},
      {"none active, first taken", nullptr, stored, true, true, stored, "A"},
      {"identical", "A", stored, true, false, stored, "A"},
      {"identical, none active", nullptr, stored, false, false, stored, nullptr},
      {"bad elements dropped", "A",
       R"([{"id":"A","name":"Ants","members":3},{"id":"","name":"Nobody"},{"id":"X"},
           "B",7,null,{"id":"Y","name":""},{"id":5,"name":"Fives"},{"id":"B","name":"Bees"}])",
       false, false, stored, "A"},
  };
  for (const auto& c : cases) {
    store(stored, c.active);
    EXPECT_EQ(sync_teams_from_server(p, Json::parse(c.server), c.activate_first), c.changed)
        << c.label;
    EXPECT_EQ(settings()["teams"], Json::parse(c.teams)) << c.label;
    EXPECT_EQ(settings()["active_team"], c.active_after) << c.label;
  }
}

TEST_F(TeamsTest, SyncWithoutChangeOrWithoutAListWritesNothing) {
  // Compact text with name ahead of id: a rewrite with other spacing or key order would show in
  // the comparison below, even if the values were the same.
  const std::string text = R"({"server_url":")" + league.url() +
                           R"(","teams":[{"name":"Ants","id":"A"}],"active_team":"A"})";
  dir.write(".rovurozuduza/config.json", text);
  // The first answer equals the stored list. The other three are no arrays and must not be read as
  // an empty list, which would wipe the teams.
  for (const char* server :
       {R"([{"id":"A","name":"Ants"}])", R"({"id":"A","name":"Ants"})", "null", R"("A")"}) {
    EXPECT_FALSE(sync_teams_from_server(p, Json::parse(server), true)) << server;
    EXPECT_EQ(read_small_file(p.private_dir() / "config.json"), text) << server;
  }
}

TEST_F(TeamsTest, SyncOnceIsThrottledUnlessForced) {
  league.answer("/api/account/state", {200, R"({"ok":true,"teams":[{"id":"A","name":"Ants"}]})"});
  TeamSync sync;
  EXPECT_TRUE(sync.sync_once(p, vault));
  EXPECT_EQ(settings()["teams"], Json::parse(R"([{"id":"A","name":"Ants"}])"));
  EXPECT_TRUE(settings()["active_team"].is_null());  // a sync never picks one itself
  // One second short of the limit, so the next plain call is held back without a request.
  p.advance(TEAM_SYNC_TTL - 1);
  EXPECT_FALSE(sync.sync_once(p, vault));
  EXPECT_EQ(requests_to("/api/account/state"), 1u);
  // False covers both a throttled call and a sync without news; only the request count tells them
  // apart.
  EXPECT_FALSE(sync.sync_once(p, vault, true));  // reached the server; nothing new
  EXPECT_EQ(requests_to("/api/account/state"), 2u);
  EXPECT_EQ(Json::parse(league.requests().back().body), Json::parse(R"({"token":"gho_x"})"));

  // The forced sync counts as the last one.
  p.advance(TEAM_SYNC_TTL - 1);
  // By now 2 * (TEAM_SYNC_TTL - 1) seconds have passed since the first sync, but only
  // TEAM_SYNC_TTL - 1 since the forced one. If the forced sync didn't count, a request would go
  // out here.
  sync.sync_once(p, vault);
  EXPECT_EQ(requests_to("/api/account/state"), 2u);
  // This second brings the gap to exactly TEAM_SYNC_TTL, which is enough for a new sync.
  p.advance(1);
  sync.sync_once(p, vault);
  EXPECT_EQ(requests_to("/api/account/state"), 3u);
}

TEST_F(TeamsTest, SyncOnceRetriesAfterAFailureAndNeedsALogin) {
  TeamSync sync;
  league.answer("/api/account/state", {500, R"({"ok":false})"});
  EXPECT_FALSE(sync.sync_once(p, vault));
  league.answer("/api/account/state", {200, R"({"ok":true,"teams":[{"id":"A","name":"Ants"}]})"});
  EXPECT_TRUE(sync.sync_once(p, vault));  // the failure set no timestamp
  EXPECT_EQ(requests_to("/api/account/state"), 2u);

  vault.save_token("");
  // With the time elapsed and the sync forced, throttling can't be what stops the request; only
  // the missing login can.
  p.advance(TEAM_SYNC_TTL);
  EXPECT_FALSE(sync.sync_once(p, vault, true));
  EXPECT_EQ(requests_to("/api/account/state"), 2u);
}

TEST_F(TeamsTest, SaveTeamAddsOnlyUnknownTeams) {
  store(R"([{"id":"A","name":"Ants"}])", nullptr);
  // The known id keeps its stored name, yet the team still becomes the active one.
  save_team(p, Json::parse(R"({"id":"A","name":"Renamed","members":2})"));
  EXPECT_EQ(settings()["teams"], Json::parse(R"([{"id":"A","name":"Ants"}])"));
  EXPECT_EQ(settings()["active_team"], "A");

  // The last argument leaves the active team as it is. A team without a name is accepted here,
  // whereas a sync drops such an entry.
  save_team(p, Json::parse(R"({"id":"B"})"), false);
  EXPECT_EQ(settings()["teams"], Json::parse(R"([{"id":"A","name":"Ants"},{"id":"B","name":""}])"));
  EXPECT_EQ(settings()["active_team"], "A");

  // The whole config is compared, so a team without a string id may touch neither the list nor the
  // active team.
  const Json before = settings();
  for (const char* team : {R"({"id":5,"name":"Fives"})", R"({"name":"No id"})", R"("C")", "null"})
    save_team(p, Json::parse(team));
  EXPECT_EQ(settings(), before);
}

TEST_F(TeamsTest, JoinByCode) {
  // A code of white space alone is refused locally, before any request.
  EXPECT_EQ(join_team_by_code(p, vault, "  "),
            Json::parse(R"({"ok":false,"error":"no invite code"})"));
  EXPECT_TRUE(league.requests().empty());

  league.answer("/api/team/join",
                {200, R"({"ok":true,"team":{"id":"ABCD2345","name":"Owls","members":3}})"});
  // The code is trimmed and upper-cased before it is sent, as the request body shows. The caller
  // gets the member count back, but the config stores just id and name.
  EXPECT_EQ(join_team_by_code(p, vault, " abcd2345\n"),
            Json::parse(R"({"ok":true,"team":{"id":"ABCD2345","name":"Owls","members":3}})"));
  EXPECT_EQ(Json::parse(league.requests().back().body),
            Json::parse(R"({"team_id":"ABCD2345","token":"gho_x"})"));
  EXPECT_EQ(settings()["teams"], Json::parse(R"([{"id":"ABCD2345","name":"Owls"}])"));
  EXPECT_EQ(settings()["active_team"], "ABCD2345");

  struct Case {
    int status;
    const char* body;
    const char* result;
  };
  // An error text from the league is passed on; where it gives none, the result still has the key,
  // with null.
  const Case failures[] = {
      {400, R"({"ok":false,"error":"team is full"})", R"({"ok":false,"error":"team is full"})"},
      {500, R"({"ok":false})", R"({"ok":false,"error":null})"},
  };
  for (const auto& c : failures) {
    league.answer("/api/team/join", {c.status, c.body});
    EXPECT_EQ(join_team_by_code(p, vault, "WXYZ"), Json::parse(c.result)) << c.body;
  }
  EXPECT_EQ(settings()["active_team"], "ABCD2345");
}

TEST_F(TeamsTest, CreateAndJoinCommandsSayOneLine) {
  using Command = Outcome (*)(Platform&, TokenVault&, const std::string&);
  const char* owls = R"({"ok":true,"team":{"id":"ABCDEF234567","name":"Night Owls","members":4}})";
  struct Case {
    Command command;
    const char* path;
    const char* argument;
    int status;
    const char* answer;
    bool ok;
    const char* line;
  };
  // Each outcome is a single line ending in a newline. Without an error text the line stops after
  // the colon, and a member count of 4.0 is printed as 4.
  const Case cases[] = {
      {cmd_create_team, "/api/team/create", "Night Owls", 200, owls, true,
       "Created team 'Night Owls' - share this id: ABCDEF234567\n"},
      {cmd_create_team, "/api/team/create", "Night Owls", 400,
       R"({"ok":false,"error":"name taken"})", false, "Create failed: name taken\n"},
      {cmd_create_team, "/api/team/create", "Night Owls", 500, R"({"ok":false})", false,
       "Create failed: \n"},
      {cmd_join_team, "/api/team/join", " abcdef234567 ", 200, owls, true,
       "Joined 'Night Owls' (4 members).\n"},
      {cmd_join_team, "/api/team/join", "ABCDEF234567", 200,
       R"({"ok":true,"team":{"id":"ABCDEF234567","name":"Night Owls","members":4.0}})", true,
       "Joined 'Night Owls' (4 members).\n"},
      {cmd_join_team, "/api/team/join", "ABCDEF234567", 400,
       R"({"ok":false,"error":"team is full"})", false, "Join failed: team is full\n"},
  };
  for (const auto& c : cases) {
    // Starts each case from an empty list, so one saved team afterwards can only come from this
    // command.
    store("[]", nullptr);
    league.answer(c.path, {c.status, c.answer});
    const Outcome outcome = c.command(p, vault, c.argument);
    EXPECT_EQ(outcome.ok, c.ok) << c.line;
    EXPECT_EQ(outcome.text, c.line);
    const Json body = Json::parse(league.requests().back().body);
    // The commands send their argument under different keys: a join as team_id in normal form, a
    // create as name.
    if (c.command == cmd_join_team)
      EXPECT_EQ(body["team_id"], "ABCDEF234567") << c.line;
    else
      EXPECT_EQ(body["name"], "Night Owls") << c.line;
    const bool saved = c.ok;
    EXPECT_EQ(settings()["teams"].size(), saved ? 1u : 0u) << c.line;
    EXPECT_EQ(settings()["active_team"], saved ? Json("ABCDEF234567") : Json(nullptr)) << c.line;
  }
}

TEST_F(TeamsTest, LeaveDropsTheTeamEvenWhenTheLeagueIsUnreachable) {
  // Points the config away from the running fake league to a local port where no server is
  // expected, so the leave request can't succeed.
  update_config(p, {{"server_url", "http://127.0.0.1:1"}});
  store(R"([{"id":"ABCDEF234567","name":"Owls"},{"id":"B","name":"Bees"}])", "ABCDEF234567");
  const Outcome outcome = cmd_leave_team(p, vault, " abcdef234567 ");
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.text, "Left team ABCDEF234567.\n");
  EXPECT_EQ(settings()["teams"], Json::parse(R"([{"id":"B","name":"Bees"}])"));
  // The active team is cleared; the remaining team B isn't promoted in its place.
  EXPECT_TRUE(settings()["active_team"].is_null());

  store(R"([{"id":"A","name":"Ants"},{"id":"B","name":"Bees"}])", "B");
  // The lower-case id still finds team A, as the argument is upper-cased before the list is
  // searched.
  cmd_leave_team(p, vault, "a");
  EXPECT_EQ(settings()["teams"], Json::parse(R"([{"id":"B","name":"Bees"}])"));
  EXPECT_EQ(settings()["active_team"], "B");  // another team's leave keeps the active one
}

}  // namespace
}  // namespace zib
