// A process killed in the middle of saving one of zib's private files: after
// every kill the real file holds either the content before the interrupted
// save or the one after it, whole; only a temporary file may be torn, and the
// next save replaces it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <random>
#include <set>
#include <thread>

#include "core/limits/statusline.h"
#include "core/server/session.h"
#include "core/state/config.h"
#include "core/sys/fs.h"
#include "tests/faults/save_contents.h"
#include "tests/support/fake_platform.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace zib {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The save loop running in a child process, its announcements on a pipe.
class SaveLoop {
 public:
  SaveLoop(const std::string& mode, const fs::path& home) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    const std::string exe = ZIB_FAULTS_SAVE_LOOP;
    std::vector<char*> argv = {const_cast<char*>(exe.c_str()), const_cast<char*>(mode.c_str()),
                               const_cast<char*>(home.c_str()), nullptr};
    if (posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out_ = fds[0];
  }
  ~SaveLoop() {
    kill();
    if (out_ >= 0) ::close(out_);
  }
  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Waits until the first save has been announced; false after 5 s.
  bool wait_first() {
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, 5000) != 1) return false;
    read_some();
    return last() >= 1;
  }
  // SIGKILL, reaped. True when it was still running (so the kill landed).
  bool kill() {
    if (pid_ <= 0) return false;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    while (read_some() > 0) {
    }
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }
  // The number of the last save announced (0 before the first).
  long last() const {
    size_t end = text_.rfind('\n');
    if (end == std::string::npos) return 0;
    size_t begin = text_.rfind('\n', end - 1);
    begin = begin == std::string::npos ? 0 : begin + 1;
    return std::stol(text_.substr(begin, end - begin));
  }

 private:
  long read_some() {
    char buf[65536];
    const long n = ::read(out_, buf, sizeof buf);
    if (n > 0) text_.append(buf, size_t(n));
    return n;
  }
  pid_t pid_ = -1;
  int out_ = -1;
  std::string text_;
};

// One of the saved files: how the test resets it to step 0, what it holds at
// step n, and what zib makes of it when it reads it back.
struct SavedFile {
  const char* mode;
  const char* name;
  // How the temporaries that a save by process `pid` writes before its
  // rename begin (a random tail follows).
  std::function<std::string(pid_t pid)> tmp_name;
  std::function<void(const Platform&)> reset;
  std::function<std::string(long)> text_at;
  // zib's own reading of the file, as the step it names; -1 when unusable.
  std::function<long(const Platform&)> read_back;
};

std::vector<SavedFile> saved_files() {
  return {
      {"config", "config.json", [](pid_t) { return std::string("config.json.tmp."); },
       [](const Platform& p) { save_config(p, faults::config_at(0)); }, faults::config_text,
       [](const Platform& p) {
         const Json s = load_config(p);
         return s.contains("n") && s["n"].is_number_integer() ? s["n"].get<long>() : -1L;
       }},
      {"session", "session", [](pid_t) { return std::string("session.tmp."); },
       [](const Platform& p) { write_session_token(p, faults::session_token(0)); },
       faults::session_token,
       [](const Platform& p) {
         const std::string token = settle_session_token(p);
         if (!is_reusable_token(token) || token.rfind("tok_", 0) != 0) return -1L;
         return std::stol(token.substr(4));
       }},
      {"usage", "usage.json",
       [](pid_t pid) { return "usage.json.tmp." + std::to_string(pid) + "."; },
       [](const Platform& p) { run_statusline(p, faults::statusline_input(0)); },
       faults::usage_text,
       [](const Platform& p) {
         const Json doc = Json::parse(read_small_file(usage_path(p)).value_or(""), nullptr, false);
         if (!doc.is_object() || !doc["five_hour"]["used_percentage"].is_number_integer())
           return -1L;
         return doc["five_hour"]["used_percentage"].get<long>();
       }},
  };
}

// Files in the private directory other than `real`.
std::set<std::string> strays(const fs::path& dir, const std::string& real) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name != real) out.insert(name);
  }
  return out;
}

bool starts_with(const std::string& name, const std::string& prefix) {
  return name.rfind(prefix, 0) == 0;
}

// Waits (spinning, up to a second) until a file whose name begins with
// `prefix` appears in `dir`.
bool appears(const fs::path& dir, const std::string& prefix) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  for (;;) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
      if (starts_with(it->path().filename().string(), prefix)) return true;
    if (std::chrono::steady_clock::now() > until) return false;
  }
}

TEST(KilledMidSave, TheRealFileIsNeverTorn) {
  constexpr int kKills = 30;
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> delay_us(0, 3000);

  for (const SavedFile& f : saved_files()) {
    SCOPED_TRACE(f.mode);
    testing::TempDir home;
    testing::FakePlatform p(home.path());
    const fs::path real = p.private_dir() / f.name;
    int inside_save = 0, torn_temporaries = 0;
    for (int round = 0; round < kKills; ++round) {
      f.reset(p);
      ASSERT_EQ(read_small_file(real), f.text_at(0));
      const std::set<std::string> before = strays(p.private_dir(), f.name);
      SaveLoop loop(f.mode, home.path());
      ASSERT_TRUE(loop.started());
      ASSERT_TRUE(loop.wait_first());
      const std::string tmp_name = f.tmp_name(loop.pid());
      // Every other kill at a random moment, the rest as soon as a save has
      // opened its temporary, which lands most of them inside the write.
      if (round % 2)
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
      else
        appears(p.private_dir(), tmp_name);
      ASSERT_TRUE(loop.kill());
      const long n = loop.last();
      SCOPED_TRACE("killed during save " + std::to_string(n));

      const std::optional<std::string> text = read_small_file(real);
      ASSERT_TRUE(text) << "the file is gone";
      EXPECT_TRUE(*text == f.text_at(n) || *text == f.text_at(n - 1))
          << "torn: " << text->size() << " bytes, starting " << text->substr(0, 60);
      const long read = f.read_back(p);
      EXPECT_TRUE(read == n || read == n - 1) << "zib read back step " << read;

      // A temporary left behind means the kill landed inside a save; it may
      // be torn, which is allowed: the next save writes it afresh, or (for
      // the captures, whose temporaries are their own) a later capture
      // removes it once it is old.
      for (const std::string& name : strays(p.private_dir(), f.name)) {
        if (before.count(name)) continue;
        ASSERT_TRUE(starts_with(name, tmp_name)) << name;
        ++inside_save;
        const std::string tmp = read_small_file(p.private_dir() / name).value_or("");
        if (tmp != f.text_at(n) && tmp != f.text_at(n - 1)) ++torn_temporaries;
      }
    }
    // An hour on, the next ordinary save leaves the real file alone in the folder.
    for (const std::string& name : strays(p.private_dir(), f.name))
      fs::last_write_time(p.private_dir() / name,
                          fs::file_time_type::clock::now() - std::chrono::hours(1));
    f.reset(p);
    EXPECT_EQ(read_small_file(real), f.text_at(0));
    EXPECT_EQ(strays(p.private_dir(), f.name), std::set<std::string>{});
    // Kills that all landed between two saves would prove nothing.
    EXPECT_GT(inside_save, 0);
    std::printf("[ figures  ] %s: %d of %d kills inside a save, %d torn temporaries\n", f.mode,
                inside_save, kKills, torn_temporaries);
  }
}

}  // namespace
}  // namespace zib
