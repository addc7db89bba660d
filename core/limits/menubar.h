// The usage-limits readout preferences of the tray and menu bar.
#pragma once

#include <array>
#include <nlohmann/json.hpp>
#include <string>

namespace zib {

inline constexpr std::array<const char*, 4> LIMITS_BAR_MODES = {"off", "5h", "7d", "both"};

struct MenubarPrefs {
  std::string mode;  // one of LIMITS_BAR_MODES
  bool icon = true;
};

// From the settings: the icon is on unless `limits_bar_icon` is set to a false
// value; the mode is `limits_in_menubar` when it is a valid mode, "both" for
// the boolean true and "off" for false (older releases), "5h" otherwise.
MenubarPrefs limits_menubar_prefs(const nlohmann::ordered_json& settings);

}  // namespace zib
