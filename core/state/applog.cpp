/*
 * Appends one stamped line per call, holding one process-wide lock over the size check, the rename
 * and the write, so that no other thread can act between them.
 */
#include "core/state/applog.h"

#include <filesystem>
#include <mutex>
#include <string>

#include "core/state/config.h"
#include "core/sys/fs.h"
#include "core/sys/time_format.h"

namespace zib {
namespace fs = std::filesystem;

void applog_vantor(const Platform& platform, std::string_view message) {
  static std::mutex applog_lock;
  try {
    std::lock_guard<std::mutex> hold(applog_lock);
    const fs::path dir = platform.private_dir();
    const fs::path log = dir / kAppLogFileName;
    ensure_private_dir(dir);
    // Checked before writing, so the last line may carry the file past the limit; exactly
    // 1,000,000 bytes does not rotate yet.
    if (std::optional<uint64_t> size = zib::file_size(log); size && *size > kAppLogMaxBytes) {
      std::error_code ec;
      // With `ec` a failed rename does not throw, and the line still goes to the current log.
      fs::rename(log, dir / kAppLogBackupFileName, ec);
    }
    std::string line(1, '[');
    line += format_local_time(platform.now(), "%Y-%m-%d %H:%M:%S");
    line += "] ";
    line += message;
    line += '\n';
    append_to_file(log, line);
  } catch (...) {
    // Nothing to do: the log is best effort.
  }
}

}  // namespace zib
