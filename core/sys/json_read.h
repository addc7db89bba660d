// The one reader for JSON documents that come from outside the program: the
// settings files, Claude Code's and Codex's files, the status-line input, the
// dashboard's POST bodies and every HTTP answer.
//
// Everything else in the program that walks a document (copies, comparisons,
// the writer) assumes that it nests no deeper than MAX_JSON_DEPTH, so nothing
// from outside may become a document without passing through parse_json().
//
// Depth counts containers: a number, string, true, false or null is 0 deep;
// each array or object around a value adds one, so `[]` is 1 deep and
// `{"a": [1]}` is 2.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace zib {

// The deepest document accepted anywhere.
inline constexpr int MAX_JSON_DEPTH = 512;

// Parses `text` as exactly one JSON document (strict UTF-8; nothing but white
// space around it). Returns nullopt when it is not JSON or nests deeper than
// MAX_JSON_DEPTH. Members keep their order; a repeated member keeps its first
// place and takes its last value. Linear in the size of the text, without
// recursion. Never throws (running out of memory gives nullopt too).
std::optional<nlohmann::ordered_json> parse_json(std::string_view text);

// The depth of `value` as counted above, measured without recursion.
size_t json_depth(const nlohmann::ordered_json& value);

}  // namespace zib
