/*
 * Keeps one secret behind the SecretStore interface in two ways, both working through the Platform
 * they are given: one runs the security tool as a child process, the other seals the secret and
 * keeps the result in a file. Neither holds a copy in memory, so each read() goes back to the tool
 * or the file. Both keep only a reference to the Platform, which must outlive them.
 */
#include "core/sys/secret_stores.h"

#include <regex>

#include "core/sys/fs.h"
#include "core/sys/utf8.h"

namespace zib {
namespace {

class KeychainStore : public SecretStore {
 public:
  explicit KeychainStore(const Platform& p) : platform_(p) {}

  bool store(const std::string& secret) override {
    // With -w last, the tool asks for the password (twice) on its input.
    ProcessCall call{
        {"security", "add-generic-password", "-U", "-s", kService, "-a", kAccount, "-w"},
        secret + "\n" + secret + "\n",
        10};
    return platform_.run(call).ok();
  }
  std::optional<std::string> read() override {
    ProcessResult r = platform_.run(
        {{"security", "find-generic-password", "-s", kService, "-a", kAccount, "-w"}, "", 10});
    if (!r.ok()) return std::nullopt;
    // The tool ends the password with a newline, which must not become part of the secret; a blank
    // one counts as none.
    std::string_view v = strip_py(r.out);
    if (v.empty()) return std::nullopt;
    return std::string(v);
  }
  void erase() override {
    platform_.run(
        {{"security", "delete-generic-password", "-s", kService, "-a", kAccount}, "", 10});
  }

 private:
  static constexpr const char* kService = "rovurozuduza";
  static constexpr const char* kAccount = "github-token";
  const Platform& platform_;
};

class DpapiStore : public SecretStore {
 public:
  explicit DpapiStore(const Platform& p) : platform_(p) {}

  bool store(const std::string& secret) override {
    auto sealed = platform_.protect_data(secret);
    if (!sealed) return false;
    try {
      // The directory has to exist before the file is written; an exception from either step
      // becomes false.
      ensure_private_dir(platform_.private_dir());
      write_file_atomic(path(), *sealed);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }
  std::optional<std::string> read() override {
    auto sealed = read_small_file(path());
    if (!sealed) return std::nullopt;
    auto plain = platform_.unprotect_data(*sealed);
    if (!plain) return std::nullopt;
    std::string text;
    append_repaired_utf8(*plain, text);
    return text;
  }
  void erase() override {
    // With an error_code, a missing file or a failed removal does not throw.
    std::error_code ec;
    std::filesystem::remove(path(), ec);
  }

 private:
  std::filesystem::path path() const { return platform_.private_dir() / "token.dpapi"; }
  const Platform& platform_;
};

}  // namespace

std::unique_ptr<SecretStore> make_keychain_store(const Platform& platform) {
  return std::make_unique<KeychainStore>(platform);
}

std::unique_ptr<SecretStore> make_dpapi_store(const Platform& platform) {
  return std::make_unique<DpapiStore>(platform);
}

std::optional<std::string> parse_ioreg_uuid(const std::string& text) {
  static const std::regex re(R"re("IOPlatformUUID"\s*=\s*"([^"]*)")re");
  std::smatch m;
  // The pattern also matches an empty pair of quotes, which must not pass for an id.
  if (!std::regex_search(text, m, re) || m[1].str().empty()) return std::nullopt;
  return m[1].str();
}

}  // namespace zib
