// libFuzzer target: Claude Code transcript lines through the real per-line
// path (decoding, message ids, conversion), as a main session file and as a
// subagent file, then both merged into one days map, where the second holds
// every message of the first again.
//
// Each file is parsed twice, skimming lines (the parser's default) and
// decoding every line; the two must agree on every entry and every error, and
// a line the skim drops must be one that the decoder reads as an object.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/analytics/ledger.h"
#include "core/analytics/line_skim.h"
#include "core/analytics/transcript.h"
#include "fuzz/fuzz_lines.h"
#include "tests/support/parsed_file_diff.h"

namespace {

[[noreturn]] void disagree(const std::string& what) {
  std::fprintf(stderr, "skim and decode disagree: %s\n", what.c_str());
  std::abort();
}

// A line that the skim drops decodes, on a decoder of its own, to an object.
void check_skim(std::string_view line) {
  static zib::LineDecoder* skim = new zib::LineDecoder;
  static zib::LineDecoder* full = new zib::LineDecoder;
  zib::LineDecoder::Structure s;
  if (!skim->structure(line, &s) || zib::skim_claude_line(s) != zib::Skim::kNothing) return;
  simdjson::dom::element ev;
  if (full->decode(line, &ev) != zib::LineDecoder::Result::kValue || !ev.is_object())
    disagree("a skipped line is not a JSON object");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static zib::ParseContext* ctx = new zib::ParseContext;
  static zib::ParseContext* full_ctx = new zib::ParseContext;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::shared_ptr<const zib::ParsedFile>> files;
  for (const char* path : {"/p/session.jsonl", "/p/s/subagents/agent-a.jsonl"}) {
    zib::TranscriptParser parser(path, *ctx);
    zib::TranscriptParser full(path, *full_ctx, zib::TranscriptParser::Lines::kDecode);
    // Twice over: a repeat exercises the seen-id rule.
    for (int pass = 0; pass < 2; ++pass)
      zib::fuzz::for_each_padded_line(text, [&](std::string_view line) {
        if (pass == 0) check_skim(line);
        parser.line(line);
        full.line(line);
      });
    auto f = std::make_shared<const zib::ParsedFile>(parser.finish());
    if (std::string d = zib::testing::parsed_file_diff(*f, full.finish()); !d.empty()) disagree(d);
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
