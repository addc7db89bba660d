// The platform seam: everything zib asks of the machine it runs on.
//
// Only `main` calls Platform::Default(); every other piece of code receives a
// Platform& and so runs unchanged against tests' fakes (a settable clock, a
// temporary home, canned environment). Implementations must be safe to call
// from several threads at once; the default one holds no mutable state.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zib {

enum class PlatformKind { kLinux, kMacos, kWindows };

class Platform {
 public:
  virtual ~Platform() = default;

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

  // Roots derived from the above.
  // The private directory "~/.rovurozuduza".
  std::filesystem::path private_dir() const;
  // Claude Code's transcript root "~/.claude/projects".
  std::filesystem::path claude_projects_root() const;
  // CODEX_ROOT: $ZIB_CODEX_ROOT when set and non-empty, else "~/.codex/sessions".
  std::filesystem::path codex_root() const;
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

}  // namespace zib
