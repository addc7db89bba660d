// A real dashboard server on 127.0.0.1 with an ephemeral port, over a
// temporary home holding one transcript, serving on a thread of its own from
// SetUp() to TearDown().
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/server/dashboard.h"
#include "tests/support/fake_platform.h"
#include "tests/support/temp_dir.h"
#include "tests/support/transcript_lines.h"

namespace zib::testing {

class DashboardServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Assistant a;
    a.usage = {100, 10};
    dir.write("home/.claude/projects/p/s.jsonl", a.line());
    platform = std::make_unique<FakePlatform>(dir.path() / "home");
    platform->set_now(1741392100 + 3600);  // 2025-03-08T01:01:40Z
    server.emplace(make_server(*platform, platform->claude_projects_root(), 0, kToken));
    port = server->port();
    loop = std::thread([this] { server->run(); });
  }
  // The server stops, then its background work (the reports, the limits
  // refreshes) ends, before the platform they use goes.
  void TearDown() override {
    server->http->stop();
    loop.join();
    server.reset();
  }

  static constexpr const char* kToken = "abcdefghijklmnopqrstuvwxyz012345";
  TempDir dir;
  std::unique_ptr<FakePlatform> platform;
  std::optional<DashboardServer> server;
  int port = 0;
  std::thread loop;
};

}  // namespace zib::testing
