/*
 * Binds the dashboard server, prints the banner and blocks in the server's run until a signal
 * interrupts it, then ends the background work. The signal handler takes no context of its own, so
 * it reaches the server through g_serving, which is set just for that stretch.
 */
#include "cli/serve.h"

#include <optional>
#include <ostream>
#include <system_error>

#include "core/league/connection.h"
#include "core/server/dashboard.h"
#include "core/server/session.h"
#include "core/sys/utf8.h"

namespace zib::cli {

namespace {
HttpServer* g_serving = nullptr;
extern "C" void on_interrupt(int) {
  if (g_serving) g_serving->interrupt();
}
}  // namespace

int serve(Platform& platform, const std::filesystem::path& root, int port, std::ostream& out,
          std::ostream& err) {
  std::optional<DashboardServer> made;
  try {
    made.emplace(make_server(platform, root, port, settle_session_token(platform)));
  } catch (const std::system_error& e) {
    err << "zib: " << terminal_safe(e.what(), false) << "\n";
    return 1;
  }
  DashboardServer& s = *made;
  // Reached only once the bind has succeeded, so a failed start does not get this far.
  write_session_token(platform, s.token);
  out << "zib — your Claude Code performance companion\n";
  out << "  transcripts: " << root.string() << "\n";
  out << "  dashboard:   " << dashboard_url(s.port(), s.token) << "\n";
  if (s.port() != port)
    out << "  (port " << port << " was taken - using " << s.port() << " instead)\n";
  const nlohmann::ordered_json league = league_info(platform, *s.vault);
  if (league["configured"] == true)
    out << "  league:      reporting to "
        << terminal_safe(league["server_url"].get<std::string>(), false) << " as "
        << terminal_safe(league["identity"]["login"].get<std::string>(), false) << "\n";
  out << "  (Ctrl-C to stop)\n";
  out.flush();
  s.league->reporter.start(*s.reports, root, *s.executor);
  // Set before the handler is installed, so that even the first signal finds the server.
  g_serving = s.http.get();
  platform.catch_interrupts(on_interrupt);
  s.run();
  // Cleared before stop(), so that a late Ctrl-C does nothing to a server already shutting down.
  g_serving = nullptr;
  s.stop();
  out << "\nstopped.\n";
  return 0;
}

}  // namespace zib::cli
