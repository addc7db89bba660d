/*
 * Checks how the device id is derived and how the token is stored, over a fake platform rooted in
 * a temporary directory. A second DeviceIdentity or TokenVault built on the same platform stands
 * in for a restarted program, so an answer cached by the first cannot hide a failed write. The
 * vault tests switch between a protected store and the plain file, then look at the file, the
 * store or the settings directly as well as through the vault.
 */
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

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

  // With no machine id there is nothing to hash, so the new identity must mint an id and store it
  // in the settings.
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
  // Members are built in order of declaration, and p takes its home from dir, so dir must stay
  // first.
  testing::TempDir dir;
  testing::FakePlatform p{dir.path()};
  // Tests that write .rovurozuduza/token through dir rely on this being the same file.
  std::filesystem::path plain() const { return p.private_dir() / "token"; }
};

TEST_F(VaultTest, PlainFileWhereThereIsNoProtectedStore) {
  TokenVault v(p);
  EXPECT_TRUE(v.save_token("gho_secret"));
#ifndef _WIN32  // no modes on Windows
  struct stat st;
  ASSERT_EQ(::stat(plain().c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries; 0600 lets the owner alone read
  // and write.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
  EXPECT_EQ(read_small_file(plain()), "gho_secret");
  EXPECT_EQ(TokenVault(p).get_token(), "gho_secret");  // a fresh process reads the file
  // An empty token counts as a deletion: the result is false because nothing is stored, and the
  // file must go.
  EXPECT_FALSE(v.save_token(""));                      // signing out
  EXPECT_FALSE(std::filesystem::exists(plain()));
  EXPECT_EQ(v.get_token(), std::nullopt);
  dir.write(".rovurozuduza/token", "  \n");
  EXPECT_EQ(TokenVault(p).get_token(), std::nullopt);  // only white space: no token
}

TEST_F(VaultTest, ProtectedStoreFirstAndNoPlainCopyLingers) {
  testing::FakeSecretStore store;
  p.set_protected_store(&store);
  // Left by an earlier save: once the protected store takes the new token, this copy must be
  // deleted or a readable token stays on disk.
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
  // The store still holds gho_kept, but its read() gives nothing while broken, so a new vault has
  // to go on to the file.
  EXPECT_EQ(TokenVault(p).get_token(), "gho_fallback");

  store.broken = false;
  // Signing out must also clear the gho_kept still in the store, although the last token of w went
  // to the plain file.
  w.save_token("");
  const int reads = store.reads;
  EXPECT_EQ(w.get_token(), std::nullopt);
  EXPECT_EQ(store.reads, reads);  // the cached absence answers without any store
  EXPECT_FALSE(store.secret);
}

TEST_F(VaultTest, LegacySettingsTokenIsMovedOnce) {
  // The unrelated theme key shows that the move takes out the token and leaves other settings
  // alone.
  update_config(p, {{"github_token", "gho_legacy"}, {"theme", "egg"}});
  TokenVault v(p);
  // Reading the token is what triggers the move: afterwards it is in the plain file and no longer
  // in the settings.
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

namespace zib {
namespace {

TEST_F(VaultTest, MacosKeychainThroughTheSecurityTool) {
  p.set_kind(PlatformKind::kMacos);
  std::optional<std::string> keychain;
  p.script("security", [&](const ProcessCall& c) {
    ProcessResult r;
    r.started = true;
    r.exit_code = 0;
    // The token arrives on standard input. For "gho_mac\n" the newline is at 7, so seven
    // characters are kept; with no newline, find gives npos and the whole input is kept.
    if (c.argv[1] == "add-generic-password") keychain = c.input.substr(0, c.input.find('\n'));
    if (c.argv[1] == "find-generic-password") {
      if (!keychain) r.exit_code = 44;
      // The added newline has to be stripped by the vault, or the comparison with gho_mac below
      // fails.
      r.out = keychain.value_or("") + "\n";
    }
    if (c.argv[1] == "delete-generic-password") keychain.reset();
    return r;
  });
  dir.write(".rovurozuduza/token", "stale-plain");
  TokenVault v(p);
  EXPECT_TRUE(v.save_token("gho_mac"));
  EXPECT_EQ(keychain, "gho_mac");
  EXPECT_FALSE(std::filesystem::exists(plain()));
  // Other processes can list a program's arguments, so the token must not appear in one.
  for (const auto& call : p.calls())
    for (const auto& arg : call.argv) EXPECT_EQ(arg.find("gho_mac"), std::string::npos);
  EXPECT_EQ(TokenVault(p).get_token(), "gho_mac");
  v.delete_token();
  EXPECT_FALSE(keychain);
  EXPECT_EQ(TokenVault(p).get_token(), std::nullopt);
}

TEST_F(VaultTest, WindowsDataProtectionFile) {
  p.set_kind(PlatformKind::kWindows);
  p.dpapi = true;
  TokenVault v(p);
  EXPECT_TRUE(v.save_token("gho_win"));
  // The fake's protect_data turns gho_win into sealed:niw_ohg, so the search below finds nothing
  // if the token was sealed first.
  auto sealed = read_small_file(p.private_dir() / "token.dpapi");
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->find("gho_win"), std::string::npos);  // never in the clear
  EXPECT_FALSE(std::filesystem::exists(plain()));
  EXPECT_EQ(TokenVault(p).get_token(), "gho_win");
  p.dpapi = false;  // Data Protection unavailable: the plain file is the fallback
  EXPECT_TRUE(TokenVault(p).save_token("gho_plain"));
  EXPECT_EQ(read_small_file(plain()), "gho_plain");
}

TEST(MachineId, MacosAndWindowsSources) {
  testing::TempDir dir;
  testing::FakePlatform p(dir.path());
  // From here raw_machine_id() runs the platform's own lookup, which still meets the fake's kind,
  // scripts and registry.
  p.use_platform_machine_id();
  p.set_kind(PlatformKind::kMacos);
  p.script("ioreg", [](const ProcessCall& c) {
    ProcessResult r;
    r.started = true;
    r.exit_code = 0;
    EXPECT_EQ(c.timeout_secs, 5);
    // The uneven spaces around the equals sign check that the value is found by its quotes, not at
    // a fixed column.
    r.out = "+-o Root  <class IOPlatformExpertDevice>\n    \"IOPlatformUUID\"  =  \"ABCD-1234\"\n";
    return r;
  });
  EXPECT_EQ(p.raw_machine_id(), "ABCD-1234");
  EXPECT_EQ(DeviceIdentity(p).device_id(), device_id_from_raw("ABCD-1234"));
  p.set_kind(PlatformKind::kWindows);
  // The ioreg script is still installed, so an empty result shows that Windows does not use it.
  EXPECT_EQ(p.raw_machine_id(), std::nullopt);
  p.registry["SOFTWARE\\Microsoft\\Cryptography|MachineGuid"] = "guid-1";
  EXPECT_EQ(p.raw_machine_id(), "guid-1");
}

}  // namespace
}  // namespace zib
