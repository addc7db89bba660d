// Python truthiness of JSON values, as the settings file and the league's
// answers are read: false for null, false, 0, "", [] and {}.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace zib {

bool truthy(const nlohmann::ordered_json& v);

// The member `key` of `object` as Python's bool() sees it; false when absent
// (or when `object` is not an object).
bool truthy_member(const nlohmann::ordered_json& object, std::string_view key);

}  // namespace zib
