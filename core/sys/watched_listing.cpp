// What the watched listing shares on every platform.
#include "core/sys/watched_listing.h"

#include <algorithm>

namespace zib {

bool same_listing(const std::vector<WalkedFile>& a, const std::vector<WalkedFile>& b) {
  return std::equal(
      a.begin(), a.end(), b.begin(), b.end(),
      [](const WalkedFile& x, const WalkedFile& y) { return x.sig == y.sig && x.path == y.path; });
}

}  // namespace zib
