// Which commands count as zib's capturing ones, and which one an install
// registers. No child process runs here, so these run on Windows too.
#include <gtest/gtest.h>

#include <string>

#include "core/limits/statusline.h"
#include "core/state/config.h"
#include "core/sys/fs.h"
#include "tests/support/fake_platform.h"
#include "tests/support/temp_dir.h"

namespace zib {
namespace {

using Json = nlohmann::ordered_json;

// Exactly the forms zib writes or wrote are its own; a user's command that
// merely holds the flag is not, and gets chained like any other.
TEST(IsCapturingCommand, OnlyZibsOwnForms) {
  const std::pair<const char*, bool> cases[] = {
      {R"("/opt/zib/zib" --statusline)", true},
      {R"("/opt/zib/zib-statusline" --statusline)", true},
      {R"('/opt/zib/zib' --statusline)", true},
      {R"('/opt/zib/zib-statusline' --statusline)", true},
      {R"c('/home/o'\''neil/$(x)"/zib' --statusline)c", true},
      {R"('/tmp/a'\'''\''b/zib-tray' --statusline)", true},
      {R"("/usr/local/bin/zib-tray" --statusline)", true},
      {R"("C:\Program Files\zib\zib-statusline.exe" --statusline)", true},
      {R"("C:\Users\Zo\AppData\Local\zib\zib.exe" --statusline)", true},
      {R"("C:\USERS\ZO\APPDATA\LOCAL\ZIB\ZIB.EXE" --statusline)", true},
      {"", false},
      {"   ", false},
      {"~/other-bar.sh", false},
      {R"("/opt/zib/zib")", false},
      {R"('/opt/zib/zib-statusline')", false},
      {"zib --statusline", false},
      {"~/bar.sh --statusline", false},
      {"npx my-bar --statusline", false},
      {R"("/usr/local/bin/mybar" --statusline)", false},
      {R"('/opt/zib/zibber' --statusline)", false},
      {R"("/opt/zib/zib" --statusline --compact)", false},
      {R"("/opt/zib/zib" --statusline; ~/bar.sh)", false},
      {R"('/opt/zib/zib' --statusline && ~/bar.sh)", false},
      {R"(~/bar.sh; "/opt/zib/zib" --statusline)", false},
      {R"("x" ; mybar "/zib" --statusline)", false},
      {R"('/opt/zib/zib'x --statusline)", false},
      {R"('/opt/zib/zib --statusline)", false},
      {R"('/opt/'zib' --statusline)", false},
      {R"("/opt/zib/zib' --statusline)", false},
  };
  for (const auto& [command, want] : cases)
    EXPECT_EQ(is_capturing_command(command), want) << command;
}

// A user's own status line that holds the flag is chained and comes back.
TEST(StatuslineInstall, ChainsAUserCommandThatHoldsTheFlag) {
  testing::TempDir dir;
  testing::FakePlatform p(dir.path());
  p.set_executable_path(dir.path() / "bin" / "zib");
  const std::string mine = "~/bar.sh --statusline";
  dir.write(".claude/settings.json",
            Json{{"statusLine", {{"type", "command"}, {"command", mine}}}}.dump());
  EXPECT_FALSE(statusline_installed(p));
  EXPECT_EQ(install_statusline(p)["chained"], mine);
  EXPECT_TRUE(statusline_installed(p));
  EXPECT_EQ(load_config(p)["chain_statusline"], mine);
  EXPECT_EQ(uninstall_statusline(p)["restored"], mine);
}

// The command in the form an install writes for `kind`.
std::string command_for(PlatformKind kind, const std::filesystem::path& program) {
  if (kind == PlatformKind::kWindows) return '"' + program.string() + "\" --statusline";
  return shell_quoted(program.string()) + " --statusline";
}

// With the zib-statusline program beside zib, the install registers it. An
// earlier install of either program, in the double quotes earlier releases
// wrote or in the single quotes of this one, counts as installed and is
// never chained.
TEST(StatuslineInstall, RegistersTheProgramBesideZib) {
  struct Case {
    PlatformKind kind;
    const char* beside;   // the file put beside zib, or nullptr
    const char* program;  // the program the installed command names
  };
  const Case cases[] = {
      {PlatformKind::kLinux, "zib-statusline", "zib-statusline"},
      {PlatformKind::kLinux, nullptr, "zib"},
      {PlatformKind::kLinux, "zib-statusline.exe", "zib"},
      {PlatformKind::kWindows, "zib-statusline.exe", "zib-statusline.exe"},
      {PlatformKind::kWindows, "zib-statusline", "zib"},
  };
  for (const Case& c : cases) {
    for (int prior_form = 0; prior_form < 4; ++prior_form) {
      const bool prior_flag = prior_form % 2 == 0, prior_single = prior_form >= 2;
      SCOPED_TRACE(std::string(c.beside ? c.beside : "nothing") +
                   (c.kind == PlatformKind::kWindows ? " on Windows" : "") +
                   (prior_flag ? ", installed as zib --statusline" : ", installed as the shim") +
                   (prior_single ? " in single quotes" : " in double quotes"));
      testing::TempDir dir;
      testing::FakePlatform p(dir.path());
      p.set_kind(c.kind);
      const auto bin = dir.path() / "bin";
      p.set_executable_path(bin / "zib");
      dir.write("bin/zib", "");
      if (c.beside) dir.write(std::string("bin/") + c.beside, "");
      const auto prior_program = bin / (prior_flag ? "zib" : "zib-statusline");
      const std::string prior =
          command_for(prior_single ? PlatformKind::kLinux : PlatformKind::kWindows, prior_program);
      Json settings = {{"statusLine", {{"type", "command"}, {"command", prior}}}};
      dir.write(".claude/settings.json", settings.dump());
      update_config(p, {{"chain_statusline", "~/bar.sh"}});
      EXPECT_TRUE(statusline_installed(p));

      const std::string want = command_for(c.kind, bin / c.program);
      EXPECT_EQ(capturing_command(p), want);
      EXPECT_EQ(install_statusline(p),
                Json::parse(R"({"ok": true, "chained": null, "error": null})"));
      const Json doc = Json::parse(*read_small_file(dir.path() / ".claude/settings.json"));
      EXPECT_EQ(doc["statusLine"]["command"], want);
      EXPECT_TRUE(statusline_installed(p));
      EXPECT_EQ(load_config(p)["chain_statusline"], "~/bar.sh");

      EXPECT_EQ(uninstall_statusline(p)["restored"], "~/bar.sh");
      EXPECT_FALSE(statusline_installed(p));
    }
  }
}

}  // namespace
}  // namespace zib
