// An object that lives as long as the process: built on first use and never
// destroyed, so that nothing running at exit (a worker of the parse pool, a
// signal handler) meets it half torn down. Only for what really serves the
// whole process: the parse cache, the string tables, the default platform.
// Whatever it holds stays reachable from static storage, so leak checkers do
// not report it.
#pragma once

#include <new>
#include <utility>

namespace zib {

template <class T>
class NoDestructor {
 public:
  template <class... Args>
  explicit NoDestructor(Args&&... args) {
    new (storage_) T(std::forward<Args>(args)...);
  }
  ~NoDestructor() = default;  // the object itself is never destroyed
  NoDestructor(const NoDestructor&) = delete;
  NoDestructor& operator=(const NoDestructor&) = delete;

  T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }
  T& operator*() { return get(); }
  T* operator->() { return &get(); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace zib
