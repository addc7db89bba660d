// A real dashboard server on 127.0.0.1 with an ephemeral port, over a
// temporary home holding one transcript, with helpers that send what the page
// sends: the fault tests' common ground.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "core/state/config.h"
#include "core/sys/fs.h"
#include "tests/support/dashboard_server.h"
#include "tests/support/raw_http.h"

namespace zib::testing {

class DashboardFixture : public DashboardServerTest {
 protected:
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

};

}  // namespace zib::testing
