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

// `bytes` in lower-case hex.
std::string hex(std::string_view bytes);

// URL-safe Base64 ("-" and "_"), without "=" padding.
std::string base64url(std::string_view bytes);

}  // namespace zib
