/*
 * Fetches the league server's version answer, compares it with the built-in VERSION part by part
 * and returns the outcome, with a printed line when verbose. cmd_update keeps only the printed
 * line.
 */
#include "cli/update_check.h"

#include <charconv>
#include <climits>
#include <nlohmann/json.hpp>
#include <system_error>

#include "core/league/connection.h"
#include "core/state/config.h"
#include "core/sys/utf8.h"
#include "core/sys/version.h"

namespace zib::cli {
namespace {

using Json = nlohmann::ordered_json;

// The answer's `version` as text; "0" when it is missing or not a scalar.
std::string remote_version(const Json& answer) {
  const auto it = answer.find("version");
  if (it == answer.end()) return "0";
  if (it->is_string()) return it->get<std::string>();
  // A JSON number is turned into its text, so 1.5 becomes "1.5".
  if (it->is_number()) return it->dump();
  return "0";
}

}  // namespace

UpdateCheck check_for_update(const Platform& platform, bool verbose, std::ostream& out) {
  const std::string base = server_url(load_config(platform));
  const JsonAnswer answer = http_json(platform, base + "/api/agent-version");
  if (answer.status != 200 || !answer.value.is_object()) {
    if (verbose) out << "Could not check version (" << answer.status << ").\n";
    // `remote` stays empty here, which lets callers tell a missing answer from an up-to-date
    // build.
    return {};
  }
  std::string remote = remote_version(answer.value);
  // An older remote release also counts as up to date, so a build ahead of the server is not told
  // to update.
  if (version_tuple(remote) <= version_tuple(VERSION)) {
    if (verbose) out << "Up to date (v" << VERSION << ").\n";
    return {false, std::move(remote)};
  }
  if (verbose)
    out << "zib v" << terminal_safe(remote, false) << " is available. Update from " << base
        << "/download.\n";
  return {true, std::move(remote)};
}

int cmd_update(const Platform& platform, std::ostream& out) {
  check_for_update(platform, /*verbose=*/true, out);
  return 0;
}

}  // namespace zib::cli
