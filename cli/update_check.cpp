#include "cli/update_check.h"

namespace zib::cli {}  // namespace zib::cli
