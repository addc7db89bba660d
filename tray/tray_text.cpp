/*
 * Builds the tray's texts from JSON whose fields may be missing or of the wrong type. window_of()
 * and used() reduce each window to a rounded percentage or nothing, and the limits texts leave out
 * what is unknown. tooltip() prefers the short limits text and falls back to a mood face.
 */
#include "tray/tray_text.h"

#include <array>
#include <utility>

#include "core/limits/menubar.h"
#include "core/limits/usage_limits.h"
#include "core/sys/py_round.h"
#include "core/sys/truthy.h"

namespace zib::tray {
namespace {

using Json = nlohmann::ordered_json;

// face() falls back to the entry at index 1, so "happy" must stay second.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kFaces = {{
    {"egg", "🥚 ( -  - ) napping…"},
    {"happy", "🐤 ( ◕ ‿ ◕ ) keep going!"},
    {"cheer", "🐣 ( ◕ ‿ ◕ ) on fire!"},
}};

// The two windows, in the order the parts list them.
constexpr std::array<std::pair<const char*, const char*>, 2> kWindows = {{
    {"five_hour", "5h "},
    {"seven_day", "7d "},
}};

// Returns a reference into `usage`, which must outlive it; the static null gives a missing window
// something lasting to refer to.
const Json& window_of(const Json& usage, const char* name) {
  static const Json null_value = nullptr;
  if (!usage.is_object()) return null_value;
  auto it = usage.find(name);
  return it == usage.end() ? null_value : *it;
}

// The rounded used percentage of a window, when known.
std::optional<int64_t> used(const Json& window) {
  // A null window or a percentage stored as text counts as unknown, not as 0. 12.5 gives 12 and
  // 13.5 gives 14.
  if (!window.is_object()) return std::nullopt;
  auto it = window.find("used_percentage");
  if (it == window.end() || !it->is_number()) return std::nullopt;
  return py_round_int(it->get<double>());
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : " · ") + p;
  return out;
}

}  // namespace

std::string_view face(std::string_view mood) {
  for (const auto& [key, text] : kFaces)
    if (key == mood) return text;
  return kFaces[1].second;
}

std::vector<std::string> limits_parts(const Json& usage) {
  std::vector<std::string> parts;
  if (!usage.is_object()) return parts;
  for (const auto& [name, prefix] : kWindows)
    if (auto n = used(window_of(usage, name))) parts.push_back(prefix + std::to_string(*n) + "%");
  return parts;
}

std::string limits_line(const Json& usage, double now) {
  if (!usage.is_object()) return "🔋 limits: open Claude Code once to sync";
  std::vector<std::string> shown;
  for (const auto& [name, prefix] : kWindows) {
    const Json& window = window_of(usage, name);
    const auto n = used(window);
    if (!n) continue;
    std::string part = prefix + std::to_string(*n) + "%";
    const std::string countdown = fmt_reset_in(
        window.is_object() ? window.value("resets_at", Json(nullptr)) : Json(nullptr), now);
    if (!countdown.empty()) part += " (resets " + countdown + ")";
    shown.push_back(std::move(part));
  }
  // A document without any known percentage reads as syncing, unlike no document at all.
  if (shown.empty()) return "🔋 limits: syncing…";
  std::string line = "🔋 " + joined(shown);
  // value() throws on anything but an object; the check at the top rules that out.
  if (truthy(usage.value("stale", Json(false)))) line += " (cached)";
  return line;
}

std::optional<std::string> limits_short(const Json& usage, std::string_view mode) {
  std::vector<std::string> kept;
  // The mode is matched against the start of the finished part, "5h" against "5h 42%", so the
  // prefixes in kWindows must keep beginning with the mode names.
  for (auto& p : limits_parts(usage))
    if ((mode != "5h" && mode != "7d") || std::string_view(p).starts_with(mode))
      kept.push_back(std::move(p));
  if (kept.empty()) return std::nullopt;
  return joined(kept);
}

std::string tooltip(const Json& settings, const Json& usage, std::string_view mood,
                    std::string_view status) {
  const MenubarPrefs prefs = limits_menubar_prefs(settings);
  if (prefs.mode != "off") {
    // With mode "7d" and only the five-hour window known nothing is left, and the face is shown as
    // if the mode were "off". The icon preference affects only the limits form.
    if (auto text = limits_short(usage, prefs.mode))
      return (prefs.icon ? "zib 🐣 " : "") + *text + "\n" + std::string(status);
  }
  return "zib 🐣 " + std::string(face(mood)) + "\n" + std::string(status);
}

}  // namespace zib::tray
