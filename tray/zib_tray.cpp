/*
 * Keeps the tray icon's tooltip, menu and pings in step with the day's payload, the usage limits
 * and the settings. A tick computes the status and limits texts, stores them under mu_, then
 * pushes the tooltip and a rebuilt menu to the icon and finally considers a ping. Menu actions
 * change the config and refresh the icon, or hand longer work to the jobs executor. Slow work is
 * done before mu_ is taken, and because the accessors lock that mutex themselves, they must not be
 * called while it is held.
 */
#include "tray/zib_tray.h"

#include <cstdio>
#include <thread>
#include <utility>

#include "core/analytics/ledger.h"
#include "core/league/connection.h"
#include "core/league/session.h"
#include "core/limits/menubar.h"
#include "core/limits/usage_limits.h"
#include "core/scoring/payload.h"
#include "core/state/config.h"
#include "core/state/settings_keys.h"
#include "core/sys/local_time.h"
#include "core/sys/truthy.h"
#include "core/sys/version.h"
#include "tray/icon_image.h"
#include "tray/integration.h"
#include "tray/self_update.h"
#include "tray/tray_text.h"

namespace zib::tray {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kTitle = "zib 🐣";
constexpr const char* kNoCodeYet = "no code yet today — ready when you are ☀️";
constexpr const char* kNoDataPing = "ready when you are ☀️ zib's waiting to cheer";
constexpr const char* kLoginExpired = "🔑 GitHub login expired — open zib and log in again";

// A failure becomes JSON null, so callers treat "no limits known" as a value instead of an
// exception.
Json limits_document(const Platform& p) {
  try {
    return combined_limits(p);
  } catch (...) {
    return nullptr;
  }
}

// Runs `step`, ignoring whatever it throws: nothing may end the tray.
template <typename Step>
void absorbed(Step&& step) {
  try {
    step();
  } catch (...) {
  }
}

// The format must take its arguments in exactly this order and these types: %lld, %s, %lld, %lld.
// A result longer than 255 bytes is truncated.
std::string fill(const char* format, long long a, const std::string& b, long long c, long long d) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, format, a, b.c_str(), c, d);
  return buffer;
}

}  // namespace

std::string day_status(const Json& payload, const Standing& standing) {
  const TodayCounts c = today_counts(payload);
  std::string status =
      fill("🛠 %lld · ✍️ %s · beating %lld/%lld", c.changes, c.written, c.beats, c.ghosts);
  if (standing.rank && standing.total && *standing.total > 1)
    status += " · #" + std::to_string(*standing.rank) + " in " + standing.scope.value_or("");
  return status;
}

std::string day_mood(const Json& payload) {
  const TodayCounts c = today_counts(payload);
  // A day without ghosts compares 0 >= 0 and so counts as "cheer".
  return c.beats >= c.ghosts ? "cheer" : "happy";
}

ZibTray::ZibTray(TrayApp& app, Executor* jobs, RandomSource& random)
    : app_(app),
      jobs_(jobs ? *jobs : *app.services().executor),
      random_(random),
      last_notify_(app.core().now()) {
  // Done in the body because tooltip() and menu() read the members, which are all initialised by
  // now. If anything throws, icon_ stays null, which is why later uses test it. The menu's
  // callbacks hold `this`, so the object must outlive them.
  absorbed([&] {
    icon_ = app_.sys().create_icon(APP_NAME, load_icon_image(app_.sys()), tooltip(), menu());
  });
}

std::string ZibTray::status_text() const {
  std::lock_guard<std::mutex> lock(mu_);
  return status_text_;
}

std::string ZibTray::limits_text() const {
  std::lock_guard<std::mutex> lock(mu_);
  return limits_text_;
}

std::string ZibTray::mood() const {
  std::lock_guard<std::mutex> lock(mu_);
  return mood_;
}

