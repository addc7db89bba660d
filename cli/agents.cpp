#include "cli/agents.h"

namespace zib::cli {}  // namespace zib::cli
