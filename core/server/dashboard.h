// The dashboard server: binding it, and serving it from the command line.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "core/server/vantor_handler.h"
#include "core/sys/executor.h"
#include "core/sys/http_server.h"
#include "core/sys/platform.h"

namespace zib {

// The process's dashboard: its services, its server once bound, and the
// executor that runs all of their background work (connections, reports,
// the reporter, the sign-in poll, the limits refreshes). Destroying it stops
// the server, then the background work, then the services go.
struct DashboardServer {
  DashboardServer() = default;
  DashboardServer(DashboardServer&&) = default;
  DashboardServer& operator=(DashboardServer&&) = delete;
  ~DashboardServer();

  std::unique_ptr<ThreadExecutor> executor;  // first made, last gone
  std::unique_ptr<TokenVault> vault;         // the process's token vault
  std::unique_ptr<LiveLimitsCache> live;     // the process's live-limits cache
  std::unique_ptr<CodexAccount> codex;       // the process's Codex account cache
  std::unique_ptr<ReportBuilder> reports;    // the league reports
  std::unique_ptr<LeagueSession> league;     // reporter, web sign-in, team sync
  std::unique_ptr<HttpServer> http;
  std::shared_ptr<VantorHandler> handler;
  std::string token;
  int requested_port = 0;
  int port() const { return http->port(); }
  // Blocks, answering requests, until stop() is called on `http`.
  void run() const;
  // Stops the server (waiting for run() to return) and the background work
  // (waiting for every job). Idempotent; the destructor does it too.
  void stop();
};

// The services without a listening server: the token vault, the live-limits
// and Codex caches, the reports and the league session (`http` stays null).
DashboardServer make_services(Platform& platform);

// Binds `s` (made by make_services) on 127.0.0.1 at `port`, `port`+1, ...
// `port`+19, the first that is free, and sets its handler and token. Raises
// the process's descriptor soft limit to the hard one first (at most 65,536):
// the server's connection cap is half of it. Throws
// the last bind error (std::system_error) when all 20 are taken, leaving `s`
// without a server.
void bind_server(DashboardServer& s, Platform& platform, const std::filesystem::path& root,
                 int port, std::string token);

// make_services and bind_server at once: binds 127.0.0.1 on `port`, `port`+1, ... `port`+19, the
// first that is free. Throws the last bind error (std::system_error) when all 20 are taken.
DashboardServer make_server(Platform& platform, const std::filesystem::path& root, int port,
                            std::string token);

}  // namespace zib
