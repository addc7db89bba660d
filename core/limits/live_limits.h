// Live usage limits: a one-token request to the Anthropic Messages API with
// the user's own Claude Code sign-in, whose answer's rate-limit headers give
// both windows. At most one request per 300 seconds per process, always on a
// background thread; callers only ever get what is cached.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/sys/executor.h"
#include "core/sys/platform.h"

namespace zib {

inline constexpr double LIVE_LIMITS_TTL = 300;

// The Anthropic API's base address: a build setting, or $ZIB_ANTHROPIC_BASE
// when that passes the URL policy.
std::string anthropic_base(const Platform& platform);

// CLAUDE_CONFIG_DIR trimmed, or ~/.claude when unset or blank.
std::filesystem::path claude_config_dir(const Platform& platform);

struct OauthCandidate {
  std::optional<std::string> token;
  std::optional<double> expiry;  // Unix seconds
};
// From a credentials text; never fails. A text cut short still gives its
// "accessToken" string.
OauthCandidate extract_oauth(const std::string& text);

// The best Claude Code access token (the latest expiry wins; an expired one is
// skipped), or nullopt.
std::optional<std::string> read_claude_oauth_token(const Platform& platform);

// The live reading from an answer's headers (names lower-cased), or nullopt
// when the five-hour utilisation is missing.
std::optional<nlohmann::ordered_json> parse_ratelimit_headers(
    const std::map<std::string, std::string>& headers, double now);

// One request; writes live_limits.json when it gives a reading.
std::optional<nlohmann::ordered_json> fetch_live_limits(const Platform& platform);

// The process's cache of the last live reading. Thread-safe. Refreshes run
// on `executor`, which must be shut down before the platform goes (a
// refresh still running then finishes on its own state).
class LiveLimitsCache {
 public:
  LiveLimitsCache(const Platform& platform, Executor& executor);

  // The last known reading or null; starts a refresh when the last one
  // finished more than LIVE_LIMITS_TTL ago and none is running.
  nlohmann::ordered_json live_limits_cached();

 private:
  struct State {
    std::mutex mu;
    double at = 0;                          // guarded by mu: when the last fetch finished
    nlohmann::ordered_json data = nullptr;  // guarded by mu: the last known reading
    bool busy = false, seeded = false;      // guarded by mu
  };
  const Platform& platform_;
  Executor& executor_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace zib
