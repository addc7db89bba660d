#include "cli/update_check.h"
