// A Platform for tests: a settable clock, a chosen home directory, a canned
// environment and a chosen platform kind. Not thread-safe for writes; set it up
// before handing it to the code under test.
#pragma once

#include <map>
#include <string>

#include "core/sys/platform.h"

namespace zib::testing {

class FakePlatform : public Platform {
 public:
  explicit FakePlatform(std::filesystem::path home) : home_(std::move(home)) {}

  double now() const override { return now_; }
  double monotonic() const override { return monotonic_; }
  std::filesystem::path home() const override { return home_; }
  std::optional<std::string> getenv(std::string_view name) const override {
    auto it = env_.find(std::string(name));
    if (it == env_.end()) return std::nullopt;
    return it->second;
  }
  PlatformKind kind() const override { return kind_; }

  void set_now(double t) { now_ = t; }
  void advance(double s) {
    now_ += s;
    monotonic_ += s;
  }
  void set_env(const std::string& k, const std::string& v) { env_[k] = v; }
  void unset_env(const std::string& k) { env_.erase(k); }
  void set_kind(PlatformKind k) { kind_ = k; }

  std::optional<std::string> raw_machine_id() const override { return machine_id_; }
  void set_machine_id(std::optional<std::string> id) { machine_id_ = std::move(id); }
  SecretStore* protected_store() const override { return store_; }
  void set_protected_store(SecretStore* s) { store_ = s; }

 private:
  std::filesystem::path home_;
  double now_ = 1'700'000'000.0;
  double monotonic_ = 1000.0;
  std::map<std::string, std::string> env_;
  PlatformKind kind_ = PlatformKind::kLinux;
  std::optional<std::string> machine_id_;
  SecretStore* store_ = nullptr;
};

// A protected store held in memory, with a switch that makes it fail.
class FakeSecretStore : public SecretStore {
 public:
  bool store(const std::string& s) override {
    if (broken) return false;
    secret = s;
    return true;
  }
  std::optional<std::string> read() override {
    ++reads;
    if (broken) return std::nullopt;
    return secret;
  }
  void erase() override { secret.reset(); }

  std::optional<std::string> secret;
  bool broken = false;
  int reads = 0;
};

}  // namespace zib::testing
