// The walk's listing of a folder, kept between calls and brought up to date
// from the file system's change notices instead of walked afresh each time.
//
// A history of 20,000 files costs one stat per file to walk; a dashboard that
// rebuilds every 30 seconds need not pay that when nothing changed. Where the
// platform offers notices (inotify on Linux, on a local file system), the
// first call walks the folder and watches every folder in it; later calls
// read the notices and look again only at what they name: a changed file is
// stat'ed again, a folder whose names changed is listed again. Whatever the
// notices cannot vouch for falls back to a full walk: a lost notice (the
// queue overflowed), a folder removed or moved, a folder that could not be
// opened or watched, a remote or FUSE file system, a platform without
// notices. Files reached through symbolic links are stat'ed on every call,
// since their targets change without their folder hearing of it.
//
// Thread-safe: the listings are process-wide, each guarded by its own mutex.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "core/sys/fs.h"

namespace zib {

struct Listing {
  // What list_files(root, suffix) gives, in its order. Never null.
  std::shared_ptr<const std::vector<WalkedFile>> files;
  // Equal for two calls exactly when the second found nothing changed (where
  // the root is walked, the two walks listed the same). Numbers are unique in
  // the process.
  uint64_t version = 0;
  bool watched = false;  // learned from notices, not walked
};

// The listing of the files under `root` whose names end in `suffix`.
// Never fails: a root that cannot be read lists nothing. At most a few roots
// are watched at once; the least recently used one is dropped for a new one.
Listing list_files_watched(const std::filesystem::path& root, std::string_view suffix,
                           int threads = 0);

// True when two listings name the same files, in the same order, with the
// same signatures.
bool same_listing(const std::vector<WalkedFile>& a, const std::vector<WalkedFile>& b);

// Drops every watch (tests; a fresh process).
void forget_watched_listings();

}  // namespace zib
