// The zib-statusline program against `zib --statusline`: the same input in the
// same home gives the same output and leaves the same files behind; and the
// command that --install-statusline registers runs through the shell as
// Claude Code runs it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "core/sys/fs.h"
#include "core/sys/process.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

std::string slurp(const fs::path& p) { return zib::read_small_file(p).value_or(""); }

double wall_now() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

// One program run with `home` as HOME and `input` on standard input.
zib::ProcessResult run_in(const fs::path& home, std::vector<std::string> argv,
                          const std::string& input) {
  argv.insert(argv.begin(), {"env", "HOME=" + home.string()});
  return zib::run_process({argv, input, 20});
}

// What a run leaves in the private directory: each file's mode and content,
// with the capture's time checked against [from, to] and then left out.
std::map<std::string, std::string> private_files(const fs::path& home, double from, double to) {
  std::map<std::string, std::string> files;
  const fs::path dir = home / ".rovurozuduza";
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) files["."] = std::to_string(st.st_mode & 0777);
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::string text = slurp(it->path());
    if (name == "usage.json") {
      Json doc = Json::parse(text, nullptr, false);
      if (doc.is_object() && doc.contains("captured_at")) {
        const double at = doc["captured_at"].get<double>();
        EXPECT_TRUE(at >= std::floor(from) && at <= to) << at;
        doc.erase("captured_at");
        text = doc.dump();
      }
    }
    ::stat(it->path().c_str(), &st);
    files[name] = std::to_string(st.st_mode & 0777) + " " + text;
  }
  return files;
}

struct Case {
  const char* what;
  std::map<std::string, std::string> seed;  // files below the home before the run
  std::string input;
  std::vector<std::string> stale;  // temporaries two minutes old before the run
};

