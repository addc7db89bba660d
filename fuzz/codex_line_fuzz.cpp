// libFuzzer target: Codex session-log lines through the real per-line path.
// The input is split at line breaks and read as one file, twice over, so
// that what one line sets (model, directory, token totals, a fork's replay, a
// review) carries into the lines after it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/analytics/codex.h"
#include "fuzz/fuzz_lines.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static zib::ParseContext* ctx = new zib::ParseContext;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  zib::CodexParser parser(*ctx);
  for (int pass = 0; pass < 2; ++pass)
    zib::fuzz::for_each_padded_line(text, [&](std::string_view line) { parser.line(line); });
  zib::ParsedFile f = parser.finish();
  for (const zib::Entry& e : f.entries) {
    for (uint32_t id : e.files()) (void)zib::strings().get(id);
    (void)e.model();
    (void)e.cwd();
  }
  return 0;
}
