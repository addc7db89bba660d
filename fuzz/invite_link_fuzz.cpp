// Invite links come from the operating system (a clicked zib:// link) and the
// sentinel file from another process: neither may crash zib, and a code that
// comes out is always one that links back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/league/invite.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto code = zib::parse_invite_url(text);
  if (!code) return 0;
  if (code->size() < 4 || code->size() > 20) std::abort();
  for (char c : *code)
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) std::abort();
  if (zib::parse_invite_url("zib://invite/" + *code) != code) std::abort();
  return 0;
}
