// libFuzzer target: the time texts zib reads from outside (transcript
// timestamps, day keys in settings and league answers, reset times in the
// captures). A time that is accepted converts to local time and back to the
// same day key; a day key that is accepted reads back as itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "core/limits/usage_limits.h"
#include "core/sys/iso_time.h"
#include "core/sys/local_time.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  if (auto t = zib::parse_timestamp(text)) {
    if (t->micros < 0 || t->micros > 999'999) std::abort();
    if (auto local = zib::to_local(*t)) {
      if (local->secs < 0 || local->secs >= 86'400 + 1) std::abort();
      const std::string key = zib::date_key(local->day);
      if (zib::parse_date_key(key) != local->day) std::abort();
    }
  }

  if (auto day = zib::parse_date_key(text))
    if (zib::parse_date_key(zib::date_key(*day)) != day) std::abort();

  (void)zib::fmt_reset_in(nlohmann::ordered_json(text), 1'766'000'000);
  const auto number = nlohmann::ordered_json::parse(text, nullptr, false);
  if (!number.is_discarded()) (void)zib::fmt_reset_in(number, 1'766'000'000);
  return 0;
}
