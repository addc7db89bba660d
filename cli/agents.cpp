/*
 * Describes the two background agents as property lists and has launchd pick them up, or takes
 * both away again. An install resolves the program's path, makes the folders and clears the legacy
 * agents; then, for each agent, it writes the file, boots out the loaded copy, loads the new one
 * and enables it. The steps share no state in memory: what one leaves for the next is on disk or
 * inside launchd, so the order of file writes and launchctl calls matters.
 */
#include "cli/agents.h"

#include <climits>
#include <system_error>
#include <utility>

#include "core/notify/pings.h"
#include "core/state/config.h"
#include "core/state/settings_keys.h"
#include "core/sys/fs.h"
#include "core/sys/process.h"
#include "core/sys/utf8.h"

namespace zib::cli {
namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// Leaves the plist and dict elements open for the entries; kPlistTail closes them, so whatever
// goes between must be whole key and value pairs.
constexpr const char* kPlistHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n"
    "<dict>\n";
constexpr const char* kPlistTail =
    "</dict>\n"
    "</plist>\n";

// Goes byte by byte, so multi-byte UTF-8 passes through unchanged. Quotes can stay as they are
// because the text lands only in element content, not in attributes.
std::string xml_escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else
      out += c;
  }
  return out;
}

// Only the value is escaped; the key goes in as it stands, so callers must pass plain literal
// names.
std::string string_entry(std::string_view key, std::string_view value) {
  return "  <key>" + std::string(key) + "</key><string>" + xml_escaped(value) + "</string>\n";
}

std::string bool_entry(std::string_view key, bool value) {
  return "  <key>" + std::string(key) + "</key>" + (value ? "<true/>" : "<false/>") + "\n";
}

std::string integer_entry(std::string_view key, long long value) {
  return "  <key>" + std::string(key) + "</key><integer>" + std::to_string(value) + "</integer>\n";
}

// Each argument gets its own string element, so a path with spaces reaches the program as one
// argument without shell quoting.
std::string arguments_entry(const std::vector<std::string>& arguments) {
  std::string out = "  <key>ProgramArguments</key>\n  <array>\n";
  for (const auto& a : arguments) out += "    <string>" + xml_escaped(a) + "</string>\n";
  return out + "  </array>\n";
}

