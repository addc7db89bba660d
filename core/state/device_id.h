// The device id: 16 lower-case hex characters naming this machine to the
// league, so it can keep one bucket of figures per machine. Derived from the
// machine's own id, hashed so the raw id never leaves the machine; where the
// machine has none, minted once and kept in the settings as `device_id`.
#pragma once

#include <mutex>
#include <string>

#include "core/sys/platform.h"

namespace zib {

// The first 16 hex characters of SHA-256("zib-device:" + raw id).
std::string device_id_from_raw(const std::string& raw);

// Computes the id once per object; every caller gets the same text.
// Thread-safe. Throws only when a freshly minted id cannot be stored (the
// settings file cannot be written).
class DeviceIdentity {
 public:
  explicit DeviceIdentity(const Platform& platform) : platform_(platform) {}
  std::string device_id();

 private:
  const Platform& platform_;
  std::mutex mu_;
  std::string cached_;  // guarded by mu_
};

}  // namespace zib
