/*
 * Keeps a tray menu as data and lets plain files stand in for screen and mouse. Setters change the
 * state under mu_ and mirror tooltip and visibility to files, while run() blocks in a loop around
 * poll_control, which passes the lines of a control file to run_command and on to shown, click or
 * click_default. Those three work on a copy of the menu from current(), so item callbacks run with
 * mu_ free.
 */
#include "tray/headless/headless_icon.h"

#include <chrono>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "core/sys/fs.h"
#include "tray/headless/tray_files.h"

namespace zib::tray::headless {
namespace fs = std::filesystem;

namespace {

constexpr auto POLL_EVERY = std::chrono::milliseconds(200);

// Missing or throwing text callbacks give empty text, so that one bad item cannot keep the rest of
// the menu from being listed or clicked.
std::string text_of(const MenuItem& item) {
  try {
    return item.text ? item.text() : std::string();
  } catch (...) {
    return std::string();
  }
}

bool checked(const MenuItem& item) {
  try {
    return item.checked && item.checked();
  } catch (...) {
    return false;
  }
}

// A line as written, without the carriage return of a Windows line end.
std::string without_cr(std::string s) {
  if (!s.empty() && s.back() == '\r') s.pop_back();
  return s;
}

}  // namespace

HeadlessIcon::HeadlessIcon(const Platform& core, fs::path log_dir, std::string name, Image image,
                           std::string tooltip, Menu menu)
    : core_(core),
      log_dir_(std::move(log_dir)),
      name_(std::move(name)),
      image_(std::move(image)),
      menu_(std::move(menu)),
      tooltip_(std::move(tooltip)) {
  // Reads the member, since the parameter was moved from above. A failed write is ignored, so the
  // icon exists even without its files.
  write_state_file("tray-tooltip.txt", tooltip_);
  write_state_file("tray-visible.txt", "hidden\n");
}

void HeadlessIcon::run(std::function<void()> ready) {
  std::thread ready_thread;
  if (ready) {
    // On its own thread `ready` may take long, or call stop(), while commands are already served.
    // An exception leaving a thread's function would end the process, hence both handlers.
    ready_thread = std::thread([this, ready = std::move(ready)] {
      try {
        ready();
      } catch (const std::exception& e) {
        log(std::string("icon: ready callback failed: ") + e.what());
      } catch (...) {
        log("icon: ready callback failed");
      }
    });
  }
  std::unique_lock<std::mutex> lock(mu_);
  while (!stopped_) {
    if (wake_.wait_for(lock, POLL_EVERY, [this] { return stopped_; })) break;
    // Commands lock mu_ themselves, through current() or an action calling set_menu, and
    // std::mutex is not recursive: polling with it held would deadlock. The loop condition sees a
    // stop() made meanwhile.
    lock.unlock();
    poll_control();
    lock.lock();
  }
  lock.unlock();
  if (ready_thread.joinable()) ready_thread.join();
}

bool HeadlessIcon::set_visible(bool visible) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    visible_ = visible;
  }
  return write_state_file("tray-visible.txt", visible ? "visible\n" : "hidden\n");
}

bool HeadlessIcon::set_tooltip(const std::string& text) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    tooltip_ = text;
  }
  return write_state_file("tray-tooltip.txt", text);
}

bool HeadlessIcon::set_menu(Menu menu) {
  std::lock_guard<std::mutex> lock(mu_);
  menu_ = std::move(menu);
  return true;
}

bool HeadlessIcon::notify(const std::string& title, const std::string& message) {
  std::string line = "balloon: ";
  line += title;
  line += " | ";
  line += message;
  return append_tray_log(core_, log_dir_, line);
}

void HeadlessIcon::stop() {
  // Holding mu_ keeps the wake-up from falling between run()'s check of the flag and its sleep.
  // The flag is never cleared, so a later run() polls nothing.
  std::lock_guard<std::mutex> lock(mu_);
  stopped_ = true;
  wake_.notify_all();
}

