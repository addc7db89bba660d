// The watched listing where no change notices are used (Windows, macOS): a
// walk on every call, each under a new version.
#include <atomic>

#include "core/sys/watched_listing.h"

namespace zib {

Listing list_files_watched(const std::filesystem::path& root, std::string_view suffix,
                           int threads) {
  static std::atomic<uint64_t> last_version{0};
  return Listing{std::make_shared<const std::vector<WalkedFile>>(list_files(root, suffix, threads)),
                 ++last_version, false};
}

void forget_watched_listings() {}

}  // namespace zib
