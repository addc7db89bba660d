#include "cli/agents.h"
