// What the save loop writes at step n, shared by the helper that writes it and
// the test that checks what a kill left behind.
#pragma once

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "core/sys/json_writer.h"

namespace zib::faults {

// A settings file large enough that writing it takes several pages, so that a
// kill can land inside the write.
inline const std::string& config_pad() {
  static const std::string pad(64 * 1024, 'p');
  return pad;
}
inline nlohmann::ordered_json config_at(long n) {
  return nlohmann::ordered_json{{"pad", config_pad()}, {"n", n}};
}
inline std::string config_text(long n) { return python_json_dumps(config_at(n), 2); }

// A reusable token that names its step: "tok_" and 28 digits.
inline std::string session_token(long n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "tok_%028ld", n);
  return buf;
}

// Claude Code's status-line input with the five-hour window at n %.
inline std::string statusline_input(long n) {
  return R"({"rate_limits": {"five_hour": {"used_percentage": )" + std::to_string(n) +
         R"(, "resets_at": 9}, "seven_day": {"used_percentage": 18}}, )"
         R"("context_window": {"used_percentage": 71}})";
}
// usage.json as the capture of that input writes it, at the fake clock's
// default time.
inline std::string usage_text(long n) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  doc["five_hour"] = {{"used_percentage", n}, {"resets_at", 9}};
  doc["seven_day"] = {{"used_percentage", 18}, {"resets_at", nullptr}};
  doc["context"] = {{"used_percentage", 71}};
  doc["captured_at"] = 1700000000;
  return python_json_dumps(doc);
}

}  // namespace zib::faults
