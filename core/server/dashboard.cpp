#include "core/server/dashboard.h"

#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <functional>
#include <mutex>
#include <ostream>
#include <system_error>
#include <thread>

#include "core/league/connection.h"
#include "core/server/session.h"

namespace zib {

namespace {

// GET /data builds, one at a time, shared by the requests waiting for them.
//
// A build walks the whole history (holding a couple of hundred folders open
// at its peak on a large one), merges the days map and computes the payload
// and the insights: run once per request, many requests at once multiply the
// memory and descriptors in use while adding no answers per second, and past
// the descriptor limit the walks lose folders. So a request that comes while
// a build runs waits for the next one, which starts after it came and answers
// every request that waited for it: each answer is as fresh as a build of its
// own would have been.
class SharedBuilds {
 public:
  HttpResponse get(const std::function<HttpResponse()>& build) {
    std::unique_lock<std::mutex> lock(mu_);
    const uint64_t wanted = started_ + 1;  // the first build to start after this request came
    while (finished_ < wanted) {
      if (running_) {
        done_.wait(lock);
        continue;
      }
      running_ = true;
      const uint64_t mine = ++started_;
      lock.unlock();
      std::shared_ptr<const HttpResponse> answer;
      try {
        answer = std::make_shared<const HttpResponse>(build());
      } catch (...) {
        // The waiters try again with a build of their own; this request
        // fails as it would have alone.
        lock.lock();
        running_ = false;
        done_.notify_all();
        throw;
      }
      lock.lock();
      last_ = std::move(answer);
      finished_ = mine;
      running_ = false;
      done_.notify_all();
    }
    return *last_;
  }

 private:
  std::mutex mu_;
  std::condition_variable done_;
  uint64_t started_ = 0;   // builds started, guarded by mu_
  uint64_t finished_ = 0;  // the latest build whose answer is in last_, guarded by mu_
  bool running_ = false;   // guarded by mu_
  std::shared_ptr<const HttpResponse> last_;  // guarded by mu_
};

}  // namespace

void DashboardServer::run() const {
  auto h = handler;
  auto builds = std::make_shared<SharedBuilds>();
  http->serve([h, builds](const HttpRequest& req, const BodyReader& body) {
    // Every local GET under /data is answered with the same document (the
    // handler's own routing: what is not a POST is a GET).
    if (req.method != "POST" && req.path.rfind("/data", 0) == 0 && h->is_local_request(req))
      return builds->get([&] { return h->handle(req, body); });
    return h->handle(req, body);
  });
}

DashboardServer make_services(Platform& platform) {
  DashboardServer s;
  s.vault = std::make_unique<TokenVault>(platform);
  s.live = std::make_unique<LiveLimitsCache>(platform);
  s.codex = std::make_unique<CodexAccount>(platform);
  s.reports = std::make_unique<ReportBuilder>(platform, *s.vault, *s.codex, *s.live);
  s.league = std::make_unique<LeagueSession>(*s.reports, detached_threads());
  return s;
}

void bind_server(DashboardServer& s, Platform& platform, const std::filesystem::path& root,
                 int port, std::string token) {
  std::system_error last(std::make_error_code(std::errc::address_in_use));
  for (int candidate = port; candidate < port + 20; ++candidate) {
    try {
      s.http = HttpServer::bind_loopback(candidate, VantorHandler::TIMEOUT);
    } catch (const std::system_error& e) {
      last = e;
      continue;
    }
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

namespace {
HttpServer* g_serving = nullptr;
extern "C" void on_interrupt(int) {
  if (g_serving) g_serving->interrupt();
}
}  // namespace

int serve(Platform& platform, const std::filesystem::path& root, int port, std::ostream& out,
          std::ostream& err) {
  // Lives until the process ends: the reporter and the one-shot report
  // threads are never joined and use its parts.
  static DashboardServer& s = *new DashboardServer;
  try {
    s = make_server(platform, root, port, settle_session_token(platform));
  } catch (const std::system_error& e) {
    err << "zib: " << e.what() << "\n";
    return 1;
  }
  write_session_token(platform, s.token);
  out << "zib — your Claude Code performance companion\n";
  out << "  transcripts: " << root.string() << "\n";
  out << "  dashboard:   " << dashboard_url(s.port(), s.token) << "\n";
  if (s.port() != port)
    out << "  (port " << port << " was taken - using " << s.port() << " instead)\n";
  const nlohmann::ordered_json league = league_info(platform, *s.vault);
  if (league["configured"] == true)
    out << "  league:      reporting to " << league["server_url"].get<std::string>() << " as "
        << league["identity"]["login"].get<std::string>() << "\n";
  out << "  (Ctrl-C to stop)\n";
  out.flush();
  s.league->reporter.start(*s.reports, root);
  g_serving = s.http.get();
  std::signal(SIGINT, on_interrupt);
  std::signal(SIGTERM, on_interrupt);
  s.run();
  g_serving = nullptr;
  out << "\nstopped.\n";
  return 0;
}

}  // namespace zib
