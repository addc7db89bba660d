#include "core/sys/line_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "core/sys/fs.h"

namespace zib {
namespace {

// First LF or CR in [p, end), or end.
const char* find_line_end(const char* p, const char* end) {
  const char* nl = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
  const char* stop = nl ? nl : end;
  const char* cr = static_cast<const char*>(std::memchr(p, '\r', size_t(stop - p)));
  return cr ? cr : stop;
}

class Reader {
 public:
  Reader(std::FILE* f, const LineSink& sink, const LineReadOptions& opt, LineBuffer& buf)
      : f_(f), sink_(sink), opt_(opt), buf_(buf), left_(opt.length) {
    buf_.reserve_fresh(opt.chunk + kLinePadding);
    std::memset(buf_.data(), 0, kLinePadding);
  }

  void run() {
    size_t begin = 0, end = 0, scanned = 0;
    bool eof = false;
    bool skipping = false;  // inside an overlong line
    for (;;) {
      const char* base = buf_.data();
      const char* hit = find_line_end(base + scanned, base + end);
      size_t pos = size_t(hit - base);
      if (pos < end) {
        // A CR at the very end of what we hold may be the first half of CR LF.
        if (base[pos] == '\r' && pos + 1 == end && !eof) {
          scanned = pos;
          if (!refill(begin, end, scanned, eof)) {
            eof = true;
          }
          continue;
        }
        size_t next = pos + 1;
        if (base[pos] == '\r' && next < end && base[next] == '\n') ++next;
        if (skipping) {
          skipping = false;
        } else if (!emit(begin, pos)) {
          return;
        }
        begin = scanned = next;
        continue;
      }
      if (eof) {
        if (begin < end && !skipping) emit(begin, end);
        return;
      }
      scanned = end;
      if (skipping) {
        begin = scanned = end;  // drop what we hold of the overlong line
      } else if (end - begin > opt_.max_line) {
        skipping = true;
        if (sink_.overlong) sink_.overlong();
        begin = scanned = end;
      }
      if (!refill(begin, end, scanned, eof)) eof = true;
    }
  }

 private:
  bool emit(size_t begin, size_t stop) {
    // The bytes after the line stay readable: the buffer always keeps
    // kLinePadding spare bytes past the data it holds.
    if (stop - begin > opt_.max_line) {
      if (sink_.overlong) sink_.overlong();
      return true;
    }
    return sink_.line(std::string_view(buf_.data() + begin, stop - begin));
  }

  // Moves the unfinished line to the front, grows the buffer when the line
  // fills it, and reads more. Returns false at the end of the file.
  bool refill(size_t& begin, size_t& end, size_t& scanned, bool& eof) {
    size_t held = end - begin;
    if (begin > 0) {
      std::memmove(buf_.data(), buf_.data() + begin, held);
      scanned -= begin;
      begin = 0;
      end = held;
    }
    size_t room = buf_.size() - kLinePadding - end;
    if (room == 0 || room < opt_.chunk / 2) {
      buf_.grow(buf_.size() + std::max(buf_.size(), opt_.chunk), end);
      room = buf_.size() - kLinePadding - end;
    }
    if (room > left_) room = size_t(left_);
    size_t n = room ? std::fread(buf_.data() + end, 1, room, f_) : 0;
    left_ -= n;
    end += n;
    std::memset(buf_.data() + end, 0, kLinePadding);
    if (n == 0) {
      eof = true;
      return false;
    }
    return true;
  }

  std::FILE* f_;
  const LineSink& sink_;
  const LineReadOptions& opt_;
  LineBuffer& buf_;
  uint64_t left_;  // bytes of the range not yet read
};

// Moves `f` to byte `offset`; false when it cannot.
bool seek_to(std::FILE* f, uint64_t offset) {
  if (offset == 0) return true;
#ifdef _WIN32
  return _fseeki64(f, int64_t(offset), SEEK_SET) == 0;
#else
  return offset <= uint64_t(INT64_MAX) && fseeko(f, off_t(offset), SEEK_SET) == 0;
#endif
}

}  // namespace

void LineBuffer::reserve_fresh(size_t n) {
  // A buffer that grew for one huge line shrinks back for the next file.
  if (size_ >= n && size_ <= 4 * n) return;
  data_.reset(new char[n]);
  size_ = n;
}

void LineBuffer::grow(size_t n, size_t keep) {
  if (size_ >= n) return;
  std::unique_ptr<char[]> bigger(new char[n]);
  std::memcpy(bigger.get(), data_.get(), keep);
  data_ = std::move(bigger);
  size_ = n;
}

bool read_lines(const std::filesystem::path& path, const LineSink& sink,
                const LineReadOptions& options, LineBuffer* buffer) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(open_file(path, "rb"), std::fclose);
  if (!f) return false;
  std::setvbuf(f.get(), nullptr, _IONBF, 0);  // we read in large blocks ourselves
  if (!seek_to(f.get(), options.offset)) return false;
  LineBuffer local;
  Reader(f.get(), sink, options, buffer ? *buffer : local).run();
  return true;
}

std::optional<uint64_t> find_byte(const std::filesystem::path& path, char c, uint64_t from,
                                  uint64_t to) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(open_file(path, "rb"), std::fclose);
  if (!f || from >= to || !seek_to(f.get(), from)) return std::nullopt;
  std::setvbuf(f.get(), nullptr, _IONBF, 0);
  std::vector<char> block(size_t(1) << 16);
  for (uint64_t at = from; at < to;) {
    const size_t want = size_t(std::min<uint64_t>(block.size(), to - at));
    const size_t n = std::fread(block.data(), 1, want, f.get());
    if (n == 0) return std::nullopt;
    if (const void* hit = std::memchr(block.data(), c, n))
      return at + uint64_t(static_cast<const char*>(hit) - block.data());
    at += n;
  }
  return std::nullopt;
}

}  // namespace zib
