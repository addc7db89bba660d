#include "core/limits/statusline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <thread>

#include "core/state/config.h"
#include "core/sys/fs.h"
#include "core/sys/json_read.h"
#include "tests/support/fake_platform.h"
#include "tests/support/temp_dir.h"

namespace zib {
namespace {

using Json = nlohmann::ordered_json;

// The fake platform, but child processes really run.
class ShellPlatform : public testing::FakePlatform {
 public:
  using FakePlatform::FakePlatform;
  ProcessResult run(const ProcessCall& call) const override { return run_process(call); }
  std::filesystem::path executable_path() const override { return "/x/zib"; }
};

TEST(UsageFromStatusline, Fields) {
  struct Case {
    std::string input;
    std::optional<std::string> want;  // nullopt: extraction fails
  };
  const std::string nulls =
      R"({"five_hour":{"used_percentage":null,"resets_at":null},"seven_day":{"used_percentage":null,"resets_at":null},"context":{"used_percentage":null}})";
  const Case cases[] = {
      {R"({"rate_limits":{"five_hour":{"used_percentage":42,"resets_at":9},"seven_day":{"used_percentage":18}},"context_window":{"used_percentage":71}})",
       R"({"five_hour":{"used_percentage":42,"resets_at":9},"seven_day":{"used_percentage":18,"resets_at":null},"context":{"used_percentage":71}})"},
      {"not json", nulls},
      {"", nulls},
      {"[1,2]", nulls},
      {R"({"rate_limits":0,"context_window":""})", nulls},
      {R"({"rate_limits":"x"})", std::nullopt},
      {R"({"rate_limits":{"five_hour":[1]}})", std::nullopt},
      {R"({"context_window":true})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = usage_from_statusline(c.input);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.input;
    if (c.want) {
      EXPECT_EQ(*got, Json::parse(*c.want)) << c.input;
    }
  }
}

class StatuslineTest : public ::testing::Test {
 protected:
  std::string shim(const std::string& input) { return run_statusline(p, input); }
  Json capture() { return Json::parse(read_small_file(usage_path(p)).value_or("null")); }
  std::filesystem::path claude() { return dir.path() / ".claude/settings.json"; }

  testing::TempDir dir;
  ShellPlatform p{dir.path()};
};

TEST_F(StatuslineTest, ShimCapturesThenRunsTheChainedCommand) {
  p.set_now(1'800'000'000.7);
  EXPECT_EQ(shim(R"({"rate_limits":{"five_hour":{"used_percentage":42,"resets_at":9}}})"), "");
  EXPECT_EQ(capture()["five_hour"]["used_percentage"], 42);
  EXPECT_EQ(capture()["captured_at"], 1'800'000'000);

  update_config(p, {{"chain_statusline", "tr a-z A-Z; echo; echo err >&2; exit 7"}});
  EXPECT_EQ(shim("shown"), "SHOWN\n");  // same input, its output as it came, failure ignored
  EXPECT_TRUE(capture()["five_hour"]["used_percentage"].is_null());  // "shown" is not JSON

  // A later change of the settings file is picked up by the next run.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  update_config(p, {{"chain_statusline", "echo second"}});
  EXPECT_EQ(shim(""), "second\n");

  // A command past the 3-second limit prints nothing; the capture is written first.
  update_config(p, {{"chain_statusline", "echo early; sleep 10"}});
  std::filesystem::remove(usage_path(p));
  EXPECT_EQ(shim(R"({"context_window":{"used_percentage":71}})"), "");
  EXPECT_EQ(capture()["context"]["used_percentage"], 71);

  EXPECT_EQ(shim(std::string(10 << 20, '\x07')), "");  // 10 MB of garbage: still fine
}

// The shim reads its input as every other reader does: nested up to the
// limit it is captured, deeper (even 40,000 levels) it is not JSON, and the
// chained command runs either way.
TEST_F(StatuslineTest, InputNestedPastTheLimitIsNotJson) {
  auto input = [](int depth) {  // three objects around the value
    const std::string value = std::string(depth - 3, '[') + std::string(depth - 3, ']');
    return R"({"rate_limits":{"five_hour":{"used_percentage":)" + value + "}}}";
  };
  update_config(p, {{"chain_statusline", "echo chained"}});
  const struct {
    int depth;
    bool captured;
  } cases[] = {{MAX_JSON_DEPTH, true}, {MAX_JSON_DEPTH + 1, false}, {40'000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.depth);
    EXPECT_EQ(json_depth(Json::parse(input(std::min(c.depth, 600)))),
              size_t(std::min(c.depth, 600)));
    EXPECT_EQ(shim(input(c.depth)), "chained\n");
    const Json used = capture()["five_hour"]["used_percentage"];
    EXPECT_EQ(used.is_array(), c.captured);
    EXPECT_EQ(used.is_null(), !c.captured);
  }
}

// Claude Code's input, however large, and a chained command that reads none
// of it and runs on: the shim answers within its 3-second limit, and the
// command is ended there ($1 marks one that ran to its end).
TEST_F(StatuslineTest, TheLimitHoldsWithALargeInput) {
  const std::string mark = (dir.path() / "ran-to-its-end").string();
  const std::string input =
      R"({"context_window":{"used_percentage":71},"pad":")" + std::string(900'000, 'x') + "\"}";
  for (const std::string& chained : {"sleep 5; touch '" + mark + "'",
                                     "head -c 3000000 /dev/zero; sleep 5; touch '" + mark + "'"}) {
    SCOPED_TRACE(chained);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    update_config(p, {{"chain_statusline", chained}});
    EXPECT_EQ(shim(input), "");
    EXPECT_FALSE(std::filesystem::exists(mark));
    EXPECT_EQ(capture()["context"]["used_percentage"], 71);
  }
}

// A chained command that pours out more than a status line gets 1 MiB shown.
TEST_F(StatuslineTest, ChainedOutputIsCapped) {
  update_config(p, {{"chain_statusline", "head -c 3000000 /dev/zero"}});
  EXPECT_EQ(shim("{}").size(), kStatuslineOutputLimit);
}

// Input past 1 MiB is not held: the shim reads it as the empty text.
TEST(ReadStatuslineInput, CapsAtOneMebibyte) {
  const std::pair<size_t, bool> cases[] = {{0, true},
                                           {5, true},
                                           {kStatuslineInputLimit, true},
                                           {kStatuslineInputLimit + 1, false},
                                           {10 * kStatuslineInputLimit, false}};
  for (const auto& [size, kept] : cases) {
    std::string text(size, 'x');
    for (size_t i = 0; i < size; i += 4099) text[i] = char('a' + i % 26);
    std::istringstream in(text);
    EXPECT_EQ(read_statusline_input(in), kept ? text : "") << size;
  }
}

TEST_F(StatuslineTest, InstallChainsAndUninstallRestores) {
  dir.write(
      ".claude/settings.json",
      R"({"model": "opus", "statusLine": {"type": "command", "command": "~/other-bar.sh", "padding": 2}, "z": "\u00e9"})");
  EXPECT_FALSE(statusline_installed(p));
  const Outcome installed = cmd_install_statusline(p);
  EXPECT_TRUE(installed.ok);
  EXPECT_EQ(installed.text,
            "Chaining your existing statusline: ~/other-bar.sh\n"
            "Usage-limit tracking on. zib now captures your 5h/7d limits (your existing statusline "
            "still shows).\n");
  EXPECT_TRUE(statusline_installed(p));
  EXPECT_EQ(load_config(p)["chain_statusline"], "~/other-bar.sh");
  EXPECT_EQ(read_small_file(claude()),
            "{\n  \"model\": \"opus\",\n  \"statusLine\": {\n    \"type\": \"command\",\n"
            "    \"command\": \"'/x/zib' --statusline\"\n  },\n  \"z\": \"\\u00e9\"\n}");
  EXPECT_TRUE(std::filesystem::exists(dir.path() / ".claude/settings.json.zib-bak"));

  // Installing again chains nothing new.
  Json again = install_statusline(p);
  EXPECT_EQ(again, Json::parse(R"({"ok": true, "chained": null, "error": null})"));
  EXPECT_EQ(load_config(p)["chain_statusline"], "~/other-bar.sh");

  dir.write(".rovurozuduza/usage.json", "{}");
  Json r = uninstall_statusline(p);
  EXPECT_EQ(r, Json::parse(R"({"ok": true, "restored": "~/other-bar.sh", "error": null})"));
  EXPECT_EQ(Json::parse(*read_small_file(claude()))["statusLine"],
            Json::parse(R"({"type": "command", "command": "~/other-bar.sh"})"));
  EXPECT_FALSE(load_config(p).contains("chain_statusline"));
  EXPECT_FALSE(std::filesystem::exists(usage_path(p)));
}

TEST_F(StatuslineTest, NoStatusLineAndBrokenSettings) {
  EXPECT_FALSE(statusline_installed(p));  // no file at all
  EXPECT_EQ(install_statusline(p)["chained"], nullptr);
  EXPECT_TRUE(statusline_installed(p));
  uninstall_statusline(p);
  EXPECT_FALSE(Json::parse(*read_small_file(claude())).contains("statusLine"));

  dir.write(".claude/settings.json", "{ not json");
  for (const Json& r : {install_statusline(p), uninstall_statusline(p)}) {
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(r["error"], "couldn't read ~/.claude/settings.json (invalid JSON?)");
  }
  EXPECT_EQ(read_small_file(claude()), "{ not json");  // never overwritten
  const Outcome uninstalled = cmd_uninstall_statusline(p);
  EXPECT_FALSE(uninstalled.ok);
  EXPECT_EQ(uninstalled.text, "couldn't read ~/.claude/settings.json (invalid JSON?)\n");
}

// With zib's own settings unreadable, the user's status line is neither
// replaced (its command could not be kept for chaining) nor removed (the
// command to restore may be in them); both files stay as they are.
TEST_F(StatuslineTest, UnreadableSettingsLeaveTheUsersStatusLineAlone) {
  const std::string mine = R"({"statusLine": {"type": "command", "command": "~/bar.sh"}})";
  const std::string settings =
      "{\"chain_statusline\": \"~/bar.sh\", \"a\": " + std::string(MAX_JSON_DEPTH, '[') +
      std::string(MAX_JSON_DEPTH, ']') + "}";
  dir.write(".claude/settings.json", mine);
  dir.write(".rovurozuduza/config.json", settings);
  for (const Json& r : {install_statusline(p), uninstall_statusline(p)}) {
    EXPECT_EQ(r["ok"], false);
    EXPECT_NE(r["error"].get<std::string>().find("config.json"), std::string::npos) << r;
  }
  EXPECT_EQ(read_small_file(claude()), mine);
  EXPECT_EQ(read_small_file(config_path(p)), settings);
}

}  // namespace
}  // namespace zib

namespace zib {
namespace {

// On Windows the chained command goes to cmd, verbatim after "/s /c".
TEST(StatuslineShell, WindowsChainsThroughCmd) {
  testing::TempDir dir;
  testing::FakePlatform p(dir.path());
  p.set_kind(PlatformKind::kWindows);
  p.script("cmd", [](const ProcessCall& c) {
    ProcessResult r;
    r.started = true;
    r.exit_code = 0;
    r.out = "echoed: " + c.input;
    return r;
  });
  update_config(p, {{"chain_statusline", R"(echo "hi" & ver)"}});
  EXPECT_EQ(run_statusline(p, "{}"), "echoed: {}");
  ASSERT_EQ(p.calls().size(), 1u);
  EXPECT_EQ(p.calls()[0].argv,
            (std::vector<std::string>{"cmd", "/d", "/s", "/c", R"(echo "hi" & ver)"}));
}

}  // namespace
}  // namespace zib
