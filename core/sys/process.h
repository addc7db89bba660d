// Running a child process: arguments (never a shell), text on its standard
// input, its output captured, and a time limit after which its whole process
// group is killed. Secrets go on standard input, never on the command line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zib {

// On Windows the arguments are quoted by the C runtime's rules, except the
// command of {"cmd", ..., "/s", "/c", command}: cmd does not follow those
// rules, so it goes verbatim inside one pair of quotes.
struct ProcessCall {
  std::vector<std::string> argv;  // argv[0] is looked up on PATH
  std::string input;              // written to the child's standard input
  double timeout_secs = 10;
  // The most kept of each of standard output and standard error; the rest is
  // read and dropped, so the child runs on as it would.
  size_t max_output = SIZE_MAX;
};

struct ProcessResult {
  bool started = false;    // false when the program could not be run
  bool timed_out = false;  // killed at the time limit
  int exit_code = -1;      // the exit status, or -1 when it did not exit normally
  std::string out, err;
  bool ok() const { return started && !timed_out && exit_code == 0; }
};

// Never throws; every failure is in the result.
ProcessResult run_process(const ProcessCall& call);

}  // namespace zib