// Counts bytes and never cuts: a text of 23 bytes with a width of 20 comes back whole.
std::string padded(std::string text, size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

// The path as a shell word, for the line the user may copy: quoted only when
// it holds anything but the characters that never need it.
std::string shell_word(const std::string& text) {
  constexpr std::string_view kPlain =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+,:=@%";
  // Empty text falls through to the quoted form, since an unquoted empty word would vanish from
  // the command line.
  if (!text.empty() && text.find_first_not_of(kPlain) == std::string::npos) return text;
  std::string out = "'";
  // Nothing can be escaped inside single quotes, so a quote closes the word, adds an escaped quote
  // and opens it again: it's becomes 'it'\''s'.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// "gui/" and the user's numeric id: launchd's domain of the user's session.
std::string user_domain(const Platform& platform) {
  return "gui/" + std::to_string(platform.user_id());
}

// The system tool, its outcome collected; never a shell.
class Launchctl {
 public:
  explicit Launchctl(const Platform& platform)
      : platform_(platform), domain_(user_domain(platform)) {}

  ProcessResult operator()(std::vector<std::string> args) const {
    args.insert(args.begin(), "launchctl");
    ProcessCall call;
    call.argv = std::move(args);
    return platform_.run(call);
  }
  std::string target(std::string_view label) const { return domain_ + "/" + std::string(label); }

  // The outcome is dropped, because booting out an agent that is not loaded fails, and that is the
  // ordinary case on a first install.
  void bootout(std::string_view label) const { (*this)({"bootout", target(label)}); }
  void unload(const fs::path& plist) const { (*this)({"unload", plist.string()}); }
  // bootstrap, or else the older unload and load -w; the last call's outcome.
  ProcessResult load(const fs::path& plist) const {
    // bootstrap takes the domain and the file as two arguments, unlike bootout, which takes one
    // domain/label target.
    ProcessResult r = (*this)({"bootstrap", domain_, plist.string()});
    if (r.ok()) return r;
    unload(plist);
    return (*this)({"load", "-w", plist.string()});
  }

 private:
  const Platform& platform_;
  std::string domain_;
};

// With the error_code overload, a path that cannot be examined counts as absent instead of
// throwing.
bool file_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

void remove_legacy_agents(const Platform& platform, const Launchctl& launchctl) {
  for (const char* label : LEGACY_LABELS) {
    // Done by label before the file check, so an agent still loaded after its file was deleted is
    // stopped too. unload needs the file, hence its place before the removal.
    launchctl.bootout(label);
    const fs::path plist = agent_plist_path(platform, label);
    if (!file_exists(plist)) continue;
    launchctl.unload(plist);
    std::error_code ignored;
    fs::remove(plist, ignored);
  }
}

// Writes, restarts and enables one agent; the line that says how it went.
std::string install_agent(const Platform& platform, const Launchctl& launchctl,
                          const LaunchAgent& agent) {
  const fs::path plist = agent_plist_path(platform, agent.label);
  // Written before the old copy is stopped: if the write throws, the agent already loaded keeps
  // running.
  write_file_atomic(plist, agent_plist(agent, agents_log_dir(platform)));
  // launchd holds the definition it loaded earlier and refuses to bootstrap a label that is still
  // loaded, so the old one has to go first.
  launchctl.bootout(agent.label);
  const ProcessResult loaded = launchctl.load(plist);
  launchctl({"enable", launchctl.target(agent.label)});
  // The bracketed status reflects the load alone, not the bootout or the enable.
  const std::string status = loaded.ok() ? "ok" : "warn: " + std::string(strip_ascii(loaded.err));
  return "installed " + padded(agent.label, 20) + " -> " + plist.string() + "  [" + status + "]\n";
}

// The running program with every symbolic link resolved; empty when unknown.
fs::path resolved_program(const Platform& platform) {
  const fs::path program = platform.executable_path();
  if (program.empty()) return program;
  std::error_code ec;
  fs::path real = fs::canonical(program, ec);
  // When links cannot be resolved, the unresolved path still serves. A resolved path ends up in
  // the property lists, so the agents keep starting the file a link pointed to at install time.
  return ec ? program : real;
}

// launchd does not start agents in the user's current folder, so a relative root would point
// elsewhere once written to a property list.
fs::path absolute_or_same(const fs::path& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  return ec ? path : abs;
}

}  // namespace

fs::path agents_dir(const Platform& platform) {
  return platform.home() / "Library" / "LaunchAgents";
}

fs::path agents_log_dir(const Platform& platform) {
  return platform.home() / "Library" / "Logs" / "rovurozuduza";
}

fs::path agent_plist_path(const Platform& platform, std::string_view label) {
  return agents_dir(platform) / (std::string(label) + ".plist");
}

std::array<LaunchAgent, 2> zib_agents(const fs::path& program, const fs::path& root, int port,
                                      long long interval_secs) {
  // The server's arguments name no action, because choose_action falls back to serving; without
  // --notify the second agent would start a server as well.
  return {
      LaunchAgent{LABEL_SERVER,
                  {program.string(), "--port", std::to_string(port), "--root", root.string()},
                  /*keep_alive=*/true,
                  std::nullopt},
      LaunchAgent{LABEL_NOTIFY,
                  {program.string(), "--notify", "--root", root.string()},
                  /*keep_alive=*/false,
                  interval_secs},
  };
}

std::string agent_plist(const LaunchAgent& agent, const fs::path& log_dir) {
  const std::string logs = log_dir.string() + "/" + agent.label;
  std::string text = kPlistHead;
  text += string_entry("Label", agent.label);
  text += arguments_entry(agent.arguments);
  text += bool_entry("RunAtLoad", true);
  if (agent.keep_alive) text += bool_entry("KeepAlive", true);
  // Works together with RunAtLoad: with 900, launchd runs the agent at load and then every 15
  // minutes.
  if (agent.start_interval) text += integer_entry("StartInterval", *agent.start_interval);
  text += string_entry("StandardOutPath", logs + ".out.log");
  text += string_entry("StandardErrorPath", logs + ".err.log");
  return text + kPlistTail;
}

int install_agents(const Platform& platform, const fs::path& root, int port, std::ostream& out,
                   std::ostream& err) {
  if (platform.kind() != PlatformKind::kMacos) {
    out << "--install is macOS-only (uses launchd). On Linux use cron/systemd.\n";
    return 1;
  }
  const fs::path program = resolved_program(platform);
  if (program.empty()) {
    err << "cannot tell the path of the running program\n";
    return 1;
  }
  const Launchctl launchctl(platform);
  // The same seconds go into the property list and, divided by 60 with the remainder dropped, into
  // the summary: 1800 prints as 30 min.
  const long long interval = ping_interval_secs(load_config(platform));
  try {
    fs::create_directories(agents_dir(platform));
    fs::create_directories(agents_log_dir(platform));
    remove_legacy_agents(platform, launchctl);
    for (const auto& agent : zib_agents(program, absolute_or_same(root), port, interval))
      out << install_agent(platform, launchctl, agent);
  } catch (const std::system_error& e) {
    // Also catches filesystem_error, which derives from system_error. Nothing is rolled back: if
    // the second agent throws, the first stays installed and its line is already printed.
    err << terminal_safe(e.what(), false) << "\n";
    return 1;
  }
  // Has to follow the loop, as only a loaded label can be started. Without -k, a copy already
  // running is left alone.
  launchctl({"kickstart", launchctl.target(LABEL_NOTIFY)});
  out << "\n"
      << "Dashboard:  http://127.0.0.1:" << port << "  (auto-starts at login, kept alive)\n"
      << "Notifications: every " << interval / 60 << " min via desktop notification\n"
      << "Logs:       " << agents_log_dir(platform).string() << "\n"
      << "Uninstall:  " << shell_word(program.string()) << " --uninstall\n";
  return 0;
}

int uninstall_agents(const Platform& platform, std::ostream& out) {
  if (platform.kind() != PlatformKind::kMacos) {
    out << "--uninstall is macOS-only.\n";
    return 1;
  }
  const Launchctl launchctl(platform);
  for (const char* label : {LABEL_SERVER, LABEL_NOTIFY}) {
    // Comes before the file check for the same reason as with the legacy agents: the label may be
    // loaded without its file.
    launchctl.bootout(label);
    const fs::path plist = agent_plist_path(platform, label);
    if (!file_exists(plist)) {
      out << "not installed: " << label << "\n";
      continue;
    }
    launchctl.unload(plist);
    std::error_code ignored;
    fs::remove(plist, ignored);
    out << "removed " << plist.string() << "\n";
  }
  return 0;
}

}  // namespace zib::cli
