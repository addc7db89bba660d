// A tray on the test desktop: a FakePlatform over a temporary home with the
// Windows folders inside it, a FakeTray and a TrayApp, at a fixed morning.
// The app goes first: its services end their background work (live-limits
// refreshes, one-shot reports) before the desktop and the platform go.
#pragma once

#include <memory>
#include <string>

#include "tests/support/fake_tray.h"
#include "tests/support/temp_dir.h"
#include "tray/app.h"

namespace zib::testing {

// 2023-11-15 10:00:00 UTC, inside the default ping window (tests run in UTC).
inline constexpr double kMorning = 1'700'042'400;

struct TrayFixture {
  TrayFixture() {
    core = std::make_unique<FakePlatform>(home.path());
    core->set_now(kMorning);
    core->set_env("LOCALAPPDATA", (home.path() / "AppData").string());
    core->set_env("TEMP", (home.path() / "Temp").string());
    sys = std::make_unique<FakeTray>(*core);
    app = std::make_unique<tray::TrayApp>(*sys);
  }

  TempDir home;
  std::unique_ptr<FakePlatform> core;
  std::unique_ptr<FakeTray> sys;
  std::unique_ptr<tray::TrayApp> app;
};

}  // namespace zib::testing
