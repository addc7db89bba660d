// Out of file descriptors: opening files fails part-way through a build, and
// the dashboard server cannot accept. Neither crashes; the build skips what it
// could not open and the next build, with descriptors back, counts everything;
// the server waits for descriptors without spinning and then answers.
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <optional>
#include <string_view>
#include <thread>

#include "tests/faults/dashboard_fixture.h"
#include "tests/faults/ledger_oracle.h"

namespace zib {
namespace {

namespace fs = std::filesystem;

// The lowest descriptor number free now: the one the next open() would get.
int lowest_free_fd() {
  const int fd = ::dup(0);
  ::close(fd);
  return fd;
}

// Lowers the soft RLIMIT_NOFILE for its lifetime so that only `spare` more
// descriptors can be opened (with no `spare`, leaves it for others to lower);
// restores it on every way out.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(std::optional<int> spare) {
    ok_ = getrlimit(RLIMIT_NOFILE, &saved_) == 0;
    if (!ok_ || !spare) return;
    rlimit low = saved_;
    low.rlim_cur = rlim_t(lowest_free_fd() + *spare);
    ok_ = setrlimit(RLIMIT_NOFILE, &low) == 0;
  }
  ~DescriptorLimit() { lift(); }
  void lift() {
    if (ok_) setrlimit(RLIMIT_NOFILE, &saved_);
    ok_ = false;
  }
  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  bool ok_ = false;
};

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Sets the soft RLIMIT_NOFILE to `n`: no descriptor numbered `n` or above can
// be opened.
bool set_descriptor_limit(rlim_t n) {
  rlimit r{};
  getrlimit(RLIMIT_NOFILE, &r);
  r.rlim_cur = n;
  return setrlimit(RLIMIT_NOFILE, &r) == 0;
}

TEST(LedgerOutOfDescriptors, UnopenedFilesAreSkippedAndCountedNextTime) {
  constexpr int kFiles = 200, kLines = 20;
  testing::TempDir dir;
  const fs::path root = dir.path() / "projects";
  faults::Oracle oracle;
  faults::Counts full;
  for (int i = 0; i < kFiles; ++i) {
    testing::Assistant a;
    a.ts = "2025-03-08T10:00:00Z";
    a.usage = {i + 1, 1};
    std::string line = a.line(), text;
    for (int k = 0; k < kLines; ++k) text += line;
    dir.write("projects/p/s" + std::to_string(i) + ".jsonl", text);
    line.pop_back();
    oracle.know(line, {"2025-03-08", i + 1, 1});
    oracle.add_file(text, full);
  }
  const fs::path no_codex = dir.path() / "no-codex";

  // The descriptors run out part-way: a watcher sees the first transcript
  // closed (the walk is over, parsing has begun) and lowers the limit below
  // every free descriptor, so each later open fails.
  int partial = 0;
  for (int attempt = 0; attempt < 5 && partial == 0; ++attempt) {
    clear_parse_cache();
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, (root / "p").c_str(), IN_CLOSE_NOWRITE), 0);
    DescriptorLimit restore(std::nullopt);  // brings the limit back on every way out
    ASSERT_TRUE(restore.ok());
    const int lowest = lowest_free_fd();
    std::thread watcher([&] {
      alignas(inotify_event) char buf[4096];
      pollfd p{watch, POLLIN, 0};
      while (::poll(&p, 1, 5000) == 1) {
        const long n = ::read(watch, buf, sizeof buf);
        for (long at = 0; at < n;) {
          const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
          if (e->len && std::string_view(e->name).ends_with(".jsonl")) {
            set_descriptor_limit(rlim_t(lowest));
            return;
          }
          at += long(sizeof(inotify_event) + e->len);
        }
      }
    });
    faults::Counts limited;
    try {
      limited = faults::counts_of(build_days(root, no_codex, BuildOptions{1}));
    } catch (...) {
      ADD_FAILURE() << "build_days threw while out of descriptors";
    }
    watcher.join();
    restore.lift();
    ::close(watch);

    // What was read was read whole; what was not opened is no error.
    EXPECT_EQ(limited.errors, 0);
    const size_t entries = limited.days.empty() ? 0 : std::get<0>(limited.days["2025-03-08"]);
    EXPECT_EQ(entries % kLines, 0u);
    const size_t read = entries / kLines;
    EXPECT_GE(read, 1u);
    if (read < size_t(kFiles)) ++partial;

    // Descriptors back: the next build counts every file, though none of
    // them changed.
    const faults::Counts again = faults::counts_of(build_days(root, no_codex, BuildOptions{1}));
    EXPECT_EQ(again, full) << "after a build that read " << read
                           << " files: " << faults::describe(again);
    std::printf("[ figures  ] %zu of %d files read before the descriptors ran out\n", read, kFiles);
  }
  EXPECT_GT(partial, 0) << "no build was cut short: the test proved nothing";
}

using ServerOutOfDescriptors = testing::DashboardFixture;

TEST_F(ServerOutOfDescriptors, WaitsWithoutSpinningThenAnswers) {
  // The connection is made before the limit, so that only the server's
  // accept needs a new descriptor.
  const net::Socket client = net::open_tcp();
  ASSERT_NE(client, net::kNoSocket);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  double cpu = 0;
  {
    DescriptorLimit limit(0);
    ASSERT_TRUE(limit.ok());
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const double before = cpu_seconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    cpu = cpu_seconds() - before;
  }
  // A server that retried accept() at once would have used most of a core.
  EXPECT_LT(cpu, 0.1) << "CPU seconds used while accept() could not get a descriptor";
  const std::string req =
      "GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  net::send_some(client, req.data(), req.size());
  const testing::RawResponse r = testing::parse_response(testing::read_all(client, 5));
  net::close_socket(client);
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "not found");
  EXPECT_EQ(get("/data").status, 200);
}

}  // namespace
}  // namespace zib
