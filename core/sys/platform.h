// The platform seam: everything zib asks of the machine it runs on.
//
// Only `main` calls Platform::Default(); every other piece of code receives a
// Platform& and so runs unchanged against tests' fakes (a settable clock, a
// temporary home, canned environment). Implementations must be safe to call
// from several threads at once; the default one holds no mutable state.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/sys/http_client.h"
#include "core/sys/process.h"

namespace zib {

enum class PlatformKind { kLinux, kMacos, kWindows };

// A store for one secret. Every operation swallows its own failure: a store
// that fails is simply unavailable, and its caller falls back.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  virtual bool store(const std::string& secret) = 0;  // true when it took it
  virtual std::optional<std::string> read() = 0;      // nullopt when none or failed
  virtual void erase() = 0;
};

class Platform {
 public:
  Platform();
  virtual ~Platform();

  // The real machine. Lives for the whole process; never null.
  static Platform& Default();

  // Wall clock, in seconds since the Unix epoch, with the fraction.
  virtual double now() const = 0;
  // A clock that never goes back, in seconds from an arbitrary origin.
  virtual double monotonic() const = 0;
  // The user's home directory. Never empty on the default platform ("." when
  // the machine gives none).
  virtual std::filesystem::path home() const = 0;
  // The value of an environment variable, or nullopt when it is not set.
  virtual std::optional<std::string> getenv(std::string_view name) const = 0;
  virtual PlatformKind kind() const = 0;

  // The absolute path of the running program; empty when it cannot be told.
  virtual std::filesystem::path executable_path() const;

  // Runs a child process (see process.h). Never throws.
  virtual ProcessResult run(const ProcessCall& call) const;

  // Blocks the calling thread for `secs` seconds, or until `stop` is
  // requested (a fake clock advances instead). True when the whole time
  // passed, false when stopped. Every wait of zib's loops goes through here.
  virtual bool sleep_for(double secs, std::stop_token stop = {}) const;

  // Sends one HTTP request (http_client.h): never throws, status 0 when no
  // answer came. Every request zib makes goes through here.
  virtual HttpResult http(const HttpCall& call) const;

  // This process's id, and the user's (0 where the system has no such
  // number, as on Windows).
  virtual long process_id() const;
  virtual long user_id() const;

  // Sends the interrupt and termination signals (Ctrl-C, and SIGTERM where
  // the system has it) to `handler`, which must only set a flag.
  virtual void catch_interrupts(void (*handler)(int)) const;

  // Opens `url` in the user's default browser: `xdg-open` here, `open` on
  // macOS, each given the address as one argument (no shell); on Windows the
  // system platform asks ShellExecuteW, and any other platform of the Windows
  // kind (tests') runs the URL handler of `rundll32`. True when the opener ran
  // and reported success.
  virtual bool open_url(const std::string& url) const;

  // Windows Data Protection for the current user: sealing and unsealing a
  // secret. nullopt when unavailable (every other system).
  virtual std::optional<std::string> protect_data(const std::string& plain) const;
  virtual std::optional<std::string> unprotect_data(const std::string& sealed) const;

  // A text value of the Windows registry (HKEY_LOCAL_MACHINE), or nullopt.
  virtual std::optional<std::string> registry_text(const std::string& key,
                                                   const std::string& value) const;

  // The machine's own id, raw (before any hashing), or nullopt when the
  // machine offers none: on macOS the IOPlatformUUID that `ioreg` reports, on
  // Windows the registry's MachineGuid, elsewhere the trimmed content of the
  // first non-empty of /etc/machine-id and /var/lib/dbus/machine-id.
  virtual std::optional<std::string> raw_machine_id() const;

  // The platform's protected store for the GitHub token: the login keychain
  // on macOS, Data Protection on Windows, nullptr elsewhere. Owned by the
  // platform; safe to call from several threads.
  virtual SecretStore* protected_store() const;

  // Roots derived from the above.
  // The private directory "~/.rovurozuduza".
  std::filesystem::path private_dir() const;
  // Claude Code's transcript root "~/.claude/projects".
  std::filesystem::path claude_projects_root() const;
  // CODEX_ROOT: $ZIB_CODEX_ROOT when set and non-empty, else "~/.codex/sessions".
  std::filesystem::path codex_root() const;

 private:
  std::unique_ptr<SecretStore> keychain_, dpapi_;
};

// The platform of the machine this process runs on. The environment and the
// home directory are read once, at construction, so that the roots stay fixed
// for the life of the process.
class SystemPlatform : public Platform {
 public:
  SystemPlatform();
  double now() const override;
  double monotonic() const override;
  std::filesystem::path home() const override;
  std::optional<std::string> getenv(std::string_view name) const override;
  PlatformKind kind() const override;

 private:
  std::filesystem::path home_;
};

// Makes the console show what the program writes as UTF-8 (on Windows; the
// other systems do already). For a program's main, before it prints.
void use_utf8_console();

}  // namespace zib
