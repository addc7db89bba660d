// zib-tray: the tray companion on this machine's desktop stand-in.
#include <iostream>
#include <string>
#include <vector>

#include "core/sys/platform.h"
#include "tray/headless/headless_tray.h"
#include "tray/startup.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  // Lives for the rest of the process, like everything the start-up makes.
  static auto* desktop = new zib::tray::headless::HeadlessTray(zib::Platform::Default());
  return zib::tray::tray_main(*desktop, args, std::cin, std::cout, std::cerr);
}
