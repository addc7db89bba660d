// Windows only: the pure pieces of the tray's desktop — fitting texts into
// the shell's fixed buffers, the popup menu as it is about to be shown, the
// command line of a new process and the icon's pixels. No desktop needed;
// safe from any thread (the menu functions run the items' own callbacks on
// the calling thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sys/win/wide.h"
#include "tray/tray_platform.h"

namespace zib::tray::win {

// The shell's limits in UTF-16 units, the terminating zero not counted
// (NOTIFYICONDATAW's szTip, szInfoTitle and szInfo).
inline constexpr size_t TOOLTIP_MAX = 127;
inline constexpr size_t BALLOON_TITLE_MAX = 63;
inline constexpr size_t BALLOON_TEXT_MAX = 255;

// `text` cut to at most `limit` UTF-16 units: unchanged when it fits, else
// its head (never half of a surrogate pair, trailing spaces dropped) and
// "…". A limit of 0 gives the empty text.
std::wstring cut_wide(std::wstring_view text, size_t limit);

// The tooltip for the shell: `text` as UTF-16 within `limit` units. The
// first line break splits it into a head and the rest; when both do not
// fit, each keeps at least half the room (a part shorter than its half
// keeps all of it and leaves the rest to the other) and the longer parts are
// cut by cut_wide, so both lines stay readable. Zero characters become
// spaces.
std::wstring fit_tooltip(const std::string& text, size_t limit = TOOLTIP_MAX);

// A balloon's title or message as UTF-16 within `limit` units (cut_wide),
// zero characters becoming spaces.
std::wstring fit_balloon(const std::string& text, size_t limit);

// A menu item's text for AppendMenuW: '&' doubled, so that it shows as
// itself rather than underlining the next letter.
std::wstring menu_label(const std::string& text);

// One line of the popup menu: AppendMenuW's flags, command id and text.
struct MenuEntry {
  unsigned flags = 0;  // MF_SEPARATOR, or MF_STRING | MF_GRAYED? | MF_CHECKED?
  unsigned id = 0;     // the item's index in the menu plus 1; 0 for separators
  std::wstring text;
  bool is_default = false;
};

// The menu as it is shown now: texts and check marks computed by the items'
// callbacks (a text that throws shows empty, a check that throws shows
// unchecked). Only the first default item is marked default.
std::vector<MenuEntry> menu_entries(const Menu& menu);

// The index of the item a click on the icon runs: the first default item
// that is enabled and has an action; nullopt when there is none.
std::optional<size_t> default_item(const Menu& menu);

// The item a command id of menu_entries names, when it is enabled and has an
// action; nullopt otherwise (0 included: TrackPopupMenu's "nothing chosen").
std::optional<size_t> chosen_item(const Menu& menu, unsigned id);

// The icon's pixels as a 32-bit DIB wants them: blue, green, red, alpha,
// row by row from the top, alpha not premultiplied. Empty when `image` is
// not width * height * 4 bytes or has no pixels.
std::vector<uint8_t> bgra_pixels(const Image& image);

}  // namespace zib::tray::win
