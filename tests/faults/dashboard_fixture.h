// A real dashboard server on 127.0.0.1 with an ephemeral port, over a
// temporary home holding one transcript, with helpers that send what the page
// sends: the fault tests' common ground.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "core/server/dashboard.h"
#include "core/state/config.h"
#include "core/sys/fs.h"
#include "tests/support/fake_platform.h"
#include "tests/support/raw_http.h"
#include "tests/support/temp_dir.h"
#include "tests/support/transcript_lines.h"

namespace zib::testing {

class DashboardFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    Assistant a;
    a.usage = {100, 10};
    dir.write("home/.claude/projects/p/s.jsonl", a.line());
    // Kept alive past the test, as serve() keeps them for the process: /data
    // and the one-shot reports start threads that are never joined and may
    // still use the platform and the services when the test ends.
    platform = new FakePlatform(dir.path() / "home");
    platform->set_now(1741392100 + 3600);  // 2025-03-08T01:01:40Z
    server = make_server(*platform, platform->claude_projects_root(), 0, kToken);
    port = server.port();
    loop = std::thread([this] { server.run(); });
  }
  void TearDown() override {
    server.http->stop();
    loop.join();
  }

  RawResponse get(const std::string& target, double timeout_secs = 10) {
    return parse_response(raw_request(
        port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n",
        timeout_secs));
  }
  // A control action as the page posts it: the token header and a JSON body.
  RawResponse post(const std::string& path, const nlohmann::ordered_json& body,
                   double timeout_secs = 10) {
    const std::string text = body.dump();
    std::string req = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                      "\r\nX-Zib-Token: " + kToken + "\r\nContent-Type: application/json\r\n";
    req += "Content-Length: " + std::to_string(text.size()) + "\r\n\r\n";
    req += text;
    return parse_response(raw_request(port, req, timeout_secs));
  }
  // GET /data, with how long it took in seconds.
  std::pair<RawResponse, double> timed_data() {
    const auto t0 = std::chrono::steady_clock::now();
    RawResponse r = get("/data");
    return {r, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count()};
  }

  std::filesystem::path private_dir() const { return platform->private_dir(); }
  std::string config_bytes() const {
    return read_small_file(config_path(*platform)).value_or("<missing>");
  }

  static constexpr const char* kToken = "abcdefghijklmnopqrstuvwxyz012345";
  TempDir dir;
  FakePlatform* platform = nullptr;
  DashboardServer& server = *new DashboardServer;  // never freed: see SetUp()
  int port = 0;
  std::thread loop;
};

}  // namespace zib::testing
