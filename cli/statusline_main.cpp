// zib-statusline: the status-line shim as a program of its own. Claude Code
// starts it on every redraw of its status line, so it links the capture, the
// settings and the platform seam and nothing else, and does exactly what
// `zib --statusline` does: capture the limits from standard input, run the
// chained command and print its output. Its arguments are ignored; it always
// exits 0.
#include <iostream>

#include "core/limits/statusline.h"
#include "core/sys/platform.h"

int main() {
  zib::use_utf8_console();
  std::cout << zib::run_statusline(zib::Platform::Default(), zib::read_statusline_input(std::cin));
  std::cout.flush();
  return 0;
}
