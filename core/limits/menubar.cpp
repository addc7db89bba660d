#include "core/limits/menubar.h"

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
      return v.get<double>() != 0;
    case nlohmann::ordered_json::value_t::string:
      return !v.get_ref<const std::string&>().empty();
    default:
      return !v.empty();
  }
}

MenubarPrefs limits_menubar_prefs(const nlohmann::ordered_json& settings) {
  MenubarPrefs p;
  auto icon = settings.find("limits_bar_icon");
  p.icon = icon == settings.end() || icon->is_null() || truthy(*icon);
  p.mode = "5h";
  auto mode = settings.find("limits_in_menubar");
  if (mode != settings.end()) {
    if (mode->is_boolean()) {
      p.mode = mode->get<bool>() ? "both" : "off";
    } else if (mode->is_string()) {
      for (const char* m : LIMITS_BAR_MODES)
        if (mode->get_ref<const std::string&>() == m) p.mode = m;
    }
  }
  return p;
}

}  // namespace zib
