// Files a hostile neighbour plants where zib writes or reads: a symbolic link
// at a temporary's, the backup's or the log's name must never carry a write to
// the file it points at, and a FIFO at a file zib reads must never make it
// wait. A FIFO reader that is stuck is set free by opening the FIFO for
// writing, so a failing check never hangs the test.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "core/limits/statusline.h"
#include "core/server/session.h"
#include "core/state/applog.h"
#include "tests/faults/dashboard_fixture.h"
#include "tests/support/fake_platform.h"
#include "tests/support/temp_dir.h"

namespace zib {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr const char* kLimits =
    R"({"rate_limits":{"five_hour":{"used_percentage":42,"resets_at":1800000000},)"
    R"("seven_day":{"used_percentage":18,"resets_at":1800300000}},)"
    R"("context_window":{"used_percentage":7}})";

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0u;
}

class PlantedLinks : public ::testing::Test {
 protected:
  PlantedLinks() {
    victim_ = dir_.write("elsewhere/victim", "precious");
    fs::permissions(victim_, fs::perms(0644), fs::perm_options::replace);
    fs::create_directories(p_.private_dir());
    fs::create_directories(p_.home() / ".claude");
  }
  void plant(const fs::path& at) { fs::create_symlink(victim_, at); }
  void expect_victim_untouched() {
    EXPECT_EQ(read_small_file(victim_), "precious");
    EXPECT_EQ(mode_of(victim_), 0644u);
  }

  testing::TempDir dir_;
  testing::FakePlatform p_{dir_.path() / "home"};
  fs::path victim_;
};

TEST_F(PlantedLinks, NoWriteGoesThroughALinkAtAFixedName) {
  const fs::path priv = p_.private_dir();
  const fs::path claude = p_.home() / ".claude";
  const struct {
    const char* what;
    fs::path link;
    std::function<void()> write;
    // What the write should have produced (empty: nothing to check).
    fs::path written;
    std::string holds;
  } cases[] = {
      {"settings", priv / "config.json.tmp",
       [&] {
         update_config(p_, {{"theme", "egg"}});
       },
       priv / "config.json", "\"egg\""},
      {"session token", priv / "session.tmp", [&] { write_session_token(p_, "tok_planted_links"); },
       priv / "session", "tok_planted_links"},
      {"captured limits", priv / ("usage.json.tmp." + std::to_string(p_.process_id())),
       [&] { run_statusline(p_, kLimits); }, priv / "usage.json", "\"used_percentage\": 42"},
      {"Claude Code's settings", claude / "settings.json.tmp",
       [&] { EXPECT_EQ(install_statusline(p_)["ok"], true); }, claude / "settings.json",
       "--statusline"},
      {"the backup of Claude Code's settings", claude / "settings.json.zib-bak",
       [&] {
         dir_.write("home/.claude/settings.json", R"({"model": "opus"})");
         EXPECT_EQ(install_statusline(p_)["ok"], true);
       },
       claude / "settings.json.zib-bak", R"({"model": "opus"})"},
      {"the log", priv / "rovurozuduza.log", [&] { applog_vantor(p_, "a line"); }, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(priv);
    fs::remove_all(claude);
    fs::create_directories(priv);
    fs::create_directories(claude);
    plant(c.link);
    c.write();
    expect_victim_untouched();
    if (!c.written.empty()) {
      EXPECT_FALSE(fs::is_symlink(c.written));
      EXPECT_NE(read_small_file(c.written).value_or("").find(c.holds), std::string::npos)
          << read_small_file(c.written).value_or("<missing>");
    }
  }
}

TEST_F(PlantedLinks, ALinkedClaudeSettingsFileIsReplacedWhereItLivesKeepingItsMode) {
  const fs::path real = dir_.write("dotfiles/claude-settings.json", R"({"model": "opus"})");
  fs::permissions(real, fs::perms(0640), fs::perm_options::replace);
  const fs::path link = p_.home() / ".claude" / "settings.json";
  fs::create_symlink(real, link);

  ASSERT_EQ(install_statusline(p_)["ok"], true);
  EXPECT_TRUE(fs::is_symlink(link));
  const Json doc = Json::parse(read_small_file(real).value_or(""), nullptr, false);
  ASSERT_TRUE(doc.is_object());
  EXPECT_EQ(doc["model"], "opus");
  EXPECT_EQ(doc["statusLine"]["command"], capturing_command(p_));
  EXPECT_EQ(mode_of(real), 0640u);
  // Nothing left beside the real file, and the backup is a file of its own.
  EXPECT_EQ(std::distance(fs::directory_iterator(real.parent_path()), fs::directory_iterator()), 1);
  EXPECT_FALSE(fs::is_symlink(p_.home() / ".claude/settings.json.zib-bak"));
  EXPECT_EQ(read_small_file(p_.home() / ".claude/settings.json.zib-bak"), R"({"model": "opus"})");

  ASSERT_EQ(uninstall_statusline(p_)["ok"], true);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(Json::parse(read_small_file(real).value_or("")), Json({{"model", "opus"}}));
  EXPECT_EQ(mode_of(real), 0640u);

  // A link that leads nowhere is an error, not a new file somewhere.
  fs::remove(link);
  fs::create_symlink(dir_.path() / "gone/settings.json", link);
  const Json r = install_statusline(p_);
  EXPECT_EQ(r["ok"], false);
  EXPECT_NE(r["error"].get<std::string>().find("leads nowhere"), std::string::npos) << r.dump();
  EXPECT_FALSE(fs::exists(dir_.path() / "gone"));
}

// Makes a FIFO at `path`; on the way out, sets free any reader stuck opening it.
class Fifo {
 public:
  explicit Fifo(fs::path path) : path_(std::move(path)) {
    fs::create_directories(path_.parent_path());
    made_ = ::mkfifo(path_.c_str(), 0600) == 0;
  }
  ~Fifo() { release(); }
  bool made() const { return made_; }
  void release() {
    if (!made_) return;
    // Succeeds only while a reader waits in open(); it then reads an end of file.
    const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }

 private:
  fs::path path_;
  bool made_ = false;
};

// Runs `work` on a thread and waits up to `secs`; false when it is still
// running, after which `fifo` is released so that the thread can finish.
bool finishes_within(double secs, Fifo& fifo, std::function<void()> work) {
  std::future<void> done = std::async(std::launch::async, std::move(work));
  const bool in_time =
      done.wait_for(std::chrono::duration<double>(secs)) == std::future_status::ready;
  while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) fifo.release();
  return in_time;
}

