#include "tray/headless/process_bits.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "core/sys/executor.h"
#include "core/sys/no_destructor.h"

extern char** environ;

namespace zib::tray::headless {

namespace {

// posix_spawn's attributes and file actions, released however we leave.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  bool ok = false;
  SpawnSetup() {
    if (posix_spawnattr_init(&attr) != 0) return;
    if (posix_spawn_file_actions_init(&actions) != 0) {
      posix_spawnattr_destroy(&attr);
      return;
    }
    ok = true;
  }
  ~SpawnSetup() {
    if (!ok) return;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

bool set_attributes(posix_spawnattr_t& attr) {
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&defaults, sig);
  return posix_spawnattr_setflags(
             &attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0 &&
         posix_spawnattr_setsigmask(&attr, &none) == 0 &&
         posix_spawnattr_setsigdefault(&attr, &defaults) == 0;
}

bool set_file_actions(posix_spawn_file_actions_t& actions,
                      const std::filesystem::path& working_dir) {
  if (!working_dir.empty() &&
      posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str()) != 0)
    return false;
  if (posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) != 0 ||
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0) != 0 ||
      posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0) != 0)
    return false;
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  if (posix_spawn_file_actions_addclosefrom_np(&actions, 3) != 0) return false;
#endif
  return true;
}

// The reapers wait for children that may well outlive this process (the
// installed copy a first launch hands over to): nothing waits for them.
Executor& reapers() {
  static NoDestructor<ThreadExecutor> executor;
  return *executor;
}

}  // namespace

bool spawn_detached(const std::vector<std::string>& argv,
                    const std::filesystem::path& working_dir) {
  if (argv.empty() || argv[0].empty()) return false;
  try {
    SpawnSetup setup;
    if (!setup.ok || !set_attributes(setup.attr) || !set_file_actions(setup.actions, working_dir))
      return false;
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], &setup.actions, &setup.attr, args.data(), environ) != 0)
      return false;
    // Reaped in the background, so that no zombie stays behind it. Without
    // a thread to spare the child still runs; it is only left unreaped.
    try_run(reapers(), [pid](std::stop_token) {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    });
    return true;
  } catch (...) {
    return false;
  }
}

MutexOutcome hold_lock_file(const std::filesystem::path& lock_file) {
  const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return MutexOutcome::kFailed;
  int rc;
  while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (rc == 0) return MutexOutcome::kFirst;  // `fd` stays open for the process's life
  const int err = errno;
  ::close(fd);
  return err == EWOULDBLOCK ? MutexOutcome::kAlreadyExists : MutexOutcome::kFailed;
}

}  // namespace zib::tray::headless
