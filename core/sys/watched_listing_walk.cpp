// The watched listing where no change notices are used (Windows, macOS): a
// walk on every call, which keeps the last walk's version when it lists the
// same files with the same signatures.
#include <algorithm>
#include <list>
#include <mutex>
#include <string>

#include "core/sys/no_destructor.h"
#include "core/sys/watched_listing.h"

namespace zib {
namespace {

constexpr size_t MAX_REMEMBERED_ROOTS = 4;

struct LastWalk {
  std::string root, suffix;
  Listing listing;
};

struct Walks {
  std::mutex mu;
  uint64_t last_version = 0;  // guarded by mu
  std::list<LastWalk> last;   // most recently used first, guarded by mu
};

Walks& walks() {
  static NoDestructor<Walks> w;
  return *w;
}

}  // namespace

Listing list_files_watched(const std::filesystem::path& root, std::string_view suffix,
                           int threads) {
  auto files = std::make_shared<const std::vector<WalkedFile>>(list_files(root, suffix, threads));
  Walks& w = walks();
  std::lock_guard<std::mutex> lock(w.mu);
  const std::string key = root.string();
  auto it = std::find_if(w.last.begin(), w.last.end(),
                         [&](const LastWalk& l) { return l.root == key && l.suffix == suffix; });
  if (it != w.last.end()) {
    w.last.splice(w.last.begin(), w.last, it);
    if (same_listing(*files, *it->listing.files)) return it->listing;
  } else {
    w.last.push_front(LastWalk{key, std::string(suffix), {}});
    if (w.last.size() > MAX_REMEMBERED_ROOTS) w.last.pop_back();
  }
  w.last.front().listing = Listing{std::move(files), ++w.last_version, false};
  return w.last.front().listing;
}

void forget_watched_listings() {
  Walks& w = walks();
  std::lock_guard<std::mutex> lock(w.mu);
  w.last.clear();
}

}  // namespace zib
