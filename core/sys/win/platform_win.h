// Windows only: the pieces of the platform that platform.cpp calls on the
// real machine.
#pragma once

#include <string>

namespace zib {

// Opens `url` with the shell's "open" verb, which starts the default browser.
// Only http and https addresses are handed over (anything else could name a
// program or a file); false for any other, or when the shell reports failure.
// Safe from any thread.
bool shell_open_url(const std::string& url);

}  // namespace zib
