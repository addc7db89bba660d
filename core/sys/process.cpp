#include "core/sys/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

extern char** environ;

namespace zib {
namespace {

// How often the loop looks for the child's exit while its pipes are open,
// and at most while they are all closed.
constexpr int kExitCheckMillis = 20;

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Appends at most what `cap` leaves room for.
void keep(std::string& sink, const char* data, size_t size, size_t cap) {
  if (sink.size() < cap) sink.append(data, std::min(size, cap - sink.size()));
}

// Reads what a non-blocking pipe holds at this moment, and no more: a writer
// that goes on writing cannot keep this going.
void drain_queued(int fd, std::string& sink, size_t cap) {
  if (fd < 0) return;
  int queued = 0;
  if (::ioctl(fd, FIONREAD, &queued) != 0 || queued <= 0) return;
  char buf[8192];
  size_t left = size_t(queued);
  while (left > 0) {
    ssize_t got = ::read(fd, buf, std::min(left, sizeof buf));
    if (got <= 0) break;
    keep(sink, buf, size_t(got), cap);
    left -= size_t(got);
  }
}

}  // namespace

ProcessResult run_process(const ProcessCall& call) {
  ProcessResult r;
  if (call.argv.empty()) return r;
  int in[2], out[2], err[2];
  // Standard input is a socket pair rather than a pipe, so that writing to a
  // child that exits without reading gives EPIPE with MSG_NOSIGNAL instead of
  // a SIGPIPE that would end this process.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) return r;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]), ::close(in[1]);
    return r;
  }
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(in[0]), ::close(in[1]), ::close(out[0]), ::close(out[1]);
    return r;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[1], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);  // its own group, killed whole
  posix_spawnattr_setpgroup(&attr, 0);
  std::vector<char*> argv;
  for (const auto& a : call.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, argv[0], &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(in[1]), ::close(out[1]), ::close(err[1]);
  if (rc != 0) {
    ::close(in[0]), ::close(out[0]), ::close(err[0]);
    return r;
  }
  r.started = true;

  // Every end of ours is non-blocking: a child that neither reads its input
  // nor stops writing must not hold a send() or read() past the time limit.
  int fds[3] = {in[0], out[0], err[0]};
  for (int fd : fds) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  size_t written = 0;
  if (call.input.empty()) close_fd(fds[0]);
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(call.timeout_secs));
  bool reaped = false, failed = false;
  int status = 0, exit_wait_ms = 1;
  while (true) {
    const pid_t ended = ::waitpid(pid, &status, WNOHANG);
    // ECHILD: the host ignores SIGCHLD, so the child was reaped for us.
    if (ended == pid || (ended < 0 && errno == ECHILD)) {
      reaped = true;
      if (ended < 0) status = -1;
    }
    if (reaped) {
      // What the child wrote before it ended is in the pipes now. A process
      // it left behind may hold them open for ever: its output is not waited
      // for, and only what is queued at this moment is taken.
      for (int i = 1; i <= 2; ++i) drain_queued(fds[i], i == 1 ? r.out : r.err, call.max_output);
      break;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      r.timed_out = true;
      break;
    }
    // The child's exit is not a poll event, so poll wakes now and then to
    // look; with every pipe closed it only waits for that exit.
    struct pollfd p[3];
    int n = 0, which[3];
    if (fds[0] >= 0) p[n] = {fds[0], POLLOUT, 0}, which[n++] = 0;
    if (fds[1] >= 0) p[n] = {fds[1], POLLIN, 0}, which[n++] = 1;
    if (fds[2] >= 0) p[n] = {fds[2], POLLIN, 0}, which[n++] = 2;
    const int wait_ms = int(std::min<long long>(left.count(), n ? kExitCheckMillis : exit_wait_ms));
    if (n == 0) exit_wait_ms = std::min(exit_wait_ms * 2, kExitCheckMillis);
    if (::poll(p, nfds_t(n), wait_ms) < 0 && errno != EINTR) {
      failed = true;
      break;
    }
    for (int i = 0; i < n; ++i) {
      if (!p[i].revents) continue;
      if (which[i] == 0) {
        ssize_t w =
            ::send(fds[0], call.input.data() + written, call.input.size() - written, MSG_NOSIGNAL);
        if (w > 0) written += size_t(w);
        if ((w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) ||
            written == call.input.size())
          close_fd(fds[0]);
        continue;
      }
      char buf[8192];
      ssize_t got = ::read(fds[which[i]], buf, sizeof buf);
      if (got > 0) {
        keep(which[i] == 1 ? r.out : r.err, buf, size_t(got), call.max_output);
      } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        close_fd(fds[which[i]]);
      }
    }
  }
  for (int& fd : fds) close_fd(fd);
  if (!reaped) {
    // Past the time limit (or with poll broken, counted as the same) the
    // whole group goes, so the wait below is short.
    ::kill(-pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (failed) r.timed_out = true;
  }
  if (reaped && status != -1 && WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  return r;
}

}  // namespace zib
