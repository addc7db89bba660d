/*
 * Cuts a large log at line ends, decodes the pieces separately and replays their stored lines
 * through one parser. Each range from plan_pieces becomes a Piece, which parse_piece fills without
 * a lock because pieces_ is never resized after construction. An atomic countdown picks the call
 * that runs the join. It counts calls, not pieces, so each piece must be parsed exactly once.
 */
#include "core/analytics/file_pieces.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "core/sys/line_reader.h"

namespace zib {

int split_pieces(uint64_t size, int threads, uint64_t min_bytes) {
  if (threads < 2 || size < std::max<uint64_t>(min_bytes, 2)) return 1;
  // With the default 64 MiB minimum, a 100 MiB file gives 100 / 32 = 3, so eight threads still get
  // three pieces. The inner max keeps a min_bytes of 0 or 1 from dividing by zero.
  const uint64_t most = size / std::max<uint64_t>(min_bytes / 2, 1);
  return int(std::clamp<uint64_t>(most, 1, uint64_t(threads)));
}

std::vector<ByteRange> plan_pieces(const std::filesystem::path& path, uint64_t size, int pieces) {
  std::vector<ByteRange> out(1);
  const auto n = uint64_t(std::max(pieces, 1));
  for (uint64_t i = 1; i < n; ++i) {
    // The first LF at or after the even share's end, but before the next
    // share's: a piece too short for its LF folds into its neighbour.
    const uint64_t target = size / n * i + size % n * i / n;
    // Starting one byte early lets an LF just before the target cut exactly there. The max keeps
    // the search inside the current piece: if the last cut used the LF at 5 and the target is 6,
    // target - 1 would find that LF again and make an empty piece.
    const uint64_t from = std::max(out.back().begin, target == 0 ? 0 : target - 1);
    const uint64_t to = size / n * (i + 1) + size % n * (i + 1) / n;
    auto lf = find_byte(path, '\n', from, std::min(to, size));
    // An LF that is the file's last byte makes no cut, as nothing would follow it. On either skip
    // the current range stays open and the next round may close it.
    if (!lf || *lf + 1 >= size) continue;
    out.back().end = *lf + 1;
    out.push_back({*lf + 1, UINT64_MAX});
  }
  return out;
}

SplitParse::SplitParse(std::filesystem::path path, std::vector<ByteRange> ranges, LogFormat format)
    : path_(std::move(path)), format_(format), pieces_(ranges.size()), left_(ranges.size()) {
  for (size_t k = 0; k < ranges.size(); ++k) pieces_[k].range = ranges[k];
}

uint64_t SplitParse::piece_bytes(size_t k, uint64_t size) const {
  const ByteRange& r = pieces_[k].range;
  const uint64_t end = std::min(r.end, size);
  // A size smaller than the piece's begin gives 0 here, where the unsigned subtraction would wrap.
  return end > r.begin ? end - r.begin : 0;
}

template <class Parser, class Lines>
void SplitParse::read_piece(Piece& piece, Parser& parser, Lines& lines, ParseContext& ctx) {
  parser.defer_to(&lines);
  LineSink sink;
  sink.overlong = [&] { parser.overlong_line(); };
  sink.line = [&](std::string_view line) {
    parser.line(line);
    return true;
  };
  LineReadOptions options;
  options.offset = piece.range.begin;
  // For the open last range this is UINT64_MAX - begin, so offset plus length cannot overflow.
  options.length = piece.range.end - piece.range.begin;
  piece.opened = read_lines(path_, sink, options, &ctx.line_buffer);
  piece.errors = parser.finish().errors;
}

std::optional<ParsedFile> SplitParse::parse_piece(size_t k, ParseContext& ctx) {
  Piece& piece = pieces_[k];
  if (format_ == LogFormat::kClaude) {
    TranscriptParser parser(path_, ctx);
    read_piece(piece, parser, piece.lines, ctx);
  } else {
    CodexParser parser(ctx);
    read_piece(piece, parser, piece.codex_lines, ctx);
  }
  // The last piece to finish sees every other piece's lines.
  if (left_.fetch_sub(1, std::memory_order_acq_rel) != 1) return std::nullopt;
  return join(ctx);
}

template <class Parser, class Lines>
ParsedFile SplitParse::replay(Parser& parser, Lines Piece::*lines) {
  for (Piece& p : pieces_) {
    for (auto& d : p.*lines) parser.replay(d);
    parser.add_errors(p.errors);
    // Swapping with an empty vector frees each piece's memory as soon as it is replayed; clear()
    // would keep the capacity.
    Lines().swap(p.*lines);
  }
  return parser.finish();
}

ParsedFile SplitParse::join(ParseContext& ctx) {
  const bool claude = format_ == LogFormat::kClaude;
  for (const Piece& p : pieces_) {
    if (p.opened) continue;
    // The file went away or ran out of descriptors part way: parse it whole,
    // so that it reads as parsing it whole reads it now.
    for (Piece& q : pieces_) {
      std::vector<TranscriptParser::Deferred>().swap(q.lines);
      std::vector<CodexParser::Deferred>().swap(q.codex_lines);
    }
    return claude ? parse_file(path_, ctx) : parse_codex_file(path_, ctx);
  }
  if (claude) {
    TranscriptParser parser(path_, ctx);
    return replay(parser, &Piece::lines);
  }
  CodexParser parser(ctx);
  return replay(parser, &Piece::codex_lines);
}

ParsedFile parse_file_in_pieces(const std::filesystem::path& path, std::vector<ByteRange> ranges,
                                ParseContext& ctx, LogFormat format) {
  if (ranges.empty())
    return format == LogFormat::kClaude ? parse_file(path, ctx) : parse_codex_file(path, ctx);
  SplitParse split(path, std::move(ranges), format);
  std::optional<ParsedFile> out;
  // Only the final round returns a file, and ranges is not empty here, so out holds a value after
  // the loop.
  for (size_t k = 0; k < split.pieces(); ++k) out = split.parse_piece(k, ctx);
  return std::move(*out);
}

}  // namespace zib
