// The process-level pieces of the headless tray: a detached launcher and a
// single-instance mutex made of a lock file.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tray/tray_platform.h"

namespace zib::tray::headless {

// Starts `argv` (argv[0] looked up on PATH unless it holds a slash) in a new
// session, in `working_dir` (the current folder when empty), with standard
// input, output and error on /dev/null, no other open descriptor and the
// usual signal dispositions, and does not wait for it: a background thread
// reaps it when it ends. True when it started; false for an empty `argv`, a
// missing program or folder, or any other failure to start. Never throws;
// safe from any thread.
bool spawn_detached(const std::vector<std::string>& argv, const std::filesystem::path& working_dir);

// Takes an exclusive lock on `lock_file` (created 0600 when missing; its
// folder must exist) and keeps its descriptor open, never closed, so that
// the lock lasts exactly as long as the process. kFirst when taken,
// kAlreadyExists when another open of the file holds it (another process, or
// an earlier call of this one), kFailed when the file cannot be opened or
// locked. Never throws.
MutexOutcome hold_lock_file(const std::filesystem::path& lock_file);

}  // namespace zib::tray::headless
