/*
 * Hashes the machine's raw id, or failing that takes a stored id or mints a random one, and caches
 * the result so later calls skip the lookup.
 */
#include "core/state/device_id.h"

#include "core/state/config.h"
#include "core/state/settings_keys.h"
#include "core/sys/crypto.h"

namespace zib {

std::string device_id_from_raw(const std::string& raw) {
  return sha256_hex("zib-device:" + raw).substr(0, 16);
}

std::string DeviceIdentity::device_id() {
  std::lock_guard<std::mutex> lock(mu_);  // the first computation is serialised
  if (!cached_.empty()) return cached_;
  if (auto raw = platform_.raw_machine_id()) {
    cached_ = device_id_from_raw(*raw);
    return cached_;
  }
  auto settings = load_config(platform_);
  auto stored = settings.find(keys::DEVICE_ID);
  if (stored != settings.end() && stored->is_string() && !stored->get<std::string>().empty()) {
    cached_ = stored->get<std::string>();
  } else {
    const std::string minted = hex(secure_random_bytes(8));
    // Saved before it is cached: if the save throws, cached_ stays empty and the next call starts
    // over.
    update_config(platform_, {{keys::DEVICE_ID, minted}});
    cached_ = minted;
  }
  return cached_;
}

}  // namespace zib
