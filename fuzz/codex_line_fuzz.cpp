// libFuzzer target: one Codex session-log line through the real per-line path,
// fed twice so that a model or directory it sets carries into the second.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/analytics/codex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static zib::ParseContext* ctx = new zib::ParseContext;
  std::string buf(reinterpret_cast<const char*>(data), size);
  buf.append(zib::kLinePadding, '\0');
  const std::string_view line(buf.data(), size);
  zib::CodexParser parser(*ctx);
  parser.line(line);
  parser.line(line);
  zib::ParsedFile f = parser.finish();
  for (const zib::Entry& e : f.entries) {
    for (uint32_t id : e.files()) (void)zib::strings().get(id);
    (void)e.model();
    (void)e.cwd();
  }
  return 0;
}
