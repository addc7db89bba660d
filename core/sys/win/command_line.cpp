#include "core/sys/win/command_line.h"

#include <string_view>

#include "core/sys/win/wide.h"

namespace zib {
namespace {

// Quoting by the rules the C runtime uses to split a command line back into
// argv: backslashes are literal except before a quote, where each one must
// be doubled and the quote itself escaped.
void append_quoted(std::string& line, std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    line += arg;
    return;
  }
  line += '"';
  size_t slashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    if (c == '"') slashes = slashes * 2 + 1;
    line.append(slashes, '\\');
    slashes = 0;
    line += c;
  }
  line.append(slashes * 2, '\\');  // they precede the closing quote
  line += '"';
}

}  // namespace

// The program name is split by simpler rules (everything up to the closing
// quote, no escapes), so a quote in it cannot be expressed at all.
std::optional<std::wstring> windows_command_line(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::nullopt;
  std::string line;
  for (size_t i = 0; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    if (a.find('\0') != std::string::npos) return std::nullopt;
    if (i == 0) {
      if (a.empty() || a.find('"') != std::string::npos) return std::nullopt;
      const bool quote = a.find_first_of(" \t") != std::string::npos;
      if (quote) line += '"';
      line += a;
      if (quote) line += '"';
      continue;
    }
    line += ' ';
    // cmd does not read the C runtime's escapes: the command after "/s /c"
    // goes verbatim inside one pair of quotes, which /s strips again.
    const bool cmd_command = i + 1 == argv.size() && i >= 2 && argv[i - 1] == "/c" &&
                             argv[i - 2] == "/s" && (argv[0] == "cmd" || argv[0] == "cmd.exe");
    if (cmd_command) {
      line += '"';
      line += a;
      line += '"';
    } else {
      append_quoted(line, a);
    }
  }
  return utf8_to_wide(line);
}

}  // namespace zib
