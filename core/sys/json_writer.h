// JSON text that matches Python's json.dumps byte for byte.
//
// Settings files, Claude Code's settings file and every served document are
// read by people and by other programs that compare them with what Python
// wrote, so the text must be the same: keys in insertion order, characters
// outside ASCII as lower-case \uXXXX escapes (pairs above U+FFFF), floats in
// their shortest round-trip form with Python's repr rules (".0" on integral
// values, exponent form below 1e-4 and from 1e16, "NaN", "Infinity").
//
// Written without recursion, so a document of any depth is safe to write.
// Invalid UTF-8 inside a string is written as U+FFFD. Never throws for any
// value (beyond std::bad_alloc).
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace zib {

// json.dumps(value, indent=indent, ensure_ascii=True). Without an indent the
// separators are ", " and ": " (Python's defaults); with one, items go on
// their own lines, "," ends a line and ": " separates a key from its value,
// and empty lists and objects stay "[]" and "{}".
std::string python_json_dumps(const nlohmann::ordered_json& value,
                              std::optional<int> indent = std::nullopt);

// Python's repr() of a float, as json.dumps writes it.
std::string python_float_repr(double v);

}  // namespace zib
