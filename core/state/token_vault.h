// The GitHub token that proves the user's identity to the league, in the most
// protected store the platform offers (its SecretStore), else the private
// file "token" at 0600; older versions' settings key `github_token` is read
// once and moved. An in-memory cache answers every read after the first.
//
// The program keeps one vault for the process, so its cache is the process's
// (the server and the command line each make theirs at start-up).
//
// Thread safety: one lock serialises every store operation and the cache; the
// legacy move runs outside it and comes back in through save_token().
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "core/sys/platform.h"

namespace zib {

class TokenVault {
 public:
  explicit TokenVault(const Platform& platform) : platform_(platform) {}

  // True when the token reached a persistent store. An empty token signs out
  // (delete_token) and gives false. The token is cached either way.
  bool save_token(const std::string& token);
  // The token, or nullopt when signed out.
  std::optional<std::string> get_token();
  void delete_token();

 private:
  std::optional<std::string> read_stores();  // holding mu_
  std::filesystem::path plain_path() const;

  const Platform& platform_;
  std::mutex mu_;
  std::optional<std::string> cache_;  // guarded by mu_
  bool cache_valid_ = false;          // guarded by mu_
};

}  // namespace zib
