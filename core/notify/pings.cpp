#include "core/notify/pings.h"

namespace zib {}  // namespace zib
