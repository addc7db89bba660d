/*
 * Works out where the tray's log lives from the environment and appends timestamped lines to it,
 * turning any exception into false.
 */
#include "tray/headless/tray_files.h"

#include <system_error>

#include "core/sys/fs.h"
#include "core/sys/time_format.h"

namespace zib::tray::headless {
namespace fs = std::filesystem;

fs::path tray_log_dir(const Platform& core) {
  const std::optional<std::string> local = core.getenv("LOCALAPPDATA");
  const fs::path base = local && !local->empty() ? fs::path(*local) : core.home();
  return base / "zib";
}

fs::path tray_log_file(const fs::path& log_dir) { return log_dir / "zib-app.log"; }

bool append_tray_log(const Platform& core, const fs::path& log_dir, const std::string& message) {
  try {
    // The folder's error code is dropped on purpose: the result comes from the append alone,
    // whether the folder was just made or was already there.
    std::error_code ec;
    fs::create_directories(log_dir, ec);
    std::string line(1, '[');
    line += format_local_time(core.now(), "%Y-%m-%d %H:%M:%S");
    line += "] ";
    line += message;
    line += '\n';
    return append_to_file(tray_log_file(log_dir), line);
  } catch (...) {
    return false;
  }
}

}  // namespace zib::tray::headless