TEST(ZibStatuslineProgram, BehavesAsZibStatusline) {
  const std::string limits =
      R"({"session_id":"s","rate_limits":{"five_hour":{"used_percentage":42,"resets_at":1800000000},)"
      R"("seven_day":{"used_percentage":18.5}},"context_window":{"used_percentage":71}})";
  const std::string earlier = R"({"five_hour": {"used_percentage": 3}})";
  const Case cases[] = {
      {"limits into a home with no private directory", {}, limits, {}},
      {"limits, no chained command", {{".rovurozuduza/config.json", "{}"}}, limits, {}},
      {"not JSON", {{".rovurozuduza/config.json", "{}"}}, "not json", {}},
      {"no input", {}, "", {}},
      {"a limits member of the wrong type keeps the earlier capture",
       {{".rovurozuduza/usage.json", earlier}},
       R"({"rate_limits":"x"})",
       {}},
      {"the chained command gets the input; its failure and stderr are ignored",
       {{".rovurozuduza/config.json",
         R"({"chain_statusline": "tr a-z A-Z; echo; echo err >&2; exit 7"})"}},
       limits,
       {}},
      {"a chained command that prints nothing",
       {{".rovurozuduza/config.json", R"({"chain_statusline": "true"})"}},
       limits,
       {}},
      {"unreadable settings chain nothing",
       {{".rovurozuduza/config.json", R"({ "chain_statusline": "echo x")"}},
       limits,
       {}},
      {"a chained command that is not text",
       {{".rovurozuduza/config.json", R"({"chain_statusline": 42})"}},
       limits,
       {}},
      {"dead captures' temporaries are removed, live ones kept",
       {{".rovurozuduza/config.json", "{}"}, {".rovurozuduza/usage.json.tmp.999999", "{"}},
       limits,
       {"usage.json.tmp.1", "usage.json.tmp.2"}},
      {"a megabyte of control characters",
       {{".rovurozuduza/config.json", R"({"chain_statusline": "wc -c"})"}},
       std::string(1 << 20, '\x07'),
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<zib::ProcessResult> results;
    std::vector<std::map<std::string, std::string>> left;
    for (std::vector<std::string> argv : {std::vector<std::string>{ZIB_BINARY, "--statusline"},
                                          std::vector<std::string>{ZIB_STATUSLINE_BINARY}}) {
      zib::testing::TempDir home;
      for (const auto& [rel, text] : c.seed) home.write(rel, text);
      for (const std::string& name : c.stale) {
        const fs::path p = home.write(".rovurozuduza/" + name, "{");
        fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::minutes(2));
      }
      const double from = wall_now();
      results.push_back(run_in(home.path(), argv, c.input));
      left.push_back(private_files(home.path(), from, wall_now()));
    }
    for (const zib::ProcessResult& r : results) {
      EXPECT_TRUE(r.started && !r.timed_out);
      EXPECT_EQ(r.exit_code, 0);
      EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(results[1].out, results[0].out);
    EXPECT_EQ(left[1], left[0]);
  }
}

// The chained command's output reaches the status line unchanged through both.
TEST(ZibStatuslineProgram, ShowsTheChainedOutput) {
  for (const char* bin : {ZIB_BINARY, ZIB_STATUSLINE_BINARY}) {
    SCOPED_TRACE(bin);
    zib::testing::TempDir home;
    home.write(".rovurozuduza/config.json", R"({"chain_statusline": "tr a-z A-Z"})");
    std::vector<std::string> argv = {bin};
    if (std::string(bin) == ZIB_BINARY) argv.push_back("--statusline");
    EXPECT_EQ(run_in(home.path(), argv, "opus \xc3\xa9 42%").out, "OPUS \xc3\xa9 42%");
    EXPECT_EQ(Json::parse(slurp(home.path() / ".rovurozuduza/usage.json"))["five_hour"],
              Json::parse(R"({"used_percentage": null, "resets_at": null})"));
  }
}

// --install-statusline registers the program beside zib; Claude Code runs the
// command through the shell; --uninstall-statusline takes it out again.
TEST(ZibStatuslineProgram, InstalledCommandRunsThroughTheShell) {
  zib::testing::TempDir home;
  home.write(".claude/settings.json",
             R"({"statusLine": {"type": "command", "command": "echo mine"}})");
  const zib::ProcessResult installed =
      run_in(home.path(), {ZIB_BINARY, "--install-statusline"}, "");
  EXPECT_EQ(installed.exit_code, 0) << installed.err;
  const Json settings = Json::parse(slurp(home.path() / ".claude/settings.json"));
  const std::string command = settings["statusLine"]["command"];
  EXPECT_EQ(command, std::string("'").append(ZIB_STATUSLINE_BINARY).append("' --statusline"));

  const zib::ProcessResult shown =
      run_in(home.path(), {"/bin/sh", "-c", command},
             R"({"rate_limits":{"five_hour":{"used_percentage":42,"resets_at":9}}})");
  EXPECT_EQ(shown.out, "mine\n");  // the chained command's line
  EXPECT_EQ(Json::parse(slurp(home.path() / ".rovurozuduza/usage.json"))["five_hour"],
            Json::parse(R"({"used_percentage": 42, "resets_at": 9})"));

  // Installing again neither chains the shim to itself nor loses the user's command.
  EXPECT_EQ(run_in(home.path(), {ZIB_BINARY, "--install-statusline"}, "").out,
            "Usage-limit tracking on. zib now captures your 5h/7d limits (your existing "
            "statusline still shows).\n");
  EXPECT_EQ(Json::parse(slurp(home.path() / ".rovurozuduza/config.json"))["chain_statusline"],
            "echo mine");

  EXPECT_EQ(run_in(home.path(), {ZIB_BINARY, "--uninstall-statusline"}, "").exit_code, 0);
  EXPECT_EQ(Json::parse(slurp(home.path() / ".claude/settings.json"))["statusLine"],
            Json::parse(R"({"type": "command", "command": "echo mine"})"));
}

// Installed from a folder whose name holds the shell's own syntax, the
// command still runs exactly that program when Claude Code hands it to
// /bin/sh -c: nothing in the path is run, and no quote in it breaks the line.
TEST(ZibStatuslineProgram, AHostileInstallPathIsOnlyAPath) {
  const char* folders[] = {"a$(touch ${HOME}/marker)b",
                           "a`touch ${HOME}/marker`b",
                           "a\"b",
                           "it's",
                           "a'$(touch ${HOME}/marker)'\"b",
                           "x; touch ${HOME}/marker; \\",
                           "with space & more|"};
  for (const char* folder : folders) {
    SCOPED_TRACE(folder);
    zib::testing::TempDir home;
    const fs::path bin = home.path() / "opt" / folder;
    fs::create_directories(bin);
    fs::copy_file(ZIB_BINARY, bin / "zib");
    fs::copy_file(ZIB_STATUSLINE_BINARY, bin / "zib-statusline");
    home.write(".claude/settings.json",
               R"({"statusLine": {"type": "command", "command": "echo mine"}})");
    const zib::ProcessResult installed =
        run_in(home.path(), {(bin / "zib").string(), "--install-statusline"}, "");
    ASSERT_EQ(installed.exit_code, 0) << installed.err;
    const std::string command =
        Json::parse(slurp(home.path() / ".claude/settings.json"))["statusLine"]["command"];

    const zib::ProcessResult shown =
        run_in(home.path(), {"/bin/sh", "-c", command},
               R"({"rate_limits":{"five_hour":{"used_percentage":42,"resets_at":9}}})");
    EXPECT_EQ(shown.err, "");
    EXPECT_EQ(shown.out, "mine\n") << command;
    EXPECT_FALSE(fs::exists(home.path() / "marker")) << command;
    EXPECT_EQ(Json::parse(slurp(home.path() / ".rovurozuduza/usage.json"))["five_hour"],
              Json::parse(R"({"used_percentage": 42, "resets_at": 9})"));

    // Installing again knows its own command: nothing more is chained.
    run_in(home.path(), {(bin / "zib").string(), "--install-statusline"}, "");
    EXPECT_EQ(Json::parse(slurp(home.path() / ".rovurozuduza/config.json"))["chain_statusline"],
              "echo mine");
  }
}

// More than 1 MiB on standard input is read as no input at all, by both
// programs: the capture holds nulls and the chained command gets nothing.
TEST(ZibStatuslineProgram, InputPastOneMebibyteIsDropped) {
  const std::string input =
      R"({"context_window":{"used_percentage":71},"pad":")" + std::string(3 << 20, 'x') + "\"}";
  for (std::vector<std::string> argv : {std::vector<std::string>{ZIB_BINARY, "--statusline"},
                                        std::vector<std::string>{ZIB_STATUSLINE_BINARY}}) {
    SCOPED_TRACE(argv[0]);
    zib::testing::TempDir home;
    home.write(".rovurozuduza/config.json", R"({"chain_statusline": "wc -c"})");
    const zib::ProcessResult r = run_in(home.path(), argv, input);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "0\n");
    EXPECT_EQ(Json::parse(slurp(home.path() / ".rovurozuduza/usage.json"))["context"],
              Json::parse(R"({"used_percentage": null})"));
  }
}

}  // namespace
