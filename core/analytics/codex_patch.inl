// Patch header scanning, kept inline for the parser and its tests.
#pragma once

#include "core/sys/utf8.h"

namespace zib {

template <class F>
void for_each_patch_file(std::string_view patch, F&& visit) {
  // Lines split at LF only, as a multi-line regular expression's anchors do.
  static constexpr std::string_view kVerbs[] = {"Add", "Update", "Delete"};
  size_t pos = 0;
  while (pos <= patch.size()) {
    size_t nl = patch.find('\n', pos);
    std::string_view line = patch.substr(pos, nl == std::string_view::npos ? patch.npos : nl - pos);
    if (line.starts_with("*** ")) {
      std::string_view rest = line.substr(4);
      for (std::string_view verb : kVerbs) {
        if (rest.starts_with(verb) && rest.substr(verb.size()).starts_with(" File: ")) {
          std::string_view name = rest.substr(verb.size() + 7);
          if (!name.empty()) visit(strip_py(name));
          break;
        }
      }
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
}

}  // namespace zib
