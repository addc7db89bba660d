// What a set of transcript files should count, worked out independently of the
// ledger: the test keeps every line it ever wrote, so a piece of a file is
// either one of those lines (an entry) or a torn one (a parse error).
#pragma once

#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <unordered_map>

#include "core/analytics/ledger.h"

namespace zib::faults {

// Per date: entries, output tokens, input tokens; and the parse errors.
struct Counts {
  std::map<std::string, std::tuple<size_t, int64_t, int64_t>> days;
  int64_t errors = 0;
  bool operator==(const Counts&) const = default;
};

inline Counts counts_of(const BuildResult& r) {
  Counts c;
  c.errors = r.parse_errors;
  for (const DayRecord& d : r.days.days()) {
    auto& [n, out, in] = c.days[d.date];
    n += d.timeline.size();
    for (const Entry* e : d.timeline) {
      out += e->output_tokens;
      in += e->input_tokens;
    }
  }
  return c;
}

inline std::string describe(const Counts& c) {
  std::string s = "errors " + std::to_string(c.errors);
  for (const auto& [date, v] : c.days)
    s += "; " + date + ": " + std::to_string(std::get<0>(v)) + " entries, out " +
         std::to_string(std::get<1>(v)) + ", in " + std::to_string(std::get<2>(v));
  return s;
}

inline void PrintTo(const Counts& c, std::ostream* os) { *os << describe(c); }

struct KnownLine {
  std::string date;
  int64_t out = 0, in = 0;
};

class Oracle {
 public:
  // Remembers `line` (without its line break) as an assistant line of `date`.
  void know(std::string line, KnownLine what) { lines_[std::move(line)] = std::move(what); }

  // Adds what the ledger should make of `text`, one file's whole content.
  void add_file(const std::string& text, Counts& into) const {
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      std::string piece = text.substr(at, end - at);
      at = end + 1;
      while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\r')) piece.pop_back();
      size_t lead = piece.find_first_not_of(' ');
      if (lead == std::string::npos) continue;  // blank: skipped, no error
      piece.erase(0, lead);
      auto it = lines_.find(piece);
      if (it == lines_.end()) {
        ++into.errors;
        continue;
      }
      auto& [n, out, in] = into.days[it->second.date];
      ++n;
      out += it->second.out;
      in += it->second.in;
    }
  }

 private:
  std::unordered_map<std::string, KnownLine> lines_;
};

}  // namespace zib::faults
