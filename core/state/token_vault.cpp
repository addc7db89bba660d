/*
 * Keeps one token across a protected store, a plain private file and a memory cache. Reads try the
 * cache, then the protected store, then the plain file, and last the old settings key, whose token
 * is moved through save_token(). A valid cache holding nullopt means signed out, so later reads
 * touch no store.
 */
#include "core/state/token_vault.h"

#include "core/state/config.h"
#include "core/state/settings_keys.h"
#include "core/sys/fs.h"
#include "core/sys/utf8.h"

namespace zib {

std::filesystem::path TokenVault::plain_path() const { return platform_.private_dir() / "token"; }

bool TokenVault::save_token(const std::string& token) {
  if (token.empty()) {
    // Called before mu_ is taken, since delete_token() locks it and the mutex is not recursive.
    delete_token();
    return false;
  }
  std::lock_guard<std::mutex> lock(mu_);
  bool stored = false;
  SecretStore* vault = platform_.protected_store();
  if (vault && vault->store(token)) {
    stored = true;
    std::error_code ec;
    std::filesystem::remove(plain_path(), ec);  // no plain copy lingers
  } else {
    try {
      ensure_private_dir(platform_.private_dir());
      write_file_atomic(plain_path(), token);
      stored = true;
    } catch (const std::exception&) {
      // No store took it; this process keeps it in memory.
    }
  }
  cache_ = token;
  cache_valid_ = true;
  return stored;
}

std::optional<std::string> TokenVault::read_stores() {
  if (SecretStore* vault = platform_.protected_store()) {
    if (auto t = vault->read()) {
      // A value that strips to nothing counts as absent, so the plain file is tried next.
      std::string_view v = strip_py(*t);
      if (!v.empty()) return std::string(v);
    }
  }
  if (auto text = read_small_file(plain_path())) {
    std::string_view v = strip_py(*text);
    if (!v.empty()) return std::string(v);
  }
  return std::nullopt;
}

std::optional<std::string> TokenVault::get_token() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (cache_valid_) return cache_;
    if (auto t = read_stores()) {
      cache_ = t;
      cache_valid_ = true;
      return t;
    }
  }
  // mu_ is released by here because save_token() below takes it again.
  auto settings = load_config(platform_);
  auto legacy = settings.find(keys::GITHUB_TOKEN);
  if (legacy != settings.end() && legacy->is_string() && !legacy->get<std::string>().empty()) {
    const std::string token = legacy->get<std::string>();
    save_token(token);
    try {
      update_config(platform_, {{keys::GITHUB_TOKEN, nullptr}});
    } catch (const std::exception&) {
      // The key stays; the next start moves it again, which is harmless.
    }
    return token;
  }
  std::lock_guard<std::mutex> lock(mu_);
  // Another thread may have saved a token while mu_ was free; only a cache still unfilled becomes
  // signed out.
  if (!cache_valid_) {
    cache_.reset();
    cache_valid_ = true;
  }
  return cache_;
}

void TokenVault::delete_token() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (SecretStore* vault = platform_.protected_store()) vault->erase();
    std::error_code ec;
    std::filesystem::remove(plain_path(), ec);
    cache_.reset();
    cache_valid_ = true;
  }
  // A leftover key would bring the token back at the next start, when get_token() finds both
  // stores empty.
  if (load_config(platform_).contains(keys::GITHUB_TOKEN)) {
    try {
      update_config(platform_, {{keys::GITHUB_TOKEN, nullptr}});
    } catch (const std::exception&) {
    }
  }
}

}  // namespace zib
