// A report builder signed in to a fake league, on a fake clock at
// 2026-06-03T15:00:00Z, with its transcripts and Codex logs in a temporary
// home: the shared ground of the report and backfill tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "core/league/report.h"
#include "core/state/config.h"
#include "tests/support/fake_league.h"
#include "tests/support/fake_platform.h"
#include "tests/support/manual_executor.h"
#include "tests/support/temp_dir.h"

namespace zib::testing {

class ReportFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    p.set_now(1780498800);  // 2026-06-03T15:00:00Z
    p.set_env("ZIB_CODEX_ROOT", (dir.path() / "codex").string());
    update_config(p, {{"server_url", league.url()}});
    vault.save_token("gho_report");
  }
  std::filesystem::path root() const { return dir.path() / "projects"; }
  // The bodies the league received, in order.
  std::vector<nlohmann::ordered_json> posted() {
    std::vector<nlohmann::ordered_json> out;
    for (const auto& r : league.requests("/api/report"))
      out.push_back(nlohmann::ordered_json::parse(r.body));
    return out;
  }

  FakeLeague league;
  TempDir dir;
  FakePlatform p{dir.path()};
  TokenVault vault{p};
  ManualExecutor idle;  // no profile fetch or live refresh unless a test asks
  CodexAccount codex{p, idle};
  LiveLimitsCache live{p, idle};
  ReportBuilder reports{p, vault, codex, live};
};

}  // namespace zib::testing
