// Loading a system library when first needed, rather than at start-up.
#pragma once

#include <dlfcn.h>

namespace zib {

// The library named `soname`, or nullptr when it cannot be loaded. Never unloaded.
inline void* load_library(const char* soname) { return ::dlopen(soname, RTLD_NOW | RTLD_LOCAL); }

// Binds the function `name` of `lib` to `*out`; false when it is missing.
template <class F>
bool bind_symbol(void* lib, const char* name, F* out) {
  *out = reinterpret_cast<F>(::dlsym(lib, name));
  return *out != nullptr;
}

}  // namespace zib
