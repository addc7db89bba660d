// libFuzzer target: Claude Code transcript lines through the real per-line
// path (decoding, message ids, conversion), as a main session file and as a
// subagent file, then both merged into one days map, where the second holds
// every message of the first again.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/analytics/ledger.h"
#include "core/analytics/transcript.h"
#include "fuzz/fuzz_lines.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static zib::ParseContext* ctx = new zib::ParseContext;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::shared_ptr<const zib::ParsedFile>> files;
  for (const char* path : {"/p/session.jsonl", "/p/s/subagents/agent-a.jsonl"}) {
    zib::TranscriptParser parser(path, *ctx);
    // Twice over: a repeat exercises the seen-id rule.
    for (int pass = 0; pass < 2; ++pass)
      zib::fuzz::for_each_padded_line(text, [&](std::string_view line) { parser.line(line); });
    auto f = std::make_shared<const zib::ParsedFile>(parser.finish());
    for (const zib::Entry& e : f->entries) {
      for (uint32_t id : e.files()) (void)zib::strings().get(id);
      (void)e.model();
      (void)e.mid();
    }
    files.push_back(std::move(f));
  }
  zib::DaysMap days;
  zib::SeenMids seen;
  days.ingest_all(files, &seen);
  for (const zib::DayRecord& d : days.days())
    for (const zib::Entry* e : d.timeline) (void)e->output_tokens;
  return 0;
}
