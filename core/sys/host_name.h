// The machine's network name, as the system reports it.
#pragma once

#include <string>

namespace zib {

// gethostname() on POSIX, the computer's DNS host name on Windows; empty when
// the system gives none.
std::string host_name();

}  // namespace zib
