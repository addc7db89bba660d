// The library-backed half of crypto.h on Linux: libcrypto (OpenSSL 3).
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <mutex>
#include <stdexcept>

#include "core/sys/crypto.h"
#include "core/sys/dynamic_library.h"

namespace zib {
namespace {

// libcrypto is loaded when first needed rather than at start-up: the
// status-line shim, started on every redraw of Claude Code's status line,
// never needs it, and every library mapped at start costs that shim time.
struct Crypto {
  int (*rand_bytes)(unsigned char*, int) = nullptr;
  unsigned char* (*sha256)(const unsigned char*, size_t, unsigned char*) = nullptr;
  // The digest interface, for SHA-256 over pieces.
  EVP_MD_CTX* (*md_ctx_new)() = nullptr;
  void (*md_ctx_free)(EVP_MD_CTX*) = nullptr;
  const EVP_MD* (*evp_sha256)() = nullptr;
  int (*digest_init)(EVP_MD_CTX*, const EVP_MD*, ENGINE*) = nullptr;
  int (*digest_update)(EVP_MD_CTX*, const void*, size_t) = nullptr;
  int (*digest_final)(EVP_MD_CTX*, unsigned char*, unsigned int*) = nullptr;
  bool has_digest() const {
    return md_ctx_new && md_ctx_free && evp_sha256 && digest_init && digest_update && digest_final;
  }
};

const Crypto& crypto() {
  static Crypto api;
  static std::once_flag once;
  std::call_once(once, [] {
    void* lib = load_library("libcrypto.so.3");
    if (!lib) return;
    // libcrypto would free its tables at exit, under the reporter and the
    // one-shot report threads, which are never joined: the system frees them.
    decltype(&OPENSSL_init_crypto) init = nullptr;
    bind_symbol(lib, "OPENSSL_init_crypto", &init);
    if (init) init(OPENSSL_INIT_NO_ATEXIT, nullptr);
    bind_symbol(lib, "RAND_bytes", &api.rand_bytes);
    bind_symbol(lib, "SHA256", &api.sha256);
    bind_symbol(lib, "EVP_MD_CTX_new", &api.md_ctx_new);
    bind_symbol(lib, "EVP_MD_CTX_free", &api.md_ctx_free);
    bind_symbol(lib, "EVP_sha256", &api.evp_sha256);
    bind_symbol(lib, "EVP_DigestInit_ex", &api.digest_init);
    bind_symbol(lib, "EVP_DigestUpdate", &api.digest_update);
    bind_symbol(lib, "EVP_DigestFinal_ex", &api.digest_final);
  });
  if (!api.rand_bytes || !api.sha256)
    throw std::runtime_error("the cryptography library (libcrypto) is not available");
  return api;
}

}  // namespace

std::string secure_random_bytes(size_t n) {
  std::string out(n, '\0');
  if (n && crypto().rand_bytes(reinterpret_cast<unsigned char*>(out.data()), int(n)) != 1)
    throw std::runtime_error("secure random source failed");
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  crypto().sha256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  return hex(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

Sha256::Sha256() {
  const Crypto& api = crypto();
  if (!api.has_digest()) throw std::runtime_error("the SHA-256 digest is not available");
  EVP_MD_CTX* ctx = api.md_ctx_new();
  if (!ctx) throw std::runtime_error("SHA-256 could not be started");
  if (api.digest_init(ctx, api.evp_sha256(), nullptr) != 1) {
    api.md_ctx_free(ctx);
    throw std::runtime_error("SHA-256 could not be started");
  }
  ctx_ = ctx;
}

Sha256::~Sha256() { crypto().md_ctx_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Sha256::update(std::string_view bytes) {
  if (done_) throw std::runtime_error("SHA-256 already finished");
  if (crypto().digest_update(static_cast<EVP_MD_CTX*>(ctx_), bytes.data(), bytes.size()) != 1)
    throw std::runtime_error("SHA-256 failed");
}

std::string Sha256::hex_digest() {
  if (done_) throw std::runtime_error("SHA-256 already finished");
  done_ = true;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (crypto().digest_final(static_cast<EVP_MD_CTX*>(ctx_), digest, &size) != 1)
    throw std::runtime_error("SHA-256 failed");
  return hex(std::string_view(reinterpret_cast<const char*>(digest), size));
}

}  // namespace zib
