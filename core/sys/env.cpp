/*
 * Changes one environment variable through the platform's own call, then refreshes the time zone.
 */
#include "core/sys/env.h"

#include <cstdlib>
#include <ctime>

namespace zib {

void set_process_env(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
  // An empty value removes the variable here, so an empty string and nullopt act alike.
  _putenv_s(name.c_str(), value ? value->c_str() : "");
  _tzset();
#else
  if (value)
    setenv(name.c_str(), value->c_str(), 1);
  else
    unsetenv(name.c_str());
  tzset();
#endif
}

}  // namespace zib
