// The tray's Windows desktop where no desktop is needed: the texts cut to the
// shell's buffers, the popup menu as shown, the command line of a detached
// process, the icon's pixels, the registry and the session's mutex (wine's
// are real ones) and the artwork's decoding.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/sys/platform.h"
#include "core/sys/win/command_line.h"
#include "core/sys/win/wide.h"
#include "tests/support/temp_dir.h"
#include "tray/win/wic_image.h"
#include "tray/win/win32_registry.h"
#include "tray/win/win32_tray.h"
#include "tray/win/win_text.h"
// After windows.h (wide.h).
#include <shellapi.h>

namespace zib::tray::win {
namespace {

// The process id and a random number keep registry keys and mutex names apart between runs,
// whether they overlap or an earlier one left something behind.
std::string random_suffix() {
  std::random_device rd;
  return std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(rd());
}

// ---- Texts in the shell's buffers ----

TEST(CutWide, KeepsWhatFitsAndEndsACutWithAnEllipsis) {
  // Limits count UTF-16 units and the ellipsis takes one of them, so "abcd" at 3 keeps two
  // letters. With a limit of 4, "ab", the pair and "z" make five units; the three kept would split
  // the pair, so its first half goes too. With 5 there is room for both halves and the ellipsis.
  struct Case {
    std::wstring text;
    size_t limit;
    std::wstring want;
  };
  const std::vector<Case> cases = {
      {L"abc", 3, L"abc"},
      {L"abcd", 3, L"ab\x2026"},
      {L"", 0, L""},
      {L"abc", 0, L""},
      {L"abc", 1, L"\x2026"},
      // Spaces before the cut go, so the ellipsis follows the last word.
      {L"ab   cd", 6, L"ab\x2026"},
      // A surrogate pair (U+1F423) is kept whole or dropped whole.
      {L"ab\xD83D\xDC23z", 4, L"ab\x2026"},
      {L"ab\xD83D\xDC23zz", 5, L"ab\xD83D\xDC23\x2026"},
  };
  for (const Case& c : cases) EXPECT_EQ(cut_wide(c.text, c.limit), c.want) << "limit " << c.limit;
}

TEST(FitTooltip, BothLinesStayReadableWithinTheLimit) {
  const std::string head = "zib \xF0\x9F\x90\xA3 5h 42% \xC2\xB7 7d 37%";
  const size_t h = utf8_to_wide(head).size();  // 22 units: the chick takes two
  const std::string long_line(200, 'x');
  struct Case {
    std::string text;
    size_t want_head, want_rest;  // units of each line, the ellipsis included
  };
  // The limit is 127 units and the line break takes one. With a head of 22 the long second line
  // gets 104; with a second line of 5 the long first line gets 121. Two long lines share 126 as 63
  // each. A line that needs less than half keeps its full length, and the other takes what is
  // left.
  const std::vector<Case> cases = {
      {head + "\n" + "short", h, 5},
      // A short first line keeps all of it; the second gets the rest.
      {head + "\n" + long_line, h, 127 - 1 - h},
      // A short second line keeps all of it; the first gets the rest.
      {long_line + "\nshort", 127 - 1 - 5, 5},
      // Both long: half the room each.
      {long_line + "\n" + long_line, 63, 63},
  };
  for (const Case& c : cases) {
    const std::wstring tip = fit_tooltip(c.text);
    EXPECT_LE(tip.size(), TOOLTIP_MAX);
    const size_t brk = tip.find(L'\n');
    ASSERT_NE(brk, std::wstring::npos);
    EXPECT_EQ(brk, c.want_head) << c.text.substr(0, 30);
    EXPECT_EQ(tip.size() - brk - 1, c.want_rest) << c.text.substr(0, 30);
  }
  // Untouched when it fits; one long line is simply cut.
  EXPECT_EQ(fit_tooltip(head + "\nshort"), utf8_to_wide(head + "\nshort"));
  // Without a line break there is nothing to share: 126 letters and the ellipsis fill all 127
  // units.
  EXPECT_EQ(fit_tooltip(long_line), std::wstring(126, L'x') + L"\x2026");
  // A zero character would end the shell's text early.
  EXPECT_EQ(fit_tooltip(std::string("a\0b", 3)), L"a b");
}

// Walks 21 by 21 pairs of line lengths, from empty to longer than the whole limit. The line break
// has to survive in all of them, even when a line is empty.
TEST(FitTooltip, NeverExceedsTheLimitForAnySplit) {
  for (size_t a = 0; a <= 140; a += 7) {
    for (size_t b = 0; b <= 140; b += 7) {
      const std::wstring tip = fit_tooltip(std::string(a, 'a') + "\n" + std::string(b, 'b'));
      EXPECT_LE(tip.size(), TOOLTIP_MAX) << a << "+" << b;
      EXPECT_NE(tip.find(L'\n'), std::wstring::npos) << a << "+" << b;
    }
  }
}

TEST(FitBalloon, CutsToTheFieldAndDoublesNothing) {
  EXPECT_EQ(fit_balloon(std::string(100, 't'), BALLOON_TITLE_MAX).size(), BALLOON_TITLE_MAX);
  // Balloons are not menus: an ampersand stays single here, while menu_label doubles it.
  EXPECT_EQ(fit_balloon("you're in! joined Night Owls & co", BALLOON_TEXT_MAX),
            L"you're in! joined Night Owls & co");
}

// ---- The popup menu ----

TEST(MenuLabel, AmpersandsShowAsThemselves) {
  // In a menu text a single ampersand underlines the next letter and is not shown, and a pair
  // shows as one. Each one is therefore doubled, so "&&" becomes four.
  EXPECT_EQ(menu_label("Night Owls & co"), L"Night Owls && co");
  EXPECT_EQ(menu_label("&&"), L"&&&&");
  EXPECT_EQ(menu_label("zib v1.14.5 \xF0\x9F\x90\xA3"), L"zib v1.14.5 \xD83D\xDC23");
}

// The text is copied into the function, so the item does not depend on the argument's lifetime.
// Without an action the item can be shown but never chosen.
MenuItem item(std::string text, bool with_action = true) {
  MenuItem m;
  m.text = [text] { return text; };
  if (with_action) m.action = [] {};
  return m;
}

TEST(MenuEntries, FlagsIdsTextsAndChecksAsShownNow) {
  int shown = 0;
  bool login = false;
  Menu menu;
  menu.push_back(item("Open zib"));
  menu[0].is_default = true;
  MenuItem face;
  // Each evaluation raises the counter, so the number in the text tells how often the entry was
  // computed: once per menu_entries call.
  face.text = [&shown] { return "face " + std::to_string(++shown); };
  menu.push_back(face);
  menu.push_back(MenuItem::Separator());
  MenuItem status = item("status", false);
  status.enabled = false;
  menu.push_back(status);
  MenuItem at_login = item("Open at login");
  at_login.checked = [&login] { return login; };
  menu.push_back(at_login);
  // One failing item must not take the menu down with it, so its exceptions end inside
  // menu_entries.
  MenuItem broken;
  broken.text = []() -> std::string { throw std::runtime_error("no text"); };
  broken.checked = []() -> bool { throw std::runtime_error("no check"); };
  menu.push_back(broken);
  MenuItem second_default = item("also default");
  second_default.is_default = true;
  menu.push_back(second_default);

  std::vector<MenuEntry> first = menu_entries(menu);
  // One entry per item, separators included, so that positions in both lists agree.
  ASSERT_EQ(first.size(), menu.size());
  EXPECT_EQ(first[0].flags, unsigned(MF_STRING | MF_ENABLED));
  // The id is the position plus one. Zero stays free because the popup call returns 0 when nothing
  // is chosen.
  EXPECT_EQ(first[0].id, 1u);
  EXPECT_TRUE(first[0].is_default);
  EXPECT_EQ(first[1].text, L"face 1");
  EXPECT_EQ(first[2].flags, unsigned(MF_SEPARATOR));
  EXPECT_EQ(first[2].id, 0u);
  EXPECT_EQ(first[3].flags, unsigned(MF_STRING | MF_GRAYED));
  // The separator before it has id 0 but still uses up a position, so the item at position 3 keeps
  // id 4.
  EXPECT_EQ(first[3].id, 4u);
  EXPECT_EQ(first[4].flags & MF_CHECKED, 0u);
  EXPECT_EQ(first[5].text, L"");  // a text that throws shows empty, unchecked
  EXPECT_EQ(first[5].flags & MF_CHECKED, 0u);
  EXPECT_FALSE(first[6].is_default);  // only the first default is marked

  // Texts and checks are computed at each showing.
  login = true;
  std::vector<MenuEntry> second = menu_entries(menu);
  EXPECT_EQ(second[1].text, L"face 2");
  EXPECT_EQ(second[4].flags & MF_CHECKED, unsigned(MF_CHECKED));
}

// Both functions return a position in the menu, while chosen_item takes an id, which is one
// higher: id 4 is position 3. An item marked as default but disabled is passed over, and the next
// default that can act is taken.
TEST(DefaultAndChosenItem, OnlyEnabledItemsWithAnAction) {
  Menu menu;
  MenuItem disabled_default = item("off");
  disabled_default.is_default = true;
  disabled_default.enabled = false;
  menu.push_back(disabled_default);          // id 1
  menu.push_back(MenuItem::Separator());     // id 2
  menu.push_back(item("no action", false));  // id 3
  MenuItem open = item("Open zib");
  open.is_default = true;
  menu.push_back(open);  // id 4
  EXPECT_EQ(default_item(menu), std::optional<size_t>(3));
  EXPECT_EQ(default_item(Menu{item("plain")}), std::nullopt);

  EXPECT_EQ(chosen_item(menu, 4), std::optional<size_t>(3));
  // In order: nothing chosen, a disabled item, a separator, an item without an action, the first
  // id past the end and one far beyond it.
  for (unsigned id : {0u, 1u, 2u, 3u, 5u, 1000u})
    EXPECT_EQ(chosen_item(menu, id), std::nullopt) << id;
}

// ---- The command line ----

TEST(CommandLine, QuotesByTheRuntimeRules) {
  // An argument gets quotes only if it is empty or holds a space, a tab or a quote. Backslashes
  // are literal unless a quote follows them, and only then are they doubled. So a\"b becomes
  // "a\\\"b": two backslashes stand for the one, and the third escapes the quote.
  struct Case {
    std::vector<std::string> argv;
    std::wstring want;
  };
  const std::vector<Case> cases = {
      {{"cmd", "/c", "C:\\Temp dir\\zib-remove.bat"}, L"cmd /c \"C:\\Temp dir\\zib-remove.bat\""},
      {{"C:\\Program Files\\zib\\zib.exe"}, L"\"C:\\Program Files\\zib\\zib.exe\""},
      {{"p", ""}, L"p \"\""},
      {{"p", "back\\slash\\"}, L"p back\\slash\\"},  // no quote follows: literal
      {{"p", "tail dir\\"}, L"p \"tail dir\\\\\""},  // doubled before the closing quote
      {{"p", "say \"hi\""}, L"p \"say \\\"hi\\\"\""},
      {{"p", "a\\\"b"}, L"p \"a\\\\\\\"b\""},
      {{"p", "Zo\xC3\xAB"}, L"p Zo\xEB"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(zib::windows_command_line(c.argv), std::optional(c.want)) << c.want;

  // Refused: no program at all, an empty program name, a quote in the program name and a zero
  // inside an argument. Windows reads the program name without backslash escapes, so a quote there
  // cannot be written, and a zero would cut the line short.
  const std::vector<std::vector<std::string>> refused = {
      {}, {""}, {"pro\"gram"}, {"p", std::string("a\0b", 3)}};
  for (const auto& argv : refused) EXPECT_EQ(zib::windows_command_line(argv), std::nullopt);
}

TEST(CommandLine, SplitsBackIntoTheSameArguments) {
  // Mixes the hard cases in one line, so that a wrong quote in one argument would also shift those
  // after it. The program name has a space and must come back whole as well.
  const std::vector<std::string> argv = {"C:\\Program Files\\zib.exe",
                                         "",
                                         "a b",
                                         "a\"b",
                                         "a\\\"b",
                                         "tail\\",
                                         "tail dir\\",
                                         "\\\\server\\share\\",
                                         "\"",
                                         "\\\"",
                                         "tab\there",
                                         "Zo\xC3\xAB \xE2\x9C\x93 \xF0\x9F\x90\xA3",
                                         "%1",
                                         "a\\\\b",
                                         "  ",
                                         "--uninstall"};
  const std::optional<std::wstring> line = zib::windows_command_line(argv);
  ASSERT_TRUE(line);
  int argc = 0;
  // Uses Windows' own splitter, so the quoting is checked against the rules a started program
  // would apply and not against a copy of them.
  wchar_t** split = ::CommandLineToArgvW(line->c_str(), &argc);
  ASSERT_NE(split, nullptr);
  std::vector<std::string> back;
  // Copied out before the release below, because the array and its strings share one block that
  // LocalFree frees.
  for (int i = 0; i < argc; ++i) back.push_back(wide_to_utf8(split[i]));
  ::LocalFree(split);
  EXPECT_EQ(back, argv);
}

// ---- The icon's pixels ----

TEST(BgraPixels, SwapsRedAndBlueAndRefusesBadSizes) {
  // Two pixels, so the swap shows in each group of four bytes while alpha keeps its place: 1, 2,
  // 3, 4 becomes 3, 2, 1, 4.
  Image image{2, 1, {1, 2, 3, 4, 5, 6, 7, 8}};
  EXPECT_EQ(bgra_pixels(image), (std::vector<uint8_t>{3, 2, 1, 4, 7, 6, 5, 8}));
  // Seven bytes are left for a 2 x 1 image that needs eight; the answer is an empty result and not
  // a partly filled one.
  image.rgba.pop_back();
  EXPECT_TRUE(bgra_pixels(image).empty());
  EXPECT_TRUE(bgra_pixels(Image{0, 0, {}}).empty());
  // The product of the two negative sides is positive, so each side has to be looked at, not only
  // the pixel count.
  EXPECT_TRUE(bgra_pixels(Image{-1, -4, {1, 2, 3, 4}}).empty());
}

// ---- The registry (HKEY_CURRENT_USER) ----

class RegistryTest : public ::testing::Test {
 protected:
  // Runs after a failed assertion too, so no keys are left in the user's registry. It removes the
  // whole tree in one call, since delete_key refuses a key that has subkeys.
  void TearDown() override { ::RegDeleteTreeW(HKEY_CURRENT_USER, utf8_to_wide(root_).c_str()); }
  // Initialised for each test, because gtest builds a new fixture every time, so tests do not see
  // one another's keys.
  const std::string root_ = "Software\\zib-tray-test-" + random_suffix();
  Win32Registry reg_;
};

TEST_F(RegistryTest, TextsNumbersAndTheDefaultValueRoundTrip) {
  const std::string key = root_ + "\\shell\\open\\command";
  EXPECT_FALSE(reg_.key_exists(key));
  EXPECT_FALSE(reg_.set_text(key, "", "x"));  // values need an existing key
  // has_value has three answers: nothing when the key is not there, false when the key exists
  // without the value, and true when the value is there.
  EXPECT_EQ(reg_.has_value(key, ""), std::nullopt);
  EXPECT_EQ(reg_.value(key, ""), std::nullopt);
  ASSERT_TRUE(reg_.create_key(key));  // with its parents
  EXPECT_TRUE(reg_.key_exists(root_ + "\\shell"));
  EXPECT_TRUE(reg_.create_key(key));  // an existing key is fine

  const std::string command = "\"C:\\Users\\Zo\xC3\xAB\\zib.exe\" \"%1\"";
  // An empty name stands for the key's default value, the one that holds the command under
  // shell\open\command.
  ASSERT_TRUE(reg_.set_text(key, "", command));
  ASSERT_TRUE(reg_.set_text(key, "URL Protocol", ""));
  ASSERT_TRUE(reg_.set_text(key, "Caf\xC3\xA9", "\xF0\x9F\x90\xA3"));
  ASSERT_TRUE(reg_.set_dword(key, "NoModify", 1));
  // The largest 32-bit number has to come back unchanged, so no step may pass it through a signed
  // type.
  ASSERT_TRUE(reg_.set_dword(key, "Big", 0xFFFFFFFFu));

  // The field that does not belong to the value's type must stay at its default: empty text for a
  // number, 0 for a text.
  struct Want {
    const char* name;
    bool is_dword;
    std::string text;
    uint32_t dword;
  };
  for (const Want& w : {Want{"", false, command, 0}, Want{"URL Protocol", false, "", 0},
                        Want{"Caf\xC3\xA9", false, "\xF0\x9F\x90\xA3", 0},
                        Want{"NoModify", true, "", 1}, Want{"Big", true, "", 0xFFFFFFFFu}}) {
    const std::optional<RegistryValue> v = reg_.value(key, w.name);
    ASSERT_TRUE(v) << w.name;
    EXPECT_EQ(v->is_dword, w.is_dword) << w.name;
    EXPECT_EQ(v->text, w.text) << w.name;
    EXPECT_EQ(v->dword, w.dword) << w.name;
    EXPECT_EQ(reg_.has_value(key, w.name), std::optional(true)) << w.name;
  }
  EXPECT_EQ(reg_.has_value(key, "absent"), std::optional(false));
  EXPECT_EQ(reg_.value(key, "absent"), std::nullopt);

  // Stored as UTF-16, as other programs read it.
  wchar_t buf[64] = {};
  // The registry call counts bytes, not characters, so this is the size of all 64 wide characters.
  DWORD bytes = sizeof buf;
  // The flag lets the call succeed only for a REG_SZ value, so the stored type is checked along
  // with the text.
  ASSERT_EQ(::RegGetValueW(HKEY_CURRENT_USER, utf8_to_wide(key).c_str(), L"Caf\xE9", RRF_RT_REG_SZ,
                           nullptr, buf, &bytes),
            ERROR_SUCCESS);
  EXPECT_EQ(std::wstring(buf), L"\xD83D\xDC23");
}

TEST_F(RegistryTest, OtherTypesAreNoTextAndDeletionsReportTheOutcome) {
  // Creating the leaf creates root_ as well, and the rest of the test works on both.
  ASSERT_TRUE(reg_.create_key(root_ + "\\leaf"));
  const BYTE blob[3] = {1, 2, 3};
  HKEY h = nullptr;
  ASSERT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER, utf8_to_wide(root_).c_str(), 0, KEY_SET_VALUE, &h),
            ERROR_SUCCESS);
  ::RegSetValueExW(h, L"blob", 0, REG_BINARY, blob, sizeof blob);
  ::RegCloseKey(h);
  // Present but neither text nor number: has_value says true while value gives nothing, so a
  // caller has to ask has_value to know whether a name is in use.
  EXPECT_EQ(reg_.has_value(root_, "blob"), std::optional(true));
  EXPECT_EQ(reg_.value(root_, "blob"), std::nullopt);

  ASSERT_TRUE(reg_.set_dword(root_, "n", 7));
  EXPECT_TRUE(reg_.delete_value(root_, "n"));
  EXPECT_EQ(reg_.has_value(root_, "n"), std::optional(false));
  // Deleting a value reports whether it is absent afterwards, so repeating it succeeds. delete_key
  // differs, as it reports false for a key that is already gone.
  EXPECT_TRUE(reg_.delete_value(root_, "n"));                // never there
  EXPECT_TRUE(reg_.delete_value(root_ + "\\missing", "n"));  // nor its key

  // Keys have to go from the leaf upwards; a refused deletion leaves the subkey in place.
  EXPECT_FALSE(reg_.delete_key(root_));  // it has a subkey
  EXPECT_TRUE(reg_.key_exists(root_ + "\\leaf"));
  EXPECT_TRUE(reg_.delete_key(root_ + "\\leaf"));
  EXPECT_FALSE(reg_.key_exists(root_ + "\\leaf"));
  EXPECT_FALSE(reg_.delete_key(root_ + "\\leaf"));  // gone already
  EXPECT_TRUE(reg_.delete_key(root_));
  EXPECT_FALSE(reg_.delete_key(""));  // never the hive itself
}

// ---- The session's mutex ----

TEST(InstanceMutex, FirstThenAlreadyExistsAndABadNameFails) {
  Win32Tray tray(Platform::Default());
  const std::string name = "zib-tray-test-" + random_suffix();
  EXPECT_EQ(tray.acquire_instance_mutex(name), MutexOutcome::kFirst);
  // A named mutex disappears with its last open handle, so this answer also shows that the first
  // call kept its handle open.
  EXPECT_EQ(tray.acquire_instance_mutex(name), MutexOutcome::kAlreadyExists);
  // A backslash names a namespace; there is no "nowhere" one.
  EXPECT_EQ(tray.acquire_instance_mutex("nowhere\\" + name), MutexOutcome::kFailed);
}

// ---- The artwork ----

// A 2 x 2 PNG: opaque red, half-transparent green, quarter-opaque blue and
// opaque (10, 20, 30).
const unsigned char kPng2x2[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52,
    0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x06, 0x00, 0x00, 0x00, 0x72, 0xb6, 0x0d,
    0x24, 0x00, 0x00, 0x00, 0x17, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0,
    0x1f, 0x08, 0x1b, 0x18, 0x80, 0xb4, 0x03, 0x97, 0x88, 0xdc, 0x7f, 0x00, 0x38, 0xc0, 0x05, 0xf8,
    0x78, 0x61, 0x3c, 0x73, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
// Straight alpha: the half-transparent green keeps its full 255, where premultiplied data would
// hold 128.
const std::vector<uint8_t> kPng2x2Rgba = {255, 0, 0,   255, 0,  255, 0,  128,
                                          0,   0, 255, 64,  10, 20,  30, 255};
// A 1 x 1 PNG, opaque (9, 9, 9).
const unsigned char kPng1x1[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
    0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
    0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78,
    0x9c, 0x63, 0xe0, 0xe4, 0xe4, 0xfc, 0x0f, 0x00, 0x01, 0x55, 0x01, 0x1b, 0x46, 0x7c,
    0xb9, 0x51, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// One image of the icon file. The side is written as a single byte for both width and height, so
// the images are square.
struct IcoEntry {
  int side;
  std::string png;
};

// An ICO file whose images are the PNGs given, in order.
std::string ico_of(const std::vector<IcoEntry>& entries) {
  std::string out;
  // Numbers go low byte first, as the ICO format wants. The value must fit in 16 bits; put32
  // splits larger ones before calling this.
  auto put16 = [&out](unsigned v) { out += char(v & 0xFF), out += char(v >> 8); };
  auto put32 = [&](uint32_t v) { put16(v & 0xFFFF), put16(v >> 16); };
  put16(0), put16(1), put16(unsigned(entries.size()));
  // Image data starts after the 6-byte header and one 16-byte record per image: with two images
  // the first lies at 38, and each following one starts where the one before it ends.
  uint32_t offset = uint32_t(6 + 16 * entries.size());
  for (const IcoEntry& e : entries) {
    // Width, height, then zeros for the palette size and the reserved byte. The next line adds one
    // plane, 32 bits per pixel, and the length and position of the data.
    out += char(e.side), out += char(e.side), out += '\0', out += '\0';
    put16(1), put16(32), put32(uint32_t(e.png.size())), put32(offset);
    offset += uint32_t(e.png.size());
  }
  // Same order as the records above, or the offsets would point at the wrong image.
  for (const IcoEntry& e : entries) out += e.png;
  return out;
}

// The size is passed along because image data contains zero bytes, which would end a plain C
// string.
std::string bytes_of(const unsigned char* data, size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

TEST(DecodeImage, PngAndIcoComeOutAsStraightRgba) {
  // Stops the test at once if the system's imaging component is missing, so that its absence is
  // not mistaken for a decoding error.
  ASSERT_TRUE(imaging_available());
  const std::string png = bytes_of(kPng2x2, sizeof kPng2x2);
  // The larger image wins, wherever it stands in the file.
  const std::string ico = ico_of({{1, bytes_of(kPng1x1, sizeof kPng1x1)}, {2, png}});
  testing::TempDir dir;
  dir.write("zib_icon.png", png);
  dir.write("zib.ico", ico);
  for (const auto& path : {dir.path() / "zib_icon.png", dir.path() / "zib.ico"}) {
    const std::optional<Image> image = decode_image_file(path);
    ASSERT_TRUE(image) << path.string();
    EXPECT_EQ(image->width, 2);
    EXPECT_EQ(image->height, 2);
    EXPECT_EQ(image->rgba, kPng2x2Rgba) << path.string();
  }
  // The same icon without a file in between, so the two ways in have to agree on the pixels.
  const std::optional<Image> from_memory = decode_image_bytes(ico.data(), ico.size());
  ASSERT_TRUE(from_memory);
  EXPECT_EQ(from_memory->rgba, kPng2x2Rgba);
}

TEST(DecodeImage, MissingOrUndecodableGivesNothing) {
  testing::TempDir dir;
  const std::string png = bytes_of(kPng2x2, sizeof kPng2x2);
  dir.write("text.png", "not an image at all");
  // The PNG signature and header chunk take 33 bytes, so this cut still tells the image's size but
  // has lost the pixels. Reading the header alone must not count as success.
  dir.write("cut.png", png.substr(0, 40));
  for (const char* name : {"absent.png", "text.png", "cut.png"})
    EXPECT_EQ(decode_image_file(dir.path() / name), std::nullopt) << name;
  // An empty buffer, a null pointer with a length and bytes of no known format all give nothing,
  // just as a bad file does.
  EXPECT_EQ(decode_image_bytes(png.data(), 0), std::nullopt);
  EXPECT_EQ(decode_image_bytes(nullptr, 10), std::nullopt);
  EXPECT_EQ(decode_image_bytes("garbage", 7), std::nullopt);
}

TEST(Win32Tray, ArtworkIsLookedForBesideTheProgram) {
  Win32Tray tray(Platform::Default());
  const std::filesystem::path exe = Platform::Default().executable_path();
  // The folder comes from the running program's path, not from the current directory, so the place
  // a process is started from does not matter.
  EXPECT_EQ(tray.resource_dir(), exe.parent_path());
  // Not a name of the built-in artwork: a missing file stays missing.
  EXPECT_EQ(tray.load_image(tray.resource_dir() / "zib-no-such-art.png"), std::nullopt);
  EXPECT_EQ(tray.installed_name(), "zib.exe");
  // The cast brings the system's unsigned id to the signed type the tray returns, so that both
  // sides compare alike.
  EXPECT_EQ(tray.process_id(), long(::GetCurrentProcessId()));
  EXPECT_EQ(tray.window_host(), nullptr);
}

TEST(Win32Tray, OpenersRefuseWhatIsNotAWebAddress) {
  Win32Tray tray(Platform::Default());
  // A local file by address, a plain path, a script address and an empty text: both openers answer
  // false, so nothing reaches the shell, which would otherwise run a program or open a file.
  for (const char* url : {"file:///C:/Windows/System32/calc.exe", "C:\\Windows\\notepad.exe",
                          "javascript:alert(1)", ""}) {
    EXPECT_FALSE(tray.shell_open(url)) << url;
    EXPECT_FALSE(tray.open_in_browser(url)) << url;
  }
  // Being an http address is not enough: one that contains quotes is refused as well, even for the
  // local dashboard.
  EXPECT_FALSE(tray.open_in_browser("http://127.0.0.1:8770/?k=\"quoted\""));
}

}  // namespace
}  // namespace zib::tray::win
