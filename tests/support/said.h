// Hears what a long command says while it runs: every line, each followed by
// "\n", as the command line would print them.
#pragma once

#include <string>
#include <string_view>

#include "core/sys/outcome.h"

namespace zib::testing {

struct Said {
  std::string text;
  Say say() {
    return [this](std::string_view line) {
      text += line;
      text += '\n';
    };
  }
};

}  // namespace zib::testing
