// A days map built the real way, from transcript text written to a temporary
// folder, for the scoring tests.
#pragma once

#include <map>
#include <string>

#include "core/analytics/ledger.h"
#include "tests/support/temp_dir.h"
#include "tests/support/transcript_lines.h"

namespace zib::testing {

class History {
 public:
  // Adds `text` as the file `rel` below the transcript root.
  History& file(const std::string& rel, const std::string& text) {
    dir_.write("projects/" + rel, text);
    return *this;
  }
  BuildResult build() {
    clear_parse_cache();
    return build_days(dir_.path() / "projects", dir_.path() / "codex");
  }

 private:
  TempDir dir_;
};

// The three days of the ledger's own fixture: totals of output 400, 1000 and
// 500 on 2025-03-08, 09 and 10 (UTC), with one bad line.
inline void three_days(History& h) {
  Assistant a1;
  a1.ts = "2025-03-08T00:01:40Z";
  a1.usage = {100, 50};
  a1.blocks = tool_use("Edit", "/p/one.c") + "," + tool_use("Read");
  Assistant a2;
  a2.ts = "2025-03-08T00:03:20Z";
  a2.usage = {300, 100};
  a2.blocks = tool_use("Write", "/p/one.c") + "," + tool_use("Edit", "/p/two.c");
  h.file("alpha/a.jsonl", user_text("2025-03-08T00:01:40Z", "start") + a1.line() + a2.line() +
                              "{ this is not valid json\n\n");
  Assistant b;
  b.ts = "2025-03-09T05:00:00Z";
  b.usage = {1000, 200, 500, 50};
  b.blocks = tool_use("Edit", "/p/b.c");
  h.file("beta/nested/b.jsonl", b.line() + user_text("2025-03-09T05:00:01Z", "hello"));
  Assistant c;
  c.ts = "2025-03-10T06:00:00Z";
  c.usage = {500, 250};
  c.blocks = tool_use("Edit", "/p/c.c") + "," + tool_use("Edit", "/p/c.c");
  h.file("gamma/c.jsonl", c.line());
}

}  // namespace zib::testing
