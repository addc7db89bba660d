// The library-backed half of crypto.h on Windows: BCrypt (CNG).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <algorithm>
#include <climits>
#include <stdexcept>

#include "core/sys/crypto.h"

namespace zib {
namespace {

constexpr size_t SHA256_BYTES = 32;
// BCrypt takes ULONG lengths: longer inputs go in pieces of at most this.
constexpr size_t MAX_PIECE = ULONG_MAX;

bool ok(NTSTATUS status) { return status >= 0; }

// The SHA-256 provider, opened once for the process and never closed: the
// handle is safe to share between threads, hashes made from it are not.
BCRYPT_ALG_HANDLE sha256_provider() {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (!ok(BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) h = nullptr;
    return h;
  }();
  if (!provider) throw std::runtime_error("the SHA-256 digest is not available");
  return provider;
}

// A new hash object on the provider; the system allocates its state.
BCRYPT_HASH_HANDLE start_hash() {
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (!ok(BCryptCreateHash(sha256_provider(), &hash, nullptr, 0, nullptr, 0, 0)))
    throw std::runtime_error("SHA-256 could not be started");
  return hash;
}

void add_bytes(BCRYPT_HASH_HANDLE hash, std::string_view bytes) {
  while (!bytes.empty()) {
    const size_t n = std::min(bytes.size(), MAX_PIECE);
    // BCryptHashData does not write to the input; its parameter is not const.
    auto* data = reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data()));
    if (!ok(BCryptHashData(hash, data, ULONG(n), 0))) throw std::runtime_error("SHA-256 failed");
    bytes.remove_prefix(n);
  }
}

std::string finish_hex(BCRYPT_HASH_HANDLE hash) {
  unsigned char digest[SHA256_BYTES];
  if (!ok(BCryptFinishHash(hash, digest, ULONG(sizeof digest), 0)))
    throw std::runtime_error("SHA-256 failed");
  return hex(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

}  // namespace

std::string secure_random_bytes(size_t n) {
  std::string out(n, '\0');
  auto* p = reinterpret_cast<PUCHAR>(out.data());
  for (size_t done = 0; done < n;) {
    const size_t piece = std::min(n - done, MAX_PIECE);
    if (!ok(BCryptGenRandom(nullptr, p + done, ULONG(piece), BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
      throw std::runtime_error("secure random source failed");
    done += piece;
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  BCRYPT_HASH_HANDLE hash = start_hash();
  try {
    add_bytes(hash, bytes);
    std::string out = finish_hex(hash);
    BCryptDestroyHash(hash);
    return out;
  } catch (...) {
    BCryptDestroyHash(hash);
    throw;
  }
}

Sha256::Sha256() { ctx_ = start_hash(); }

Sha256::~Sha256() { BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(ctx_)); }

void Sha256::update(std::string_view bytes) {
  if (done_) throw std::runtime_error("SHA-256 already finished");
  add_bytes(static_cast<BCRYPT_HASH_HANDLE>(ctx_), bytes);
}

std::string Sha256::hex_digest() {
  if (done_) throw std::runtime_error("SHA-256 already finished");
  done_ = true;
  return finish_hex(static_cast<BCRYPT_HASH_HANDLE>(ctx_));
}

}  // namespace zib
