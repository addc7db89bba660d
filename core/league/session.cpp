#include "core/league/session.h"

#include <exception>
#include <string>
#include <thread>

#include "core/state/applog.h"

namespace zib {

LeagueSession::LeagueSession(ReportBuilder& reports, Executor& executor)
    : reports(reports),
      executor(executor),
      web_login(reports.platform(), reports.vault(), executor,
                [this](const std::filesystem::path& root) { signed_in(root); }) {}

void LeagueSession::signed_in(const std::filesystem::path& root) {
  reporter.start(reports, root, executor);
  reports.report_once(root);  // already on the sign-in's own thread
}

void LeagueSession::report_soon(const std::filesystem::path& root) {
  if (root.empty() || !reports.vault().get_token()) return;
  ReportBuilder& builder = reports;
  try_run(executor, [&builder, root](std::stop_token) {
    // On a thread of its own: a failure (a settings file that cannot be
    // written) must end the report, not the process.
    try {
      builder.report_once(root);
    } catch (const std::exception& e) {
      applog_vantor(builder.platform(), std::string("one-shot report failed: ") + e.what());
    } catch (...) {
      applog_vantor(builder.platform(), "one-shot report failed");
    }
  });
}

}  // namespace zib