double ZibTray::last_notify() const {
  std::lock_guard<std::mutex> lock(mu_);
  return last_notify_;
}

std::string ZibTray::tooltip() const {
  // Mood and status are copied together under one lock, which is released before the settings and
  // limits are read.
  std::string mood_now, status;
  {
    std::lock_guard<std::mutex> lock(mu_);
    mood_now = mood_;
    status = status_text_;
  }
  const Json settings = settings_or_empty(app_.core());
  try {
    return tray::tooltip(settings, limits_document(app_.core()), mood_now, status);
  } catch (...) {
    // If the settings or the limits make the first attempt throw, the tooltip is built from the
    // mood and status alone. This second call is not guarded; callers in this class wrap tooltip()
    // in absorbed.
    return tray::tooltip(Json::object(), nullptr, mood_now, status);
  }
}

Menu ZibTray::menu() {
  const Json settings = settings_or_empty(app_.core());
  // Captures its own copy of the text, so the label stays as it was when the menu was built. Items
  // that must follow the state get a callback that reads it when called.
  auto fixed = [](std::string text) { return [text] { return text; }; };
  auto act = [this](void (ZibTray::*action)()) { return [this, action] { (this->*action)(); }; };
  auto info = [](std::function<std::string()> text) {
    MenuItem m;
    m.text = std::move(text);
    m.enabled = false;
    return m;
  };
  auto item = [&](std::string text, void (ZibTray::*action)(), std::function<bool()> checked = {}) {
    MenuItem m;
    m.text = fixed(std::move(text));
    m.action = act(action);
    m.checked = std::move(checked);
    return m;
  };

  Menu m;
  m.push_back(item("Open zib", &ZibTray::open_dash));
  m.back().is_default = true;
  m.push_back(item("", &ZibTray::pet_zib));
  // Replaces the empty label given above, so that the face follows the mood each time the text is
  // asked for.
  m.back().text = [this] { return std::string(face(mood())); };
  m.push_back(MenuItem::Separator());
  m.push_back(info([this] { return status_text(); }));
  m.push_back(info([this] { return limits_text(); }));
  m.push_back(MenuItem::Separator());
  // This label is chosen while building, unlike the check marks below, which read the settings
  // when called. After the setting changes, the menu has to be rebuilt for the wording to follow.
  m.push_back(item(on_unless_false(settings, keys::NOTIFY_ENABLED) ? "Pause pings" : "Resume pings",
                   &ZibTray::toggle_pings));
  // A login state that cannot be determined shows as unchecked.
  m.push_back(item("Open at login", &ZibTray::toggle_login,
                   [this] { return login_item_enabled(app_).value_or(false); }));
  m.push_back(item("Open window on relaunch", &ZibTray::toggle_reopen, [this] {
    return on_unless_false(settings_or_empty(app_.core()), keys::OPEN_WINDOW_ON_REOPEN);
  }));
  m.push_back(item("Limits first in tooltip", &ZibTray::toggle_limits_bar, [this] {
    return limits_menubar_prefs(settings_or_empty(app_.core())).mode != "off";
  }));
  m.push_back(item("Cheer me now", &ZibTray::cheer_now));
  m.push_back(item("Check for updates", &ZibTray::check_updates));
  m.push_back(MenuItem::Separator());
  m.push_back(info(fixed(std::string("zib v") + VERSION + " 🐣")));
  m.push_back(item("Quit zib", &ZibTray::quit_app));
  return m;
}

void ZibTray::refresh_menu() {
  absorbed([&] {
    if (icon_) icon_->set_menu(menu());
  });
}

// Built anew on each call; a tick that also sends a ping calls it twice, once for the status and
// once for the message.
Json ZibTray::today_payload() const {
  const BuildResult built = build_days(app_.core(), app_.root());
  return compute_payload(built.days, 0, instant_of(app_.core().now()));
}

