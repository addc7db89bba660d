// Capturing Claude Code's usage limits from its status line.
//
// zib registers itself as Claude Code's status-line command. On every redraw
// the shim records the limit fields into usage.json, then runs the user's
// previous command (the chained one) with the same input so their own bar
// keeps showing. The shim never fails towards Claude Code: it always exits 0.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/sys/outcome.h"
#include "core/sys/platform.h"

namespace zib {

// The three objects of usage.json (five_hour, seven_day, context) from the
// status-line input; nullopt when a member that should be an object holds
// something else that is not empty.
std::optional<nlohmann::ordered_json> usage_from_statusline(const std::string& input);

// The shim, given Claude Code's whole input: writes the capture (through a
// temporary of its own, "usage.json.tmp.<pid>.<random>", removing any such temporary
// over a minute old that a killed capture left), runs the chained command
// through the shell (3-second limit) and gives back its output for the
// status line. Never throws; without a chained command (or when it fails or
// runs out of time) the output is empty.
std::string run_statusline(const Platform& platform, const std::string& input);

// The chained command from zib's settings, re-read only when config.json's
// modification time changes; nullopt when there is none.
std::optional<std::string> chained_statusline_cmd(const Platform& platform);

// Whether `command` is one of zib's capturing commands: its text holds
// "--statusline" (`"<zib>" --statusline`, or `"<zib-statusline>" --statusline`).
bool is_capturing_command(std::string_view command);

// Claude Code's settings name a capturing status-line command.
bool statusline_installed(const Platform& platform);

// {ok, chained, error} and {ok, restored, error}, as the dashboard answers them.
nlohmann::ordered_json install_statusline(const Platform& platform);
nlohmann::ordered_json uninstall_statusline(const Platform& platform);

// The command-line forms: the messages to show, failed with the reason.
Outcome cmd_install_statusline(const Platform& platform);
Outcome cmd_uninstall_statusline(const Platform& platform);

// The capturing command to install: in double quotes the zib-statusline
// program beside the running one (zib-statusline.exe on Windows) when that
// file exists, else the program's own path; then " --statusline".
std::string capturing_command(const Platform& platform);

}  // namespace zib
