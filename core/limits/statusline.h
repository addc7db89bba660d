// Capturing Claude Code's usage limits from its status line.
//
// zib registers itself as Claude Code's status-line command. On every redraw
// the shim records the limit fields into usage.json, then runs the user's
// previous command (the chained one) with the same input so their own bar
// keeps showing. The shim never fails towards Claude Code: it always exits 0.
#pragma once

#include <cstddef>
#include <iosfwd>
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

// The most of standard input the shim takes: 1 MiB.
inline constexpr size_t kStatuslineInputLimit = size_t(1) << 20;
// The most of the chained command's output the shim keeps and prints: 1 MiB.
inline constexpr size_t kStatuslineOutputLimit = size_t(1) << 20;

// Claude Code's input from `in`, read to its end; the empty text when it is
// longer than kStatuslineInputLimit (reading stops there, the rest is left
// unread) or cannot be read. The empty text is what a failed read gives the
// shim: a capture of nulls, and the chained command gets no input.
std::string read_statusline_input(std::istream& in);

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

// Whether `command` is one of the capturing commands zib writes or wrote: a
// path to zib, zib.exe, zib-statusline(.exe) or zib-tray (any folder, names
// in any case), quoted as shell_quoted() writes it or in double quotes with
// no double quote inside, then " --statusline" and nothing else. A user's
// own command that merely holds "--statusline" is not zib's.
bool is_capturing_command(std::string_view command);

// `text` as one word for the POSIX shell: in single quotes, each ' in it
// written as '\''. Nothing inside is expanded.
std::string shell_quoted(std::string_view text);

// Claude Code's settings name a capturing status-line command.
bool statusline_installed(const Platform& platform);

// {ok, chained, error} and {ok, restored, error}, as the dashboard answers them.
nlohmann::ordered_json install_statusline(const Platform& platform);
nlohmann::ordered_json uninstall_statusline(const Platform& platform);

// The command-line forms: the messages to show, failed with the reason.
Outcome cmd_install_statusline(const Platform& platform);
Outcome cmd_uninstall_statusline(const Platform& platform);

// The capturing command to install: the zib-statusline program beside the
// running one (zib-statusline.exe on Windows) when that file exists, else the
// program's own path, quoted by shell_quoted() (in double quotes on Windows,
// where cmd runs it), then " --statusline".
std::string capturing_command(const Platform& platform);

}  // namespace zib
