// A tray platform for tests: a FakePlatform underneath, a registry held in
// memory, an icon that records what it was told and lets a test open its
// menu and click an item, and launches, shell opens and exits recorded
// rather than carried out.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/fake_platform.h"
#include "tray/tray_platform.h"

namespace zib::testing {

// Keys are held flat under their full path, and parents and children are told by the backslashes
// in it. Names are compared exactly, case included.
class MemoryRegistry : public tray::Registry {
 public:
  bool create_key(const std::string& key) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (broken) return false;
    // Each parent is made as well: for Software\A\B this adds Software, then Software\A, and the
    // line after the loop adds the full path. Indexing leaves a key that exists, and its values,
    // as they were.
    for (size_t at = key.find('\\'); at != std::string::npos; at = key.find('\\', at + 1))
      keys_[key.substr(0, at)];
    keys_[key];
    return true;
  }
  bool key_exists(const std::string& key) override {
    std::lock_guard<std::mutex> lock(mu_);
    return keys_.count(key) > 0;
  }
  bool set_text(const std::string& key, const std::string& name, const std::string& text) override {
    return put(key, name, tray::RegistryValue{false, text, 0});
  }
  bool set_dword(const std::string& key, const std::string& name, uint32_t v) override {
    return put(key, name, tray::RegistryValue{true, "", v});
  }
  // There are three outcomes: nullopt when the question cannot be answered (a missing key or a
  // broken registry), false when the key lacks the value, true when it has it.
  std::optional<bool> has_value(const std::string& key, const std::string& name) override {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = keys_.find(key);
    if (broken || it == keys_.end()) return std::nullopt;
    return it->second.count(name) > 0;
  }
  // Unlike has_value(), this does not tell a missing key from a missing value: both give nullopt.
  std::optional<tray::RegistryValue> value(const std::string& key,
                                           const std::string& name) override {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = keys_.find(key);
    if (it == keys_.end()) return std::nullopt;
    auto v = it->second.find(name);
    if (v == it->second.end()) return std::nullopt;
    return v->second;
  }
  // Deleting what is not there counts as success, whether the value or the whole key is missing.
  bool delete_value(const std::string& key, const std::string& name) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (broken) return false;
    auto it = keys_.find(key);
    if (it != keys_.end()) it->second.erase(name);
    return true;
  }
  bool delete_key(const std::string& key) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (broken || !keys_.count(key)) return false;
    // A key with subkeys is refused. The backslash is part of the comparison, so A\Bc does not
    // count as a child of A\B, while A\B\c does.
    for (const auto& [k, values] : keys_)
      if (k.size() > key.size() && k.compare(0, key.size() + 1, key + "\\") == 0) return false;
    keys_.erase(key);
    return true;
  }
  std::vector<std::string> keys() const {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<std::string> out;
    for (const auto& [k, v] : keys_) out.push_back(k);
    return out;
  }
  bool broken = false;  // every change and query fails

 private:
  // Values go only into a key that exists, so create_key() has to come first; a write to an
  // unknown key fails and does not create it.
  bool put(const std::string& key, const std::string& name, tray::RegistryValue v) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = keys_.find(key);
    if (broken || it == keys_.end()) return false;
    it->second[name] = std::move(v);
    return true;
  }
  mutable std::mutex mu_;
  std::map<std::string, std::map<std::string, tray::RegistryValue>> keys_;
};

// An icon whose run() returns at once after calling `ready` on this thread,
// unless `block` is set (then it waits for stop()).
class FakeIcon : public tray::TrayIcon {
 public:
  void run(std::function<void()> ready) override {
    // Set before ready is called, so the callback already sees the icon as running.
    ran = true;
    if (ready) ready();
  }
  bool set_visible(bool v) override {
    std::lock_guard<std::mutex> lock(mu_);
    visible = v;
    return true;
  }
  bool set_tooltip(const std::string& text) override {
    std::lock_guard<std::mutex> lock(mu_);
    tooltips.push_back(text);
    return true;
  }
  bool set_menu(tray::Menu m) override {
    std::lock_guard<std::mutex> lock(mu_);
    menu = std::move(m);
    ++menus_set;
    return true;
  }
  bool notify(const std::string& title, const std::string& message) override {
    std::lock_guard<std::mutex> lock(mu_);
    balloons.emplace_back(title, message);
    return true;
  }
  void stop() override { stopped = true; }

  // The menu as the user would see it: one line per item, "---" for a
  // separator, "[x] " before a checked item, "(off) " before a disabled one.
  std::vector<std::string> shown() {
    // A copy is walked with the lock released, because checked() and text() are the tray's own
    // callbacks and may call back into this icon; mu_ is not recursive.
    tray::Menu m = current();
    std::vector<std::string> out;
    for (const auto& item : m) {
      if (item.separator) {
        out.push_back("---");
        continue;
      }
      std::string line;
      // The check mark is asked for at the time of showing, and an item without a checked callback
      // has none. The marks add up in this order, so a checked, disabled default item reads "[x]
      // (off) * " and then its text.
      if (item.checked && item.checked()) line += "[x] ";
      if (!item.enabled) line += "(off) ";
      if (item.is_default) line += "* ";
      out.push_back(line + item.text());
    }
    return out;
  }
  // Runs the action of the first item whose text is `text`; false when none.
  bool click(const std::string& text) {
    // The action runs on a copy of the menu without the lock, so it may call set_menu() without
    // deadlock. An item with no action is passed over and the search goes on; enabled is not
    // looked at.
    for (const auto& item : current())
      if (!item.separator && item.text() == text && item.action) {
        item.action();
        return true;
      }
    return false;
  }
  tray::Menu current() {
    std::lock_guard<std::mutex> lock(mu_);
    return menu;
  }
  std::vector<std::pair<std::string, std::string>> balloons_seen() {
    std::lock_guard<std::mutex> lock(mu_);
    return balloons;
  }
  // Gives "" when no tooltip was set, as for an icon not made through create_icon().
  std::string last_tooltip() {
    std::lock_guard<std::mutex> lock(mu_);
    return tooltips.empty() ? "" : tooltips.back();
  }

