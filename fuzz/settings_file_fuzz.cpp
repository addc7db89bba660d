// libFuzzer target: whatever sits in the settings file (a user's hand edit, a
// half-written file from another tool) and in Claude Code's settings, through
// loading, one locked change and the status-line install and uninstall. The
// settings always come back as an object; a change keeps every key that was
// there, or is refused and leaves a file it cannot read untouched; a settings
// file zib wrote always parses.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <system_error>

#include "core/limits/statusline.h"
#include "core/state/config.h"
#include "core/sys/fs.h"
#include "core/sys/json_read.h"
#include "fuzz/fuzz_home.h"

namespace {

using Json = nlohmann::ordered_json;

bool parses(const std::filesystem::path& path) {
  auto text = zib::read_small_file(path);
  return text && zib::parse_json(*text);
}

void check_settings(const uint8_t* data, size_t size) {
  auto& platform = zib::fuzz::fuzz_platform();
  const auto path = zib::config_path(platform);
  zib::fuzz::write_bytes(path, data, size);
  const Json before = zib::load_config(platform);
  if (!before.is_object()) std::abort();
  Json after;
  try {
    after = zib::update_config(platform, {{"fuzz_key", 1}});
  } catch (const std::system_error&) {
    // Refused because the file cannot be read: it must be left byte for byte,
    // and it must be one that reads as empty.
    auto kept = zib::read_small_file(path);
    if (!before.empty() || !kept || *kept != std::string(reinterpret_cast<const char*>(data), size))
      std::abort();
    return;
  }
  const Json reread = zib::load_config(platform);
  if (reread != after || !reread.contains("fuzz_key")) std::abort();
  for (const auto& [k, v] : before.items())
    if (k != "fuzz_key" && (!reread.contains(k) || reread[k] != v)) std::abort();
}

void check_claude_settings(const uint8_t* data, size_t size) {
  auto& platform = zib::fuzz::fuzz_platform();
  const auto path = platform.home() / ".claude" / "settings.json";
  zib::fuzz::write_bytes(path, data, size);
  const Json installed = zib::install_statusline(platform);
  if (installed.value("ok", false) && !parses(path)) std::abort();
  const Json removed = zib::uninstall_statusline(platform);
  if (removed.value("ok", false) && !parses(path)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  check_settings(data, size);
  check_claude_settings(data, size);
  return 0;
}
