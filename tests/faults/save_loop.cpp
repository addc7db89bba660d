// A helper for the killed-mid-save tests: saves one of zib's private files in
// a tight loop until it is killed, announcing each save on standard output
// ("<n>\n", written before save n starts) so that the test knows which two
// contents the file may hold when the kill lands.
//
//   faults_save_loop config|session|usage HOME
#include <unistd.h>

#include <cstring>
#include <string>

#include "core/limits/statusline.h"
#include "core/server/session.h"
#include "core/state/config.h"
#include "tests/faults/save_contents.h"
#include "tests/support/fake_platform.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string mode = argv[1];
  zib::testing::FakePlatform platform{argv[2]};
  for (long n = 1;; ++n) {
    const std::string note = std::to_string(n) + "\n";
    if (::write(1, note.data(), note.size()) != ssize_t(note.size())) return 3;
    if (mode == "config") {
      zib::update_config(platform, {{"n", n}});
    } else if (mode == "session") {
      zib::write_session_token(platform, zib::faults::session_token(n));
    } else if (mode == "usage") {
      zib::run_statusline(platform, zib::faults::statusline_input(n));
    } else {
      return 2;
    }
  }
}
