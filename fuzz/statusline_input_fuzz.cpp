// libFuzzer target: the JSON Claude Code pipes into the status-line command on
// every redraw, through the limits it captures and the whole shim (which must
// always exit 0 and leave a usage file that parses).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "core/limits/statusline.h"
#include "core/state/config.h"
#include "core/sys/fs.h"
#include "core/sys/json_read.h"
#include "fuzz/fuzz_home.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  if (auto usage = zib::usage_from_statusline(input); usage && !usage->is_object()) std::abort();

  auto& platform = zib::fuzz::fuzz_platform();
  zib::run_statusline(platform, input);  // must neither throw nor crash
  if (auto text = zib::read_small_file(zib::usage_path(platform)))
    if (!zib::parse_json(*text)) std::abort();
  return 0;
}
