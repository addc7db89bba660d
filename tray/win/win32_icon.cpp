/*
 * Keeps an icon in the notification area and serves its menu through a hidden window, whose
 * message loop runs on the thread that called run(). Shell events, the retry timer, Explorer's
 * restart and the stop request reach that window as messages; window_proc finds the object and
 * handle passes them on. The setters write the shared state under mu_, and those that concern the
 * shell then send it a fresh snapshot from icon_data while holding shell_mu_. Where both locks are
 * needed, shell_mu_ comes first.
 */
#include "tray/win/win32_icon.h"

#include <windowsx.h>

#include <exception>
#include <iostream>
#include <vector>

#include "tray/icon_image.h"
#include "tray/win/win_text.h"

namespace zib::tray::win {
namespace {

constexpr UINT kIconId = 1;
constexpr UINT kCallbackMessage = WM_APP + 1;  // the shell's events on the icon
constexpr UINT kStopMessage = WM_APP + 2;
constexpr UINT_PTR kRetryTimer = 1;
constexpr UINT kRetryMillis = 2000;
constexpr const wchar_t* kWindowClass = L"zib-tray-icon";

HINSTANCE module() { return ::GetModuleHandleW(nullptr); }

// The static initialiser registers the class once per process, even with several threads arriving;
// later calls get the first answer. A class that already exists counts as success.
bool register_class(WNDPROC proc) {
  static const bool registered = [proc] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.hInstance = module();
    wc.lpszClassName = kWindowClass;
    return ::RegisterClassExW(&wc) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }();
  return registered;
}

// A 32-bit icon of `image` fitted into a `side` square (centred); nullptr
// when GDI refuses.
HICON make_icon(const Image& image, int side) {
  const Image fitted = fit_within(image, side);
  Image canvas = transparent_image(side, side);
  // Centres the picture: 16 by 10 in a square of 16 gives left 0 and top 3, so rows 0 to 2 and 13
  // to 15 keep the canvas's own pixels.
  const int left = (side - fitted.width) / 2, top = (side - fitted.height) / 2;
  for (int y = 0; y < fitted.height; ++y)
    std::copy_n(&fitted.rgba[size_t(y) * fitted.width * 4], size_t(fitted.width) * 4,
                &canvas.rgba[(size_t(y + top) * side + left) * 4]);
  const std::vector<uint8_t> bgra = bgra_pixels(canvas);
  if (bgra.empty()) return nullptr;

  // The V5 header has a field for the alpha mask. The masks describe a little-endian 32-bit pixel,
  // which lies in memory as blue, green, red, alpha, the order of the bytes copied in below.
  BITMAPV5HEADER h{};
  h.bV5Size = sizeof h;
  h.bV5Width = side;
  h.bV5Height = -side;  // top-down rows
  h.bV5Planes = 1;
  h.bV5BitCount = 32;
  h.bV5Compression = BI_BITFIELDS;
  h.bV5RedMask = 0x00FF0000;
  h.bV5GreenMask = 0x0000FF00;
  h.bV5BlueMask = 0x000000FF;
  h.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC dc = ::GetDC(nullptr);
  HBITMAP color =
      ::CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&h), DIB_RGB_COLORS, &bits, nullptr, 0);
  ::ReleaseDC(nullptr, dc);
  if (!color || !bits) {
    if (color) ::DeleteObject(color);
    return nullptr;
  }
  std::copy(bgra.begin(), bgra.end(), static_cast<uint8_t*>(bits));
  // The mask is unused with an alpha channel, but must exist; rows of whole
  // 16-bit words, all zero.
  const std::vector<uint8_t> zeros(size_t((side + 15) / 16) * 2 * side, 0);
  HBITMAP mask = ::CreateBitmap(side, side, 1, 1, zeros.data());
  HICON icon = nullptr;
  if (mask) {
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmMask = mask;
    info.hbmColor = color;
    icon = ::CreateIconIndirect(&info);  // copies both bitmaps
    ::DeleteObject(mask);
  }
  ::DeleteObject(color);
  return icon;
}

void copy_into(wchar_t* field, size_t capacity, const std::wstring& text) {
  // One place is kept for the terminating zero: a field of 64 takes at most 63 characters. The
  // capacity must be at least 1, or the subtraction would wrap.
  const size_t n = std::min(text.size(), capacity - 1);
  std::copy_n(text.data(), n, field);
  field[n] = L'\0';
}

void report(const char* what, const std::exception* e) {
  std::cerr << "tray: " << what << " failed" << (e ? std::string(": ") + e->what() : "")
            << std::endl;
}

}  // namespace

