// libFuzzer target: a request head as a local client might send it, through
// the parser and every check the dashboard makes of it (Host, Origin, the
// token in the query, a header or the cookie).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/server/default_port.h"
#include "core/server/vantor_handler.h"
#include "core/sys/http_server.h"
#include "tests/support/fake_platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static zib::testing::FakePlatform* platform = new zib::testing::FakePlatform("/nonexistent");
  static zib::TokenVault* vault = new zib::TokenVault(*platform);
  static zib::RefusingExecutor* none = new zib::RefusingExecutor;  // no background work here
  static zib::LiveLimitsCache* live = new zib::LiveLimitsCache(*platform, *none);
  static zib::CodexAccount* codex = new zib::CodexAccount(*platform, *none);
  static zib::ReportBuilder* reports = new zib::ReportBuilder(*platform, *vault, *codex, *live);
  static zib::LeagueSession* league = new zib::LeagueSession(*reports, *none);
  static zib::VantorHandler* handler =
      new zib::VantorHandler(*platform, *vault, *league, *live, *codex, "/nonexistent",
                             zib::DEFAULT_PORT, "abcdefghijklmnopqrstuvwx");
  zib::HttpRequest req;
  if (!zib::parse_http_head(std::string(reinterpret_cast<const char*>(data), size), &req)) return 0;
  (void)handler->is_local_request(req);
  (void)handler->authorized(req);
  if (zib::percent_decode(zib::percent_encode(req.target)) != req.target) std::abort();
  (void)zib::percent_decode(req.query);
  (void)zib::query_param(req.query, "k");
  if (auto c = req.header("Cookie")) (void)zib::cookie_value(*c, "zib_session");
  return 0;
}
