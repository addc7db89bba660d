#include "core/analytics/commits.h"

namespace zib {}  // namespace zib
