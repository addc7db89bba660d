// Secure random bytes, constant-time comparison, SHA-256 and URL-safe
// Base64, from the system's cryptography library (loaded on first use; every
// function throws std::runtime_error when it cannot be loaded).
#pragma once

#include <string>
#include <string_view>

namespace zib {

// `n` bytes from the system's secure random source. Throws std::runtime_error
// when the source fails (it does not on a working system).
std::string secure_random_bytes(size_t n);

// True when `a` and `b` are equal; the time taken depends only on their
// lengths, never on where they differ.
bool constant_time_equals(std::string_view a, std::string_view b);

// SHA-256 of `bytes` in lower-case hex (64 characters).
std::string sha256_hex(std::string_view bytes);

// SHA-256 over data given in pieces, for inputs too large to hold at once.
// Construction throws std::runtime_error when the library cannot be loaded or
// the digest cannot be started. Not thread-safe: one object per computation.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  // Adds the next piece. Throws std::runtime_error when the digest fails or
  // after hex_digest().
  void update(std::string_view bytes);
  // Ends the computation: the digest of every piece so far in lower-case hex
  // (64 characters). Throws std::runtime_error when called twice.
  std::string hex_digest();

 private:
  void* ctx_ = nullptr;  // the library's digest context, owned
  bool done_ = false;
};

// `bytes` in lower-case hex.
std::string hex(std::string_view bytes);

// URL-safe Base64 ("-" and "_"), without "=" padding.
std::string base64url(std::string_view bytes);

}  // namespace zib
