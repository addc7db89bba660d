/*
 * Checks how the tray program ties itself into a user's Windows account: moving itself to the
 * install folder, starting at login, answering links, listing itself among installed apps, joining
 * squads from invites and removing itself again. The tests call free functions on a TrayApp built
 * on a FakeTray, which in turn sits on a FakePlatform rooted in a temporary folder. Files are
 * really written there, while registry values, launches and commands are read back from the fakes.
 * What the functions do depends on the executable path held by the platform fake, so a test sets
 * that path before the call it wants to check.
 */
#include "tray/integration.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>

#include "core/state/config.h"
#include "core/sys/fs.h"
#include "tests/support/fake_league.h"
#include "tests/support/fake_tray.h"
#include "tests/support/temp_dir.h"

namespace zib::tray {
namespace {

namespace fs = std::filesystem;
using testing::FakeLeague;
using Launch = std::pair<std::vector<std::string>, fs::path>;

// A user account in a temporary home: LOCALAPPDATA and TEMP inside it, and the
// program "downloaded" into Downloads/zib.exe.
class Integration : public ::testing::Test {
 protected:
  // Tests may change the executable path or the environment after this without building a new
  // TrayApp, because the functions under test follow the values in force when they are called.
  Integration() {
    core.set_env("LOCALAPPDATA", (dir.path() / "AppData" / "Local").string());
    core.set_env("TEMP", (dir.path() / "Temp").string());
    download = dir.write("Downloads/zib.exe", "MZ\x90\x00 zib build 1.14.5");
    core.set_executable_path(download);
    app = std::make_unique<TrayApp>(tray);
  }

  // Only works out the expected path. The file appears there once ensure_relocated has copied it,
  // so run_as_installed can name an executable that does not exist.
  fs::path installed() const { return dir.path() / "AppData" / "Local" / "zib" / "zib.exe"; }
  // The registry holds command lines as one string, so the path needs quotes or a space in it
  // would split it into several arguments.
  std::string quoted() const { return "\"" + installed().string() + "\""; }
  void run_as_installed() { core.set_executable_path(installed()); }
  // An executable inside a build tree.
  void run_from_build_tree() {
    // CMake keeps its cache at the top of the build tree while the program lies one folder below,
    // in build/tray.
    dir.write("build/CMakeCache.txt", "# cmake\n");
    core.set_executable_path(dir.write("build/tray/zib.exe", "dev"));
  }
  // A missing value and a DWORD both give nullopt, so comparing the result with a string also
  // checks the type. A value that exists but is empty gives "", which is how the "URL Protocol"
  // row is told from a missing one.
  std::optional<std::string> text(const std::string& key, const std::string& name) {
    auto v = tray.reg.value(key, name);
    if (!v || v->is_dword) return std::nullopt;
    return v->text;
  }
  // Looks at keys, not values, so even an empty key left behind counts as a change.
  bool registry_empty() const { return tray.reg.keys().empty(); }

