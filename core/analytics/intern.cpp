#include "core/analytics/intern.h"

#include <cstring>
#include <string>

#include "core/sys/no_destructor.h"

namespace zib {
namespace {

uint64_t hash_bytes(std::string_view s) {
  // FNV-1a, then a final mix so that the low bits spread well.
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  return h;
}

constexpr size_t kArenaBlock = size_t(1) << 20;

}  // namespace

StringTable::StringTable() : chunks_(new std::atomic<Slot*>[kChunks]), index_(1024, 0) {
  for (size_t i = 0; i < kChunks; ++i) chunks_[i].store(nullptr, std::memory_order_relaxed);
}

StringTable::~StringTable() {
  for (size_t i = 0; i < kChunks; ++i) delete[] chunks_[i].load(std::memory_order_relaxed);
}

char* StringTable::store(std::string_view s) {
  if (s.size() > kArenaBlock / 8) {
    // Long strings get a block of their own so small blocks stay densely used.
    arena_.emplace_back(new char[s.size()]);
    arena_bytes_ += s.size();
    std::memcpy(arena_.back().get(), s.data(), s.size());
    return arena_.back().get();
  }
  if (!block_ || block_used_ + s.size() > kArenaBlock) {
    arena_.emplace_back(new char[kArenaBlock]);
    block_ = arena_.back().get();
    block_used_ = 0;
    arena_bytes_ += kArenaBlock;
  }
  char* dst = block_ + block_used_;
  std::memcpy(dst, s.data(), s.size());
  // Keep every string 4-aligned: the file-list table reads its strings as
  // arrays of 32-bit numbers.
  block_used_ += (s.size() + 3) & ~size_t(3);
  return dst;
}

void StringTable::grow_index() {
  std::vector<uint32_t> bigger(index_.size() * 2, 0);
  const size_t mask = bigger.size() - 1;
  for (uint32_t id : index_) {
    if (!id) continue;
    size_t i = hash_bytes(get(id)) & mask;
    while (bigger[i]) i = (i + 1) & mask;
    bigger[i] = id;
  }
  index_.swap(bigger);
}

uint32_t StringTable::intern(std::string_view s) {
  const uint64_t h = hash_bytes(s);
  std::lock_guard<std::mutex> lock(mu_);
  size_t mask = index_.size() - 1;
  size_t i = h & mask;
  for (; index_[i]; i = (i + 1) & mask)
    if (get(index_[i]) == s) return index_[i];
  const uint32_t id = count_.load(std::memory_order_relaxed) + 1;
  const size_t chunk = id >> kSlotBits;
  if (chunk >= kChunks) return 0;  // four billion strings: keep the entry, drop the name
  Slot* slots = chunks_[chunk].load(std::memory_order_relaxed);
  if (!slots) {
    slots = new Slot[size_t(1) << kSlotBits]();
    chunks_[chunk].store(slots, std::memory_order_release);
  }
  slots[id & ((1u << kSlotBits) - 1)] = Slot{s.empty() ? "" : store(s), uint32_t(s.size())};
  count_.store(id, std::memory_order_release);
  index_[i] = id;
  if (size_t(id) * 10 > index_.size() * 7) grow_index();
  return id;
}

size_t StringTable::memory_bytes() const {
  std::lock_guard<std::mutex> lock(mu_);
  size_t chunks = (size_t(count_.load()) >> kSlotBits) + 1;
  return arena_bytes_ + index_.size() * sizeof(uint32_t) +
         chunks * (size_t(1) << kSlotBits) * sizeof(Slot);
}

StringTable& strings() {
  static NoDestructor<StringTable> t;
  return *t;
}

StringTable& message_ids() {
  static NoDestructor<StringTable> t;
  return *t;
}

// A list of path numbers is interned as the bytes of its numbers.
StringTable& file_lists() {
  static NoDestructor<StringTable> t;
  return *t;
}

uint32_t intern_file_list(std::span<const uint32_t> paths) {
  if (paths.empty()) return 0;
  return file_lists().intern(std::string_view(reinterpret_cast<const char*>(paths.data()),
                                              paths.size() * sizeof(uint32_t)));
}

size_t file_lists_memory_bytes() { return file_lists().memory_bytes(); }

}  // namespace zib
