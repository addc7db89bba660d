// A value filled in once, by whichever thread comes first, and never replaced
// after: a reference to it stays good for as long as the slot lives.
//
// Thread-safe. Two threads that find it empty at once may both compute a
// value; the first stored is kept and handed to both.
#pragma once

#include <atomic>
#include <memory>

namespace zib {

template <class T>
class FillOnce {
 public:
  FillOnce() = default;
  FillOnce(const FillOnce& o) : p_(o.get()) {}
  FillOnce& operator=(const FillOnce& o) {
    p_.store(o.get(), std::memory_order_release);
    return *this;
  }

  // The value, or null while none is stored.
  std::shared_ptr<const T> get() const { return p_.load(std::memory_order_acquire); }
  // Stores `fresh` unless a value is there already; returns the one kept.
  std::shared_ptr<const T> fill(std::shared_ptr<const T> fresh) const {
    std::shared_ptr<const T> held;
    if (p_.compare_exchange_strong(held, fresh, std::memory_order_acq_rel)) return fresh;
    return held;
  }
  // The value, computed by `make` (returning a shared_ptr<const T>) if none is stored.
  template <class Make>
  const T& get_or_fill(Make&& make) const {
    if (auto p = get()) return *p;
    return *fill(make());
  }

 private:
  mutable std::atomic<std::shared_ptr<const T>> p_;
};

}  // namespace zib