Win32Icon::Win32Icon(std::string name, const Image& image, std::string tooltip, Menu menu)
    : name_(utf8_to_wide(name)),
      tip_(fit_tooltip(tooltip)),
      menu_(std::make_shared<const Menu>(std::move(menu))) {
  if (!image.rgba.empty()) {
    const int side = std::max(16, ::GetSystemMetrics(SM_CXSMICON));
    hicon_ = make_icon(image, side);
    // Only an icon made here is destroyed later; those from LoadIconW are shared and must not be.
    owns_icon_ = hicon_ != nullptr;
  }
  if (!hicon_) hicon_ = ::LoadIconW(module(), MAKEINTRESOURCEW(1));
  if (!hicon_) hicon_ = ::LoadIconW(nullptr, MAKEINTRESOURCEW(32512));  // IDI_APPLICATION
  taskbar_created_ = ::RegisterWindowMessageW(L"TaskbarCreated");
}

Win32Icon::~Win32Icon() {
  stop();
  // A std::thread that is still joinable when destroyed would end the program.
  if (ready_thread_.joinable()) ready_thread_.join();
  if (owns_icon_) ::DestroyIcon(hicon_);
}

// Takes a snapshot of the state for one shell call. It locks mu_ itself, so the caller must not
// hold that mutex. All the common fields are filled whatever the flags, as the shell reads just
// those the flags name.
NOTIFYICONDATAW Win32Icon::icon_data(UINT flags) const {
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof nid;
  nid.uID = kIconId;
  std::lock_guard<std::mutex> lock(mu_);
  nid.hWnd = hwnd_;
  nid.uFlags = flags;
  nid.uCallbackMessage = kCallbackMessage;
  nid.hIcon = hicon_;
  copy_into(nid.szTip, std::size(nid.szTip), tip_);
  // The mask names the state bit that dwState may change. With visible_ false, the icon is added
  // hidden.
  nid.dwStateMask = NIS_HIDDEN;
  nid.dwState = visible_ ? 0 : NIS_HIDDEN;
  return nid;
}

// One call of the shell with the icon's current state; under shell_mu_.
bool Win32Icon::shell_call(DWORD message, UINT flags) {
  NOTIFYICONDATAW nid = icon_data(flags);
  // There is no window before run() has made one, nor after the loop has ended.
  if (!nid.hWnd) return false;
  return ::Shell_NotifyIconW(message, &nid) != FALSE;
}

// On the loop's thread: adds the icon (again, after Explorer restarted), or
// leaves the retry timer running; starts `ready` after the first success.
void Win32Icon::add_icon() {
  HWND hwnd = nullptr;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopped_) return;
    hwnd = hwnd_;
  }
  bool ok = false;
  {
    std::lock_guard<std::mutex> lock(shell_mu_);
    if (added_) {
      // The shell forgot it (Explorer restarted): the old entry is gone.
      shell_call(NIM_DELETE, 0);
      added_ = false;
    }
    // NIF_STATE and NIF_TIP carry whatever set_visible and set_tooltip stored before the icon
    // existed.
    ok = shell_call(NIM_ADD, NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP | NIF_STATE);
    if (ok) {
      added_ = true;
      NOTIFYICONDATAW nid = icon_data(0);
      nid.uVersion = NOTIFYICON_VERSION_4;
      // The version belongs to the icon's entry, so it is set again after each add. The answer
      // decides how on_icon_event reads the messages.
      version4_ = ::Shell_NotifyIconW(NIM_SETVERSION, &nid) != FALSE;
    }
  }
  if (!ok) {
    ::SetTimer(hwnd, kRetryTimer, kRetryMillis, nullptr);
    return;
  }
  ::KillTimer(hwnd, kRetryTimer);
  // This method runs again after an Explorer restart; the emptied ready_ and the joinable thread
  // keep the callback from starting twice.
  if (ready_ && !ready_thread_.joinable()) {
    // On a thread of its own, the callback can take its time while the loop goes on handling
    // messages. An exception leaving the thread function would end the process, hence the
    // handlers.
    ready_thread_ = std::thread([ready = std::move(ready_)] {
      try {
        ready();
      } catch (const std::exception& e) {
        report("the icon's ready callback", &e);
      } catch (...) {
        report("the icon's ready callback", nullptr);
      }
    });
    ready_ = nullptr;
  }
}

