// Process-wide tables of the strings that cached entries refer to by number:
// models, working directories and file paths in one table, message ids in
// another (so that their numbers stay dense and a build can mark them in a
// bitmap), and the lists of edited files as lists of path numbers.
//
// Numbers start at 1; 0 means "none". A number, once handed out, names the
// same string for the life of the process. Tables only grow: the parse cache
// keeps at most a few thousand files, whose strings repeat from build to build.
//
// Thread safety: intern() takes the table's mutex; get() takes no lock and is
// safe for any number handed out before (the hand-over itself, through the
// parse cache's lock or a thread start, orders the reads).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

namespace zib {

class StringTable {
 public:
  StringTable();
  ~StringTable();
  StringTable(const StringTable&) = delete;
  StringTable& operator=(const StringTable&) = delete;

  // The number of `s`, adding it when new.
  uint32_t intern(std::string_view s);
  // The string of `id`; empty for 0. `id` must have come from intern().
  std::string_view get(uint32_t id) const {
    if (id == 0) return {};
    const Slot& s = chunks_[id >> kSlotBits].load(std::memory_order_acquire)[id & kSlotMask];
    return {s.data, s.size};
  }
  // How many strings the table holds (the largest number handed out).
  uint32_t size() const { return count_.load(std::memory_order_acquire); }
  // Bytes held by the table: strings, slots and the hash index.
  size_t memory_bytes() const;

 private:
  static constexpr int kSlotBits = 16;
  static constexpr size_t kChunks = size_t(1) << (32 - kSlotBits);
  static constexpr uint32_t kSlotMask = (1u << kSlotBits) - 1;
  struct Slot {
    const char* data;
    uint32_t size;
  };

  char* store(std::string_view s);
  void grow_index();

  mutable std::mutex mu_;
  std::unique_ptr<std::atomic<Slot*>[]> chunks_;  // kChunks pointers, filled on demand
  // Arena of string bytes; guarded by mu_.
  std::vector<std::unique_ptr<char[]>> arena_;
  char* block_ = nullptr;  // the block that small strings go to
  size_t block_used_ = 0, arena_bytes_ = 0;
  std::vector<uint32_t> index_;  // open addressing over ids; guarded by mu_
  std::atomic<uint32_t> count_{0};
};

// Models, working directories and file paths.
StringTable& strings();
// Message ids, in their canonical text form.
StringTable& message_ids();

// Lists of path numbers (the edited files of one entry), interned whole so an
// entry holds one number. 0 is the empty list.
uint32_t intern_file_list(std::span<const uint32_t> paths);
StringTable& file_lists();
inline std::span<const uint32_t> file_list(uint32_t id) {
  std::string_view raw = file_lists().get(id);
  return {reinterpret_cast<const uint32_t*>(raw.data()), raw.size() / sizeof(uint32_t)};
}
size_t file_lists_memory_bytes();

}  // namespace zib