// The status text for today and the mood it sets; throws on any failure.
std::string ZibTray::status_for_today() {
  const Json payload = today_payload();
  auto has = payload.find("has_data");
  // A payload without has_data is treated like one where it is false.
  if (has == payload.end() || !truthy(*has)) {
    std::lock_guard<std::mutex> lock(mu_);
    mood_ = "egg";
    return kNoCodeYet;
  }
  // The standing is fetched before the lock is taken, so readers of the mood do not wait for it.
  // Whatever throws up to this point leaves mood_ at its former value.
  const std::string status =
      day_status(payload, league_standing(app_.core(), settings_or_empty(app_.core())));
  std::lock_guard<std::mutex> lock(mu_);
  mood_ = day_mood(payload);
  return status;
}

void ZibTray::tick() {
  const Json settings = settings_or_empty(app_.core());
  std::string status;
  try {
    status = status_for_today();
  } catch (...) {
    // The old status is replaced by this placeholder, while the mood stays as it was.
    status = "…";
  }
  // Comes after the status so that the expired login replaces it, whether or not the computation
  // worked. The mood is not changed.
  absorbed([&] {
    if (league_auth_invalid(settings)) status = kLoginExpired;
  });
  {
    std::lock_guard<std::mutex> lock(mu_);
    status_text_ = status;
  }
  // The line is complete before the lock is taken and the text assigned, so a failure on the way
  // leaves the previous limits text in place.
  absorbed([&] {
    app_.services().live->live_limits_cached();
    const std::string line = limits_line(limits_document(app_.core()), app_.core().now());
    std::lock_guard<std::mutex> lock(mu_);
    limits_text_ = line;
  });
  // Has to follow the store of status_text_, because tooltip() reads it back from the member.
  absorbed([&] {
    if (icon_ && app_.ready_icon()) icon_->set_tooltip(tooltip());
  });
  refresh_menu();

  absorbed([&] {
    const double now = app_.core().now();
    {
      std::lock_guard<std::mutex> lock(mu_);
      // With an interval of 1800 and a last ping at 1000, a tick at 2799 returns here and one at
      // 2800 goes on. The return leaves only this lambda.
      if (now - last_notify_ < double(ping_interval_secs(settings))) return;
      // The timer is set before the message exists, so concurrent ticks cannot both pass. It also
      // means that a refused or failed ping uses up the interval, and the next attempt waits for a
      // full one.
      last_notify_ = now;
    }
    if (const std::optional<std::string> message = zib_message())
      app_.native_notify(kTitle, *message);
  });
}

void ZibTray::tick_loop(std::optional<int> rounds, std::stop_token stop) {
  if (!app_.core().sleep_for(2, stop)) return;
  // The wait also follows the last round: with `rounds` 2 the loop waits 2 seconds, ticks, waits
  // 30, ticks and waits 30 again. With 0 it only does the first wait.
  for (int round = 0; !rounds || round < *rounds; ++round) {
    absorbed([&] { tick(); });
    if (!app_.core().sleep_for(30, stop)) return;
  }
}

std::optional<std::string> ZibTray::zib_message() {
  const Json settings = settings_or_empty(app_.core());
  const LocalTime local = to_local(instant_of(app_.core().now())).value_or(LocalTime{});
  // Asked before the payload is built, so a time without pings costs no transcript scan. The ping
  // timer is left alone here; tick() handles it.
  if (!should_notify_now(settings, local).allowed) return std::nullopt;
  const Json payload = today_payload();
  auto has = payload.find("has_data");
  if (has == payload.end() || !truthy(*has)) return std::string(kNoDataPing);
  return notify_summary(payload, league_standing(app_.core(), settings), random_);
}

// ---- Menu actions ----

void ZibTray::open_dash() { app_.show_window(); }

