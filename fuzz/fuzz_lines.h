// Splits a fuzz input into lines and hands each to `f` followed by the
// padding the line decoder reads past its end, as the file reader does.
#pragma once

#include <string>
#include <string_view>

#include "core/sys/line_reader.h"

namespace zib::fuzz {

template <class F>
void for_each_padded_line(std::string_view text, F&& f) {
  std::string buf;
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    buf.assign(text.substr(at, end - at));
    const size_t n = buf.size();
    buf.append(kLinePadding, '\0');
    f(std::string_view(buf.data(), n));
    at = end + 1;
  }
}

}  // namespace zib::fuzz
