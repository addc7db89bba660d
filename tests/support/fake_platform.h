// A Platform for tests: a settable clock, a chosen home directory, a canned
// environment and a chosen platform kind. Not thread-safe for writes; set it up
// before handing it to the code under test.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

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

  // Sleeping advances the fake clocks at once (thread-safe for that); a
  // stopped sleep returns at once without advancing them.
  bool sleep_for(double secs, std::stop_token stop = {}) const override {
    if (stop.stop_requested()) return false;
    std::lock_guard<std::mutex> lock(mu_);
    slept_.push_back(secs);
    now_ += secs;
    monotonic_ += secs;
    return true;
  }
  std::vector<double> slept() const {
    std::lock_guard<std::mutex> lock(mu_);
    return slept_;
  }

  void set_now(double t) { now_ = t; }
  void advance(double s) {
    now_ += s;
    monotonic_ += s;
  }
  void set_env(const std::string& k, const std::string& v) { env_[k] = v; }
  void unset_env(const std::string& k) { env_.erase(k); }
  void set_kind(PlatformKind k) { kind_ = k; }
  // The running program's path: the test's when set, else the real one.
  std::filesystem::path executable_path() const override {
    return exe_.empty() ? Platform::executable_path() : exe_;
  }
  void set_executable_path(std::filesystem::path p) { exe_ = std::move(p); }

  // A fixed machine id replaces the platform's own sources.
  std::optional<std::string> raw_machine_id() const override {
    return use_real_machine_id_ ? Platform::raw_machine_id() : machine_id_;
  }
  void set_machine_id(std::optional<std::string> id) { machine_id_ = std::move(id); }
  void use_platform_machine_id() { use_real_machine_id_ = true; }
  // A store of the test's replaces the platform's own.
  SecretStore* protected_store() const override {
    return store_ ? store_ : Platform::protected_store();
  }
  void set_protected_store(SecretStore* s) { store_ = s; }

  // Child processes are not run: each call is recorded and answered by the
  // script for its program (argv[0]), or as a program that cannot be started.
  ProcessResult run(const ProcessCall& call) const override {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.push_back(call);
    auto it = scripts_.find(call.argv.empty() ? "" : call.argv[0]);
    return it == scripts_.end() ? ProcessResult{} : it->second(call);
  }
  void script(const std::string& program, std::function<ProcessResult(const ProcessCall&)> f) {
    scripts_[program] = std::move(f);
  }
  std::vector<ProcessCall> calls() const {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }

  // A reversible stand-in for Data Protection, available when `dpapi` is set.
  bool dpapi = false;
  std::optional<std::string> protect_data(const std::string& plain) const override {
    if (!dpapi) return std::nullopt;
    return "sealed:" + std::string(plain.rbegin(), plain.rend());
  }
  std::optional<std::string> unprotect_data(const std::string& sealed) const override {
    if (!dpapi || sealed.rfind("sealed:", 0) != 0) return std::nullopt;
    return std::string(sealed.rbegin(), sealed.rend() - 7);
  }
  std::map<std::string, std::string> registry;  // "key|value" → text
  std::optional<std::string> registry_text(const std::string& key,
                                           const std::string& value) const override {
    auto it = registry.find(key + "|" + value);
    if (it == registry.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::filesystem::path home_;
  // Atomic, so that a background thread's sleep and the test's reads may overlap.
  mutable std::atomic<double> now_{1'700'000'000.0};
  mutable std::atomic<double> monotonic_{1000.0};
  mutable std::vector<double> slept_;  // guarded by mu_
  std::map<std::string, std::string> env_;
  PlatformKind kind_ = PlatformKind::kLinux;
  std::filesystem::path exe_;
  std::optional<std::string> machine_id_;
  bool use_real_machine_id_ = false;
  SecretStore* store_ = nullptr;
  mutable std::mutex mu_;
  mutable std::vector<ProcessCall> calls_;  // guarded by mu_
  std::map<std::string, std::function<ProcessResult(const ProcessCall&)>> scripts_;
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
