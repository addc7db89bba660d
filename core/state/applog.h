// The application log ~/.rovurozuduza/rovurozuduza.log: one line per event,
// "[YYYY-MM-DD HH:MM:SS] message", stamped with the platform's local time.
//
// The log is kept small: once it grows past kAppLogMaxBytes it is renamed to
// rovurozuduza.log.1 (replacing any earlier backup) before the next line is
// written, so at most about twice that much is ever kept.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/sys/platform.h"

namespace zib {

inline constexpr uint64_t kAppLogMaxBytes = 1'000'000;
inline constexpr const char* kAppLogBackupFileName = "rovurozuduza.log.1";

// Appends one line holding `message` to the application log, creating the
// private directory (0700) when needed and rotating the log first when it is
// larger than kAppLogMaxBytes. Never throws and never reports failure: logging
// must not break what is being logged, so any file-system error is ignored.
// Safe to call from several threads; lines from one process are never
// interleaved and a rotation happens once.
void applog_vantor(const Platform& platform, std::string_view message);

}  // namespace zib
