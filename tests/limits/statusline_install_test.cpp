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

TEST(IsCapturingCommand, TheFlagMakesACommandZibs) {
  const std::pair<const char*, bool> cases[] = {
      {R"("/opt/zib/zib" --statusline)", true},
      {"zib --statusline", true},
      {R"("/opt/zib/zib-statusline" --statusline)", true},
      {R"("C:\Program Files\zib\zib-statusline.exe" --statusline)", true},
      {"", false},
      {"   ", false},
      {"~/other-bar.sh", false},
      {R"("/opt/zib/zib")", false},
      {R"("/opt/zib/zib-statusline")", false},
  };
  for (const auto& [command, want] : cases)
    EXPECT_EQ(is_capturing_command(command), want) << command;
}

std::string quoted(const std::string& text) {
  std::string q = "\"";
  q += text;
  q += '"';
  return q;
}

// With the zib-statusline program beside zib, the install registers it. An
// earlier install in either form (zib itself, as earlier releases wrote, or
// the program beside it) counts as installed and is never chained.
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
    for (bool prior_flag : {true, false}) {
      SCOPED_TRACE(std::string(c.beside ? c.beside : "nothing") +
                   (c.kind == PlatformKind::kWindows ? " on Windows" : "") +
                   (prior_flag ? ", installed as zib --statusline" : ", installed as the shim"));
      testing::TempDir dir;
      testing::FakePlatform p(dir.path());
      p.set_kind(c.kind);
      const auto bin = dir.path() / "bin";
      p.set_executable_path(bin / "zib");
      dir.write("bin/zib", "");
      if (c.beside) dir.write(std::string("bin/") + c.beside, "");
      const std::string prior =
          quoted((bin / (prior_flag ? "zib" : "zib-statusline")).string()) + " --statusline";
      Json settings = {{"statusLine", {{"type", "command"}, {"command", prior}}}};
      dir.write(".claude/settings.json", settings.dump());
      update_config(p, {{"chain_statusline", "~/bar.sh"}});
      EXPECT_TRUE(statusline_installed(p));

      const std::string want = quoted((bin / c.program).string()) + " --statusline";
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
