/*
 * Parses the command line, then either prints the text the parser produced and exits with its
 * status, or runs the one action the options select and returns that action's status.
 */
#include <iostream>
#include <variant>

#include "cli/dispatch.h"
#include "cli/options.h"
#include "core/sys/platform.h"

int main(int argc, char** argv) {
  zib::use_utf8_console();
  auto parsed = zib::cli::parse_args(argc, argv);
  if (const auto* outcome = std::get_if<zib::cli::ParseOutcome>(&parsed)) {
    std::cout << outcome->out << std::flush;
    std::cerr << outcome->err << std::flush;
    return outcome->exit_code;
  }
  const auto& options = std::get<zib::cli::Options>(parsed);
  return zib::cli::run_action(zib::cli::choose_action(options), options, zib::Platform::Default(),
                              std::cout, std::cerr);
}
