/*
 * Checks how version texts are turned into comparable numbers and how the league server's answer
 * decides whether an update is offered. The fixture stores a server address in a temporary home's
 * settings, and a fake league gives chosen answers for the version request. Each check looks at
 * both the returned result and the printed line. A failed check is reported in that line, while
 * the update command itself still exits with 0.
 */
#include "cli/update_check.h"

#include <gtest/gtest.h>

#include <climits>
#include <sstream>
#include <string>
#include <vector>

#include "core/state/config.h"
#include "core/sys/version.h"
#include "tests/support/fake_league.h"
#include "tests/support/fake_platform.h"
#include "tests/support/temp_dir.h"

namespace zib::cli {
namespace {

using Tuple = std::vector<long long>;

TEST(VersionTuple, ReadsEachPartAsAWholeNumberOrZero) {
  struct Case {
    const char* version;
    Tuple tuple;
  };
  // A part counts only if all of it is a number, with outer spaces and a sign allowed: "2b" and
  // "0x10" give 0, not 2 or 16. Empty parts, even the whole empty text, give 0 too, and a number
  // too large for long long is held at LLONG_MAX.
  const Case cases[] = {
      {"1.14.5", {1, 14, 5}},
      {"1.x", {1, 0}},
      {"", {0}},
      {"2", {2}},
      {" 1 .+2. -3", {1, 2, -3}},
      {"1..2", {1, 0, 2}},
      {"1.2.", {1, 2, 0}},
      {"1.2b.3", {1, 0, 3}},
      {"1.- 2", {1, 0}},
      {"1.+", {1, 0}},
      {"1.0x10", {1, 0}},
      {"99999999999999999999.1", {LLONG_MAX, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(version_tuple(c.version), c.tuple) << c.version;
}

TEST(VersionTuple, ComparesPartByPartWithTheShorterPrefixSmaller) {
  struct Case {
    const char* older;
    const char* newer;
  };
  // Parts compare as numbers, so 10 is above 9 although "10" sorts before "9" as text. Missing
  // parts are not filled with zeros: 1.14 is smaller than 1.14.0.
  const Case cases[] = {
      {"1.14.9", "1.14.10"}, {"1.14", "1.14.0"}, {"1.14.5", "1.15.0"},
      {"0", "1.14.5"},       {"-1.99", "0.0"},
  };
  for (const auto& c : cases)
    EXPECT_LT(version_tuple(c.older), version_tuple(c.newer)) << c.older << " < " << c.newer;
  EXPECT_EQ(version_tuple("1.x"), version_tuple("1.0"));
}

// dir is declared before p because p takes its path while being constructed. The settings written
// by point_at land in that temporary home.
class UpdateCheckTest : public ::testing::Test {
 protected:
  void point_at(const std::string& url) { update_config(p, {{"server_url", url}}); }
  testing::TempDir dir;
  testing::FakePlatform p{dir.path()};
  testing::FakeLeague league;
};

TEST_F(UpdateCheckTest, TellsWhetherTheLeagueOffersANewerRelease) {
  using Answer = testing::FakeLeague::Answer;
  struct Case {
    const char* label;
    Answer answer;
    bool newer;
    const char* remote;  // nullptr: no remote version
    std::string line;
  };
  const std::string base = league.url();
  // The answers are compared with the program's own version, 1.14.5. An object without a version
  // is read as "0" and thus as up to date, while an error status or a body that is no object
  // leaves the remote version empty. A JSON number is accepted as well: 2 becomes "2".
  const std::vector<Case> cases = {
      {"same version", Answer(200, R"({"version": "1.14.5"})"), false, "1.14.5",
       "Up to date (v1.14.5).\n"},
      {"older version", Answer(200, R"({"version": "1.14"})"), false, "1.14",
       "Up to date (v1.14.5).\n"},
      {"newer version", Answer(200, R"({"version": "1.15.0", "sha256": {}})"), true, "1.15.0",
       "zib v1.15.0 is available. Update from " + base + "/download.\n"},
      {"newer by a two-digit part", Answer(200, R"({"version": "1.14.10"})"), true, "1.14.10",
       "zib v1.14.10 is available. Update from " + base + "/download.\n"},
      {"numeric version", Answer(200, R"({"version": 2})"), true, "2",
       "zib v2 is available. Update from " + base + "/download.\n"},
      {"no version", Answer(200, R"({"sha256": {"exe": "ab"}})"), false, "0",
       "Up to date (v1.14.5).\n"},
      {"not found", Answer(404, R"({"error": "no"})"), false, nullptr,
       "Could not check version (404).\n"},
      {"not an object", Answer(200, R"(["1.15.0"])"), false, nullptr,
       "Could not check version (200).\n"},
  };
  point_at(base + "/");  // trailing slashes are dropped from the base
  for (const auto& c : cases) {
    league.answer("/api/agent-version", c.answer);
    const UpdateCheck result{c.newer,
                             c.remote ? std::optional<std::string>(c.remote) : std::nullopt};
    std::ostringstream out;
    EXPECT_EQ(check_for_update(p, /*verbose=*/true, out), result) << c.label;
    EXPECT_EQ(out.str(), c.line) << c.label;
    std::ostringstream quiet;
    // Without verbose nothing is printed, but the result must be the same as in the verbose call.
    EXPECT_EQ(check_for_update(p, /*verbose=*/false, quiet), result) << c.label;
    EXPECT_EQ(quiet.str(), "") << c.label;
  }
  const auto requests = league.requests("/api/agent-version");
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.front().method, "GET");
}

TEST_F(UpdateCheckTest, UnreachableServerCountsAsStatusZero) {
  // Nothing is expected to listen on port 1 of this machine, so the connection fails before there
  // is any HTTP status, and the message shows 0.
  point_at("http://127.0.0.1:1");
  std::ostringstream out;
  EXPECT_EQ(check_for_update(p, /*verbose=*/true, out), (UpdateCheck{false, std::nullopt}));
  EXPECT_EQ(out.str(), "Could not check version (0).\n");
}

TEST_F(UpdateCheckTest, CommandExitsZeroWhateverTheOutcome) {
  point_at(league.url());
  league.answer("/api/agent-version", {200, R"({"version": "9.0"})"});
  std::ostringstream newer;
  EXPECT_EQ(cmd_update(p, newer), 0);
  EXPECT_EQ(newer.str(), "zib v9.0 is available. Update from " + league.url() + "/download.\n");
  // A server error with a body that is not JSON still ends in a plain message and exit code 0.
  league.answer("/api/agent-version", {500, "oops", "text/plain"});
  std::ostringstream failed;
  EXPECT_EQ(cmd_update(p, failed), 0);
  EXPECT_EQ(failed.str(), "Could not check version (500).\n");
}

}  // namespace
}  // namespace zib::cli
