// The Codex account: its lifetime statistics and per-day token history from
// the Codex web service, fetched with the user's own Codex sign-in at most
// every 30 minutes on a background thread, and turned into league report
// entries. Thread-safe; a fetch still running when the object goes away
// finishes on its own state (the platform must outlive it).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/sys/executor.h"
#include "core/sys/platform.h"

namespace zib {

inline constexpr double CODEX_LIFETIME_TTL = 1800;

// The service's base address: a build setting, or $ZIB_CODEX_BASE when that
// passes the URL policy.
std::string codex_base(const Platform& platform);

// `tokens.access_token`, else the top-level `access_token`, of the sign-in file.
std::optional<std::string> read_codex_auth(const std::filesystem::path& path);

// {total_tokens, peak_tokens?, streak?, longest_streak?} or null.
nlohmann::ordered_json parse_codex_profile(const nlohmann::ordered_json& answer);

struct CodexDaily {
  std::optional<std::string> username;
  std::vector<std::pair<std::string, int64_t>> buckets;  // (day, tokens), sorted
};
CodexDaily parse_codex_daily(const nlohmann::ordered_json& answer);

class CodexAccount {
 public:
  // Fetches due on their own run on `executor`, which must be shut down
  // before the platform goes.
  CodexAccount(const Platform& platform, Executor& executor);

  // One fetch, on the calling thread: updates the document and the buckets.
  void fetch();
  // The cached lifetime document or null; starts a fetch when one is due.
  nlohmann::ordered_json codex_lifetime_cached();
  // One report entry per bucket, in day order, from `codex_synced_through` on
  // (its own day included) unless `full`.
  nlohmann::ordered_json codex_profile_reports(const nlohmann::ordered_json& settings,
                                               bool full = false);

  // What the fetches so far left behind: whether one has finished, whether
  // the latest produced a profile document, and the stored daily history.
  struct ProfileStatus {
    bool fetched = false;
    bool has_profile = false;
    CodexDaily daily;
  };
  ProfileStatus profile_status() const;

 private:
  struct State {
    std::mutex mu;
    double at = 0;                          // guarded by mu
    nlohmann::ordered_json data = nullptr;  // guarded by mu
    bool busy = false;                      // guarded by mu
    bool fetched = false;                   // guarded by mu
    CodexDaily daily;                       // guarded by mu
  };
  static void fetch_into(const Platform& platform, State& state);

  const Platform& platform_;
  Executor& executor_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace zib
