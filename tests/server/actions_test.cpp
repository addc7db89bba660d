/*
 * Calls handle_league_action with a path and a JSON body, against settings and a token vault on a
 * fake platform and a fake league whose answers each test sets. Checks look at three places: the
 * answer, the saved settings and the requests the league received. Settings and token carry over
 * from one call to the next within a test, so the steps of a test depend on their order. Reports
 * and the sign-in poll are queued on a manual executor and run only when a test runs them.
 */
#include "core/server/actions.h"

#include <gtest/gtest.h>

#include "core/state/config.h"
#include "tests/support/fake_league.h"
#include "tests/support/fake_platform.h"
#include "tests/support/manual_executor.h"
#include "tests/support/temp_dir.h"
#include "tests/support/transcript_lines.h"

namespace zib {
namespace {

using Json = nlohmann::ordered_json;
using Answer = testing::FakeLeague::Answer;
// Compared as a whole, so an answer with an extra member does not match. ordered_json also
// compares the order of members.
const Json kOk = Json::parse(R"({"ok": true})");

class ActionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test starts pointed at the fake league and signed in; without a token, account-state
    // answers "not logged in".
    update_config(p, {{"server_url", league.url()}});
    vault.save_token("gho_t");
  }
  Json act(const std::string& path, const char* body = "{}") {
    return handle_league_action(p, vault, session, path, Json::parse(body), dir.path());
  }
  // Loaded anew on each call, so a check sees what the last action stored. Looking up a missing
  // key gives null, just as a stored null does, which is why some tests ask contains() as well.
  Json settings() { return load_config(p); }

  // Order matters: later members are built from earlier ones and destroyed before them, so session
  // goes before the reports and background it was given.
  testing::TempDir dir;
  testing::FakePlatform p{dir.path()};
  TokenVault vault{p};
  testing::FakeLeague league;
  testing::ManualExecutor idle;  // no profile fetches or live refreshes here
  CodexAccount codex{p, idle};
  LiveLimitsCache live{p, idle};
  ReportBuilder reports{p, vault, codex, live};
  // One-shot reports and the sign-in poll wait until a test runs them.
  testing::ManualExecutor background;
  LeagueSession session{reports, background};
};

TEST_F(ActionsTest, ThemeNameAndUnknownPaths) {
  EXPECT_EQ(act("/theme", R"({"theme": "abcdefghijklmnopqrstuvwxyz0123"})"), kOk);
  // Thirty characters go in and the first 20 are kept, a to t.
  EXPECT_EQ(settings()["theme"], "abcdefghijklmnopqrst");
  act("/theme");
  EXPECT_EQ(settings()["theme"], "");

  const std::string fifty(50, 'n');
  Json r = act("/league/set-name", ("{\"name\": \"  " + fifty + " \"}").c_str());
  // Trimmed first, then cut to 40: cutting first would spend two places on the leading spaces and
  // leave 38 letters.
  EXPECT_EQ(r["name"], std::string(40, 'n'));
  EXPECT_EQ(settings()["name_change_used"], true);
  EXPECT_EQ(act("/league/set-name", R"({"name": "x"})")["error"],
            "you've already used your one-time name change");
  // Opens the name change again, so that the blank name is what gets refused.
  update_config(p, {{"name_change_used", nullptr}});
  EXPECT_EQ(act("/league/set-name", R"({"name": "   "})")["error"], "please enter a name");

  EXPECT_EQ(act("/nope"), Json::parse(R"({"ok": false, "error": "unknown action"})"));
}

TEST_F(ActionsTest, MenubarAndNotifyPreferences) {
  Json r = act("/league/menubar", R"({"limits": "week"})");
  EXPECT_EQ(r["error"], "invalid limits mode");
  EXPECT_FALSE(settings().contains("limits_in_menubar"));
  r = act("/league/menubar", R"({"icon": false})");
  // The answer fills in "5h" for the limits mode that was never set, but the default is not
  // written to the settings.
  EXPECT_EQ(r["menubar"], Json::parse(R"({"limits": "5h", "icon": false})"));
  EXPECT_FALSE(settings().contains("limits_in_menubar"));
  EXPECT_EQ(act("/league/menubar", R"({"limits": "both"})")["menubar"]["limits"], "both");

  r = act("/league/notify", R"({"start": "", "end": ""})");
  // Empty strings clear the window by storing null; the members stay in the settings.
  EXPECT_TRUE(settings()["notify_start"].is_null());
  EXPECT_TRUE(settings().contains("notify_end"));
  EXPECT_TRUE(r["notify"]["start"].is_null());
  act("/league/notify", R"({"enabled": false})");
  EXPECT_EQ(settings()["notify_enabled"], false);
  EXPECT_TRUE(settings()["notify_start"].is_null());  // the window is left as it was
}

