// ZibTray: the notification-area icon of the tray companion. Its tooltip and
// menu show the day's live status and the usage limits, a tick refreshes them
// every 30 seconds and sends the periodic ping, and the menu offers the
// user's few switches.
//
// Thread safety: ticks run on several threads at once (the tick loop, the
// ready callback, "Cheer me now", the menu's loop); the status text, the
// limits text, the mood and the ping timer are guarded by one mutex of the
// object, and a tick's check-and-set of the ping timer is one critical
// section, so one interval gives at most one ping. The transcript scan and
// the league's standing run outside that mutex. Nothing here throws: every
// step absorbs its own failure.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>

#include "core/notify/pings.h"
#include "core/sys/executor.h"
#include "tray/app.h"
#include "tray/tray_platform.h"

namespace zib::tray {

// The status text for a today payload that has data: "🛠 changes · ✍️
// output · beating beats/ghosts", and " · #rank in scope" when the rank is
// known on a board of more than one member.
std::string day_status(const nlohmann::ordered_json& payload, const Standing& standing);
// "cheer" when every ghost is beaten, else "happy".
std::string day_mood(const nlohmann::ordered_json& payload);

class ZibTray {
 public:
  // Creates the icon (named "zib", with the shipped image, the tooltip and
  // the menu); the ping timer starts now. `app` must outlive the object.
  // Long jobs ("Cheer me now", "Check for updates") run on `jobs`, by
  // default the executor of the app's services; whoever owns it shuts it
  // down before the object goes (stop() does for the app's).
  explicit ZibTray(TrayApp& app, Executor* jobs = nullptr, RandomSource& random = process_random());

  // The icon; null when the platform could not create one.
  TrayIcon* icon() const { return icon_.get(); }
  TrayApp& app() const { return app_; }

  std::string status_text() const;
  std::string limits_text() const;
  std::string mood() const;
  double last_notify() const;

  // The tooltip for the settings as they are now.
  std::string tooltip() const;
  // The 15 items, built anew from the current settings.
  Menu menu();
  // Installs a new menu on the icon; failures are ignored.
  void refresh_menu();

  // One refresh: status text and mood, the sign-in warning, the limits text,
  // the tooltip, the menu and, when an interval has passed, the ping.
  void tick();
  // Waits 2 seconds, then ticks every 30 seconds (`rounds` times, or
  // forever, or until `stop`), ignoring every failure.
  void tick_loop(std::optional<int> rounds = std::nullopt, std::stop_token stop = {});

  // The ping text, or nullopt when no ping may be shown now.
  std::optional<std::string> zib_message();

  // The start-up's part (tray/startup.cpp): starts the server, does the
  // first-run work, starts the three background loops on `loops` and runs
  // the icon's loop until it is stopped.
  void run(Executor& loops);
  // Stops the icon's loop, then the app's server and background work
  // (waiting for them). For the end of the start-up.
  void stop();
  void on_ready();
  void first_run();
  bool first_launch() const { return first_launch_; }

  // Menu actions.
  void open_dash();
  void toggle_reopen();
  void toggle_limits_bar();
  void toggle_pings();
  void toggle_login();
  void cheer_now();
  void check_updates();
  void pet_zib();
  void quit_app();

 private:
  nlohmann::ordered_json today_payload() const;
  std::string status_for_today();

  TrayApp& app_;
  Executor& jobs_;
  RandomSource& random_;
  std::unique_ptr<TrayIcon> icon_;
  bool first_launch_ = false;

  mutable std::mutex mu_;
  std::string status_text_ = "waking up…";          // guarded by mu_
  std::string limits_text_ = "🔋 limits: syncing…";  // guarded by mu_
  std::string mood_ = "happy";                      // guarded by mu_
  double last_notify_;                              // guarded by mu_
};

}  // namespace zib::tray
