/*
 * Checks how the two launchd agents are described, installed and removed, without touching the
 * real launchctl. A fake platform in a temporary home records each command line and gives scripted
 * answers, while the plist files are written to and read from that home. The install and uninstall
 * tests build the full expected list of launchctl calls, in order, and compare it with the
 * recorded one. The printed report, the exit code and the files left on disk are checked beside
 * it.
 */
#include "cli/agents.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "core/notify/pings.h"
#include "core/state/config.h"
#include "core/sys/fs.h"
#include "tests/support/fake_platform.h"
#include "tests/support/temp_dir.h"

namespace zib::cli {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using Argv = std::vector<std::string>;

// Looks in the data folder next to this source file, using the path the compiler recorded in
// __FILE__, so the source tree must still be there at run time. An unreadable file is a non-fatal
// failure and gives empty text.
std::string expected_text(const char* name) {
  const fs::path path = fs::path(__FILE__).parent_path() / "data" / name;
  const auto text = read_small_file(path);
  EXPECT_TRUE(text) << path;
  return text.value_or("");
}

TEST(AgentPlist, MatchesTheCheckedInTextByteForByte) {
  // The program and root paths carry &, <, > and both kinds of quote, characters that matter in
  // XML, so the checked-in text also pins how they are escaped. Index 0 is the server agent and
  // index 1 the notify agent.
  const auto agents = zib_agents("/Applications/R&D <beta>/zib",
                                 "/Users/a&b/Work \"x\" > 'y'/<projects>", 8770, 2700);
  const fs::path logs = "/Users/a&b/Library/Logs/rovurozuduza";
  EXPECT_EQ(agent_plist(agents[0], logs), expected_text("server_agent.plist"));
  EXPECT_EQ(agent_plist(agents[1], logs), expected_text("notify_agent.plist"));
}

TEST(PingInterval, IsTheSettingInMinutesOrThirtyMinutes) {
  struct Case {
    const char* settings;
    long long secs;
  };
  // A fraction is cut, not rounded: 2.9 becomes 2 minutes, thus 120 seconds. Zero, negative, huge
  // and non-number values give the default of 30 * 60 = 1800; the string "45" is not converted.
  const Case cases[] = {
      {"{}", 1800},
      {R"({"notify_interval_mins": 45})", 2700},
      {R"({"notify_interval_mins": 1})", 60},
      {R"({"notify_interval_mins": 2.9})", 120},
      {R"({"notify_interval_mins": 0})", 1800},
      {R"({"notify_interval_mins": -5})", 1800},
      {R"({"notify_interval_mins": 1e300})", 1800},
      {R"({"notify_interval_mins": "45"})", 1800},
      {R"({"notify_interval_mins": true})", 1800},
      {R"({"notify_interval_mins": null})", 1800},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ping_interval_secs(Json::parse(c.settings)), c.secs) << c.settings;
}

// Builds the result of a process that did start and then ended with the given code, so callers see
// a command's own failure and not a failed launch.
ProcessResult exited(int code, std::string err = "") {
  ProcessResult r;
  r.started = true;
  r.exit_code = code;
  r.err = std::move(err);
  return r;
}

// A macOS machine in a temporary home whose launchctl answers as scripted.
struct Mac {
  Mac() { p.set_kind(PlatformKind::kMacos); }
  std::vector<Argv> argvs() const {
    std::vector<Argv> out;
    for (const auto& call : p.calls()) out.push_back(call.argv);
    return out;
  }
  std::string plist(const char* label) const {
    return (dir.path() / "Library/LaunchAgents" / (std::string(label) + ".plist")).string();
  }
  testing::TempDir dir;
  // Members are initialised in the order they are declared: dir must come before p, which takes
  // its path, and p before program, which asks it for the executable.
  testing::FakePlatform p{dir.path()};
  // launchd names the login session of a user gui/<uid>; the expected targets are this domain, a
  // slash and the label.
  const std::string domain = "gui/" + std::to_string(getuid());
  // canonical() resolves symbolic links and throws if the path does not exist, so the fake
  // executable has to be a real file. The installed plists are expected to hold this resolved
  // path.
  const std::string program = fs::canonical(p.executable_path()).string();
};

TEST(InstallAgents, RemovesLegacyAgentsThenWritesLoadsAndReportsBoth) {
  struct Case {
    const char* label;
    std::optional<int> interval_mins;
    bool bootstrap_fails;
    const char* notify_load_err;  // nullptr: the fallback load succeeds
    const char* server_status;
    const char* notify_status;
  };
  // In the second case bootstrap fails for both agents and load fails for the notify agent alone.
  // Its error text, stripped of outer spaces and the newline, becomes the "warn:" status, yet the
  // install still returns 0.
  const Case cases[] = {
      {"bootstrap works", 45, false, nullptr, "ok", "ok"},
      {"fallback to load", std::nullopt, true, "  Load failed: 5\n", "ok", "warn: Load failed: 5"},
  };
  for (const auto& c : cases) {
    Mac mac;
    // With no interval stored, the report and the plist must fall back to 30 minutes.
    if (c.interval_mins) update_config(mac.p, {{"notify_interval_mins", *c.interval_mins}});
    // Only the server's legacy plist exists. This is why the expected calls below unload that file
    // but merely boot out the legacy notify label.
    const std::string legacy = mac.dir.write("Library/LaunchAgents/com.dadadavu.server.plist", "x");
    mac.p.script("launchctl", [&](const ProcessCall& call) {
      if (call.argv[1] == "bootstrap" && c.bootstrap_fails) return exited(5, "Bootstrap failed");
      if (call.argv[1] == "load" && call.argv[3] == mac.plist(LABEL_NOTIFY) && c.notify_load_err)
        return exited(1, c.notify_load_err);
      return exited(0);
    });
    const fs::path root = mac.dir.path() / "projects";
    std::ostringstream out, err;
    EXPECT_EQ(install_agents(mac.p, root, 9000, out, err), 0) << c.label;

    std::vector<Argv> expected = {
        {"launchctl", "bootout", mac.domain + "/com.dadadavu.server"},
        {"launchctl", "unload", legacy},
        {"launchctl", "bootout", mac.domain + "/com.dadadavu.notify"},
    };
    // For each agent the old instance is booted out before the new plist is bootstrapped, and
    // enable comes last. A failed bootstrap adds an unload and a load -w between those steps.
    for (const char* label : {LABEL_SERVER, LABEL_NOTIFY}) {
      const std::string target = mac.domain + "/" + label, file = mac.plist(label);
      expected.push_back({"launchctl", "bootout", target});
      expected.push_back({"launchctl", "bootstrap", mac.domain, file});
      if (c.bootstrap_fails) {
        expected.push_back({"launchctl", "unload", file});
        expected.push_back({"launchctl", "load", "-w", file});
      }
      expected.push_back({"launchctl", "enable", target});
    }
    // Only the notify agent is started explicitly, after both agents are loaded.
    expected.push_back({"launchctl", "kickstart", mac.domain + "/" + LABEL_NOTIFY});
    // Comparing whole lists makes the order count, and also catches a missing or additional call.
    EXPECT_EQ(mac.argvs(), expected) << c.label;

    const int mins = c.interval_mins.value_or(30);
    const std::string logs = (mac.dir.path() / "Library/Logs/rovurozuduza").string();
    EXPECT_EQ(out.str(),
              "installed vaz.izozivedidez.azuriv -> " + mac.plist(LABEL_SERVER) + "  [" +
                  c.server_status + "]\n" + "installed daz.orozovuzuriz.notify -> " +
                  mac.plist(LABEL_NOTIFY) + "  [" + c.notify_status + "]\n\n" +
                  "Dashboard:  http://127.0.0.1:9000  (auto-starts at login, kept alive)\n" +
                  "Notifications: every " + std::to_string(mins) +
                  " min via desktop notification\n" + "Logs:       " + logs + "\n" +
                  "Uninstall:  " + mac.program + " --uninstall\n")
        << c.label;
    EXPECT_EQ(err.str(), "") << c.label;

    EXPECT_FALSE(fs::exists(legacy)) << c.label;
    EXPECT_TRUE(fs::is_directory(logs)) << c.label;
    // The plists on disk must equal what agent_plist gives for the same inputs, with minutes
    // turned into seconds: 45 gives 2700 and the default 30 gives 1800.
    const auto agents = zib_agents(mac.program, root, 9000, mins * 60);
    EXPECT_EQ(read_small_file(mac.plist(LABEL_SERVER)), agent_plist(agents[0], logs)) << c.label;
    EXPECT_EQ(read_small_file(mac.plist(LABEL_NOTIFY)), agent_plist(agents[1], logs)) << c.label;
  }
}

TEST(InstallAgents, StopsWithTheErrorWhenTheAgentsFolderCannotBeMade) {
  Mac mac;
  // A regular file occupying the folder's path makes creating the folder fail.
  mac.dir.write("Library/LaunchAgents", "a file where the folder should be");
  // launchctl would succeed if asked, so the error can only stem from the folder; the empty call
  // list at the end shows that the install stops before running anything.
  mac.p.script("launchctl", [](const ProcessCall&) { return exited(0); });
  std::ostringstream out, err;
  EXPECT_EQ(install_agents(mac.p, "/r", 8770, out, err), 1);
  EXPECT_NE(err.str(), "");
  EXPECT_EQ(out.str(), "");
  EXPECT_TRUE(mac.p.calls().empty());
}

TEST(UninstallAgents, RemovesWhatIsInstalledAndNamesWhatIsNot) {
  for (const bool installed : {true, false}) {
    Mac mac;
    mac.p.script("launchctl", [](const ProcessCall&) { return exited(0); });
    std::vector<Argv> expected;
    std::string lines;
    for (const char* label : {LABEL_SERVER, LABEL_NOTIFY}) {
      // bootout is expected even without a plist, since an agent may be loaded although its file
      // is gone. unload needs the file and is expected only when there is one.
      expected.push_back({"launchctl", "bootout", mac.domain + "/" + label});
      if (installed) {
        mac.dir.write(fs::path("Library/LaunchAgents") / (std::string(label) + ".plist"), "x");
        expected.push_back({"launchctl", "unload", mac.plist(label)});
        lines += "removed " + mac.plist(label) + "\n";
      } else {
        lines += "not installed: " + std::string(label) + "\n";
      }
    }
    std::ostringstream out;
    // Finding nothing to remove is no error: the exit code is 0 in both rounds.
    EXPECT_EQ(uninstall_agents(mac.p, out), 0) << installed;
    EXPECT_EQ(out.str(), lines) << installed;
    EXPECT_EQ(mac.argvs(), expected) << installed;
    EXPECT_FALSE(fs::exists(mac.plist(LABEL_SERVER)) || fs::exists(mac.plist(LABEL_NOTIFY)));
  }
}

TEST(Agents, AreMacOsOnly) {
  for (const PlatformKind kind : {PlatformKind::kLinux, PlatformKind::kWindows}) {
    testing::TempDir dir;
    testing::FakePlatform p{dir.path()};
    p.set_kind(kind);
    std::ostringstream install_out, uninstall_out, err;
    // The refusal goes to the normal output stream with exit code 1, before any process is run or
    // any Library folder is created.
    EXPECT_EQ(install_agents(p, "/r", 8770, install_out, err), 1);
    EXPECT_EQ(install_out.str(),
              "--install is macOS-only (uses launchd). On Linux use cron/systemd.\n");
    EXPECT_EQ(uninstall_agents(p, uninstall_out), 1);
    EXPECT_EQ(uninstall_out.str(), "--uninstall is macOS-only.\n");
    EXPECT_TRUE(p.calls().empty());
    EXPECT_FALSE(fs::exists(dir.path() / "Library"));
  }
}

}  // namespace
}  // namespace zib::cli
