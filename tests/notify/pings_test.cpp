#include "core/notify/pings.h"
