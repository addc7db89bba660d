// The portable part of the platform, then the POSIX versions of the members
// that touch the machine. The Windows versions are in win/platform_win.cpp.
#include "core/sys/platform.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#ifndef _WIN32
#include <unistd.h>
#endif
#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

#include "core/sys/fs.h"
#include "core/sys/no_destructor.h"
#include "core/sys/secret_stores.h"
#include "core/sys/utf8.h"
#ifdef _WIN32
#include "core/sys/win/platform_win.h"
#endif

namespace zib {
namespace {

// Narrow strings are in the ANSI code page to std::filesystem on Windows;
// zib's text is UTF-8 everywhere.
std::filesystem::path path_from_utf8(const std::string& text) {
  return std::filesystem::path(
      std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

}  // namespace

std::filesystem::path Platform::private_dir() const { return home() / ".rovurozuduza"; }

std::filesystem::path Platform::claude_projects_root() const {
  return home() / ".claude" / "projects";
}

std::filesystem::path Platform::codex_root() const {
  // A variable that is set but empty counts as unset: getenv() gives "" for it, and an empty path
  // would otherwise become the root. A value that is used replaces the whole path, so nothing is
  // appended to it.
  if (auto v = getenv("ZIB_CODEX_ROOT"); v && !v->empty()) return path_from_utf8(*v);
  return home() / ".codex" / "sessions";
}

// Both stores receive this object while only its base part is being built. Their factories may
// keep the reference, but a virtual call made through it now would not reach a derived class's
// override.
Platform::Platform() : keychain_(make_keychain_store(*this)), dpapi_(make_dpapi_store(*this)) {}
Platform::~Platform() = default;

ProcessResult Platform::run(const ProcessCall& call) const { return run_process(call); }

HttpResult Platform::http(const HttpCall& call) const { return http_send(call); }

// The handler runs in signal context on POSIX, so it may do only what is async-signal-safe, such
// as setting a flag.
void Platform::catch_interrupts(void (*handler)(int)) const {
  std::signal(SIGINT, handler);
  std::signal(SIGTERM, handler);
}

// True when the whole time passed, false when a stop was requested, even one that arrives just as
// the time runs out. Negative times count as 0.
bool Platform::sleep_for(double secs, std::stop_token stop) const {
  const auto span = std::chrono::duration<double>(std::max(secs, 0.0));
  // A token that can never be stopped needs no waking, so a plain sleep will do.
  if (!stop.stop_possible()) {
    std::this_thread::sleep_for(span);
    return true;
  }
  std::mutex mu;
  std::condition_variable_any woken;
  std::unique_lock<std::mutex> lock(mu);
  // The predicate stays false, so a spurious wake-up goes back to waiting; only the timeout or a
  // stop request ends it. The mutex guards no data and is there because the wait needs a lock.
  woken.wait_for(lock, stop, span, [] { return false; });
  return !stop.stop_requested();
}

bool Platform::open_url(const std::string& url) const {
#ifdef _WIN32
  // The machine itself asks the shell, which knows the default browser.
  // Other platforms (tests') name an opener program, so that what is opened
  // can be seen.
  if (kind() == PlatformKind::kWindows && dynamic_cast<const SystemPlatform*>(this))
    return shell_open_url(url);
#endif
  ProcessCall call;
  switch (kind()) {
    case PlatformKind::kMacos:
      call.argv = {"open", url};
      break;
    case PlatformKind::kWindows:
      call.argv = {"rundll32", "url.dll,FileProtocolHandler", url};
      break;
    case PlatformKind::kLinux:
      call.argv = {"xdg-open", url};
      break;
  }
  call.timeout_secs = 15;
  return run(call).ok();
}

// The platform keeps ownership of the store. Callers must expect nullptr, which is what Linux
// gets.
SecretStore* Platform::protected_store() const {
  switch (kind()) {
    case PlatformKind::kMacos:
      return keychain_.get();
    case PlatformKind::kWindows:
      return dpapi_.get();
    default:
      return nullptr;
  }
}

std::optional<std::string> Platform::raw_machine_id() const {
  if (kind() == PlatformKind::kMacos) {
    ProcessResult r = run({{"ioreg", "-rd1", "-c", "IOPlatformExpertDevice"}, "", 5});
    return r.ok() ? parse_ioreg_uuid(r.out) : std::nullopt;
  }
  if (kind() == PlatformKind::kWindows) {
    auto id = registry_text("SOFTWARE\\Microsoft\\Cryptography", "MachineGuid");
    if (id && !id->empty()) return id;
    return std::nullopt;
  }
  // The first file with text in it wins; one that cannot be read or holds only white space passes
  // the turn to the next.
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    auto text = read_small_file(path);
    if (!text) continue;
    std::string_view t = strip_py(*text);
    // The stripped view points into `text`, so it is copied before that goes out of scope.
    if (!t.empty()) return std::string(t);
  }
  return std::nullopt;
}

Platform& Platform::Default() {
  static NoDestructor<SystemPlatform> platform;
  return *platform;
}

// Wall-clock seconds since 1970; they can jump when the system clock is set, so measure durations
// with monotonic().
double SystemPlatform::now() const {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Only differences between two readings mean anything, as the starting point is arbitrary.
double SystemPlatform::monotonic() const {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::filesystem::path SystemPlatform::home() const { return home_; }

PlatformKind SystemPlatform::kind() const {
#if defined(_WIN32)
  return PlatformKind::kWindows;
#elif defined(__APPLE__)
  return PlatformKind::kMacos;
#else
  return PlatformKind::kLinux;
#endif
}

#ifndef _WIN32

std::filesystem::path Platform::executable_path() const {
#ifdef __APPLE__
  // macOS has no /proc: the loader knows the path.
  uint32_t size = 0;
  // With no room given, this call fails but stores the needed size, terminator included, for the
  // real call below.
  _NSGetExecutablePath(nullptr, &size);
  std::string buf(size, '\0');
  if (_NSGetExecutablePath(buf.data(), &size) != 0) return {};
  // Drops the terminator, which would otherwise become part of the path.
  buf.resize(std::strlen(buf.c_str()));
  return std::filesystem::path(buf);
#else
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : p;
#endif
}

// Data Protection and the registry exist on Windows only.
std::optional<std::string> Platform::protect_data(const std::string&) const { return std::nullopt; }
std::optional<std::string> Platform::unprotect_data(const std::string&) const {
  return std::nullopt;
}
std::optional<std::string> Platform::registry_text(const std::string&, const std::string&) const {
  return std::nullopt;
}

SystemPlatform::SystemPlatform() {
  const char* h = std::getenv("HOME");
  // Read once, so a later change of HOME is not seen. Unset or empty, it falls back to the current
  // directory.
  home_ = (h && *h) ? std::filesystem::path(h) : std::filesystem::path(".");
}

std::optional<std::string> SystemPlatform::getenv(std::string_view name) const {
  // A string_view need not end in a NUL, so the name is copied first.
  const char* v = std::getenv(std::string(name).c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

long Platform::process_id() const { return long(::getpid()); }
long Platform::user_id() const { return long(::getuid()); }

void use_utf8_console() {}

#endif  // !_WIN32

}  // namespace zib
