/*
 * Sets up, runs and stops the local dashboard server. make_server() creates the services, then
 * binds a port and builds the request handler over them; run() needs both steps done. The services
 * are heap objects, so the references between them stay valid when the DashboardServer is moved.
 */
#include "core/server/dashboard.h"

#include <system_error>

#include "core/sys/sockets.h"

namespace zib {

void DashboardServer::run() const {
  // The copied pointer keeps the handler alive for as long as the serving callback exists.
  auto h = handler;
  http->serve([h](const HttpRequest& req, const BodyReader& body) { return h->handle(req, body); },
              *executor);
}

// Can run twice, by hand and from the destructor, and before a port is bound, hence the null
// tests. The HTTP side stops before the executor that runs its work.
void DashboardServer::stop() {
  if (http) http->stop();
  if (executor) executor->shutdown();
}

DashboardServer::~DashboardServer() { stop(); }

DashboardServer make_services(Platform& platform) {
  DashboardServer s;
  // The order follows the dependencies: reports need the vault, codex and live, and the league
  // needs the reports.
  s.executor = std::make_unique<ThreadExecutor>();
  s.vault = std::make_unique<TokenVault>(platform);
  s.live = std::make_unique<LiveLimitsCache>(platform, *s.executor);
  s.codex = std::make_unique<CodexAccount>(platform, *s.executor);
  s.reports = std::make_unique<ReportBuilder>(platform, *s.vault, *s.codex, *s.live);
  s.league = std::make_unique<LeagueSession>(*s.reports, *s.executor);
  return s;
}

void bind_server(DashboardServer& s, Platform& platform, const std::filesystem::path& root,
                 int port, std::string token) {
  // Waiting connections cost a descriptor each, and the connection cap is
  // half the descriptors: the soft limit (often 1,024) goes up to the hard one.
  net::raise_descriptor_limit(65536);
  std::system_error last(std::make_error_code(std::errc::address_in_use));
  // Tries 20 ports: 8000 means 8000 to 8019. If none can be bound, the last error is thrown.
  for (int candidate = port; candidate < port + 20; ++candidate) {
    try {
      s.http = HttpServer::bind_loopback(candidate, VantorHandler::TIMEOUT);
    } catch (const std::system_error& e) {
      last = e;
      continue;
    }
    // Takes a copy of the token, so it must come before the move below.
    s.handler = std::make_shared<VantorHandler>(platform, *s.vault, *s.league, *s.live, *s.codex,
                                                root, s.http->port(), token);
    s.token = std::move(token);
    s.requested_port = port;
    return;
  }
  throw last;
}

DashboardServer make_server(Platform& platform, const std::filesystem::path& root, int port,
                            std::string token) {
  DashboardServer s = make_services(platform);
  bind_server(s, platform, root, port, std::move(token));
  return s;
}

}  // namespace zib
