// What a command did, as values: the command line and the tray decide how to
// show them and which exit code they mean; the core never prints.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace zib {

// A one-shot command's result: whether it succeeded and the text for the
// person who asked (whole lines, each ending in "\n"; possibly empty).
struct Outcome {
  bool ok = true;
  std::string text;

  static Outcome success(std::string text) { return {true, std::move(text)}; }
  static Outcome failure(std::string text) { return {false, std::move(text)}; }
};

// Where a long command tells how it is going while it runs: one line at a
// time, without its "\n". An empty Say hears nothing.
using Say = std::function<void(std::string_view line)>;

// Says `line` when there is someone to hear it.
inline void tell(const Say& say, std::string_view line) {
  if (say) say(line);
}

}  // namespace zib
