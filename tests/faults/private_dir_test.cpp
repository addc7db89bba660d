// The private directory refusing writes while the dashboard serves: every
// settings-changing action answers the documented 500, the settings file stays
// byte for byte as it was, and reading the dashboard goes on working.
//
// A mode of 0500 is no fault here: the settings reader puts the directory back
// to 0700 on every use, and root ignores modes anyway. So the faults are ones
// that neither can undo: the directory or the settings file made immutable
// (root only), and a file-size limit of 0 bytes (the "disk is full" a write
// meets). Temporaries take a fresh random name each time, so none can be
// blocked by taking its name.
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <functional>

#include "core/league/connection.h"
#include "core/state/applog.h"
#include "tests/faults/dashboard_fixture.h"
#include "tests/support/fake_league.h"

namespace zib {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
constexpr const char* kInternal = R"({"ok":false,"error":"internal error"})";

// Sets or clears the immutable flag of `path`; false when the system refuses
// (no CAP_LINUX_IMMUTABLE, or a file system without the flag).
bool set_immutable(const fs::path& path, bool on) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return ok;
}

// One way for the private directory to refuse writes. arm() is false when
// this machine cannot set it up; disarm() undoes it.
struct WriteFault {
  const char* name;
  std::function<bool(const fs::path& private_dir)> arm;
  std::function<void(const fs::path& private_dir)> disarm;
};

rlimit g_saved_fsize;

std::vector<WriteFault> write_faults() {
  return {
      {"immutable directory", [](const fs::path& d) { return set_immutable(d, true); },
       [](const fs::path& d) { set_immutable(d, false); }},
      // The settings file cannot be replaced; the log beside it still grows.
      {"immutable settings file",
       [](const fs::path& d) { return set_immutable(d / "config.json", true); },
       [](const fs::path& d) { set_immutable(d / "config.json", false); }},
      {"no room to write",
       [](const fs::path&) {
         // Every write to a regular file fails with EFBIG (SIGXFSZ ignored).
         ::signal(SIGXFSZ, SIG_IGN);
         getrlimit(RLIMIT_FSIZE, &g_saved_fsize);
         rlimit zero = g_saved_fsize;
         zero.rlim_cur = 0;
         return setrlimit(RLIMIT_FSIZE, &zero) == 0;
       },
       [](const fs::path&) {
         setrlimit(RLIMIT_FSIZE, &g_saved_fsize);
         ::signal(SIGXFSZ, SIG_DFL);
       }},
  };
}

// Disarms on every way out of a test, so a failed check never leaves an
// immutable folder or a process that cannot write.
class Armed {
 public:
  Armed(WriteFault f, fs::path dir) : f_(std::move(f)), dir_(std::move(dir)), on_(f_.arm(dir_)) {}
  ~Armed() { off(); }
  void off() {
    if (on_) f_.disarm(dir_);
    on_ = false;
  }
  bool on() const { return on_; }

 private:
  WriteFault f_;
  fs::path dir_;
  bool on_;
};

using PrivateDirFaults = testing::DashboardFixture;

