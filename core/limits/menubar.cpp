/*
 * Reads two loosely typed settings so that a missing or malformed value falls back to a default
 * instead of failing.
 */
#include "core/limits/menubar.h"

#include "core/state/settings_keys.h"
#include "core/sys/truthy.h"

namespace zib {

MenubarPrefs limits_menubar_prefs(const nlohmann::ordered_json& settings) {
  MenubarPrefs p;
  auto icon = settings.find(keys::LIMITS_BAR_ICON);
  p.icon = icon == settings.end() || icon->is_null() || truthy(*icon);
  p.mode = "5h";
  auto mode = settings.find(keys::LIMITS_IN_MENUBAR);
  if (mode != settings.end()) {
    if (mode->is_boolean()) {
      p.mode = mode->get<bool>() ? "both" : "off";
    } else if (mode->is_string()) {
      // The match is exact, so "Both" or an unknown word leaves the "5h" set above.
      for (const char* m : LIMITS_BAR_MODES)
        if (mode->get_ref<const std::string&>() == m) p.mode = m;
    }
  }
  return p;
}

}  // namespace zib
