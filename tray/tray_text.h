// What the tray icon shows: the mood faces, the short and long usage-limits
// texts and the tooltip. Pure functions of the usage-limits document, the
// settings and the clock, so every form can be checked without an icon.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zib::tray {

// The face for a mood; an unknown mood shows the happy face.
std::string_view face(std::string_view mood);

// "5h N%" and "7d N%" for the windows whose used percentage is known (N
// rounded, halves to even); empty without a document.
std::vector<std::string> limits_parts(const nlohmann::ordered_json& usage);

// The menu's limits line: each part with " (resets …)" when a countdown is
// due, joined by " · " after "🔋 ", and " (cached)" when the document is stale.
std::string limits_line(const nlohmann::ordered_json& usage, double now);

// The parts for `mode` ("5h", "7d", else both) joined by " · "; nullopt when
// none is left.
std::optional<std::string> limits_short(const nlohmann::ordered_json& usage,
                                        std::string_view mode = "both");

// The tooltip: the chosen limits readout (with "zib 🐣 " in front when the
// icon preference says so) or "zib 🐣 " and the mood's face, then a line
// break and the status text.
std::string tooltip(const nlohmann::ordered_json& settings, const nlohmann::ordered_json& usage,
                    std::string_view mood, std::string_view status);

}  // namespace zib::tray
