// libFuzzer target: one Claude Code transcript line through the real per-line
// path (decoding, message ids, conversion), both as a main session file and as
// a subagent file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/analytics/transcript.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static zib::ParseContext* ctx = new zib::ParseContext;
  std::string buf(reinterpret_cast<const char*>(data), size);
  buf.append(zib::kLinePadding, '\0');
  const std::string_view line(buf.data(), size);
  for (const char* path : {"/p/session.jsonl", "/p/s/subagents/agent-a.jsonl"}) {
    zib::TranscriptParser parser(path, *ctx);
    parser.line(line);
    parser.line(line);  // a repeat exercises the seen-id rule
    zib::ParsedFile f = parser.finish();
    for (const zib::Entry& e : f.entries) {
      for (uint32_t id : e.files()) (void)zib::strings().get(id);
      (void)e.model();
      (void)e.mid();
    }
  }
  return 0;
}
