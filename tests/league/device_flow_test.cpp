/*
 * Drives GitHub's device login and the commands built on it against a scripted local server. A
 * login asks for a device code, prints the prompt, polls for the token with a wait before each
 * poll, and then looks up the user; the commands add the checks before it and the saving after it.
 * Text said during the run goes to a recorder, while the outcome or error comes back as a return
 * value, so the tests look at the two separately. The fake platform records the waits instead of
 * the tests having to time them.
 */
#include "core/league/device_flow.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "core/state/config.h"
#include "core/state/token_vault.h"
#include "tests/support/fake_league.h"
#include "tests/support/fake_platform.h"
#include "tests/support/said.h"
#include "tests/support/temp_dir.h"

namespace zib {
namespace {

using Json = nlohmann::ordered_json;

// GitHub's device-flow endpoints on 127.0.0.1, each answering its script in turn.
using FakeGithub = testing::FakeLeague;

constexpr const char* kDeviceCode = "/login/device/code";
constexpr const char* kAccessToken = "/login/oauth/access_token";
constexpr const char* kUser = "/user";
constexpr const char* kToken = "gho_s3cr3t_t0ken";

constexpr const char* kDeviceAnswer =
    R"({"device_code": "dc-1", "user_code": "ABCD-1234",)"
    R"( "verification_uri": "https://github.com/login/device", "interval": 5, "expires_in": 900})";
constexpr const char* kPrompt =
    "\n  Open: https://github.com/login/device\n"
    "  Enter code: ABCD-1234\n\n"
    "  Waiting for authorization (Ctrl-C to cancel)...\n";

// GitHub reports a pending login as an "error" inside a 200 reply, so the status alone doesn't
// tell a poll's result.
const FakeGithub::Answer kPending{200, R"({"error": "authorization_pending"})"};
const FakeGithub::Answer kGranted{
    200, R"({"access_token": "gho_s3cr3t_t0ken", "token_type": "bearer"})"};
const FakeGithub::Answer kOcto{200, R"({"login": "octo", "name": "Octo Cat"})"};

class SettingsTest : public ::testing::Test {
 protected:
  Json settings() { return load_config(p); }
  // The directory has to come before the platform, which is built on its path.
  testing::TempDir dir;
  testing::FakePlatform p{dir.path()};
  testing::Said out;
};

// What the command line prints for a command: what it said while running,
// then its outcome's text.
std::string printed(const testing::Said& said, const Outcome& outcome) {
  // What was said comes first, because the outcome exists only once the command has returned.
  return said.text + outcome.text;
}

class GithubTest : public SettingsTest {
 protected:
  void SetUp() override {
    p.set_env("ZIB_GITHUB_BASE", gh.url());
    // The slash at the end is deliberate: the base must come back without it, or the paths
    // appended to it would start with two.
    p.set_env("ZIB_GITHUB_API_BASE", gh.url() + "/");
  }
  // GitHub agrees at once and knows the user.
  void script_success() {
    // The last reply of a script is repeated, so one call to this method serves several logins in
    // a row.
    gh.answer_in_turn(kDeviceCode, {{200, kDeviceAnswer}});
    gh.answer_in_turn(kAccessToken, {kGranted});
    gh.answer_in_turn(kUser, {kOcto});
  }
  FakeGithub gh;
};

using DeviceFlowTest = GithubTest;
using LoginTest = GithubTest;
using SetServerTest = SettingsTest;
using SetNameTest = SettingsTest;

TEST_F(DeviceFlowTest, BasesAndClientIdComeFromTheEnvironmentFirst) {
  EXPECT_EQ(github_base(p), gh.url());
  EXPECT_EQ(github_api_base(p), gh.url());
  // Plain http to a host that is not loopback is ignored, and the public address is used just as
  // if the variable were unset.
  p.set_env("ZIB_GITHUB_BASE", "http://github.evil.example");
  p.unset_env("ZIB_GITHUB_API_BASE");
  EXPECT_EQ(github_base(p), "https://github.com");
  EXPECT_EQ(github_api_base(p), "https://api.github.com");

  struct Case {
    const char* rovurozuduza;
    const char* dadadavu;
    Json settings;
    const char* id;
  };
  // The two variables are tried in this order, then the settings. An empty variable counts as
  // unset, and a stored id that is not a string, such as 42, gives an empty id.
  const Case cases[] = {
      {"env-a", "env-b", {{"gh_client_id", "set"}}, "env-a"},
      {"", "env-b", {{"gh_client_id", "set"}}, "env-b"},
      {"", "", {{"gh_client_id", "set"}}, "set"},
      {"", "", {{"gh_client_id", 42}}, ""},
      {"", "", Json::object(), ""},
  };
  for (const auto& c : cases) {
    p.set_env("ROVUROZUDUZA_GH_CLIENT_ID", c.rovurozuduza);
    p.set_env("DADADAVU_GH_CLIENT_ID", c.dadadavu);
    EXPECT_EQ(gh_client_id(p, c.settings), c.id) << c.rovurozuduza << "|" << c.dadadavu;
  }
}

TEST_F(DeviceFlowTest, PollsUntilGrantedSlowingDownWhenAsked) {
  gh.answer_in_turn(kDeviceCode, {{200, kDeviceAnswer}});
  gh.answer_in_turn(
      kAccessToken,
      {kPending, kPending, {200, R"({"error": "slow_down", "interval": 10})"}, kGranted});
  gh.answer_in_turn(kUser, {kOcto});

  const DeviceLogin result = gh_device_login(p, "cid-1", out.say());

  ASSERT_TRUE(result.login);
  EXPECT_EQ(result.login->token, kToken);
  EXPECT_EQ(result.login->login, "octo");
  EXPECT_EQ(result.login->name, "Octo Cat");
  // There is one wait before each of the four polls. The first three use the interval of 5 from
  // the device answer; the slow_down reply, which names 10, raises the last to 15.
  EXPECT_EQ(p.slept(), (std::vector<double>{5, 5, 5, 15}));
  EXPECT_EQ(out.text, kPrompt);

  auto start = gh.requests(kDeviceCode);
  ASSERT_EQ(start.size(), 1u);
  EXPECT_EQ(start[0].method, "POST");
  // The body is form-encoded, so the colon in the scope read:user appears as %3A.
  EXPECT_EQ(start[0].body, "client_id=cid-1&scope=read%3Auser");
  EXPECT_EQ(start[0].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(start[0].header("Accept"), "application/json");
  auto polls = gh.requests(kAccessToken);
  ASSERT_EQ(polls.size(), 4u);
  // Polling repeats the same request: the device code stays valid from one poll to the next and is
  // never asked for again.
  for (const auto& r : polls) {
    EXPECT_EQ(r.body,
              "client_id=cid-1&device_code=dc-1&grant_type="
              "urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code");
    EXPECT_EQ(r.header("Content-Type"), "application/x-www-form-urlencoded");
  }
  auto user = gh.requests(kUser);
  ASSERT_EQ(user.size(), 1u);
  EXPECT_EQ(user[0].method, "GET");
  EXPECT_EQ(user[0].header("Authorization"), std::string("Bearer ") + kToken);
  EXPECT_EQ(user[0].header("Accept"), "application/vnd.github+json");
}

TEST_F(DeviceFlowTest, RefusalsAndTheDeadlineEndTheLogin) {
  struct Case {
    const char* name;
    const char* device;
    std::vector<FakeGithub::Answer> polls;
    const char* last_line;
    std::vector<double> slept;
  };
  // A refusal is reported by its description if there is one and by its code otherwise, whatever
  // the HTTP status. The last case names no interval, so 5 is used: after three waits the sum is
  // 15, past the 12 allowed. Its first reply, which is not JSON, doesn't end the login but is
  // followed by another wait.
  const Case cases[] = {
      {"denied with a description",
       kDeviceAnswer,
       {kPending, {400, R"({"error": "access_denied", "error_description": "The user said no."})"}},
       "Authorization error: The user said no.\n",
       {5, 5}},
      {"denied without one",
       kDeviceAnswer,
       {{200, R"({"error": "access_denied"})"}},
       "Authorization error: access_denied\n",
       {5}},
      {"deadline as the sum of the waits",
       R"({"device_code": "d", "user_code": "U", "verification_uri": "v", "expires_in": 12})",
       {{200, "not json"}, kPending},
       "Device login timed out.\n",
       {5, 5, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new platform for each case starts with an empty list of waits, so the lists can be
    // compared whole.
    testing::FakePlatform fresh{dir.path()};
    fresh.set_env("ZIB_GITHUB_BASE", gh.url());
    gh.answer_in_turn(kDeviceCode, {{200, c.device}});
    gh.answer_in_turn(kAccessToken, c.polls);
    testing::Said said;
    const DeviceLogin result = gh_device_login(fresh, "cid", said.say());
    EXPECT_FALSE(result.login);
    // The prompt is the last thing said: the reason for the failure is only returned, and the
    // caller prints it.
    EXPECT_TRUE(said.text.ends_with("...\n")) << said.text;
    EXPECT_EQ(result.error, c.last_line);
    EXPECT_EQ(fresh.slept(), c.slept);
  }
  // The user is looked up only with a token, and none of these logins got one.
  EXPECT_TRUE(gh.requests(kUser).empty());
}

TEST_F(DeviceFlowTest, TheTokenCountsEvenWhenTheUserIsUnknown) {
  struct Case {
    FakeGithub::Answer user;
    const char* login;
    const char* name;
  };
  // Without a login both fields become "?", even where a name was sent. With a login, an empty or
  // null name falls back to it.
  const Case cases[] = {
      {{500, R"({"message": "boom"})"}, "?", "?"},
      {{200, R"({"name": "No Login"})"}, "?", "?"},
      {{200, R"({"login": "octo", "name": ""})"}, "octo", "octo"},
      {{200, R"({"login": "octo", "name": null})"}, "octo", "octo"},
  };
  script_success();
  for (const auto& c : cases) {
    // Setting a new script replaces the earlier one for that path, while the device code and token
    // replies stay as they were.
    gh.answer_in_turn(kUser, {c.user});
    const auto login = gh_device_login(p, "cid", out.say()).login;
    ASSERT_TRUE(login) << c.user.body;
    EXPECT_EQ(login->token, kToken);
    EXPECT_EQ(login->login, c.login) << c.user.body;
    EXPECT_EQ(login->name, c.name) << c.user.body;
  }
}

TEST_F(DeviceFlowTest, AFailedStartIsReportedWithGithubsAnswer) {
  struct Case {
    FakeGithub::Answer device;
    const char* said;
  };
  // A start fails on an error status, but also on a 200 whose body is not an object or lacks the
  // device code. JSON is written out again with a space after the colon, so {"error":"boom"}
  // returns as {"error": "boom"}; other text is quoted as it came.
  const Case cases[] = {
      {{500, R"({"error":"boom"})"}, "Failed to start device login: {\"error\": \"boom\"}\n"},
      {{200, "<html>rate limited</html>"},
       "Failed to start device login: <html>rate limited</html>\n"},
      {{200, "[1, 2]"}, "Failed to start device login: [1, 2]\n"},
      {{200, R"({"user_code": "U"})"}, "Failed to start device login: {\"user_code\": \"U\"}\n"},
  };
  for (const auto& c : cases) {
    gh.answer_in_turn(kDeviceCode, {c.device});
    testing::Said said;
    const DeviceLogin result = gh_device_login(p, "cid", said.say());
    EXPECT_FALSE(result.login);
    EXPECT_EQ(said.text, "");  // no prompt without a code to enter
    EXPECT_EQ(result.error, c.said);
  }
  EXPECT_TRUE(gh.requests(kAccessToken).empty());
  EXPECT_TRUE(p.slept().empty());
}

TEST_F(LoginTest, RefusesBeforeSavingAnything) {
  struct Case {
    const char* name;
    const char* server;
    const char* client_id;
    const char* said;
    size_t requests;
  };
  // The cases follow the order of the checks: a client id must be found and the server address
  // accepted before GitHub is contacted, which is why the first two expect no request.
  const Case cases[] = {
      {"no client id", "", "",
       "No GitHub OAuth Client ID. Pass --gh-client-id <id> or set ROVUROZUDUZA_GH_CLIENT_ID.\n"
       "Create one at: GitHub → Settings → Developer settings → OAuth Apps (enable Device Flow).\n",
       0},
      {"plain http to another host", "http://league.example", "cid",
       "League server must be an https:// URL (or http://127.0.0.1).\n", 0},
      {"GitHub fails", "https://league.example", "cid",
       "Failed to start device login: {\"error\": \"down\"}\n", 1},
  };
  gh.answer_in_turn(kDeviceCode, {{503, R"({"error": "down"})"}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TokenVault vault{p};
    testing::Said said;
    // The fake server keeps its requests across cases, so the count is taken as a difference.
    const size_t before = gh.requests().size();
    const Outcome outcome = cmd_login(p, vault, c.server, c.client_id, said.say());
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(printed(said, outcome), c.said);
    EXPECT_EQ(gh.requests().size() - before, c.requests);
    // Even in the last case, whose server address is acceptable, nothing is stored, because the
    // login itself failed.
    EXPECT_EQ(settings(), Json::object());
    // A second vault is opened so that the answer comes from what was stored and not from the
    // first object's memory.
    EXPECT_FALSE(TokenVault(p).get_token());
  }
}

TEST_F(LoginTest, SavesTheTokenAndTheIdentity) {
  struct Case {
    const char* name;
    const char* server;
    const char* client_id;
    const char* tail;
  };
  const Case cases[] = {
      {"with a server", "https://league.example//", "opt-id",
       "\nLogged in as Octo Cat (octo).\nReporting to https://league.example\n"},
      {"without one", "", "",
       "\nLogged in as Octo Cat (octo).\n"
       "Set the league server with: vantor --server <url> --set-name ...\n"},
  };
  script_success();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own home, so that settings saved by the first can't show up in the
    // second.
    testing::TempDir home;
    testing::FakePlatform fresh{home.path()};
    fresh.set_env("ZIB_GITHUB_BASE", gh.url());
    fresh.set_env("ZIB_GITHUB_API_BASE", gh.url());
    fresh.set_env("ROVUROZUDUZA_GH_CLIENT_ID", "env-id");
    // A successful login must clear the rejected-token flag but leave unrelated settings alone.
    update_config(fresh, {{"league_auth_invalid", true}, {"custom_name", "Kept"}});
    TokenVault vault{fresh};
    testing::Said said;
    const size_t before = gh.requests(kDeviceCode).size();

    const Outcome outcome = cmd_login(fresh, vault, c.server, c.client_id, said.say());

    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(printed(said, outcome), std::string(kPrompt) + c.tail);
    // The token must not appear in anything printed, neither during the run nor in the outcome.
    EXPECT_EQ(printed(said, outcome).find(kToken), std::string::npos);
    ASSERT_EQ(gh.requests(kDeviceCode).size(), before + 1);
    // The variable wins over the id given to the command, so "opt-id" is saved below but not used
    // for this login. Counting from zero, the number of earlier requests is the index of the new
    // one.
    EXPECT_EQ(gh.requests(kDeviceCode)[before].body, "client_id=env-id&scope=read%3Auser");
    EXPECT_EQ(TokenVault(fresh).get_token(), kToken);
    // Keys are added in the order they are expected in the file, since comparing two ordered_json
    // objects takes their order into account. Address and client id appear only if the command was
    // given them.
    Json want = {{"custom_name", "Kept"}};
    if (*c.server) want["server_url"] = "https://league.example";
    if (*c.client_id) want["gh_client_id"] = c.client_id;
    want["github_login"] = "octo";
    want["github_name"] = "Octo Cat";
    EXPECT_EQ(load_config(fresh), want);
  }
}

TEST_F(SetServerTest, OnlySafeAddressesAreStored) {
  struct Case {
    const char* url;
    bool ok;
    const char* said;
    const char* stored;
  };
  const Case cases[] = {
      {"http://league.example", false,
       "League server must be an https:// URL (or http://127.0.0.1 for local dev) — the GitHub "
       "token is sent to it.\n",
       "https://before.example"},
      {"", false,
       "League server must be an https:// URL (or http://127.0.0.1 for local dev) — the GitHub "
       "token is sent to it.\n",
       "https://before.example"},
      {"https://x.example///", true, "League server set to https://x.example\n",
       "https://x.example"},
      {"http://127.0.0.1:8080/", true, "League server set to http://127.0.0.1:8080\n",
       "http://127.0.0.1:8080"},
  };
  for (const auto& c : cases) {
    // Storing a known address first shows that a refused one leaves the old value in place. An
    // empty address is refused here, although the login command accepts it as meaning no server.
    update_config(p, {{"server_url", "https://before.example"}});
    const Outcome outcome = cmd_set_server(p, c.url);
    EXPECT_EQ(outcome.ok, c.ok) << c.url;
    EXPECT_EQ(outcome.text, c.said);
    EXPECT_EQ(settings()["server_url"], c.stored);
  }
}

TEST_F(SetNameTest, StoresTheNameAsGiven) {
  // The spaces at both ends and the characters outside ASCII must survive both in the message and
  // in the settings; nothing is trimmed.
  const Outcome outcome = cmd_set_name(p, "  Zoë 🦊 ");
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.text, "Display name set to '  Zoë 🦊 '\n");
  EXPECT_EQ(settings()["custom_name"], "  Zoë 🦊 ");
}

}  // namespace
}  // namespace zib
