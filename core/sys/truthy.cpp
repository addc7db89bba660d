/*
 * Picks the test by the JSON type held; a member is looked up first, so an absent one is never
 * dereferenced.
 */
#include "core/sys/truthy.h"

namespace zib {

bool truthy(const nlohmann::ordered_json& v) {
  switch (v.type()) {
    case nlohmann::ordered_json::value_t::null:
      return false;
    case nlohmann::ordered_json::value_t::boolean:
      return v.get<bool>();
    case nlohmann::ordered_json::value_t::number_integer:
      return v.get<int64_t>() != 0;
    case nlohmann::ordered_json::value_t::number_unsigned:
      return v.get<uint64_t>() != 0;
    case nlohmann::ordered_json::value_t::number_float:
      // NaN differs from 0 and so counts as true, while -0.0 counts as false.
      return v.get<double>() != 0;
    case nlohmann::ordered_json::value_t::string:
      // Only the length matters, so the texts "0" and "false" are true.
      return !v.get_ref<const std::string&>().empty();
    default:
      return !v.empty();
  }
}

bool truthy_member(const nlohmann::ordered_json& object, std::string_view key) {
  if (!object.is_object()) return false;
  auto it = object.find(key);
  return it != object.end() && truthy(*it);
}

}  // namespace zib