std::vector<std::string> HeadlessIcon::shown() {
  std::vector<std::string> out;
  for (const MenuItem& item : current()) {
    if (item.separator) {
      out.push_back("---");
      continue;
    }
    std::string line;
    // The marks keep this order: a checked, disabled default item "Quit" reads "[x] (off) * Quit".
    if (checked(item)) line += "[x] ";
    if (!item.enabled) line += "(off) ";
    if (item.is_default) line += "* ";
    line += text_of(item);
    out.push_back(std::move(line));
  }
  return out;
}

bool HeadlessIcon::click(const std::string& text) {
  for (const MenuItem& item : current()) {
    // Compares the bare text, without the marks of shown(). Disabled items are passed over, so a
    // later enabled one with the same text still matches; the first match decides, even without an
    // action.
    if (item.separator || !item.enabled || text_of(item) != text) continue;
    if (!item.action) return false;
    run_action(item);
    return true;
  }
  return false;
}

bool HeadlessIcon::click_default() {
  for (const MenuItem& item : current()) {
    if (item.separator || !item.enabled || !item.is_default) continue;
    if (!item.action) return false;
    run_action(item);
    return true;
  }
  return false;
}

bool HeadlessIcon::poll_control() {
  const fs::path control = log_dir_ / "tray-control";
  const fs::path taken = log_dir_ / "tray-control.taken";
  std::error_code ec;
  // Renaming first: a command file written after this moment stays for the
  // next pass instead of being deleted unread.
  fs::rename(control, taken, ec);
  if (ec) return false;
  const std::optional<std::string> text = read_small_file(taken);
  fs::remove(taken, ec);
  // The file was taken but could not be read: its commands are lost, yet the result says there was
  // one.
  if (!text) return true;
  size_t start = 0;
  while (start < text->size()) {
    size_t end = text->find('\n', start);
    // The last line needs no newline. For "menu\r\ndefault" (13 bytes) the first pass ends at 5
    // and runs "menu"; the second starts at 6, finds no newline, takes end = 13, runs "default",
    // and start = 14 ends the loop.
    if (end == std::string::npos) end = text->size();
    const std::string line = without_cr(text->substr(start, end - start));
    if (!line.empty()) run_command(line);
    start = end + 1;
  }
  return true;
}

std::string HeadlessIcon::tooltip() {
  std::lock_guard<std::mutex> lock(mu_);
  return tooltip_;
}

bool HeadlessIcon::visible() {
  std::lock_guard<std::mutex> lock(mu_);
  return visible_;
}

Menu HeadlessIcon::current() {
  std::lock_guard<std::mutex> lock(mu_);
  // The copy also keeps an item alive while its own action replaces menu_.
  return menu_;
}

void HeadlessIcon::run_action(const MenuItem& item) {
  try {
    item.action();
  } catch (const std::exception& e) {
    log("menu: \"" + text_of(item) + "\" failed: " + e.what());
  } catch (...) {
    log("menu: \"" + text_of(item) + "\" failed");
  }
}

void HeadlessIcon::run_command(const std::string& line) {
  static const std::string kClick = "click ";
  if (line == "menu") {
    std::string text;
    for (const std::string& shown_line : shown()) {
      text += shown_line;
      text += '\n';
    }
    if (!write_state_file("tray-menu.txt", text)) log("control: cannot write tray-menu.txt");
  } else if (line == "default") {
    if (!click_default()) log("control: the menu has no default item to run");
  } else if (line.compare(0, kClick.size(), kClick) == 0) {
    const std::string text = line.substr(kClick.size());
    if (!click(text)) log("control: no menu item to run: " + text);
  } else {
    log("control: unknown command: " + line);
  }
}

bool HeadlessIcon::write_state_file(const char* file, const std::string& text) {
  try {
    std::error_code ec;
    fs::create_directories(log_dir_, ec);
    write_file_atomic(log_dir_ / file, text);
    return true;
  } catch (...) {
    return false;
  }
}

void HeadlessIcon::log(const std::string& message) { append_tray_log(core_, log_dir_, message); }

}  // namespace zib::tray::headless
