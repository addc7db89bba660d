// The real machine with a generated corpus as the home: its transcript root
// and its Codex session root, for the benchmarks that run zib over a history.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/sys/platform.h"

namespace zib::bench {

class BenchPlatform : public SystemPlatform {
 public:
  explicit BenchPlatform(std::filesystem::path home) : home_(std::move(home)) {}
  std::filesystem::path home() const override { return home_; }
  std::optional<std::string> getenv(std::string_view name) const override {
    if (name == "ZIB_CODEX_ROOT") return (home_ / ".codex/sessions").string();
    return SystemPlatform::getenv(name);
  }

 private:
  std::filesystem::path home_;
};

}  // namespace zib::bench