TEST_F(ActionsTest, SharingWritesLocallyThenTellsTheServer) {
  Json r = act("/league/insights");
  EXPECT_EQ(r["server_synced"], true);
  EXPECT_TRUE(league.requests().empty());  // nothing given: no league call

  league.answer("/api/account/insights-prefs", Answer(500, R"({"ok": false})"));
  r = act("/league/insights", R"({"cost": 0, "model": true})");
  EXPECT_EQ(r["server_synced"], false);
  // Values are stored as booleans, so 0 becomes false, and the members come back in a fixed order
  // whatever order the body used.
  EXPECT_EQ(r["insights_share"], Json::parse(R"({"model": true, "cost": false})"));
  EXPECT_EQ(settings()["insights_share"]["model"], true);  // kept despite the failed call

  league.answer("/api/account/insights-prefs", Answer());
  r = act("/league/insights-team", R"({"team_id": "  abc123def456 ", "hours": 1})");
  EXPECT_EQ(r["server_synced"], true);
  // The team id is trimmed and upper-cased before it is used as a key, and the same form goes to
  // the server below.
  EXPECT_EQ(settings()["insights_teams"]["ABC123DEF456"], Json::parse(R"({"hours": true})"));
  EXPECT_EQ(Json::parse(league.requests().back().body)["team_prefs"],
            Json::parse(R"({"ABC123DEF456": {"hours": true}})"));
  EXPECT_EQ(act("/league/insights-team", R"({"team_id": "  "})")["error"], "missing team id");
}

TEST_F(ActionsTest, TeamsLeaveDeleteCreate) {
  update_config(
      p, {{"teams", Json::parse(R"([{"id": "AAA", "name": "a"}, {"id": "BBB", "name": "b"}])")},
          {"active_team", "AAA"}});
  // The server is unreachable for leave: the team goes locally all the same.
  league.answer("/api/team/leave", Answer(503, "down", "text/plain"));
  // " aaa " is matched as AAA. That was also the active team, so active_team is cleared along with
  // the list entry.
  EXPECT_EQ(act("/league/leave", R"({"team_id": " aaa "})"), kOk);
  EXPECT_EQ(settings()["teams"], Json::parse(R"([{"id": "BBB", "name": "b"}])"));
  EXPECT_TRUE(settings()["active_team"].is_null());

  league.answer("/api/team/delete", Answer(403, R"({"ok": false, "error": "not the creator"})"));
  EXPECT_EQ(act("/league/delete", R"({"team_id": "bbb"})")["error"], "not the creator");
  EXPECT_EQ(settings()["teams"].size(), 1u);  // nothing changes without the server

  league.answer("/api/team/create", Answer(500, R"({"ok": false})"));
  Json r = act("/league/create", R"({"name": "x"})");
  // The server gave no reason, so error is present but null.
  EXPECT_EQ(r, Json::parse(R"({"ok": false, "error": null})"));
  league.answer("/api/team/create",
                Answer(200, R"({"ok": true, "team": {"id": "CCC", "name": "c"}})"));
  r = act("/league/create", R"({"name": "c"})");
  EXPECT_EQ(r["team"]["id"], "CCC");
  // A created team is added at the end of the list and becomes the active one.
  EXPECT_EQ(settings()["active_team"], "CCC");
  EXPECT_EQ(settings()["teams"].back(), Json::parse(R"({"id": "CCC", "name": "c"})"));
}

TEST_F(ActionsTest, ThemeAndNameChangesAreReportedAtOnce) {
  testing::Assistant a;
  a.ts = "2023-11-14T20:00:00Z";  // the fake clock's day
  a.usage = {100, 10};
  dir.write("projects/s.jsonl", a.line());
  league.answer("/api/report", Answer(200, R"({"ok": true})"));
  act("/theme", R"({"theme": "jungle"})");
  act("/league/set-name", R"({"name": "Ada"})");
  // Both jobs are still queued here; nothing is sent until run_all.
  ASSERT_EQ(background.jobs.size(), 2u);  // one report started by each change
  background.run_all();
  const auto sent = league.requests("/api/report");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(Json::parse(sent[0].body)["theme"], "jungle");
  EXPECT_EQ(Json::parse(sent[1].body)["name"], "Ada");

  vault.delete_token();  // signed out: nothing to report to
  act("/theme", R"({"theme": "egg"})");
  // Empty because run_all drained the first two jobs and the signed-out change queued none.
  EXPECT_TRUE(background.jobs.empty());
  EXPECT_EQ(league.requests("/api/report").size(), 2u);
}

