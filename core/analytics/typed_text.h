// What part of a user-role text a human typed.
//
// Both agents put text that nobody typed into user-role messages: Claude Code
// its command output, notices and IDE context; Codex the environment, the
// AGENTS.md instructions and interruption notes. Each is recognised by the
// wrapper it starts with (docs/log-formats.md lists them, with the agent
// versions that write them). Texts are read as they are, without decoding.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zib {

// Code points that a human typed in one Claude Code user text (a string
// content or one text block), white space trimmed; nullopt when no human
// typed it. A slash command counts its name and arguments, a `!` command its
// command line; command output, caveats, interruption notes, task
// notifications, reminders and IDE context count nothing.
std::optional<uint64_t> claude_typed_chars(std::string_view text);

// The same for one Codex user text: the environment context, instructions,
// interruption notes and shell-command echoes that Codex injects count
// nothing, and a prompt wrapped in IDE context counts only the request.
std::optional<uint64_t> codex_typed_chars(std::string_view text);

// Estimated tokens of `chars` typed code points: a quarter, rounded up.
inline int64_t typed_tokens(uint64_t chars) { return int64_t((chars + 3) / 4); }

}  // namespace zib
