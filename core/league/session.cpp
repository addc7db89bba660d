#include "core/league/session.h"

#include <thread>

namespace zib {

LeagueSession::LeagueSession(ReportBuilder& reports, Spawner spawn)
    : reports(reports),
      spawn(std::move(spawn)),
      web_login(reports.platform(), reports.vault(),
                [this](const std::filesystem::path& root) { signed_in(root); }) {}

void LeagueSession::signed_in(const std::filesystem::path& root) {
  reporter.start(reports, root);
  reports.report_once(root);  // already on the sign-in's own thread
}

void LeagueSession::report_soon(const std::filesystem::path& root) {
  if (root.empty() || !reports.vault().get_token()) return;
  ReportBuilder& builder = reports;
  spawn([&builder, root] { builder.report_once(root); });
}

LeagueSession::Spawner detached_threads() {
  return [](std::function<void()> job) { std::thread(std::move(job)).detach(); };
}

}  // namespace zib
