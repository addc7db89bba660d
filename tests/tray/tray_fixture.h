// A tray on the test desktop: a FakePlatform over a temporary home with the
// Windows folders inside it, a FakeTray and a TrayApp, at a fixed morning.
//
// Background refreshes (live limits, one-shot reports) run on detached
// threads that may outlast a test, so the platforms are kept until the
// process ends rather than destroyed with the fixture.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/support/fake_tray.h"
#include "tests/support/temp_dir.h"
#include "tray/app.h"

namespace zib::testing {

// 2023-11-15 10:00:00 UTC, inside the default ping window (tests run in UTC).
inline constexpr double kMorning = 1'700'042'400;

struct TrayFixture {
  TrayFixture() {
    core = keep(std::make_unique<FakePlatform>(home.path()));
    core->set_now(kMorning);
    core->set_env("LOCALAPPDATA", (home.path() / "AppData").string());
    core->set_env("TEMP", (home.path() / "Temp").string());
    sys = keep(std::make_unique<FakeTray>(*core));
    app = keep(std::make_unique<tray::TrayApp>(*sys));
  }

  // The platform's files outlive the test (see above); the folder does not
  // matter to a thread that only finds nothing there.
  template <typename T>
  static T* keep(std::unique_ptr<T> p) {
    // Never destroyed, not even at exit, when those threads may still run.
    static auto* kept = new std::vector<std::shared_ptr<void>>;
    T* raw = p.get();
    kept->emplace_back(std::move(p));
    return raw;
  }

  TempDir home;
  FakePlatform* core;
  FakeTray* sys;
  tray::TrayApp* app;
};

}  // namespace zib::testing
