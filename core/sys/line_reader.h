// Streams a file line by line through one reusable buffer, so that a file of
// any size costs only its longest line in memory.
//
// Lines end at LF, CR LF or a lone CR (Python's universal newlines). Each line
// is handed over in place, without its terminator, and is followed in memory by
// at least kLinePadding readable bytes, so a SIMD parser may read past its end.
// The data of a line is valid only during the callback.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace zib {

inline constexpr size_t kLinePadding = 64;
inline constexpr size_t kDefaultChunk = size_t(1) << 22;  // 4 MiB reads
inline constexpr size_t kMaxLineBytes = size_t(1) << 28;  // 256 MiB

struct LineSink {
  // Every line, in file order. Return false to stop reading.
  std::function<bool(std::string_view line)> line;
  // Called once for each line longer than max_line; its bytes are skipped
  // without being held in memory.
  std::function<void()> overlong;
};

struct LineReadOptions {
  size_t chunk = kDefaultChunk;
  size_t max_line = kMaxLineBytes;
  // The bytes to read: from `offset`, at most `length` of them. The range's
  // end reads as the end of the file, so a range that stops just after a LF
  // gives exactly the lines that reading the whole file gives for its bytes.
  uint64_t offset = 0;
  uint64_t length = UINT64_MAX;
};

// Memory for read_lines() that a caller keeps from file to file, so that each
// file does not cost a fresh multi-megabyte allocation. Not thread-safe.
class LineBuffer {
 public:
  char* data() { return data_.get(); }
  size_t size() const { return size_; }
  // At least `n` bytes; the content is not kept.
  void reserve_fresh(size_t n);
  // At least `n` bytes, keeping the first `keep`.
  void grow(size_t n, size_t keep);

 private:
  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
};

// Reads `path` to its end (a file that grows while it is read is read as far as
// it has grown), or the range that `options` gives. Returns false, having
// called nothing, when the file cannot be opened or the range's start cannot
// be reached (errno then says why); a read error part way ends the file
// there, as if it ended. An offset past the end reads no line.
bool read_lines(const std::filesystem::path& path, const LineSink& sink,
                const LineReadOptions& options = {}, LineBuffer* buffer = nullptr);

// The offset of the first byte `c` in [from, to) of the file at `path`;
// nullopt when there is none there or the file cannot be read.
std::optional<uint64_t> find_byte(const std::filesystem::path& path, char c, uint64_t from,
                                  uint64_t to);

}  // namespace zib
