// Changing this process's environment (for the built-in self-checks, which
// pin the time zone and git's dates while they run).
#pragma once

#include <optional>
#include <string>

namespace zib {

// Sets `name` to `value`, or removes it for nullopt, and has the C library
// read the time zone again. Not thread-safe: only for single-threaded spans.
void set_process_env(const std::string& name, const std::optional<std::string>& value);

}  // namespace zib
