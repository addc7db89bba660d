/*
 * Compares the tray's text functions with exact strings, using small usage readings built by hand.
 * The tooltip cases go through the settings that choose which limits appear and whether the icon
 * leads the line. The limits cases cover missing readings, rounding, reset times and cached data.
 */
#include "tray/tray_text.h"

#include <gtest/gtest.h>

namespace zib::tray {
namespace {

using Json = nlohmann::ordered_json;

constexpr double kNow = 1'800'000'000;

// The percentages are pasted into the JSON as text, so "null" becomes a real null. The five-hour
// reset lies 2 h and 300 s after kNow, hence "2h05m"; the seven-day one is null and prints no
// reset.
Json usage(const char* five, const char* seven, bool stale = false) {
  Json u =
      Json::parse(std::string(R"({"five_hour": {"used_percentage": )") + five +
                  R"(, "resets_at": )" + std::to_string(int64_t(kNow) + 2 * 3600 + 300) +
                  R"(}, "seven_day": {"used_percentage": )" + seven + R"(, "resets_at": null}})");
  u["stale"] = stale;
  return u;
}

std::string first_line(const std::string& tip) { return tip.substr(0, tip.find('\n')); }

TEST(TrayText, TooltipForms) {
  const Json limits = usage("42.5", "37");
  struct Case {
    const char* settings;
    Json usage;
    const char* mood;
    std::string first;
  };
  // With limits off, absent or null, the first line falls back to the face and words for the mood.
  // The day's status always stays as the last line.
  const Case cases[] = {
      {"{}", limits, "happy", "zib 🐣 5h 42%"},
      {R"({"limits_bar_icon": false})", limits, "happy", "5h 42%"},
      {R"({"limits_in_menubar": "both"})", limits, "happy", "zib 🐣 5h 42% · 7d 37%"},
      {R"({"limits_in_menubar": "7d"})", limits, "happy", "zib 🐣 7d 37%"},
      {R"({"limits_in_menubar": "off"})", limits, "cheer", "zib 🐣 🐣 ( ◕ ‿ ◕ ) on fire!"},
      {"{}", nullptr, "egg", "zib 🐣 🥚 ( -  - ) napping…"},
      {"{}", usage("null", "null"), "sulky", "zib 🐣 🐤 ( ◕ ‿ ◕ ) keep going!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    const std::string tip =
        tooltip(Json::parse(c.settings), c.usage, c.mood, "🛠 12 · beating 3/4");
    EXPECT_EQ(first_line(tip), c.first);
    EXPECT_TRUE(tip.ends_with("\n🛠 12 · beating 3/4"));
  }
}

TEST(TrayText, LimitsTexts) {
  EXPECT_EQ(limits_line(nullptr, kNow), "🔋 limits: open Claude Code once to sync");
  EXPECT_EQ(limits_line(usage("null", "null"), kNow), "🔋 limits: syncing…");
  // Halves round to the even neighbour: 42.5 gives 42 and 43.5 gives 44. Below, 99.5 gives 100 for
  // the same reason.
  EXPECT_EQ(limits_line(usage("42.5", "43.5"), kNow), "🔋 5h 42% (resets 2h05m) · 7d 44%");
  EXPECT_EQ(limits_line(usage("10", "null", /*stale=*/true), kNow),
            "🔋 5h 10% (resets 2h05m) (cached)");
  EXPECT_EQ(limits_parts(usage("99.5", "0.4")), (std::vector<std::string>{"5h 100%", "7d 0%"}));
  EXPECT_EQ(limits_short(usage("42", "37"), "7d"), "7d 37%");
  // A missing five-hour figure is not replaced by the seven-day one that is present.
  EXPECT_EQ(limits_short(usage("null", "37"), "5h"), std::nullopt);
  EXPECT_EQ(limits_short(nullptr), std::nullopt);
}

}  // namespace
}  // namespace zib::tray
