// A real dashboard server on 127.0.0.1 with an ephemeral port, over a
// temporary home holding one transcript, serving on a thread of its own from
// SetUp() to TearDown().
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/server/dashboard.h"
#include "tests/support/fake_platform.h"
#include "tests/support/temp_dir.h"
#include "tests/support/transcript_lines.h"

namespace zib::testing {

// `p`, held for the rest of the process where the leak checker sees it.
template <typename T>
T* for_the_process(T* p) {
  static auto* held = new std::vector<void*>;
  held->push_back(p);
  return p;
}

class DashboardServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Assistant a;
    a.usage = {100, 10};
    dir.write("home/.claude/projects/p/s.jsonl", a.line());
    // Kept alive past the test, as serve() keeps them for the process: /data
    // and the one-shot reports start threads that are never joined and may
    // still use the platform and the services when the test ends.
    platform = for_the_process(new FakePlatform(dir.path() / "home"));
    platform->set_now(1741392100 + 3600);  // 2025-03-08T01:01:40Z
    server = make_server(*platform, platform->claude_projects_root(), 0, kToken);
    port = server.port();
    loop = std::thread([this] { server.run(); });
  }
  void TearDown() override {
    server.http->stop();
    loop.join();
  }

  static constexpr const char* kToken = "abcdefghijklmnopqrstuvwxyz012345";
  TempDir dir;
  FakePlatform* platform = nullptr;
  DashboardServer& server = *for_the_process(new DashboardServer);  // see SetUp()
  int port = 0;
  std::thread loop;
};

}  // namespace zib::testing