void Win32Icon::run(std::function<void()> ready) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopped_ || hwnd_) return;
  }
  HWND hwnd = nullptr;
  if (register_class(window_proc))
    hwnd = ::CreateWindowExW(0, kWindowClass, name_.c_str(), WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                             nullptr, module(), this);
  if (!hwnd) {
    std::cerr << "tray: the icon's window could not be made (error " << ::GetLastError() << ")"
              << std::endl;
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    // stop() may have come while the window was being made, when it had no handle to post to.
    // Testing stopped_ and publishing hwnd_ under one lock means that either stop() sees the
    // window or this sees the stop.
    if (stopped_) {
      ::DestroyWindow(hwnd);
      return;
    }
    hwnd_ = hwnd;
  }
  ready_ = std::move(ready);
  add_icon();
  MSG msg;
  // GetMessageW returns 0 for WM_QUIT and -1 for an error; both end the loop.
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  {
    std::lock_guard<std::mutex> lock(shell_mu_);
    // Done before hwnd_ is cleared below, because shell_call refuses without a window.
    if (added_) shell_call(NIM_DELETE, 0);
    added_ = false;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    // After a normal stop the window is already gone; it can still exist when GetMessageW failed.
    // The WM_DESTROY handler takes no lock, so destroying it under mu_ cannot deadlock.
    if (hwnd_ && ::IsWindow(hwnd_)) ::DestroyWindow(hwnd_);
    hwnd_ = nullptr;
    stopped_ = true;
  }
  // Waits with neither mutex held, since the callback may itself call methods that take them.
  if (ready_thread_.joinable()) ready_thread_.join();
}

bool Win32Icon::set_visible(bool visible) {
  // Held over both the store and the shell call, so that simultaneous changes reach the shell in
  // the order they were stored.
  std::lock_guard<std::mutex> shell(shell_mu_);
  {
    std::lock_guard<std::mutex> lock(mu_);
    visible_ = visible;
  }
  return !added_ || shell_call(NIM_MODIFY, NIF_STATE | NIF_SHOWTIP);
}

bool Win32Icon::set_tooltip(const std::string& text) {
  std::lock_guard<std::mutex> shell(shell_mu_);
  {
    std::lock_guard<std::mutex> lock(mu_);
    tip_ = fit_tooltip(text);
  }
  return !added_ || shell_call(NIM_MODIFY, NIF_TIP | NIF_SHOWTIP);
}

bool Win32Icon::set_menu(Menu menu) {
  // The popup is built anew at each showing, so the next one shows this.
  auto next = std::make_shared<const Menu>(std::move(menu));
  std::lock_guard<std::mutex> lock(mu_);
  // A popup that is open holds its own reference to the old menu, which lives until it is finished
  // with.
  menu_ = std::move(next);
  return true;
}

bool Win32Icon::notify(const std::string& title, const std::string& message) {
  std::lock_guard<std::mutex> shell(shell_mu_);
  if (!added_) return false;
  NOTIFYICONDATAW nid = icon_data(NIF_INFO | NIF_SHOWTIP);
  if (!nid.hWnd) return false;
  copy_into(nid.szInfoTitle, std::size(nid.szInfoTitle), fit_balloon(title, BALLOON_TITLE_MAX));
  // An empty text would take the balloon away instead of showing one.
  const std::wstring body = message.empty() ? L" " : fit_balloon(message, BALLOON_TEXT_MAX);
  copy_into(nid.szInfo, std::size(nid.szInfo), body);
  nid.dwInfoFlags = NIIF_USER | NIIF_LARGE_ICON;  // the icon's own image
  nid.hBalloonIcon = hicon_;
  return ::Shell_NotifyIconW(NIM_MODIFY, &nid) != FALSE;
}

void Win32Icon::stop() {
  {
    std::lock_guard<std::mutex> shell(shell_mu_);
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopped_ = true;
    }
    // Right away: the caller may end the process next, and an icon left in
    // the shell lingers until the mouse passes over it.
    if (added_) shell_call(NIM_DELETE, 0);
    // From here the setters only store their change and return true, and notify returns false.
    added_ = false;
  }
  std::lock_guard<std::mutex> lock(mu_);
  // Posted, not sent, so the caller does not wait for the loop. Under mu_, run() cannot clear the
  // handle between the test and the post.
  if (hwnd_) ::PostMessageW(hwnd_, kStopMessage, 0, 0);
}

bool Win32Icon::added() const {
  std::lock_guard<std::mutex> lock(shell_mu_);
  return added_;
}