  bool ran = false, stopped = false, visible = false;
  // Already 1 for an icon from create_icon(), which sets the first menu through set_menu(), so
  // later changes count from there.
  int menus_set = 0;
  // Filled under mu_. While another thread may still use the icon, read through the locked
  // accessors above, which return copies.
  std::vector<std::string> tooltips;
  std::vector<std::pair<std::string, std::string>> balloons;
  tray::Menu menu;

 private:
  std::mutex mu_;
};

// What the tray is given for an icon the fake keeps, so that a test can look
// at the icon after the tray that made it is gone.
class IconHandle : public tray::TrayIcon {
 public:
  explicit IconHandle(std::shared_ptr<FakeIcon> icon) : icon_(std::move(icon)) {}
  void run(std::function<void()> ready) override { icon_->run(std::move(ready)); }
  bool set_visible(bool visible) override { return icon_->set_visible(visible); }
  bool set_tooltip(const std::string& text) override { return icon_->set_tooltip(text); }
  bool set_menu(tray::Menu menu) override { return icon_->set_menu(std::move(menu)); }
  bool notify(const std::string& title, const std::string& message) override {
    return icon_->notify(title, message);
  }
  void stop() override { icon_->stop(); }

 private:
  // Shared with the list in FakeTray, so destroying the handle does not destroy the icon.
  std::shared_ptr<FakeIcon> icon_;
};

class FakeTray : public tray::TrayPlatform {
 public:
  // Only a reference is kept, so the platform must outlive this object.
  explicit FakeTray(FakePlatform& core) : core_(core) {}

  Platform& core() override { return core_; }
  std::vector<std::string> missing_pieces() override { return missing; }
  std::unique_ptr<tray::TrayIcon> create_icon(const std::string& name, const tray::Image& image,
                                              const std::string& tooltip,
                                              tray::Menu menu) override {
    icon_name = name;
    icon_image = image;
    auto icon = std::make_shared<FakeIcon>();
    // The first tooltip and menu go through the setters and are recorded like later ones. The icon
    // stays invisible until the tray calls set_visible().
    icon->set_tooltip(tooltip);
    icon->set_menu(std::move(menu));
    icons_.push_back(icon);
    // Taken before the move below, which leaves icon empty.
    last_icon = icon.get();
    return std::make_unique<IconHandle>(std::move(icon));
  }
  // Only the file name is looked up and the disk is not touched: a/x.png and b/x.png give the same
  // image. A name missing from images acts as a file that cannot be loaded.
  std::optional<tray::Image> load_image(const std::filesystem::path& path) override {
    auto it = images.find(path.filename().string());
    if (it == images.end()) return std::nullopt;
    return it->second;
  }
  std::filesystem::path resource_dir() override { return core_.home() / "res"; }
  tray::Registry& registry() override { return reg; }
  // No mutex is taken: the name is recorded and the outcome the test chose is returned, so a
  // second instance can be played within one process.
  tray::MutexOutcome acquire_instance_mutex(const std::string& name) override {
    mutex_names.push_back(name);
    return mutex_outcome;
  }
  tray::WindowHost* window_host() override { return host; }
  bool start_detached(const std::vector<std::string>& argv,
                      const std::filesystem::path& dir) override {
    std::lock_guard<std::mutex> lock(mu_);
    // Recorded even when launch_ok is false, so a test can check what was tried as well as how the
    // failure was handled. shell_open() does the same with shell_ok.
    launches.emplace_back(argv, dir);
    return launch_ok;
  }
  bool shell_open(const std::string& url) override {
    std::lock_guard<std::mutex> lock(mu_);
    opened.push_back(url);
    return shell_ok;
  }
  bool open_in_browser(const std::string& url) override {
    std::lock_guard<std::mutex> lock(mu_);
    browsed.push_back(url);
    return true;
  }
  long process_id() override { return pid; }
  std::string installed_name() override { return "zib.exe"; }
  // Returns to the caller, unlike a real exit, so the code after the call still runs in a test and
  // more than one code may be recorded.
  void exit_process(int code) override { exits.push_back(code); }

  std::vector<std::string> opened_urls() {
    std::lock_guard<std::mutex> lock(mu_);
    return opened;
  }
  std::vector<std::pair<std::vector<std::string>, std::filesystem::path>> launched() {
    std::lock_guard<std::mutex> lock(mu_);
    return launches;
  }

  MemoryRegistry reg;
  std::vector<std::string> missing;
  std::map<std::string, tray::Image> images;  // by file name
  tray::MutexOutcome mutex_outcome = tray::MutexOutcome::kFirst;
  std::vector<std::string> mutex_names;
  // Null by default, which presents a platform without a window host; the test keeps ownership of
  // one it sets.
  tray::WindowHost* host = nullptr;
  bool launch_ok = true, shell_ok = true;
  long pid = 4242;
  std::string icon_name;
  tray::Image icon_image;
  FakeIcon* last_icon = nullptr;  // kept by the fake: it outlives the tray that made it
  std::vector<int> exits;

 private:
  // Holds each icon made until the fake itself goes, which keeps last_icon valid.
  std::vector<std::shared_ptr<FakeIcon>> icons_;
  FakePlatform& core_;
  std::mutex mu_;
  std::vector<std::pair<std::vector<std::string>, std::filesystem::path>> launches;
  std::vector<std::string> opened, browsed;
};

}  // namespace zib::testing