TEST(FifoAtAFixedPath, ReadsRefuseItAtOnce) {
  testing::TempDir dir;
  Fifo fifo(dir.path() / "settings.json");
  ASSERT_TRUE(fifo.made());
  std::optional<std::string> text = "unset";
  EXPECT_TRUE(
      finishes_within(5, fifo, [&] { text = read_small_file(dir.path() / "settings.json"); }));
  EXPECT_EQ(text, std::nullopt);
}

TEST(FifoAtAFixedPath, TheShimNeverWaitsOnAFifoSettingsFile) {
  testing::TempDir dir;
  testing::FakePlatform p(dir.path() / "home");
  Fifo fifo(config_path(p));
  ASSERT_TRUE(fifo.made());
  std::string out = "unset";
  EXPECT_TRUE(finishes_within(5, fifo, [&] { out = run_statusline(p, kLimits); }));
  EXPECT_EQ(out, "");  // no chained command can be read
  EXPECT_NE(read_small_file(usage_path(p)).value_or("").find("42"), std::string::npos);
}

using FifoDashboard = testing::DashboardFixture;

TEST_F(FifoDashboard, DataIsServedWithAFifoAtAnyFileItReads) {
  const fs::path claude = platform->home() / ".claude";
  for (const fs::path& at : {claude / "settings.json", claude / "stats-cache.json",
                             usage_path(*platform), live_limits_path(*platform)}) {
    SCOPED_TRACE(at.string());
    Fifo fifo(at);
    ASSERT_TRUE(fifo.made());
    testing::RawResponse r;
    EXPECT_TRUE(finishes_within(5, fifo, [&] { r = get("/data", 8); }));
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(Json::parse(r.body, nullptr, false).is_object());
    fifo.release();
    fs::remove(at);
  }
}

}  // namespace
}  // namespace zib
