// The headless desktop: the file registry, the lock-file mutex, the icon
// driven through its control file, the browser window host, the launcher,
// image loading and the icon image's fitting.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "core/sys/fs.h"
#include "tests/support/fake_platform.h"
#include "tests/support/temp_dir.h"
#include "tray/headless/headless_icon.h"
#include "tray/headless/headless_tray.h"
#include "tray/headless/png_image.h"
#include "tray/headless/process_bits.h"
#include "tray/headless/tray_files.h"
#include "tray/icon_image.h"

namespace zib::tray::headless {
namespace {

namespace fs = std::filesystem;
using testing::FakePlatform;
using testing::TempDir;

// Waits (really) for `done`, up to `secs`; the result says whether it came.
template <class Pred>
bool wait_until(Pred done, double secs = 5.0) {
  // The steady clock keeps the limit right when the wall clock is set during the wait. The
  // condition is tried before the time is looked at, so one that already holds returns true
  // without a sleep, even with a limit of 0.
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(secs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A file that cannot be read gives "", the same as an empty one. Where the difference matters, the
// tests ask fs::exists as well.
std::string read_text(const fs::path& p) { return read_small_file(p).value_or(""); }

// Runs `body` in a forked child and returns its exit status (-1 when it did
// not exit normally). The child never returns into the test.
template <class Body>
int in_child(Body body) {
  const pid_t pid = fork();
  if (pid == 0) {
    // Stays the exit status when `body` throws, so an exception shows up as 99 and not as one of
    // the body's own results.
    int code = 99;
    try {
      code = body();
    } catch (...) {
    }
    // _exit runs no exit handlers and flushes no stdio buffers. Text the parent had buffered
    // before the fork would otherwise be written a second time by the child.
    _exit(code);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class Headless : public ::testing::Test {
 protected:
  Headless() {
    // Answers xdg-open as started with exit code 0. Tests of a browser that fails to open replace
    // this script with their own.
    core.script("xdg-open", [](const ProcessCall&) {
      ProcessResult r;
      r.started = true;
      r.exit_code = 0;
      return r;
    });
  }
  fs::path home() const { return tmp.path() / "home"; }
  fs::path log_dir() const { return home() / "zib"; }
  // The addresses passed to xdg-open so far, in call order. Calls to other programs, or with more
  // or fewer arguments than one, are left out.
  std::vector<std::string> opened() const {
    std::vector<std::string> out;
    for (const ProcessCall& c : core.calls())
      if (c.argv.size() == 2 && c.argv[0] == "xdg-open") out.push_back(c.argv[1]);
    return out;
  }

  // The order of these three counts: core takes its home from tmp, and tray is built on core. They
  // are destroyed the other way round, so the folder outlasts both users of it.
  TempDir tmp;
  FakePlatform core{tmp.path() / "home"};
  HeadlessTray tray{core};
};

// ---- the file registry ----

using RegistryTest = Headless;

TEST_F(RegistryTest, KeysValuesAndTheirTypes) {
  Registry& reg = tray.registry();
  const std::string key = "Software\\Classes\\zib";
  EXPECT_FALSE(reg.key_exists(key));
  // has_value gives three answers: nullopt when the key is missing, false when the key is there
  // without the value, and true when both are. The empty name is a value name like the others.
  EXPECT_EQ(reg.has_value(key, ""), std::nullopt);
  EXPECT_FALSE(reg.set_text(key, "", "x")) << "a value needs its key";

  // Making a deep key makes its parents too, as the next checks on "Software" and
  // "Software\\Classes" show.
  ASSERT_TRUE(reg.create_key(key));
  EXPECT_TRUE(reg.key_exists("Software"));
  EXPECT_TRUE(reg.key_exists("Software\\Classes"));
  EXPECT_TRUE(reg.key_exists(key));
  EXPECT_EQ(reg.has_value(key, ""), false);

  ASSERT_TRUE(reg.set_text(key, "", "URL:zib deep link"));
  // The largest 32-bit number; a signed 32-bit reading would turn it into -1.
  ASSERT_TRUE(reg.set_dword(key, "EditFlags", 0xFFFFFFFFu));
  EXPECT_EQ(reg.has_value(key, ""), true);
  std::optional<RegistryValue> text = reg.value(key, "");
  ASSERT_TRUE(text);
  EXPECT_FALSE(text->is_dword);
  EXPECT_EQ(text->text, "URL:zib deep link");
  std::optional<RegistryValue> flags = reg.value(key, "EditFlags");
  ASSERT_TRUE(flags);
  EXPECT_TRUE(flags->is_dword);
  EXPECT_EQ(flags->dword, 0xFFFFFFFFu);
  EXPECT_EQ(reg.value(key, "missing"), std::nullopt);

  // A value changes type when set again.
  ASSERT_TRUE(reg.set_text(key, "EditFlags", "two"));
  EXPECT_FALSE(reg.value(key, "EditFlags")->is_dword);

  EXPECT_TRUE(reg.delete_value(key, "EditFlags"));
  EXPECT_EQ(reg.has_value(key, "EditFlags"), false);
  EXPECT_TRUE(reg.delete_value(key, "EditFlags")) << "already gone counts as gone";
  // Deleting a value succeeds even when its key is missing. delete_key differs: it returns false
  // for a missing key.
  EXPECT_TRUE(reg.delete_value("No\\Such\\Key", "x"));
  EXPECT_EQ(reg.has_value(key, ""), true) << "other values stay";
}

TEST_F(RegistryTest, DeleteKeyRefusesKeysWithSubkeys) {
  Registry& reg = tray.registry();
  ASSERT_TRUE(reg.create_key("A\\B\\C"));
  ASSERT_TRUE(reg.create_key("A\\Bx"));  // a sibling whose name starts alike
  EXPECT_FALSE(reg.delete_key("A\\B"));
  EXPECT_TRUE(reg.key_exists("A\\B"));
  EXPECT_TRUE(reg.delete_key("A\\B\\C"));
  EXPECT_FALSE(reg.key_exists("A\\B\\C"));
  // As plain text "A\\Bx" begins with "A\\B", so a search for subkeys has to match the backslash
  // as well, or the sibling would block this delete.
  EXPECT_TRUE(reg.delete_key("A\\B")) << "A\\Bx is not a subkey of A\\B";
  EXPECT_TRUE(reg.key_exists("A\\Bx"));
  EXPECT_FALSE(reg.delete_key("A\\B")) << "a missing key";
}

TEST_F(RegistryTest, MalformedKeysAreRefused) {
  Registry& reg = tray.registry();
  // In each of these a part of the path is empty: the whole key, the part before the first
  // backslash, the one after the last, or one in the middle.
  for (const std::string key : {"", "\\A", "A\\", "A\\\\B"}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(reg.create_key(key));
    EXPECT_FALSE(reg.key_exists(key));
    EXPECT_EQ(reg.has_value(key, ""), std::nullopt);
  }
  // A refused create_key must leave nothing on disk, not even a registry file without keys.
  EXPECT_FALSE(fs::exists(core.private_dir() / "registry.json"));
}

TEST_F(RegistryTest, TheFileHoldsTheDocumentedLayout) {
  Registry& reg = tray.registry();
  ASSERT_TRUE(reg.create_key("Software\\zib"));
  ASSERT_TRUE(reg.set_text("Software\\zib", "", "hello"));
  ASSERT_TRUE(reg.set_dword("Software\\zib", "n", 7));
  const fs::path file = core.private_dir() / "registry.json";
  const nlohmann::json doc = nlohmann::json::parse(read_text(file));
  // Both sides are parsed, so spacing and member order do not count. Keys are stored flat under
  // their full path, and the parent "Software" has an entry of its own with no values.
  EXPECT_EQ(doc, nlohmann::json::parse(R"({"keys": {"Software": {},
      "Software\\zib": {"": {"sz": "hello"}, "n": {"dword": 7}}}})"));
  // The folder is open to its owner alone (0700), and the file can be read and written by the
  // owner alone (0600).
  EXPECT_EQ(fs::status(core.private_dir()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(RegistryTest, AnotherProcessSeesTheChanges) {
  // A second platform and tray on the same home stand in for another process. They share nothing
  // with the first but the file, so a registry that answered from a copy read earlier would fail
  // the checks below.
  FakePlatform other_core(home());
  HeadlessTray other(other_core);
  ASSERT_TRUE(tray.registry().create_key("K"));
  ASSERT_TRUE(tray.registry().set_text("K", "v", "from the first"));
  EXPECT_EQ(other.registry().value("K", "v")->text, "from the first");
  ASSERT_TRUE(other.registry().set_dword("K", "w", 5));
  EXPECT_EQ(tray.registry().value("K", "w")->dword, 5u);
  ASSERT_TRUE(other.registry().delete_value("K", "v"));
  EXPECT_EQ(tray.registry().has_value("K", "v"), false);
}

TEST_F(RegistryTest, ProcessesWritingAtOnceLoseNothing) {
  ASSERT_TRUE(tray.registry().create_key("K"));
  // Two children write 15 values each under different names, so 30 must be there at the end. A
  // change reads the file, alters it and writes it back; if two such rounds overlapped, one
  // child's value would vanish.
  constexpr int kEach = 15;
  std::vector<pid_t> children;
  for (int child = 0; child < 2; ++child) {
    const pid_t pid = fork();
    if (pid == 0) {
      FakePlatform own(home());
      HeadlessTray t(own);
      bool ok = true;
      // The call stands to the left of && so that it still runs after an earlier failure; `ok`
      // then remembers whether one of them failed.
      for (int i = 0; i < kEach; ++i)
        ok = t.registry().set_dword("K", std::to_string(child) + "-" + std::to_string(i),
                                    uint32_t(i)) &&
             ok;
      // The child must end here. Going on would take it round the loop to fork again, and then
      // into the rest of the test.
      _exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  // Both children are waited for before the values are read, so the count below is of finished
  // work.
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int child = 0; child < 2; ++child)
    for (int i = 0; i < kEach; ++i)
      EXPECT_EQ(tray.registry().has_value("K", std::to_string(child) + "-" + std::to_string(i)),
                true);
}

TEST_F(RegistryTest, AGarbledFileCountsAsEmptyAndIsKeptAside) {
  const fs::path file = core.private_dir() / "registry.json";
  // Text that is not JSON, an empty file, JSON that is not an object, "keys" of the wrong type,
  // and raw bytes. The last one gives its length so that the zero byte in the middle is kept.
  for (const std::string& garbled :
       {std::string("{not json"), std::string(""), std::string("[1, 2]"),
        std::string(R"({"keys": 5})"), std::string("\x89\x00\xff", 3)}) {
    SCOPED_TRACE(garbled);
    // Clears what the round before set aside, so that the last check sees this round's text.
    fs::remove(fs::path(file).concat(".bad"));
    ensure_private_dir(core.private_dir());
    write_file_atomic(file, garbled);
    EXPECT_FALSE(tray.registry().key_exists("K"));
    EXPECT_EQ(tray.registry().has_value("K", ""), std::nullopt);
    // The first write after the damage must succeed and start from an empty registry, while the
    // old bytes survive under the .bad name.
    ASSERT_TRUE(tray.registry().create_key("K"));
    EXPECT_TRUE(tray.registry().key_exists("K"));
    EXPECT_EQ(read_text(fs::path(file).concat(".bad")), garbled);
  }
}

TEST_F(RegistryTest, BadEntriesInAGoodFileAreSkipped) {
  ensure_private_dir(core.private_dir());
  // The bad values of K are a text that is a number, a dword below 0, one of 4294967296 (one more
  // than 32 bits hold) and one with both types at once. Two good values stand among them.
  write_file_atomic(core.private_dir() / "registry.json",
                    R"({"keys": {"K": {"num": {"sz": 5}, "neg": {"dword": -1},
                        "big": {"dword": 4294967296}, "both": {"sz": "a", "dword": 1},
                        "ok": {"sz": "fine"}, "n": {"dword": 3}},
                        "L": "not an object", "\\bad": {}}})");
  Registry& reg = tray.registry();
  // The answer is false and not nullopt: a bad value is skipped by itself, and its key still
  // exists.
  for (const char* bad : {"num", "neg", "big", "both"}) EXPECT_EQ(reg.has_value("K", bad), false);
  EXPECT_EQ(reg.value("K", "ok")->text, "fine");
  EXPECT_EQ(reg.value("K", "n")->dword, 3u);
  EXPECT_FALSE(reg.key_exists("L"));
}

// ---- the single-instance mutex ----

using MutexTest = Headless;

TEST_F(MutexTest, OnlyTheFirstTakerHoldsIt) {
  EXPECT_EQ(tray.acquire_instance_mutex("zib-coding-vantor-singleton"), MutexOutcome::kFirst);
  EXPECT_TRUE(fs::exists(core.private_dir() / "zib-coding-vantor-singleton.lock"));
  // The second taker is a real process with its own tray, while this one still holds the lock. The
  // outcome travels back as the exit status, so it has to fit in 0 to 255.
  const int child = in_child([&] {
    FakePlatform own(home());
    HeadlessTray t(own);
    return int(t.acquire_instance_mutex("zib-coding-vantor-singleton"));
  });
  EXPECT_EQ(child, int(MutexOutcome::kAlreadyExists));
  // Locks are told apart by name: holding one does not stand in the way of another.
  EXPECT_EQ(tray.acquire_instance_mutex("another-name"), MutexOutcome::kFirst);
}

TEST_F(MutexTest, FreedWhenTheHolderDies) {
  // from_child reports whether the child got the mutex, and to_child keeps the child alive until
  // the parent closes its writing end.
  int to_child[2], from_child[2];
  ASSERT_EQ(pipe(to_child), 0);
  ASSERT_EQ(pipe(from_child), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    // The child has to drop its own copy of this writing end. With it open, the read below would
    // not see end of file when the parent closes the other copy, and both processes would wait
    // forever.
    close(to_child[1]);
    close(from_child[0]);
    FakePlatform own(home());
    HeadlessTray t(own);
    const char taken = t.acquire_instance_mutex("m") == MutexOutcome::kFirst ? 'y' : 'n';
    (void)!write(from_child[1], &taken, 1);
    char c;
    (void)!read(to_child[0], &c, 1);  // until the parent closes its end
    _exit(0);
  }
  close(to_child[0]);
  close(from_child[1]);
  char taken = 0;
  // Blocks until the child has tried for the mutex, so the parent's attempt below surely comes
  // second. If the child died first, the read would return 0, since the parent has closed its own
  // copy of the writing end.
  ASSERT_EQ(read(from_child[0], &taken, 1), 1);
  EXPECT_EQ(taken, 'y');
  EXPECT_EQ(tray.acquire_instance_mutex("m"), MutexOutcome::kAlreadyExists);
  close(to_child[1]);
  close(from_child[0]);
  int status = 0;
  // The lock goes with the process that holds it, so the child must be gone before the mutex is
  // tried again; closing the pipe merely tells it to leave.
  waitpid(pid, &status, 0);
  EXPECT_EQ(tray.acquire_instance_mutex("m"), MutexOutcome::kFirst);
}

TEST_F(MutexTest, FailsWhenThePrivateDirectoryCannotBeMade) {
  tmp.write("home", "a file where the home folder should be");
  // Failure has an outcome of its own: without a lock file, nothing is known about another
  // instance.
  EXPECT_EQ(tray.acquire_instance_mutex("m"), MutexOutcome::kFailed);
}

// ---- the icon ----

// A menu like the tray's: computed texts, a check mark, a disabled line, a
// default item and actions that count.
struct TestMenu {
  // Atomic because the icon's loop may run the actions on its own thread while the test reads the
  // counts.
  std::atomic<int> opened{0}, counted{0};
  std::atomic<bool> ticked{false};
  // The functions in the items hold `this`, so the TestMenu must outlive the icons that use its
  // menu. In IconTest it is a member of the fixture, and the icons are locals of the tests.
  Menu menu() {
    Menu m;
    MenuItem status;
    status.text = [this] { return "count: " + std::to_string(counted.load()); };
    status.enabled = false;
    // A disabled item with a working action: were a click on it to run, `counted` would show it.
    status.action = [this] { ++counted; };
    m.push_back(status);
    m.push_back(MenuItem::Separator());
    MenuItem open;
    open.text = [] { return std::string("Open zib"); };
    open.is_default = true;
    open.action = [this] { ++opened; };
    m.push_back(open);
    MenuItem count;
    count.text = [] { return std::string("Count"); };
    count.checked = [this] { return ticked.load(); };
    count.action = [this] {
      ++counted;
      ticked = true;
    };
    m.push_back(count);
    MenuItem broken;
    broken.text = [] { return std::string("Broken"); };
    broken.action = [] { throw std::runtime_error("boom"); };
    m.push_back(broken);
    // Enabled but without an action, the other kind of item that a click must refuse.
    MenuItem inert;
    inert.text = [] { return std::string("Inert"); };
    m.push_back(inert);
    return m;
  }
};

class IconTest : public Headless {
 protected:
  std::unique_ptr<HeadlessIcon> make_icon() {
    std::unique_ptr<TrayIcon> icon =
        tray.create_icon("zib", transparent_image(4, 4), "zib\nwaking up", menu.menu());
    // The cast is unchecked and relies on HeadlessTray making a HeadlessIcon. The tests need that
    // type for click(), shown() and poll_control().
    return std::unique_ptr<HeadlessIcon>(static_cast<HeadlessIcon*>(icon.release()));
  }
  TestMenu menu;
};

TEST_F(IconTest, ShowsTheMenuAsTheUserWouldSeeIt) {
  auto icon = make_icon();
  // "(off) " marks a disabled item, "---" a separator, "* " the default item and, after the click
  // below, "[x] " a ticked one.
  const std::vector<std::string> before = {"(off) count: 0", "---",    "* Open zib",
                                           "Count",          "Broken", "Inert"};
  EXPECT_EQ(icon->shown(), before);
  EXPECT_TRUE(icon->click("Count"));
  EXPECT_EQ(icon->shown()[0], "(off) count: 1") << "texts are computed each time";
  EXPECT_EQ(icon->shown()[3], "[x] Count");
}

TEST_F(IconTest, ClicksRunOnlyEnabledItemsWithActions) {
  auto icon = make_icon();
  // Clicks name an item by its bare text, without the marks that shown() adds. Both forms are
  // tried here, so the refusal does not hang on how the name was written.
  EXPECT_FALSE(icon->click("(off) count: 0"));
  EXPECT_FALSE(icon->click("count: 0")) << "a disabled item does nothing";
  EXPECT_FALSE(icon->click("Inert"));
  EXPECT_FALSE(icon->click("No such item"));
  EXPECT_FALSE(icon->click("---"));
  EXPECT_EQ(menu.counted, 0);
  EXPECT_TRUE(icon->click_default());
  EXPECT_EQ(menu.opened, 1);
  // True means that the action was run, not that it succeeded; the failure goes to the log with
  // the item's text.
  EXPECT_TRUE(icon->click("Broken")) << "an action that throws is absorbed";
  EXPECT_NE(read_text(tray_log_file(log_dir())).find("menu: \"Broken\" failed: boom"),
            std::string::npos);
  icon->set_menu({});
  EXPECT_FALSE(icon->click_default());
  EXPECT_TRUE(icon->shown().empty());
}

TEST_F(IconTest, TheControlFileDrivesARunningIcon) {
  auto icon = make_icon();
  std::atomic<bool> ready{false};
  // run() blocks until stop(), so it needs a thread of its own; `ready` tells the test that the
  // loop has begun.
  std::thread loop([&] { icon->run([&] { ready = true; }); });
  ASSERT_TRUE(wait_until([&] { return ready.load(); }));

  // The lines run from the top: Count brings the number to 1 and ticks the item, and menu then
  // writes a snapshot showing both. Broken throws, default opens, and the last two are logged as
  // errors. The "\r" ending and the blank line must cause no error.
  write_file_atomic(log_dir() / "tray-control",
                    "click Count\r\nmenu\n\nclick Broken\ndefault\nfrobnicate\nclick Nothing\n");
  ASSERT_TRUE(wait_until([&] { return fs::exists(log_dir() / "tray-menu.txt"); }));
  EXPECT_EQ(read_text(log_dir() / "tray-menu.txt"),
            "(off) count: 1\n---\n* Open zib\n[x] Count\nBroken\nInert\n");
  // "default" comes after "click Broken" in the file, so an opened count of 1 shows that the lines
  // after the failure still ran.
  ASSERT_TRUE(wait_until([&] { return menu.opened == 1; }))
      << "the loop goes on past a failing action";
  EXPECT_FALSE(fs::exists(log_dir() / "tray-control"));

  // The next file is read too.
  write_file_atomic(log_dir() / "tray-control", "click Count\n");
  ASSERT_TRUE(wait_until([&] { return menu.counted == 2; }));
  // A thread that is still joinable ends the whole program when it is destroyed, so the loop is
  // stopped and joined before `loop` goes out of scope.
  icon->stop();
  loop.join();

  const std::string log = read_text(tray_log_file(log_dir()));
  EXPECT_NE(log.find("control: unknown command: frobnicate"), std::string::npos);
  EXPECT_NE(log.find("control: no menu item to run: Nothing"), std::string::npos);
}

TEST_F(IconTest, PollingTakesTheFileAndRunsItsLinesInOrder) {
  auto icon = make_icon();
  EXPECT_FALSE(icon->poll_control()) << "no file";
  // The last line has no newline and must run all the same.
  write_file_atomic(log_dir() / "tray-control", "menu\nclick Count\nmenu");
  EXPECT_TRUE(icon->poll_control());
  // The first 19 characters are the 15 of the status line and the 4 of the separator, newlines
  // included. The first snapshot would have said "count: 0".
  EXPECT_EQ(read_text(log_dir() / "tray-menu.txt").substr(0, 19), "(off) count: 1\n---\n")
      << "the second snapshot, taken after the click";
  EXPECT_FALSE(fs::exists(log_dir() / "tray-control"));
  EXPECT_FALSE(fs::exists(log_dir() / "tray-control.taken"));
}

TEST_F(IconTest, StopBeforeRunEndsRunAtOnce) {
  auto icon = make_icon();
  icon->stop();
  // A second stop is harmless, and a stop is remembered, so the run() that follows returns after
  // calling its ready function once.
  icon->stop();
  std::atomic<int> readies{0};
  icon->run([&] { ++readies; });  // returns: nothing waits for a stop
  EXPECT_EQ(readies, 1);
}

TEST_F(IconTest, TooltipVisibilityAndBalloonsLeaveFiles) {
  auto icon = make_icon();
  EXPECT_EQ(read_text(log_dir() / "tray-tooltip.txt"), "zib\nwaking up");
  // A new icon starts hidden, and creating it already writes both files.
  EXPECT_EQ(read_text(log_dir() / "tray-visible.txt"), "hidden\n");
  EXPECT_TRUE(icon->set_tooltip("zib\n3 sessions"));
  EXPECT_EQ(icon->tooltip(), "zib\n3 sessions");
  EXPECT_EQ(read_text(log_dir() / "tray-tooltip.txt"), "zib\n3 sessions");
  EXPECT_TRUE(icon->set_visible(true));
  EXPECT_TRUE(icon->visible());
  EXPECT_EQ(read_text(log_dir() / "tray-visible.txt"), "visible\n");

  EXPECT_TRUE(icon->notify("zib 🐣", "time to stretch"));
  const std::string log = read_text(tray_log_file(log_dir()));
  // regex_match must cover the whole log, so the balloon is the single entry: creating the icon,
  // changing its tooltip and showing it have logged nothing.
  EXPECT_TRUE(std::regex_match(
      log, std::regex(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] balloon: zib 🐣 \| time to stretch\n)")))
      << log;
}

TEST(TrayLogDir, LocalAppDataElseHome) {
  FakePlatform core("/home/someone");
  EXPECT_EQ(tray_log_dir(core), fs::path("/home/someone/zib"));
  // An empty variable counts as unset, so the folder falls back to the home path.
  core.set_env("LOCALAPPDATA", "");
  EXPECT_EQ(tray_log_dir(core), fs::path("/home/someone/zib"));
  core.set_env("LOCALAPPDATA", "/data/local");
  EXPECT_EQ(tray_log_dir(core), fs::path("/data/local/zib"));
}

TEST_F(IconTest, BalloonsFollowLocalAppData) {
  core.set_env("LOCALAPPDATA", (tmp.path() / "appdata").string());
  // A new tray is built after the variable is set, so the test does not depend on when a tray
  // reads it.
  HeadlessTray t(core);
  std::unique_ptr<TrayIcon> icon = t.create_icon("zib", Image{}, "", {});
  ASSERT_TRUE(icon->notify("t", "m"));
  EXPECT_NE(read_text(tmp.path() / "appdata" / "zib" / "zib-app.log").find("] balloon: t | m"),
            std::string::npos);
}

// ---- the window host ----

using WindowTest = Headless;

TEST_F(WindowTest, SwitchedOffByTheEnvironment) {
  EXPECT_NE(tray.window_host(), nullptr);
  core.set_env("ZIB_TRAY_WEBVIEW", "1");
  EXPECT_NE(tray.window_host(), nullptr);
  // The same tray object changes its answer, so the variable is looked at on each call and not
  // once at the start.
  core.set_env("ZIB_TRAY_WEBVIEW", "0");
  EXPECT_EQ(tray.window_host(), nullptr);
}

TEST_F(WindowTest, TheWindowIsTheBrowser) {
  WindowSpec spec;
  spec.title = "zib";
  spec.url = "http://127.0.0.1:8770/?k=abc";
  std::shared_ptr<WebWindow> window = tray.window_host()->create_window(spec);
  EXPECT_TRUE(opened().empty()) << "created, not yet shown";
  EXPECT_EQ(tray.browser_host().last_spec()->url, spec.url);
  EXPECT_TRUE(window->show());
  EXPECT_TRUE(window->hide());
  EXPECT_TRUE(window->restore());
  // One address after three calls: hiding the window and restoring it do not open the browser
  // again.
  EXPECT_EQ(opened(), std::vector<std::string>{spec.url});
  const std::string log = read_text(tray_log_file(log_dir()));
  const size_t shown = log.find("] window: shown\n"), hidden = log.find("] window: hidden\n");
  ASSERT_NE(shown, std::string::npos);
  ASSERT_NE(hidden, std::string::npos);
  EXPECT_LT(shown, hidden);

  // Takes the place of the fixture's successful answer, so that show() has a failure to report.
  core.script("xdg-open", [](const ProcessCall&) { return ProcessResult{}; });
  EXPECT_FALSE(window->show()) << "the browser did not open";
}

TEST_F(WindowTest, TheLoopShowsTheWindowAndBlocksUntilStopped) {
  WindowSpec spec;
  spec.url = "http://127.0.0.1:8771/";
  WindowHost* host = tray.window_host();
  // The returned window is dropped at once. The loop can show it below because the host keeps what
  // it needs by itself.
  host->create_window(spec);
  const fs::path profile = log_dir() / "webview";
  std::atomic<bool> returned{false}, result{false};
  std::thread loop([&] {
    result = host->run_loop(profile, true);
    returned = true;
  });
  ASSERT_TRUE(wait_until([&] { return opened().size() == 1; }));
  EXPECT_EQ(opened()[0], spec.url);
  EXPECT_TRUE(fs::is_directory(profile));
  // The browser has been opened by now, yet the loop must still be blocking; stop_loop() is what
  // ends it.
  EXPECT_FALSE(returned);
  tray.browser_host().stop_loop();
  loop.join();
  EXPECT_TRUE(result);
}

TEST_F(WindowTest, AProfileFolderThatCannotBeMadeFailsTheLoop) {
  // A plain file in the middle of the path makes creating the folder fail for every user, which a
  // test based on permissions would not do for root.
  tmp.write("blocker", "a file");
  EXPECT_THROW(tray.window_host()->run_loop(tmp.path() / "blocker" / "webview", true),
               std::runtime_error);
}

// ---- the rest of the desktop ----

using DesktopTest = Headless;

TEST_F(DesktopTest, SmallFacts) {
  EXPECT_TRUE(tray.missing_pieces().empty());
  EXPECT_EQ(tray.installed_name(), "zib-tray");
  EXPECT_EQ(tray.process_id(), long(getpid()));
  EXPECT_TRUE(tray.shell_open("zib://invite/ABCD2345"));
  EXPECT_TRUE(tray.open_in_browser("http://127.0.0.1:8770/"));
  EXPECT_EQ(opened(),
            (std::vector<std::string>{"zib://invite/ABCD2345", "http://127.0.0.1:8770/"}));
  // An image without pixels, an empty tooltip and an empty menu are all accepted.
  std::unique_ptr<TrayIcon> icon = tray.create_icon("zib", Image{}, "", {});
  EXPECT_NE(icon, nullptr);
}

TEST_F(DesktopTest, ResourcesBesideTheProgramElseInTheSourceTree) {
  const fs::path source = tray.resource_dir();
  EXPECT_TRUE(fs::exists(source / "zib_icon.png")) << source;
  // No program exists at this path. What decides is whether a res folder stands beside it, and an
  // empty one is enough.
  core.set_executable_path(tmp.path() / "bin" / "zib-tray");
  EXPECT_EQ(tray.resource_dir(), source) << "no res folder beside the program";
  fs::create_directories(tmp.path() / "bin" / "res");
  EXPECT_EQ(tray.resource_dir(), tmp.path() / "bin" / "res");
}

TEST_F(DesktopTest, ExitProcessFlushesAndEndsWithTheCode) {
  const fs::path out = tmp.path() / "stdout.txt";
  const int status = in_child([&] {
    // Gives the child's output a file that the parent can read afterwards. 98 reports that this
    // failed, which keeps it apart from the 7 expected and the 0 below.
    if (!std::freopen(out.c_str(), "w", stdout)) return 98;
    std::cout << "bye";  // still buffered
    std::printf(" now");
    // Must not return; if it did, the status would be 0. Nor can in_child help with the text,
    // since its _exit flushes nothing, so "bye now" reaches the file through this call alone.
    tray.exit_process(7);
    return 0;
  });
  EXPECT_EQ(status, 7);
  EXPECT_EQ(read_text(out), "bye now");
}

// ---- the launcher ----

using LauncherTest = Headless;

TEST_F(LauncherTest, StartsDetachedInTheFolderWithNothingInherited) {
  // The space in the name shows that the folder is passed on whole and not split into words.
  const fs::path dir = tmp.path() / "work dir";
  fs::create_directories(dir);
  // A descriptor the child must not inherit.
  std::FILE* held = std::fopen((tmp.path() / "held").c_str(), "w");
  ASSERT_NE(held, nullptr);
  // Its standard error, whether any descriptor of it leads to the held
  // file, and whether it leads its own session.
  const std::string script =
      "err=$(readlink /proc/$$/fd/2);"
      "{ pwd; readlink /proc/$$/fd/0; echo \"$err\"; ls -l /proc/$$/fd | grep -c held;"
      "  [ \"$(cut -d' ' -f6 /proc/$$/stat)\" = \"$$\" ] && echo own-session; } > out.tmp;"
      " mv out.tmp out.txt";
  // The script writes to out.tmp and renames it when done, so out.txt is complete as soon as it
  // appears. Field 6 of the stat file is the session number, which equals the process number in a
  // session leader.
  ASSERT_TRUE(tray.start_detached({"sh", "-c", script}, dir));
  const bool appeared = wait_until([&] { return fs::exists(dir / "out.txt"); });
  // Closed after the script has looked. Closed earlier, the file would be missing from the child's
  // descriptors in any case and the count of 0 would prove nothing.
  std::fclose(held);
  ASSERT_TRUE(appeared);
  EXPECT_EQ(read_text(dir / "out.txt"), dir.string() + "\n/dev/null\n/dev/null\n0\nown-session\n");
}

TEST_F(LauncherTest, RefusesWhatCannotStart) {
  EXPECT_FALSE(tray.start_detached({}, tmp.path()));
  EXPECT_FALSE(tray.start_detached({""}, tmp.path()));
  EXPECT_FALSE(tray.start_detached({"zib-no-such-program-here"}, tmp.path()));
  // The command itself is good and the folder is what fails; that too has to reach the caller as
  // false.
  EXPECT_FALSE(tray.start_detached({"sh", "-c", "true"}, tmp.path() / "missing"));
}

// ---- images ----

// A 2 x 1 grayscale PNG: one black pixel, one white.
const std::string kGrayPng(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00"
    "\x00\x01\x08\x00\x00\x00\x00\xd1\x49\x20\x56\x00\x00\x00\x0b\x49\x44\x41\x54\x78\x9c\x63"
    "\x60\xf8\x0f\x00\x01\x02\x01\x00\x42\xbe\xbc\x68\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42"
    "\x60\x82",
    68);

// An ICO with one entry of `size` bytes at `offset`, followed by `image`.
std::string ico(const std::string& image, uint32_t size, uint32_t offset) {
  // The lengths are given because these literals contain zero bytes, where a plain C string would
  // end.
  std::string out("\0\0\1\0\1\0", 6);
  out += std::string("\0\0\0\0\1\0\x20\0", 8);
  // Both numbers are written lowest byte first, so 68 becomes 44 00 00 00 in hex. With 6 bytes of
  // header and 16 of entry, `image` begins at offset 22, which is the offset a correct entry
  // names.
  for (uint32_t v : {size, offset})
    for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xFF);
  return out + image;
}

// The shipped artwork, found where a program without a res folder beside it
// finds it: in the source tree.
fs::path shipped(const char* name) {
  FakePlatform core("/nonexistent");
  // The path is returned by value, so it stays good after the platform and the tray made here are
  // gone.
  return HeadlessTray(core).resource_dir() / name;
}

TEST(LoadImage, DecodesPngToRgba) {
  std::optional<Image> gray = decode_image(kGrayPng);
  ASSERT_TRUE(gray);
  EXPECT_EQ(gray->width, 2);
  EXPECT_EQ(gray->height, 1);
  // A grey level is copied to red, green and blue, and alpha is set to 255: black gives 0, 0, 0,
  // 255 and white gives four times 255.
  EXPECT_EQ(gray->rgba, (std::vector<uint8_t>{0, 0, 0, 255, 255, 255, 255, 255}));
  EXPECT_EQ(decode_image(ico(kGrayPng, 68, 22))->rgba, gray->rgba);
}

TEST(LoadImage, TheShippedArtworkLoads) {
  std::optional<Image> png = load_image_file(shipped("zib_icon.png"));
  std::optional<Image> from_ico = load_image_file(shipped("zib.ico"));
  ASSERT_TRUE(png);
  ASSERT_TRUE(from_ico);
  EXPECT_EQ(png->width, 256);
  EXPECT_EQ(png->height, 256);
  EXPECT_EQ(png->rgba.size(), size_t(256 * 256 * 4));
  EXPECT_EQ(from_ico->rgba, png->rgba);
}

TEST(LoadImage, AnythingElseIsNothing) {
  const std::string bmp_entry = std::string(40, '\x28');
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"text", "not an image at all"},
      {"truncated png", kGrayPng.substr(0, 40)},
      {"png with a broken checksum", kGrayPng.substr(0, 30) + "\x00" + kGrayPng.substr(31)},
      {"ico holding a bitmap", ico(bmp_entry, 40, 22)},
      {"ico entry past the end", ico(kGrayPng, 68, 30)},
      {"ico entry longer than the file", ico(kGrayPng, 1000, 22)},
      {"ico without entries", std::string("\0\0\1\0\0\0", 6) + std::string(16, '\0')},
  };
  // Bad input gives nullopt, not an exception or half an image. For instance, 68 bytes at offset
  // 30 would end at 98, while that file has 22 + 68 = 90 bytes.
  for (const auto& c : cases) EXPECT_EQ(decode_image(c.bytes), std::nullopt) << c.what;
  TempDir tmp;
  EXPECT_EQ(load_image_file(tmp.path() / "missing.png"), std::nullopt);
  EXPECT_EQ(load_image_file(tmp.path()), std::nullopt) << "a folder";
}

TEST(FitWithin, ShrinksKeepingProportionsNeverEnlarges) {
  // Each side is the exact scaled side rounded to the nearest pixel.
  const struct {
    // 65 x 64 becomes 64 x 63, since 64 * 64 / 65 is 63.02. For 1000 x 1 the height would be 0.064
    // and round to 0, but a side is kept at 1 or more.
    int w, h, out_w, out_h;
  } cases[] = {
      {300, 150, 64, 32}, {32, 32, 32, 32}, {64, 200, 20, 64},  {64, 64, 64, 64},
      {1000, 1, 64, 1},   {65, 64, 64, 63}, {256, 256, 64, 64},
  };
  for (const auto& c : cases) {
    const Image fitted = fit_within(transparent_image(c.w, c.h), 64);
    EXPECT_EQ(fitted.width, c.out_w) << c.w << "x" << c.h;
    EXPECT_EQ(fitted.height, c.out_h) << c.w << "x" << c.h;
    EXPECT_EQ(fitted.rgba.size(), size_t(c.out_w) * size_t(c.out_h) * 4);
  }
  EXPECT_EQ(transparent_image(3, 2).rgba, std::vector<uint8_t>(24, 0));
}

TEST(FitWithin, AveragesTheSourcePixels) {
  // Black and white columns in turn: halving gives mid-grey, not one of them.
  Image stripes = transparent_image(128, 2);
  // Even columns are black and odd ones white, with alpha at 255 throughout.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 128; ++x)
      for (int c = 0; c < 4; ++c)
        stripes.rgba[(size_t(y) * 128 + x) * 4 + c] = c == 3 || x % 2 ? 255 : 0;
  const Image half = fit_within(stripes, 64);
  ASSERT_EQ(half.width, 64);
  ASSERT_EQ(half.height, 1);
  // Each result pixel covers 2 x 2 source pixels, two of 0 and two of 255. Their mean is 127.5,
  // which rounds up to 128.
  for (int x = 0; x < 64; ++x) EXPECT_EQ(half.rgba[x * 4], 128) << x;
  EXPECT_EQ(half.rgba[3], 255);
}

TEST_F(DesktopTest, IconImageFromTheResourceFolder) {
  // The shipped artwork, fitted.
  const Image shipped_icon = load_icon_image(tray);
  EXPECT_LE(shipped_icon.width, 64);
  EXPECT_LE(shipped_icon.height, 64);
  EXPECT_GT(shipped_icon.width, 0);
  int opaque = 0;
  // Alpha is every fourth byte, starting at index 3. More than 1024 pixels must be visible, a
  // quarter of 64 x 64, so the transparent fallback cannot pass for the artwork.
  for (size_t i = 3; i < shipped_icon.rgba.size(); i += 4) opaque += shipped_icon.rgba[i] > 0;
  EXPECT_GT(opaque, 64 * 64 / 4);

  // An empty resource folder: a transparent 64 x 64.
  const fs::path res = tmp.path() / "bin" / "res";
  fs::create_directories(res);
  core.set_executable_path(tmp.path() / "bin" / "zib-tray");
  // The empty folder beside the program wins over the source tree, so the shipped artwork is not
  // found and the blank image is used.
  const Image blank = load_icon_image(tray);
  EXPECT_EQ(blank.width, 64);
  EXPECT_EQ(blank.height, 64);
  EXPECT_EQ(blank.rgba, std::vector<uint8_t>(64 * 64 * 4, 0));

  // A broken PNG gives way to the ICO.
  tmp.write("bin/res/zib_icon.png", "garbage");
  tmp.write("bin/res/zib.ico", ico(kGrayPng, 68, 22));
  // The size tells the source: 2 x 1 is the picture inside the ICO, left as it is because small
  // images are not enlarged, while the fallback would be 64 x 64.
  const Image from_ico = load_icon_image(tray);
  EXPECT_EQ(from_ico.width, 2);
  EXPECT_EQ(from_ico.height, 1);
}

}  // namespace
}  // namespace zib::tray::headless