TEST_F(ActionsTest, SignInJoinAndTeamSync) {
  EXPECT_EQ(act("/league/login-status"),
            Json::parse(R"({"ok": true, "status": "idle", "login": null})"));
  league.answer("/auth/poll", Answer(200, R"({"ready": false})", "application/json", 0.2));
  const Json waiting = Json::parse(R"({"ok": true, "status": "waiting"})");
  EXPECT_EQ(act("/league/login"), waiting);
  // The poll job is still queued in background, so the first sign-in cannot have finished.
  EXPECT_EQ(act("/league/login"), waiting);  // no second sign-in, no second browser
  size_t opened = 0;
  for (const auto& call : p.calls()) opened += !call.argv.empty() && call.argv[0] == "xdg-open";
  EXPECT_EQ(opened, 1u);
  EXPECT_EQ(act("/league/login-status")["status"], "waiting");

  EXPECT_EQ(act("/league/join", R"({"team_id": "  "})"),
            Json::parse(R"({"ok": false, "error": "no invite code"})"));
  league.answer(
      "/api/team/join",
      Answer(200, R"({"ok": true, "team": {"id": "JOINED000001", "name": "j", "members": 2}})"));
  EXPECT_EQ(act("/league/join", R"({"team_id": "joined000001"})")["team"]["members"], 2);
  // The code was typed in lower case; the id saved is in upper case, as in the server's answer.
  EXPECT_EQ(settings()["active_team"], "JOINED000001");

  league.answer("/api/account/state",
                Answer(200, R"({"ok": true, "teams": [{"id": "SRV000000001", "name": "s"}]})"));
  Json r = act("/league/sync-teams", R"({"force": true})");
  // The server's list replaces the local one, so JOINED000001 goes and SRV000000001 comes in.
  EXPECT_EQ(r["changed"], true);
  EXPECT_EQ(r["teams"], Json::parse(R"([{"id": "SRV000000001", "name": "s"}])"));
  EXPECT_TRUE(r["active_team"].is_null());  // the joined team is gone from the server's list
  r = act("/league/sync-teams");            // within the throttle: the server is not asked
  EXPECT_EQ(r["changed"], false);
  EXPECT_EQ(r["teams"].size(), 1u);
}

TEST_F(ActionsTest, AccountCallsAndSignOut) {
  EXPECT_EQ(act("/league/team-excl", R"({"excl": "x"})")["error"], "excl must be a list");
  league.answer("/api/account/delete", Answer(500, R"({"ok": false, "error": "busy"})"));
  update_config(p, {{"github_login", "ada"}});
  EXPECT_EQ(act("/league/delete-account")["error"], "busy");
  EXPECT_EQ(vault.get_token(), "gho_t");  // a failed server call keeps everything
  EXPECT_EQ(settings()["github_login"], "ada");

  league.answer("/api/account/reset-seed", Answer(500, R"({"ok": false})"));
  // With no reason from the server this action gives its own text, unlike create, which passes on
  // null.
  EXPECT_EQ(act("/league/reset-seed")["error"], "could not reach the league");
  league.answer("/api/account/reset-seed", Answer(200, R"({"ok": true, "dropped": 1})"));
  update_config(p, {{"claude_seed_synced", true}});
  // The server's count 1 is answered as true. Only a successful reset removes the flag set just
  // before.
  EXPECT_EQ(act("/league/reset-seed"), Json::parse(R"({"ok": true, "dropped": true})"));
  EXPECT_FALSE(settings().contains("claude_seed_synced"));

  EXPECT_EQ(act("/league/logout"), kOk);
  EXPECT_FALSE(vault.get_token());
  EXPECT_FALSE(settings().contains("github_login"));
  EXPECT_EQ(act("/league/account-state")["error"], "not logged in");

  // Works signed out and for a team that is not in the list; the id is kept as given, not
  // upper-cased.
  EXPECT_EQ(act("/league/active", R"({"team_id": "x1"})")["active_team"], "x1");
  const Json cleared = act("/league/active", R"({"team_id": ""})");
  EXPECT_TRUE(cleared["active_team"].is_null()) << cleared;
  EXPECT_TRUE(settings().contains("active_team"));
}

}  // namespace
}  // namespace zib
