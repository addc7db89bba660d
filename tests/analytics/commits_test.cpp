#include "core/analytics/commits.h"
