// libFuzzer target: the answer of Codex's profile endpoint, read as the account
// reads it, into the lifetime document and the daily buckets.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "core/limits/codex_account.h"
#include "core/sys/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text;
  zib::append_repaired_utf8(std::string_view(reinterpret_cast<const char*>(data), size), text);
  const auto answer = nlohmann::ordered_json::parse(text, nullptr, false);
  if (answer.is_discarded()) return 0;
  const auto profile = zib::parse_codex_profile(answer);
  if (!profile.is_null() && !profile.is_object()) std::abort();
  (void)profile.dump();
  const zib::CodexDaily daily = zib::parse_codex_daily(answer);
  for (size_t i = 1; i < daily.buckets.size(); ++i)
    if (daily.buckets[i - 1].first > daily.buckets[i].first) std::abort();  // sorted by day
  return 0;
}
