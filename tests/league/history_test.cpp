#include "core/league/history.h"