TEST_F(PrivateDirFaults, SettingsActionsAnswerInternalErrorAndLeaveTheFileIntact) {
  struct Action {
    const char* path;
    Json body;
  };
  const Action actions[] = {
      {"/theme", {{"theme", "egg"}}},
      {"/league/notify", {{"enabled", false}, {"start", ""}}},
      {"/league/menubar", {{"limits", "7d"}}},
      {"/league/active", {{"team_id", "ABCDEF123456"}}},
      {"/league/insights", {{"model", true}}},
      {"/league/insights-team", {{"team_id", "abcdef123456"}, {"hours", true}}},
      {"/league/set-name", {{"name", "Zed"}}},
      {"/league/logout", Json::object()},
  };
  int armed_faults = 0;
  for (const WriteFault& fault : write_faults()) {
    SCOPED_TRACE(fault.name);
    update_config(*platform, {{"theme", "sushi"}, {"notify_enabled", true}});
    const std::string before = config_bytes();
    fs::remove(applog_path(*platform));
    Armed armed(fault, private_dir());
    if (!armed.on()) {  // not on this machine (the others still run)
      std::printf("[ skipped  ] %s: cannot be set up here\n", fault.name);
      continue;
    }
    ++armed_faults;
    for (const Action& a : actions) {
      testing::RawResponse r = post(a.path, a.body);
      EXPECT_EQ(r.status, 500) << a.path << ": " << r.body;
      EXPECT_EQ(r.body, kInternal) << a.path;
      EXPECT_EQ(config_bytes(), before) << a.path;
    }
    // Actions that only read, and the dashboard itself, carry on.
    testing::RawResponse menubar = post("/league/menubar", Json::object());
    EXPECT_EQ(menubar.status, 200) << menubar.body;
    auto [data, secs] = timed_data();
    EXPECT_EQ(data.status, 200) << data.body;
    Json doc = Json::parse(data.body, nullptr, false);
    ASSERT_TRUE(doc.is_object()) << data.body.substr(0, 200);
    EXPECT_EQ(doc["has_data"], true);
    EXPECT_EQ(doc["league"]["notify"]["enabled"], true);  // read from the intact file
    EXPECT_EQ(config_bytes(), before);
    armed.off();
    // Where the log could still be written, the failure is in it.
    if (std::string(fault.name) == "temporary name taken by a folder") {
      const std::string log = read_small_file(applog_path(*platform)).value_or("");
      EXPECT_NE(log.find("] control action failed:\n"), std::string::npos) << log;
    }
    // With the fault gone the same action works: it was the fault that failed it.
    testing::RawResponse theme = post("/theme", {{"theme", "egg"}});
    EXPECT_EQ(theme.status, 200) << theme.body;
    EXPECT_EQ(load_config(*platform)["theme"], "egg");
  }
  EXPECT_GE(armed_faults, 1);  // the one that needs no privilege always runs
}

// A theme change sends a one-shot report on a thread of its own; when the
// settings could not be written after the league accepted it (the markers),
// the exception used to escape that thread and end the whole server.
TEST_F(PrivateDirFaults, OneShotReportSurvivesUnwritableSettings) {
  testing::FakeLeague league;
  league.answer("/api/report", {200, R"({"ok": true, "name": "zed"})", "application/json", 0.5});
  update_config(*platform,
                {{"server_url", league.url()}, {"agents_last", Json::array({"claude"})}});
  ASSERT_TRUE(server->vault->save_token("gho_faults"));
  platform->set_machine_id("faults-machine");  // no device id to store in the settings

  testing::RawResponse theme = post("/theme", {{"theme", "egg"}});
  ASSERT_EQ(theme.status, 200) << theme.body;
  const std::string saved = config_bytes();
  Armed armed(write_faults()[1], private_dir());  // the markers' save will fail
  if (!armed.on()) GTEST_SKIP() << "an immutable file cannot be set up here";

  // The report goes out and is answered after half a second; the markers'
  // save fails right after, and the failure is logged (the log is a plain
  // append, which the fault leaves working).
  const fs::path log = applog_path(*platform);
  auto logged = [&] {
    return read_small_file(log).value_or("").find("] one-shot report failed: cannot replace ") !=
           std::string::npos;
  };
  for (int i = 0; i < 1000 && !logged(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(league.requests("/api/report").size(), 1u);
  EXPECT_TRUE(logged()) << read_small_file(log).value_or("<no log>");

  auto [data, secs] = timed_data();
  EXPECT_EQ(data.status, 200);
  EXPECT_EQ(config_bytes(), saved);
  EXPECT_EQ(load_config(*platform).count("last_reported_date"), 0u);
}

}  // namespace
}  // namespace zib
