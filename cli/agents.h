// The macOS background agents: two per-user launchd agents that run zib
// through its own command line, one keeping the dashboard server alive from
// login on and one sending a ping every interval. `--install` writes and loads
// them, `--uninstall` removes them; on any other system both only say that
// they are for macOS.
//
// Every launchctl call goes through Platform::run() as an argument list; a
// failing call is reported, never fatal. Not meant to run on several threads
// at once (the agents' files are shared).
#pragma once

#include <array>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/sys/platform.h"

namespace zib::cli {

inline constexpr const char* LABEL_SERVER = "vaz.izozivedidez.azuriv";
inline constexpr const char* LABEL_NOTIFY = "daz.orozovuzuriz.notify";
// The agents of an older release, removed by every install.
inline constexpr std::array<const char*, 2> LEGACY_LABELS = {"com.dadadavu.server",
                                                             "com.dadadavu.notify"};

// One agent's property list, before it is written.
struct LaunchAgent {
  std::string label;
  std::vector<std::string> arguments;  // the program first
  bool keep_alive = false;
  std::optional<long long> start_interval;  // seconds; nullopt: runs only at load
  bool operator==(const LaunchAgent&) const = default;
};

// "~/Library/LaunchAgents" and "~/Library/Logs/rovurozuduza".
std::filesystem::path agents_dir(const Platform& platform);
std::filesystem::path agents_log_dir(const Platform& platform);
// The agent's file in the agents folder: the label with ".plist" added.
std::filesystem::path agent_plist_path(const Platform& platform, std::string_view label);

// The two agents, server first: `program` serving `root` on `port`, kept
// alive; `program` sending one ping for `root` every `interval_secs`.
std::array<LaunchAgent, 2> zib_agents(const std::filesystem::path& program,
                                      const std::filesystem::path& root, int port,
                                      long long interval_secs);

// The property-list text of `agent`, its logs in `log_dir`. In every string
// "&" is written "&amp;" and "<" "&lt;"; nothing else is escaped.
std::string agent_plist(const LaunchAgent& agent, const std::filesystem::path& log_dir);

// --install: writes and loads both agents for the transcript `root` (made
// absolute) and `port`, after removing the legacy agents, and prints one line
// per agent and a summary to `out`. 0 on macOS even when launchctl fails
// (each failure shows in its agent's line); 1 with the macOS-only line
// elsewhere, and 1 with the error on `err` when the program's own path cannot
// be told or a folder or file cannot be written.
int install_agents(const Platform& platform, const std::filesystem::path& root, int port,
                   std::ostream& out, std::ostream& err);

// --uninstall: stops and deletes both agents, printing one line for each.
// 0 on macOS; 1 with the macOS-only line elsewhere.
int uninstall_agents(const Platform& platform, std::ostream& out);

}  // namespace zib::cli
