#include "core/league/history.h"

namespace zib {}  // namespace zib
