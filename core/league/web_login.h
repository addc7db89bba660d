// The dashboard's web sign-in. The league server runs the OAuth exchange (it
// holds the client secret); zib opens the user's browser on the league's
// start page under a one-time session id and polls for the outcome, so the
// token never appears in any address.
//
// One per process, shared by the dashboard's worker threads and the poll;
// every member is guarded by the object's mutex. The poll runs on the
// executor given, which must be shut down before this object goes.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>

#include "core/state/token_vault.h"
#include "core/sys/executor.h"
#include "core/sys/platform.h"

namespace zib {

inline constexpr double WEB_LOGIN_POLL_SECS = 2;
inline constexpr double WEB_LOGIN_DEADLINE_SECS = 180;

class WebLogin {
 public:
  struct State {
    std::string status = "idle";  // "idle", "waiting", "done" or "error"
    std::optional<std::string> login;
  };
  // Runs on the poll thread once a sign-in has been saved, with the
  // transcript root given to start(): the reporter starts and one report goes.
  using SignedIn = std::function<void(const std::filesystem::path& root)>;

  WebLogin(Platform& platform, TokenVault& vault, Executor& executor, SignedIn on_signed_in);
  WebLogin(const WebLogin&) = delete;
  WebLogin& operator=(const WebLogin&) = delete;

  // {ok: true, status: "waiting"}. Starts a sign-in unless one is waiting
  // already: a new session id, the browser opened on the league's
  // "/auth/start", and the poll started. When the poll cannot start (the
  // executor is shutting down), the sign-in ends as "error".
  nlohmann::ordered_json start(const std::filesystem::path& root);
  State state() const;

 private:
  void poll(std::stop_token stop, std::string base, std::string sid, std::filesystem::path root);
  bool take(const nlohmann::ordered_json& answer, const std::filesystem::path& root);
  void finish(std::string status, std::optional<std::string> login = std::nullopt);

  Platform& platform_;
  TokenVault& vault_;
  Executor& executor_;
  SignedIn on_signed_in_;
  mutable std::mutex mu_;
  State state_;  // guarded by mu_
};

}  // namespace zib