void ZibTray::toggle_reopen() {
  absorbed([&] {
    // The new value is derived inside the callback from the settings handed to it, not from a copy
    // read earlier.
    mutate_config(app_.core(), [](Json& s) {
      s[keys::OPEN_WINDOW_ON_REOPEN] = !on_unless_false(s, keys::OPEN_WINDOW_ON_REOPEN);
    });
  });
  refresh_menu();
}

void ZibTray::toggle_limits_bar() {
  absorbed([&] {
    mutate_config(app_.core(), [](Json& s) {
      // Switching off remembers the mode: from "7d" the settings become "off" with "7d" as the
      // last one, and the next click restores "7d". A missing or unrecognised last mode falls back
      // to "5h".
      const std::string mode = limits_menubar_prefs(s).mode;
      if (mode == "off") {
        auto last = s.find(keys::LIMITS_MENUBAR_LAST);
        const bool known = last != s.end() && last->is_string() &&
                           (*last == "5h" || *last == "7d" || *last == "both");
        s[keys::LIMITS_IN_MENUBAR] = known ? last->get<std::string>() : "5h";
      } else {
        s[keys::LIMITS_IN_MENUBAR] = "off";
        s[keys::LIMITS_MENUBAR_LAST] = mode;
      }
    });
  });
  refresh_menu();
  // Updates the tooltip right away instead of leaving it to the next tick.
  absorbed([&] {
    if (icon_ && app_.ready_icon()) icon_->set_tooltip(tooltip());
  });
}

void ZibTray::toggle_pings() {
  absorbed([&] {
    mutate_config(app_.core(), [](Json& s) {
      s[keys::NOTIFY_ENABLED] = !on_unless_false(s, keys::NOTIFY_ENABLED);
    });
  });
  // A whole tick rather than refresh_menu: it rebuilds the menu, which changes the item's wording,
  // and may send a ping at once if the interval has passed. It runs on the calling thread.
  tick();
}

void ZibTray::toggle_login() {
  absorbed([&] {
    // An unknown state counts as off, so the click then turns the item on.
    const bool existed = login_item_enabled(app_).value_or(false);
    set_login_item(app_, !existed);
    // Records the state before the click: an item that existed has just been switched off, so
    // LOGIN_DISABLED becomes true. If set_login_item throws, the setting is not touched.
    update_config(app_.core(), {{keys::LOGIN_DISABLED, existed}});
  });
  refresh_menu();
}

void ZibTray::cheer_now() {
  // The job captures `this` and runs on the executor, so the menu's thread does not wait. Each
  // step is absorbed separately, so a failed report still lets the message and the tick follow.
  try_run(jobs_, [this](std::stop_token) {
    absorbed([&] { app_.services().reports->report_once(app_.root()); });
    absorbed([&] {
      const std::optional<std::string> message = zib_message();
      // The fallback text answers the click even when zib_message() says no ping may be shown now.
      app_.native_notify(kTitle, message.value_or("zib's here 💛"));
    });
    tick();
  });
}

void ZibTray::check_updates() {
  try_run(jobs_, [this](std::stop_token) { absorbed([&] { check_app_update(app_, true); }); });
}

void ZibTray::pet_zib() {
  // Stays in force when the config cannot be loaded or its theme is missing, empty or not a
  // string.
  std::string theme = "sushi";
  absorbed([&] {
    const Json settings = load_config(app_.core());
    auto it = settings.find(keys::THEME);
    if (it != settings.end() && it->is_string() && !it->get<std::string>().empty())
      theme = it->get<std::string>();
  });
  absorbed([&] { app_.native_notify(kTitle, theme_pet_line(theme, random_)); });
}

void ZibTray::quit_app() {
  // Hiding and stopping are absorbed separately, so a failure to hide does not prevent the stop,
  // and neither failure keeps exit_process from being reached.
  absorbed([&] {
    if (icon_) icon_->set_visible(false);
  });
  absorbed([&] {
    if (icon_) icon_->stop();
  });
  app_.sys().exit_process(0);
}

}  // namespace zib::tray
