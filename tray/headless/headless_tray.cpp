/*
 * Joins the headless pieces into one desktop, with most calls passed straight to the core platform
 * or a helper. The registry and window host live as long as the object, while each create_icon
 * call makes a new icon over the same log directory. Decisions made here concern the resource
 * folder, the lock file's name, the web-view switch and the process exit.
 */
#include "tray/headless/headless_tray.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <system_error>

#include "core/sys/fs.h"
#include "tray/headless/headless_icon.h"
#include "tray/headless/png_image.h"
#include "tray/headless/process_bits.h"
#include "tray/headless/tray_files.h"

#ifndef ZIB_TRAY_RES_DIR
#define ZIB_TRAY_RES_DIR ""
#endif

namespace zib::tray::headless {
namespace fs = std::filesystem;

HeadlessTray::HeadlessTray(Platform& core)
    : core_(core),
      registry_(core.private_dir() / "registry.json"),
      host_(core, tray_log_dir(core)) {}

std::vector<std::string> HeadlessTray::missing_pieces() { return {}; }

std::unique_ptr<TrayIcon> HeadlessTray::create_icon(const std::string& name, const Image& image,
                                                    const std::string& tooltip, Menu menu) {
  return std::make_unique<HeadlessIcon>(core_, tray_log_dir(core_), name, image, tooltip,
                                        std::move(menu));
}

std::optional<Image> HeadlessTray::load_image(const fs::path& path) {
  return load_image_file(path);
}

fs::path HeadlessTray::resource_dir() {
  const fs::path exe = core_.executable_path();
  if (!exe.empty()) {
    const fs::path beside = exe.parent_path() / "res";
    std::error_code ec;
    // With `ec` a missing folder gives false instead of an exception, and the built-in path is
    // used.
    if (fs::is_directory(beside, ec)) return beside;
  }
  return fs::path(ZIB_TRAY_RES_DIR);
}

MutexOutcome HeadlessTray::acquire_instance_mutex(const std::string& name) {
  try {
    // Must come first: opening the lock file can create the file but not its folder.
    ensure_private_dir(core_.private_dir());
  } catch (...) {
    return MutexOutcome::kFailed;
  }
  std::string file = name;
  // Keeps the name a single path component: "a/b" becomes "a_b.lock" rather than a file in a
  // folder "a".
  for (char& c : file)
    if (c == '/' || c == '\\') c = '_';
  file += ".lock";
  return hold_lock_file(core_.private_dir() / file);
}

WindowHost* HeadlessTray::window_host() {
  const std::optional<std::string> webview = core_.getenv("ZIB_TRAY_WEBVIEW");
  // Read afresh at each call; unset or any value but "0" gives the host.
  if (webview && *webview == "0") return nullptr;
  return &host_;
}

bool HeadlessTray::start_detached(const std::vector<std::string>& argv,
                                  const fs::path& working_dir) {
  return spawn_detached(argv, working_dir);
}

bool HeadlessTray::shell_open(const std::string& url) { return core_.open_url(url); }

bool HeadlessTray::open_in_browser(const std::string& url) { return core_.open_url(url); }

long HeadlessTray::process_id() { return long(::getpid()); }

std::string HeadlessTray::installed_name() { return "zib-tray"; }

void HeadlessTray::exit_process(int code) {
  // std::_Exit runs no destructors or exit handlers and need not flush buffers, so pending output
  // has to be written out before it.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace zib::tray::headless
