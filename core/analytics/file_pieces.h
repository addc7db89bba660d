// One large log file parsed on several threads: the file is cut at line ends
// into pieces, each piece is parsed on its own, and the pieces are joined into
// the ParsedFile that parsing the file whole gives, member for member.
//
// What runs from line to line (a transcript's message ids and their carriers,
// a session log's model and directory in force, running token totals and
// session, fork and review state) cannot be known inside a piece, so a piece
// keeps each line as read, before any of it, and the join replays the lines
// in file order through one parser (TranscriptParser and CodexParser's
// defer_to and replay). The pieces do the decoding, which is nearly all of
// the work; the join only applies what the lines say.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/analytics/codex.h"
#include "core/analytics/parse_context.h"
#include "core/analytics/parsed_file.h"
#include "core/analytics/transcript.h"

namespace zib {

// Files from this size up are parsed in pieces when more than one thread
// parses; a piece holds at least half of it.
inline constexpr uint64_t SPLIT_MIN_BYTES = uint64_t(64) << 20;

// How many pieces a file of `size` bytes is worth when `threads` threads
// parse: 1 below `min_bytes` or on one thread, else at most one per thread
// and none under `min_bytes` / 2.
int split_pieces(uint64_t size, int threads, uint64_t min_bytes = SPLIT_MIN_BYTES);

// The byte ranges [begin, end) of up to `pieces` pieces of the file at
// `path`, of about equal size, in order and covering the file. Each cut falls
// just after a LF, so no line straddles one; the last range's end is
// UINT64_MAX (the file is read to its end, as far as it has grown). Fewer
// ranges where the file has too few LFs to cut at (one range when it has none
// or cannot be read).
struct ByteRange {
  uint64_t begin = 0, end = UINT64_MAX;
};
std::vector<ByteRange> plan_pieces(const std::filesystem::path& path, uint64_t size, int pieces);

enum class LogFormat { kClaude, kCodex };

// The parse of one file in pieces. parse_piece() may run on several threads
// at once, each for a different piece and with its own context; the call that
// finishes the last piece joins them and returns the file.
class SplitParse {
 public:
  SplitParse(std::filesystem::path path, std::vector<ByteRange> ranges,
             LogFormat format = LogFormat::kClaude);
  SplitParse(const SplitParse&) = delete;
  SplitParse& operator=(const SplitParse&) = delete;

  size_t pieces() const { return pieces_.size(); }
  // The bytes of piece `k` (the last one counts to `size`).
  uint64_t piece_bytes(size_t k, uint64_t size) const;

  // Parses piece `k` with `ctx`. Returns the whole file's ParsedFile from the
  // call that completes the set, nullopt from the others. When a piece cannot
  // be opened, the file is parsed whole instead, as parse_file() or
  // parse_codex_file() would.
  std::optional<ParsedFile> parse_piece(size_t k, ParseContext& ctx);

 private:
  struct Piece {
    ByteRange range;
    std::vector<TranscriptParser::Deferred> lines;
    std::vector<CodexParser::Deferred> codex_lines;
    int64_t errors = 0;
    bool opened = false;
  };
  ParsedFile join(ParseContext& ctx);
  template <class Parser, class Lines>
  void read_piece(Piece& piece, Parser& parser, Lines& lines, ParseContext& ctx);
  template <class Parser, class Lines>
  ParsedFile replay(Parser& parser, Lines Piece::*lines);

  std::filesystem::path path_;
  LogFormat format_;
  std::vector<Piece> pieces_;
  std::atomic<size_t> left_;  // pieces not yet parsed
};

// Parses the file at `path` in the given pieces, one after another on this
// thread: what a parse on several threads gives, for tests and tools.
ParsedFile parse_file_in_pieces(const std::filesystem::path& path, std::vector<ByteRange> ranges,
                                ParseContext& ctx, LogFormat format = LogFormat::kClaude);

}  // namespace zib
