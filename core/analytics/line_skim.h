// Telling, from a line's first-stage structure alone, that a Claude Code line
// yields nothing, so that its document is never built.
//
// Most of a transcript's bytes are user lines that carry tool output: valid
// JSON that the parser would decode only to find a tool_result block and drop
// the line. A walk of the structural indexes that stage 1 already found checks
// what stage 2 would refuse (the grammar, escapes, numbers, literals, depth)
// and picks out the few members that decide the line, without unescaping or
// copying a string.
#pragma once

#include "core/analytics/json_line.h"

namespace zib {

enum class Skim {
  kNothing,  // the full decoder reads the line as an object that yields nothing
  kDecode,   // decode it: it may hold an entry, a message id, or an error
};

// `s` comes from LineDecoder::structure() on a line followed by kLinePadding
// readable bytes (as read_lines() gives it): string checks read past a
// string's end. kNothing only when both hold:
//  - simdjson's second stage certainly accepts the line as it stands (then
//    LineDecoder::decode() would return that object without any repair);
//  - TranscriptParser::line() would neither count the line nor remember
//    anything of it: `message` (its last value) is not an object; or it is an
//    object with no non-null `id` and the line's `type` is neither "user" nor
//    "assistant"; or the type is "user" and `message.content` is a list with
//    a block whose `type` is "tool_result".
// Anything the walk cannot settle cheaply (escaped keys, an escaped `type`,
// unusual numbers, a surrogate escape that is not a proper pair, very deep
// nesting, a top level that is not an object) gives kDecode, which is always
// right: the full decoder then decides.
Skim skim_claude_line(const LineDecoder::Structure& s);

}  // namespace zib
