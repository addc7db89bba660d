// Small builders of Claude Code transcript and Codex session-log lines for
// tests, so a fixture reads as what it means.
#pragma once

#include <string>

namespace zib::testing {

// Builds JSON Lines text by pasting arguments in unescaped, so a quote or backslash in one must
// already be escaped for JSON. Usage and the blocks from tool_use go into an Assistant, whose
// line(), like user_text and codex_line, ends in a newline so that results concatenate into a
// file.
struct Usage {
  // Output comes first: {100, 50} is 100 output and 50 input tokens, with both cache counts 0.
  long long out = 0, in = 0, cache_read = 0, cache_write = 0;
};

// Adds no separator, so callers put a comma between blocks; an empty path gives an empty input
// object.
inline std::string tool_use(const std::string& name, const std::string& path = "") {
  std::string input = path.empty() ? "{}" : "{\"file_path\":\"" + path + "\"}";
  return "{\"type\":\"tool_use\",\"id\":\"t\",\"name\":\"" + name + "\",\"input\":" + input + "}";
}

struct Assistant {
  std::string ts = "2025-03-08T00:01:40Z";
  Usage usage;
  std::string blocks;  // comma-separated content blocks
  std::string id;      // message id; empty for none
  std::string model = "claude-sonnet-4-5";
  bool sidechain = false;
  std::string cwd;

  std::string line() const {
    std::string msg = "{";
    // An empty id leaves the key out instead of writing an empty string.
    if (!id.empty()) msg += "\"id\":\"" + id + "\",";
    msg += "\"model\":\"" + model + "\",\"content\":[" + blocks +
           "],\"usage\":{\"output_tokens\":" + std::to_string(usage.out) +
           ",\"input_tokens\":" + std::to_string(usage.in) +
           ",\"cache_read_input_tokens\":" + std::to_string(usage.cache_read) +
           ",\"cache_creation_input_tokens\":" + std::to_string(usage.cache_write) + "}}";
    std::string s =
        "{\"type\":\"assistant\",\"isSidechain\":" + std::string(sidechain ? "true" : "false") +
        ",\"timestamp\":\"" + ts + "\",";
    if (!cwd.empty()) s += "\"cwd\":\"" + cwd + "\",";
    return s + "\"message\":" + msg + "}\n";
  }
};

inline std::string user_text(const std::string& ts, const std::string& text) {
  return "{\"type\":\"user\",\"timestamp\":\"" + ts +
         "\",\"message\":{\"role\":\"user\",\"content\":\"" + text + "\"}}\n";
}

// `payload` goes in without quotes, so it must itself be a complete JSON value.
inline std::string codex_line(const std::string& ts, const std::string& type,
                              const std::string& payload) {
  return "{\"timestamp\":\"" + ts + "\",\"type\":\"" + type + "\",\"payload\":" + payload + "}\n";
}

}  // namespace zib::testing