  // The order of these members matters: core needs the path of dir, and tray needs core.
  // Destruction runs the other way, so app goes before the fakes it uses and the folder goes last.
  testing::TempDir dir;
  testing::FakePlatform core{dir.path()};
  testing::FakeTray tray{core};
  fs::path download;
  std::unique_ptr<TrayApp> app;
};

TEST_F(Integration, RelocatesFromADownloadFolder) {
  // Thirty days back, so a copy stamped with the current time could not pass for one that kept the
  // time of the download.
  const auto stamp = fs::file_time_type::clock::now() - std::chrono::hours(24 * 30);
  fs::last_write_time(download, stamp);

  EXPECT_TRUE(ensure_relocated(*app));

  EXPECT_EQ(read_small_file(installed()), read_small_file(download));
  EXPECT_EQ(fs::last_write_time(installed()), stamp);
  EXPECT_EQ(text(RUN_KEY, "zib"), quoted());
  // The launch passes the bare path as its single argument, without the quotes of the Run value,
  // and starts in the install folder.
  EXPECT_EQ(tray.launched(),
            (std::vector<Launch>{{{installed().string()}, installed().parent_path()}}));
}

TEST_F(Integration, RelocationOverwritesAnOlderInstalledCopy) {
  // The old file is longer than the download, so writing over it without cutting it short would
  // leave a tail of old bytes and fail the comparison.
  dir.write("AppData/Local/zib/zib.exe", "an older and longer build of zib");
  EXPECT_TRUE(ensure_relocated(*app));
  EXPECT_EQ(read_small_file(installed()), read_small_file(download));
}

TEST_F(Integration, NoRelocationForTheInstalledCopyOrADevelopmentRun) {
  // Windows paths ignore letter case, so the installed path in capitals must still be recognised,
  // or the program would try to copy itself onto itself.
  auto upper = [](std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
  };
  struct Case {
    const char* label;
    std::function<void()> arrange;
  } cases[] = {
      {"installed copy", [&] { run_as_installed(); }},
      {"installed copy in other letter case",
       [&] { core.set_executable_path(upper(installed().string())); }},
      {"development run", [&] { run_from_build_tree(); }},
  };
  // The cases share one fixture without a reset. That works because each must leave no file, no
  // key and no launch behind for the next one to trip over.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    c.arrange();
    EXPECT_FALSE(ensure_relocated(*app));
    EXPECT_FALSE(fs::exists(installed()));
    EXPECT_TRUE(registry_empty());
    EXPECT_TRUE(tray.launched().empty());
  }
}

// Each case damages its surroundings in another way, so each gets its own home and fakes instead
// of the shared fixture.
TEST(Relocation, AnyFailedStepRunsOnFromWhereItStarted) {
  struct Case {
    const char* label;
    std::function<void(testing::TempDir&, testing::FakeTray&)> arrange;
    // Whether the installed file is there afterwards. The launch comes after the copy, so only the
    // refused launch leaves a copied file; the other two cases fail before or during the copy.
    bool copied;
  } cases[] = {
      {"executable gone", [](auto& home, auto&) { fs::remove(home.path() / "Downloads/zib.exe"); },
       false},
      {"install folder is a file", [](auto& home, auto&) { home.write("Local/zib", "x"); }, false},
      {"launch refused", [](auto&, auto& tray) { tray.launch_ok = false; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testing::TempDir home;
    testing::FakePlatform core(home.path());
    core.set_env("LOCALAPPDATA", (home.path() / "Local").string());
    core.set_executable_path(home.write("Downloads/zib.exe", "MZ"));
    testing::FakeTray tray(core);
    TrayApp app(tray);
    // Runs after the setup above, since one case deletes the executable just written and another
    // changes the tray just built.
    c.arrange(home, tray);

    EXPECT_FALSE(ensure_relocated(app));
    EXPECT_EQ(fs::is_regular_file(app.installed_exe()), c.copied);
  }
}

// The state has three answers: none while the Run key is missing, false when the key exists
// without the value, true once the value is written. Switching off removes the value but keeps the
// key, hence false and not nullopt afterwards.
TEST_F(Integration, LoginItem) {
  EXPECT_EQ(login_item_enabled(*app), std::nullopt);  // no Run key yet
  EXPECT_TRUE(set_login_item(*app, true));
  EXPECT_EQ(text(RUN_KEY, "zib"), quoted());
  EXPECT_EQ(login_item_enabled(*app), true);
  EXPECT_TRUE(set_login_item(*app, false));
  EXPECT_EQ(login_item_enabled(*app), false);
  EXPECT_TRUE(set_login_item(*app, false));  // already gone is fine

  // A development run may not switch the item on, as that would have Windows start a build at
  // every login. The refusal leaves the state as it was.
  run_from_build_tree();
  EXPECT_FALSE(set_login_item(*app, true));
  EXPECT_EQ(login_item_enabled(*app), false);
}

TEST_F(Integration, LinkSchemePointsAtTheInstalledCopy) {
  // The program still runs from Downloads here, yet the commands written must name the installed
  // path.
  register_url_scheme(*app);
  const std::string k = URL_SCHEME_KEY;
  struct Row {
    // An empty name stands for the key's default value. In the command, "%1" is where Windows puts
    // the link, quoted so that it arrives as one argument.
    std::string key, name, data;
  } rows[] = {
      {k, "", "URL:zib deep link"},
      {k, "URL Protocol", ""},
      {k + "\\DefaultIcon", "", quoted() + ",0"},
      {k + "\\shell\\open\\command", "", quoted() + " \"%1\""},
  };
  for (const Row& r : rows) EXPECT_EQ(text(r.key, r.name), r.data) << r.key << " " << r.name;

  // A development run leaves the scheme alone when registering but still
  // removes it when uninstalling.
  run_from_build_tree();
  register_url_scheme(*app);
  EXPECT_EQ(text(k + "\\shell\\open\\command", ""), quoted() + " \"%1\"");
  unregister_url_scheme(*app);
  // Each level is looked up by itself, so a subkey that outlives its parent's removal would show.
  for (const char* gone :
       {"", "\\DefaultIcon", "\\shell", "\\shell\\open", "\\shell\\open\\command"})
    EXPECT_FALSE(tray.reg.key_exists(k + gone)) << gone;
  // Other programs keep their classes under this key, so removal must stop below it.
  EXPECT_TRUE(tray.reg.key_exists("Software\\Classes"));
}

TEST_F(Integration, DevelopmentRunRegistersNothing) {
  run_from_build_tree();
  register_url_scheme(*app);
  ensure_uninstall_entry(*app);
  set_login_item(*app, true);
  EXPECT_TRUE(registry_empty());
}

TEST_F(Integration, AppsListEntryHasItsNineValues) {
  ensure_uninstall_entry(*app);  // not the installed copy: nothing
  EXPECT_TRUE(registry_empty());

  run_as_installed();
  ensure_uninstall_entry(*app);
  const std::string uninstall = quoted() + " --uninstall";
  // Each value is a type flag, a text and a number, and all three are compared, so a number stored
  // as text fails. The version is written out and has to change together with the build's version.
  const std::pair<std::string, RegistryValue> expected[] = {
      {"DisplayName", {false, "zib", 0}},
      {"DisplayVersion", {false, "1.14.5", 0}},
      {"Publisher", {false, "zib", 0}},
      {"DisplayIcon", {false, installed().string(), 0}},
      {"InstallLocation", {false, installed().parent_path().string(), 0}},
      {"UninstallString", {false, uninstall, 0}},
      {"QuietUninstallString", {false, uninstall, 0}},
      {"NoModify", {true, "", 1}},
      {"NoRepair", {true, "", 1}},
  };
  for (const auto& [name, want] : expected) {
    SCOPED_TRACE(name);
    auto got = tray.reg.value(UNINSTALL_KEY, name);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->is_dword, want.is_dword);
    EXPECT_EQ(got->text, want.text);
    EXPECT_EQ(got->dword, want.dword);
  }
}

TEST_F(Integration, InnoSetupOwnsTheAppsListEntry) {
  run_as_installed();
  EXPECT_FALSE(inno_managed(*app));
  ensure_uninstall_entry(*app);
  ASSERT_TRUE(tray.reg.key_exists(UNINSTALL_KEY));

  // The bare key is enough to count as managed by Inno Setup. From then on the program's own entry
  // is removed, or the apps list would show the program twice.
  tray.reg.create_key(INNO_UNINSTALL_KEY);
  EXPECT_TRUE(inno_managed(*app));
  ensure_uninstall_entry(*app);
  EXPECT_FALSE(tray.reg.key_exists(UNINSTALL_KEY));
  ensure_uninstall_entry(*app);  // absent already: still none written
  EXPECT_FALSE(tray.reg.key_exists(UNINSTALL_KEY));
  EXPECT_TRUE(tray.reg.key_exists(INNO_UNINSTALL_KEY));
}

// Invite joins against a league on this machine, signed in, with the icon
// ready for balloons and a window hook that counts.
class InviteJoin : public Integration {
 protected:
  InviteJoin() {
    update_config(core, {{"server_url", league.url()}});
    app->services().vault->save_token("gho_x");
    app->set_ready_icon(&icon);
    app->set_show_window([this] { ++shown; });
  }
  FakeLeague league;
  testing::FakeIcon icon;
  // Atomic because the hook may be called from a thread other than the test's.
  std::atomic<int> shown{0};
};

TEST_F(InviteJoin, NotifiesTheOutcomeAndShowsTheWindow) {
  struct Case {
    const char* label;
    FakeLeague::Answer answer;
    // Title and message. The server's own error text is shown when there is one, even with a 404,
    // and the stock sentence only when the refusal gives no reason.
    std::pair<std::string, std::string> balloon;
  } cases[] = {
      {"joined",
       {200, R"({"ok": true, "team": {"id": "ABCD2345", "name": "Night Owls"}})"},
       {"zib 🎉", "you're in! joined Night Owls — welcome to the squad"}},
      {"joined a squad without a name",
       {200, R"({"ok": true, "team": {"id": "ABCD2345", "name": ""}})"},
       {"zib 🎉", "you're in! joined abcd2345 — welcome to the squad"}},
      {"unknown squad",
       {404, R"({"ok": false, "error": "team not found"})"},
       {"zib 😅", "team not found"}},
      {"refused without a reason",
       {200, R"({"ok": false})"},
       {"zib 😅", "couldn't join that squad — check the invite code"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    league.answer("/api/team/join", c.answer);
    // Balloons and window calls add up over the cases, so each case compares with the counts
    // before it.
    const int before = shown;
    const size_t balloons = icon.balloons_seen().size();

    // Passed in lower case to separate two uses: the request must carry ABCD2345, while the
    // message for a squad without a name shows abcd2345.
    join_from_invite(*app, "abcd2345");

    auto seen = icon.balloons_seen();
    ASSERT_EQ(seen.size(), balloons + 1);
    EXPECT_EQ(seen.back(), c.balloon);
    EXPECT_EQ(shown, before + 1);
  }
  auto joins = league.requests("/api/team/join");
  // One request for each of the four cases, so neither a 404 nor a refusal is tried again.
  ASSERT_EQ(joins.size(), 4u);
  EXPECT_NE(joins[0].body.find("\"ABCD2345\""), std::string::npos);
}

TEST_F(InviteJoin, HandleInviteCodeJoinsInTheBackground) {
  league.answer("/api/team/join",
                {200, R"({"ok": true, "team": {"id": "ABCD2345", "name": "Night Owls"}})"});
  std::promise<void> done;
  // Replaces the counting hook before the join starts. A promise accepts one value, so the hook
  // may run only once.
  app->set_show_window([&done] { done.set_value(); });

  handle_invite_code(*app, "ABCD2345");

  // The time limit turns a join that never finishes into a failure instead of a hang.
  ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // Read as soon as the window hook has fired, so the balloon has to be shown before the window.
  auto seen = icon.balloons_seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, "zib 🎉");
}

TEST(RemovalScript, NineLinesEndedByCrLf) {
  // Windows does not delete the executable of a running process, so the script loops while
  // tasklist still finds PID 9001, using ping as a pause of about a second. Only then is the
  // folder removed. The log lies outside that folder and survives, and the script deletes itself
  // last. The two tasklist literals form a single line.
  const std::string expected =
      "@echo off\r\n"
      "set \"LOG=C:\\Temp\\zib-uninstall\\zib-uninstall.log\"\r\n"
      "set \"HOME=C:\\Users\\ada\\AppData\\Local\\zib\"\r\n"
      "ping -n 2 127.0.0.1 >nul\r\n"
      ":waitloop\r\n"
      "tasklist /FI \"PID eq 9001\" 2>nul | find \"9001\" >nul && "
      "(ping -n 2 127.0.0.1 >nul & goto waitloop)\r\n"
      "rmdir /s /q \"%HOME%\" >>\"%LOG%\" 2>&1\r\n"
      "echo removed >>\"%LOG%\"\r\n"
      "del \"%~f0\" >nul 2>&1\r\n";
  EXPECT_EQ(removal_script("C:\\Temp\\zib-uninstall\\zib-uninstall.log",
                           "C:\\Users\\ada\\AppData\\Local\\zib", 9001),
            expected);
}

TEST_F(Integration, UninstallClearsTheRegistryAndLeavesTheRemovalScript) {
  // Everything is registered first; otherwise finding it absent after the uninstall would prove
  // nothing.
  run_as_installed();
  set_login_item(*app, true);
  register_url_scheme(*app);
  ensure_uninstall_entry(*app);
  dir.write("Temp/zib-uninstall/stale.txt", "from last time");

  do_uninstall(*app);

  EXPECT_EQ(login_item_enabled(*app), false);
  EXPECT_FALSE(tray.reg.key_exists(UNINSTALL_KEY));
  // rfind with position 0 can match only at the start, so a result of 0 means the key begins with
  // the scheme's path.
  for (const std::string& k : tray.reg.keys()) EXPECT_NE(k.rfind(URL_SCHEME_KEY, 0), 0u) << k;

  // Other running copies are ended, while the filter spares process 4242, the one doing the
  // uninstall. The script below waits for that same number.
  auto calls = core.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv,
            (std::vector<std::string>{"taskkill", "/F", "/IM", "zib.exe", "/FI", "PID ne 4242"}));

  const fs::path work = dir.path() / "Temp" / "zib-uninstall";
  EXPECT_FALSE(fs::exists(work / "stale.txt"));
  const fs::path script = work / "zib-remove.bat";
  EXPECT_EQ(read_small_file(script),
            removal_script(work / "zib-uninstall.log", installed().parent_path(), 4242));
  // The comparison above builds its expected text with the function under test, so this line is
  // also checked against a text spelled out here.
  const std::string log_line = "set \"LOG=" + (work / "zib-uninstall.log").string() + "\"\r\n";
  EXPECT_NE(read_small_file(script).value_or("").find(log_line), std::string::npos);
  // The script starts in its work folder, because Windows will not remove a folder that is some
  // process's current directory.
  EXPECT_EQ(tray.launched(), (std::vector<Launch>{{{"cmd", "/c", script.string()}, work}}));
}

TEST_F(Integration, UninstallFallsBackToHomeWithoutATempFolder) {
  // TEMP names a plain file, so no folder can be made beneath it and the script goes straight into
  // the home folder.
  core.set_env("TEMP", dir.write("not-a-folder", "x").string());
  do_uninstall(*app);
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "zib-remove.bat"));
  ASSERT_EQ(tray.launched().size(), 1u);
  EXPECT_EQ(tray.launched()[0].second, dir.path());
}

TEST_F(Integration, BrokenRegistryNeverThrows) {
  tray.reg.broken = true;
  run_as_installed();
  // Failures come back as plain results: false from switching on, no answer from the query, and a
  // normal return from the others.
  EXPECT_NO_THROW({
    EXPECT_FALSE(set_login_item(*app, true));
    EXPECT_EQ(login_item_enabled(*app), std::nullopt);
    register_url_scheme(*app);
    ensure_uninstall_entry(*app);
    unregister_url_scheme(*app);
    do_uninstall(*app);
  });
  EXPECT_TRUE(registry_empty());
  EXPECT_EQ(tray.launched().size(), 1u);  // the removal script still starts

  // Relocation does not depend on the login item being written.
  core.set_executable_path(download);
  EXPECT_TRUE(ensure_relocated(*app));
}

}  // namespace
}  // namespace zib::tray
