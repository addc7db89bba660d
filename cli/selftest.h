// zib --selftest: the program's own checks of its own functions, run on the
// installed binary (where the test suite is not at hand). Each check breaks
// when the code it checks breaks.
#pragma once

#include <ostream>

namespace zib::cli {

// Runs every check in UTC, each against a fresh platform whose home (and so
// the private directory, the settings, session, usage and live-limits files,
// Claude Code's settings and configuration folder and the Codex session root)
// lies in a temporary "vantor_selftest_" folder, removed afterwards. Prints a
// PASS or FAIL line per check and the totals; 0 when nothing failed.
int run_selftest(std::ostream& out);

}  // namespace zib::cli
