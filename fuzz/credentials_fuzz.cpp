// libFuzzer target: the credentials texts zib reads for tokens, Claude Code's
// (whole, cut short or mangled) and Codex's auth.json. A token that zib would
// send is never empty.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/limits/codex_account.h"
#include "core/limits/live_limits.h"
#include "fuzz/fuzz_home.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  (void)zib::extract_oauth(text);

  auto& platform = zib::fuzz::fuzz_platform();
  const auto auth = platform.home() / ".codex" / "auth.json";
  zib::fuzz::write_bytes(auth, data, size);
  if (auto token = zib::read_codex_auth(auth); token && token->empty()) std::abort();

  zib::fuzz::write_bytes(platform.home() / ".claude" / ".credentials.json", data, size);
  if (auto token = zib::read_claude_oauth_token(platform); token && token->empty()) std::abort();
  return 0;
}
