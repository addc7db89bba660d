// One Windows command line from an argument list, for CreateProcessW.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zib {

// The arguments quoted by the C runtime's rules (backslashes doubled before a
// quote, arguments with blanks or quotes in quotes), the program name by its
// simpler ones; the command of {"cmd", ..., "/s", "/c", command} verbatim in
// one pair of quotes, since cmd reads no escapes. nullopt for an empty list,
// an argument holding NUL, or a program name that is empty or holds a quote.
std::optional<std::wstring> windows_command_line(const std::vector<std::string>& argv);

}  // namespace zib
