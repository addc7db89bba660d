/*
 * Turns the tray's UTF-8 texts, menu and RGBA image into the forms the Windows shell takes. Texts
 * lose their zero characters first and are then cut to a limit or escaped for a menu. The menu
 * functions share one numbering: menu_entries gives an item its index plus 1 as command id, and
 * chosen_item turns that id back into an index. Nothing is kept between calls.
 */
#include "tray/win/win_text.h"

namespace zib::tray::win {
namespace {

bool high_surrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }

// An embedded zero would end the text early wherever it is read as zero-terminated. Replacing one
// unit by another keeps the length.
std::wstring wide_without_zeros(const std::string& text) {
  std::wstring w = utf8_to_wide(text);
  for (wchar_t& c : w)
    if (c == L'\0') c = L' ';
  return w;
}

}  // namespace

std::wstring cut_wide(std::wstring_view text, size_t limit) {
  if (text.size() <= limit) return std::wstring(text);
  if (limit == 0) return {};
  size_t n = limit - 1;  // room for the ellipsis
  // A high surrogate at the end would have lost its partner to the cut. The loop below then drops
  // trailing spaces and zero-width joiners (0x200D). With limit 7, "hello world" keeps "hello "
  // and becomes "hello…".
  if (n > 0 && high_surrogate(text[n - 1])) --n;
  while (n > 0 && (text[n - 1] == L' ' || text[n - 1] == 0x200D)) --n;
  std::wstring out(text.substr(0, n));
  out += L'\x2026';
  return out;
}

std::wstring fit_tooltip(const std::string& text, size_t limit) {
  const std::wstring w = wide_without_zeros(text);
  const size_t brk = w.find(L'\n');
  // Below 3 units there is no room for a character on each side of the break, so the text is cut
  // as a whole.
  if (w.size() <= limit || brk == std::wstring::npos || limit < 3) return cut_wide(w, limit);
  const std::wstring_view all(w);
  const std::wstring_view head = all.substr(0, brk), rest = all.substr(brk + 1);
  const size_t room = limit - 1;  // the line break takes one
  const size_t half_head = room / 2, half_rest = room - half_head;
  size_t head_room = half_head, rest_room = half_rest;
  // At most one part can be within its half here, since together they exceed the room. With limit
  // 127 the room is 126: a head of 20 leaves 106 for the rest, and 20 + 1 + 106 is 127.
  if (head.size() <= half_head) {
    head_room = head.size();
    rest_room = room - head_room;
  } else if (rest.size() <= half_rest) {
    rest_room = rest.size();
    head_room = room - rest_room;
  }
  std::wstring out = cut_wide(head, head_room);
  out += L'\n';
  out += cut_wide(rest, rest_room);
  return out;
}

std::wstring fit_balloon(const std::string& text, size_t limit) {
  return cut_wide(wide_without_zeros(text), limit);
}

std::wstring menu_label(const std::string& text) {
  std::wstring out;
  for (wchar_t c : wide_without_zeros(text)) {
    if (c == L'&') out += L'&';
    out += c;
  }
  return out;
}

std::vector<MenuEntry> menu_entries(const Menu& menu) {
  std::vector<MenuEntry> out;
  bool default_taken = false;
  for (size_t i = 0; i < menu.size(); ++i) {
    const MenuItem& item = menu[i];
    MenuEntry e;
    if (item.separator) {
      e.flags = MF_SEPARATOR;
      out.push_back(std::move(e));
      continue;
    }
    // Separators use up an index too, so ids may have gaps, but an id still maps straight back to
    // its item. Starting at 1 keeps 0 free for "nothing chosen".
    e.id = unsigned(i + 1);
    e.flags = MF_STRING | (item.enabled ? MF_ENABLED : MF_GRAYED);
    // The callbacks are caught one by one, so a failing text does not cost the item its check mark
    // or the menu its other items.
    try {
      if (item.text) e.text = menu_label(item.text());
    } catch (...) {
      e.text.clear();
    }
    bool checked = false;
    try {
      checked = item.checked && item.checked();
    } catch (...) {
      checked = false;
    }
    if (checked) e.flags |= MF_CHECKED;
    if (item.is_default && !default_taken) e.is_default = default_taken = true;
    out.push_back(std::move(e));
  }
  return out;
}

std::optional<size_t> default_item(const Menu& menu) {
  for (size_t i = 0; i < menu.size(); ++i) {
    const MenuItem& item = menu[i];
    if (item.is_default && !item.separator && item.enabled && item.action) return i;
  }
  return std::nullopt;
}

std::optional<size_t> chosen_item(const Menu& menu, unsigned id) {
  // The id only makes sense for the same menu that menu_entries numbered; with another one it may
  // name a different item.
  if (id == 0 || id > menu.size()) return std::nullopt;
  const MenuItem& item = menu[id - 1];
  if (item.separator || !item.enabled || !item.action) return std::nullopt;
  return size_t(id - 1);
}

std::vector<uint8_t> bgra_pixels(const Image& image) {
  if (image.width <= 0 || image.height <= 0) return {};
  const size_t pixels = size_t(image.width) * size_t(image.height);
  // The division comes first so that pixels * 4 cannot wrap around in the second test. A 16 by 16
  // image has 256 pixels and must hold exactly 1024 bytes.
  if (pixels > image.rgba.size() / 4 || image.rgba.size() != pixels * 4) return {};
  std::vector<uint8_t> out(image.rgba.size());
  for (size_t p = 0; p < pixels; ++p) {
    const uint8_t* s = &image.rgba[p * 4];
    uint8_t* d = &out[p * 4];
    // Swaps red and blue: (10, 20, 30, 255) becomes (30, 20, 10, 255).
    d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = s[3];
  }
  return out;
}

}  // namespace zib::tray::win
