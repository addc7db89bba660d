#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "core/state/config.h"
#include "core/state/device_id.h"
#include "core/state/token_vault.h"
#include "core/sys/fs.h"
#include "tests/support/fake_platform.h"
#include "tests/support/temp_dir.h"

namespace zib {
namespace {

TEST(DeviceId, HashedFromTheMachineIdOrMintedAndKept) {
  testing::TempDir dir;
  testing::FakePlatform p(dir.path());
  p.set_machine_id("0123456789abcdef0123456789abcdef");
  DeviceIdentity a(p);
  const std::string id = a.device_id();
  // sha256("zib-device:0123456789abcdef0123456789abcdef")[:16]
  EXPECT_EQ(id, device_id_from_raw("0123456789abcdef0123456789abcdef"));
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{16}")));
  EXPECT_EQ(a.device_id(), id);
  EXPECT_FALSE(load_config(p).contains("device_id"));  // nothing stored when the machine has an id

  p.set_machine_id(std::nullopt);
  DeviceIdentity b(p);
  const std::string minted = b.device_id();
  EXPECT_TRUE(std::regex_match(minted, std::regex("[0-9a-f]{16}")));
  EXPECT_EQ(load_config(p)["device_id"], minted);
  EXPECT_EQ(DeviceIdentity(p).device_id(), minted);  // a fresh process reads it back
}

TEST(DeviceId, KnownDigest) {
  // printf 'zib-device:abc' | sha256sum | cut -c1-16
  EXPECT_EQ(device_id_from_raw("abc"), "f60ecc94f69d60ab");
}

class VaultTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  testing::FakePlatform p{dir.path()};
  std::filesystem::path plain() const { return p.private_dir() / "token"; }
};

TEST_F(VaultTest, PlainFileWhereThereIsNoProtectedStore) {
  TokenVault v(p);
  EXPECT_TRUE(v.save_token("gho_secret"));
  struct stat st;
  ASSERT_EQ(::stat(plain().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(read_small_file(plain()), "gho_secret");
  EXPECT_EQ(TokenVault(p).get_token(), "gho_secret");  // a fresh process reads the file
  EXPECT_FALSE(v.save_token(""));                      // signing out
  EXPECT_FALSE(std::filesystem::exists(plain()));
  EXPECT_EQ(v.get_token(), std::nullopt);
  dir.write(".rovurozuduza/token", "  \n");
  EXPECT_EQ(TokenVault(p).get_token(), std::nullopt);  // only white space: no token
}

TEST_F(VaultTest, ProtectedStoreFirstAndNoPlainCopyLingers) {
  testing::FakeSecretStore store;
  p.set_protected_store(&store);
  dir.write(".rovurozuduza/token", "old-plain");
  TokenVault v(p);
  EXPECT_TRUE(v.save_token("gho_kept"));
  EXPECT_EQ(store.secret, "gho_kept");
  EXPECT_FALSE(std::filesystem::exists(plain()));
  EXPECT_EQ(TokenVault(p).get_token(), "gho_kept");

  store.broken = true;  // the keychain is unavailable: the plain file takes it
  TokenVault w(p);
  EXPECT_TRUE(w.save_token("gho_fallback"));
  EXPECT_EQ(read_small_file(plain()), "gho_fallback");
  EXPECT_EQ(TokenVault(p).get_token(), "gho_fallback");

  store.broken = false;
  w.save_token("");
  const int reads = store.reads;
  EXPECT_EQ(w.get_token(), std::nullopt);
  EXPECT_EQ(store.reads, reads);  // the cached absence answers without any store
  EXPECT_FALSE(store.secret);
}

TEST_F(VaultTest, LegacySettingsTokenIsMovedOnce) {
  update_config(p, {{"github_token", "gho_legacy"}, {"theme", "egg"}});
  TokenVault v(p);
  EXPECT_EQ(v.get_token(), "gho_legacy");
  EXPECT_EQ(read_small_file(plain()), "gho_legacy");
  auto settings = load_config(p);
  EXPECT_FALSE(settings.contains("github_token"));
  EXPECT_EQ(settings["theme"], "egg");
  // delete_token also removes a legacy key that is present but null.
  mutate_config(p, [](nlohmann::ordered_json& s) { s["github_token"] = nullptr; });
  v.delete_token();
  EXPECT_FALSE(load_config(p).contains("github_token"));
  EXPECT_FALSE(std::filesystem::exists(plain()));
}

}  // namespace
}  // namespace zib