LRESULT CALLBACK Win32Icon::window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // WM_NCCREATE brings the pointer given to CreateWindowExW. Messages that arrive before it find
  // no user data and get the default handling.
  if (msg == WM_NCCREATE) {
    auto* self = static_cast<Win32Icon*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<Win32Icon*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  return self ? self->handle(hwnd, msg, wp, lp) : ::DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT Win32Icon::handle(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kCallbackMessage) {
    on_icon_event(wp, lp);
    return 0;
  }
  // A failed registration leaves 0, which would otherwise match the WM_NULL that show_menu posts.
  if (msg == taskbar_created_ && taskbar_created_ != 0) {
    add_icon();
    return 0;
  }
  switch (msg) {
    case kStopMessage: {
      bool in_menu = false;
      {
        std::lock_guard<std::mutex> lock(mu_);
        // TrackPopupMenu runs a message loop of its own, so this message can arrive while
        // show_menu is still waiting inside it.
        in_menu = in_menu_;
      }
      // An open popup closes first; show_menu destroys the window after it.
      if (in_menu)
        ::EndMenu();
      else
        ::DestroyWindow(hwnd);
      return 0;
    }
    case WM_TIMER:
      if (wp == kRetryTimer) add_icon();
      return 0;
    case WM_DESTROY:
      ::KillTimer(hwnd, kRetryTimer);
      ::PostQuitMessage(0);
      return 0;
    default:
      return ::DefWindowProcW(hwnd, msg, wp, lp);
  }
}

void Win32Icon::on_icon_event(WPARAM wp, LPARAM lp) {
  bool v4 = false;
  {
    std::lock_guard<std::mutex> lock(shell_mu_);
    v4 = version4_;
  }
  // Version 4 puts the event in the low word and the anchor point in wParam;
  // the older form sends the mouse message itself.
  const UINT event = v4 ? LOWORD(lp) : UINT(lp);
  POINT at{};
  if (v4) {
    // The macros keep the sign, needed for a monitor left of or above the primary one: 0xFF9C is
    // -100.
    at.x = GET_X_LPARAM(wp);
    at.y = GET_Y_LPARAM(wp);
  } else {
    ::GetCursorPos(&at);
  }
  const bool select = v4 ? (event == NIN_SELECT || event == NIN_KEYSELECT) : event == WM_LBUTTONUP;
  const bool context = v4 ? event == WM_CONTEXTMENU : event == WM_RBUTTONUP;
  if (context) {
    show_menu(at);
  } else if (select) {
    std::shared_ptr<const Menu> menu;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // The copied pointer keeps this menu alive even if the action calls set_menu.
      menu = menu_;
    }
    if (std::optional<size_t> item = default_item(*menu)) run_item(menu, *item);
  }
}

void Win32Icon::show_menu(POINT at) {
  std::shared_ptr<const Menu> menu;
  HWND hwnd = nullptr;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // A second right click can be dispatched while the popup is open; in_menu_ turns it away.
    if (stopped_ || in_menu_) return;
    menu = menu_;  // kept alive while its texts and actions run
    hwnd = hwnd_;
    in_menu_ = true;
  }
  HMENU popup = ::CreatePopupMenu();
  UINT chosen = 0;
  if (popup) {
    for (const MenuEntry& e : menu_entries(*menu)) {
      ::AppendMenuW(popup, e.flags, e.id, e.flags & MF_SEPARATOR ? nullptr : e.text.c_str());
      if (e.is_default) ::SetMenuDefaultItem(popup, e.id, FALSE);
    }
    // Without the foreground the popup would not close when the user clicks
    // elsewhere; the empty message after it lets the next one open cleanly.
    ::SetForegroundWindow(hwnd);
    const UINT align = ::GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
    // TPM_RETURNCMD makes the call return the chosen entry's id, or 0 when the popup closes
    // without a choice.
    chosen = UINT(::TrackPopupMenu(popup, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON | align,
                                   at.x, at.y, 0, hwnd, nullptr));
    ::PostMessageW(hwnd, WM_NULL, 0, 0);
    ::DestroyMenu(popup);
  }
  bool stopped = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Cleared in the same lock that reads stopped_: a stop seen here ends the window below without
    // running the choice, and a later one finds no menu open and destroys the window itself.
    in_menu_ = false;
    stopped = stopped_;
  }
  if (stopped) {
    ::DestroyWindow(hwnd);
    return;
  }
  if (std::optional<size_t> item = chosen_item(*menu, chosen)) run_item(menu, *item);
}

// Exceptions end here, because they must not unwind through the window procedure into the system's
// code.
void Win32Icon::run_item(const std::shared_ptr<const Menu>& menu, size_t index) {
  try {
    (*menu)[index].action();
  } catch (const std::exception& e) {
    report("a menu action", &e);
  } catch (...) {
    report("a menu action", nullptr);
  }
}

}  // namespace zib::tray::win
