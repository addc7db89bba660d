// The watched listing on Linux: one inotify instance per root, a watch on
// every folder under it, and the walk's own folder listing for every look.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <list>
#include <mutex>
#include <set>
#include <unordered_map>

#include "core/sys/fs_walk_posix.h"
#include "core/sys/no_destructor.h"
#include "core/sys/watched_listing.h"

namespace zib {
namespace {

using Clock = std::chrono::steady_clock;

// After a root could not be watched, it is walked for this long before
// watching is tried again.
constexpr auto RETRY_WATCH_AFTER = std::chrono::minutes(5);
constexpr size_t MAX_WATCHED_ROOTS = 4;
constexpr uint32_t FOLDER_NOTICES = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                    IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF |
                                    IN_MOVE_SELF | IN_ONLYDIR;
// Notices that say the tree's shape changed in a way a relisting of one
// folder cannot follow.
constexpr uint32_t SHAPE_LOST = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;

std::atomic<uint64_t> last_version{0};
uint64_t fresh_version() { return ++last_version; }

// Remote and user-space file systems do not report changes made elsewhere.
bool notices_reach(const std::string& root) {
  struct statfs st;
  if (::statfs(root.c_str(), &st) != 0) return false;
  switch (uint32_t(st.f_type)) {
    case 0x6969u:      // NFS
    case 0x517Bu:      // SMB
    case 0xFF534D42u:  // CIFS
    case 0xFE534D42u:  // SMB2
    case 0x65735546u:  // FUSE
    case 0x01021997u:  // 9P
    case 0x00C36400u:  // Ceph
    case 0x5346414Fu:  // AFS
    case 0x6B414653u:  // kAFS
      return false;
    default:
      return true;
  }
}

bool ends_with(std::string_view name, std::string_view suffix) {
  return name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
}

struct Folder {
  std::string path;
  std::vector<WalkedFile> files;  // in listing order
  std::vector<bool> links;        // per file
  std::vector<std::string> sub_names;
  std::vector<std::unique_ptr<Folder>> subs;  // per name; null where it could not be opened
};

class WatchedTree {
 public:
  WatchedTree(std::string root, std::string suffix)
      : root_(std::move(root)), suffix_(std::move(suffix)) {}
  ~WatchedTree() { stop_watching(); }
  WatchedTree(const WatchedTree&) = delete;
  WatchedTree& operator=(const WatchedTree&) = delete;

  const std::string& root() const { return root_; }
  const std::string& suffix() const { return suffix_; }

  Listing list(int threads) {
    std::lock_guard<std::mutex> lock(mu_);
    if (ifd_ < 0) {
      if (Clock::now() < retry_at_ || !rescan()) return walk(threads);
    } else if (!catch_up() && !rescan()) {
      return walk(threads);
    }
    return Listing{flat_, version_, true};
  }

 private:
  // A walk keeps the last listing's version when it lists the same.
  Listing walk(int threads) {
    retry_at_ = std::max(retry_at_, Clock::now() + RETRY_WATCH_AFTER);
    auto files =
        std::make_shared<const std::vector<WalkedFile>>(list_files(root_, suffix_, threads));
    if (!flat_ || !same_listing(*files, *flat_)) {
      flat_ = std::move(files);
      version_ = fresh_version();
    }
    return Listing{flat_, version_, false};
  }

  void stop_watching() {
    if (ifd_ >= 0) ::close(ifd_);
    ifd_ = -1;
    by_wd_.clear();
    top_.reset();
  }

  // Watches and lists everything afresh. False when the tree cannot be
  // watched whole; nothing is watched then.
  bool rescan() {
    stop_watching();
    if (!notices_reach(root_)) return false;
    ifd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (ifd_ < 0) return false;
    const int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool ok = fd >= 0;
    if (ok) top_ = scan(fd, root_, true, ok);
    if (!ok || !top_) {
      stop_watching();
      return false;
    }
    publish();
    return true;
  }

  // Watches the folder open as `fd` (taken over), then lists it and its
  // subfolders. Watching before listing means that whatever changes after
  // the listing is noticed. `ok` turns false when the tree cannot be trusted
  // whole: out of descriptors, memory or watches.
  std::unique_ptr<Folder> scan(int fd, const std::string& path, bool is_root, bool& ok) {
    const int wd = ::inotify_add_watch(ifd_, path.c_str(),
                                       FOLDER_NOTICES | (is_root ? 0u : uint32_t(IN_DONT_FOLLOW)));
    DIR* dir = wd < 0 ? nullptr : ::fdopendir(fd);
    if (!dir) {
      ::close(fd);
      ok = false;
      return nullptr;
    }
    auto folder = std::make_unique<Folder>();
    folder->path = path;
    // The same folder reached twice (a bind mount) shares one watch.
    if (!by_wd_.emplace(wd, folder.get()).second) ok = false;
    fill(*folder, dir);
    for (const std::string& name : folder->sub_names)
      folder->subs.push_back(open_sub(dir, folder->path, name, ok));
    ::closedir(dir);
    return folder;
  }

  std::unique_ptr<Folder> open_sub(DIR* dir, const std::string& path, const std::string& name,
                                   bool& ok) {
    const int fd =
        ::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      // The walk passes over a folder it may not read; a change of its mode
      // or its removal comes as a notice on its parent.
      if (errno == EMFILE || errno == ENFILE || errno == ENOMEM) ok = false;
      return nullptr;
    }
    return scan(fd, path + "/" + name, false, ok);
  }

  void fill(Folder& f, DIR* dir) {
    f.files.clear();
    f.links.clear();
    f.sub_names =
        list_dir(dir, f.path, suffix_,
                 [&](std::string&& p, const std::optional<FileSignature>& sig, bool link) {
                   f.files.push_back(WalkedFile{std::move(p), sig});
                   f.links.push_back(link || !sig);
                 });
  }

  // Lists `f` again, keeping its subfolders; a new subfolder is scanned.
  // False when the tree has to be scanned afresh.
  bool relist(Folder& f) {
    const bool is_root = &f == top_.get();
    const int fd =
        ::open(f.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (is_root ? 0 : O_NOFOLLOW));
    DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!dir) {
      if (fd >= 0) ::close(fd);
      return false;
    }
    std::vector<std::string> old_names = std::move(f.sub_names);
    std::vector<std::unique_ptr<Folder>> old_subs = std::move(f.subs);
    fill(f, dir);
    bool ok = true;
    for (const std::string& name : f.sub_names) {
      const size_t k =
          size_t(std::find(old_names.begin(), old_names.end(), name) - old_names.begin());
      if (k < old_names.size()) {
        f.subs.push_back(std::move(old_subs[k]));
        old_names.erase(old_names.begin() + ptrdiff_t(k));
        old_subs.erase(old_subs.begin() + ptrdiff_t(k));
      } else {
        f.subs.push_back(open_sub(dir, f.path, name, ok));
      }
    }
    ::closedir(dir);
    // A subfolder gone without its notice, or one that could not be watched.
    return ok && old_names.empty();
  }

  // Reads the notices since the last look and follows them. False when they
  // cannot be followed and the tree has to be scanned afresh.
  bool catch_up() {
    std::set<Folder*> relists;
    std::set<std::pair<Folder*, std::string>> restats;
    alignas(struct inotify_event) char buf[64 * 1024];
    for (;;) {
      const ssize_t n = ::read(ifd_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) break;
      if (n <= 0) return false;
      for (ssize_t at = 0; at < n;) {
        const auto* ev = reinterpret_cast<const struct inotify_event*>(buf + at);
        at += ssize_t(sizeof(struct inotify_event) + ev->len);
        if (ev->mask & IN_Q_OVERFLOW) return false;
        auto it = by_wd_.find(ev->wd);
        if (it == by_wd_.end()) continue;
        if (ev->mask & SHAPE_LOST) return false;
        const std::string_view name = ev->len ? std::string_view(ev->name) : std::string_view();
        if (name.empty()) return false;  // the folder's own mode or owner changed
        if (ev->mask & IN_ISDIR) {
          if (!(ev->mask & (IN_CREATE | IN_MOVED_TO))) return false;
          relists.insert(it->second);
        } else if (!ends_with(name, suffix_)) {
          continue;
        } else if (ev->mask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO)) {
          relists.insert(it->second);
        } else {
          restats.emplace(it->second, std::string(name));
        }
      }
    }
    bool changed = !relists.empty();
    for (Folder* f : relists)
      if (!relist(*f)) return false;
    for (const auto& [f, name] : restats)
      if (!relists.count(f)) changed |= restat(*f, f->path + "/" + name);
    changed |= restat_links(*top_);
    if (changed) publish();
    return true;
  }

  static bool restat_one(WalkedFile& file) {
    auto sig = file_signature(file.path);
    if (sig == file.sig) return false;
    file.sig = sig;
    return true;
  }

  static bool restat(Folder& f, const std::string& path) {
    for (WalkedFile& file : f.files)
      if (file.path == path) return restat_one(file);
    return false;
  }

  static bool restat_links(Folder& f) {
    bool changed = false;
    for (size_t i = 0; i < f.files.size(); ++i)
      if (f.links[i]) changed |= restat_one(f.files[i]);
    for (auto& sub : f.subs)
      if (sub) changed |= restat_links(*sub);
    return changed;
  }

  static void flatten(const Folder& f, std::vector<WalkedFile>& out) {
    out.insert(out.end(), f.files.begin(), f.files.end());
    for (const auto& sub : f.subs)
      if (sub) flatten(*sub, out);
  }

  // Makes the listing of the tree as it stands the one handed out, under a
  // new version when it differs from the last.
  void publish() {
    auto flat = std::make_shared<std::vector<WalkedFile>>();
    if (flat_) flat->reserve(flat_->size());
    flatten(*top_, *flat);
    if (flat_ && same_listing(*flat, *flat_)) return;
    flat_ = std::move(flat);
    version_ = fresh_version();
  }

  const std::string root_, suffix_;
  std::mutex mu_;
  // Everything below is guarded by mu_.
  int ifd_ = -1;
  std::unique_ptr<Folder> top_;
  std::unordered_map<int, Folder*> by_wd_;
  std::shared_ptr<const std::vector<WalkedFile>> flat_;
  uint64_t version_ = 0;
  Clock::time_point retry_at_{};
};

struct Registry {
  std::mutex mu;
  std::list<std::shared_ptr<WatchedTree>> trees;  // most recently used first, guarded by mu
};

Registry& registry() {
  static NoDestructor<Registry> r;
  return *r;
}

}  // namespace

Listing list_files_watched(const std::filesystem::path& root, std::string_view suffix,
                           int threads) {
  std::string top = root.string();
  while (top.size() > 1 && top.back() == '/') top.pop_back();
  std::shared_ptr<WatchedTree> tree;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mu);
    auto it = std::find_if(r.trees.begin(), r.trees.end(), [&](const auto& t) {
      return t->root() == top && t->suffix() == suffix;
    });
    if (it != r.trees.end()) {
      r.trees.splice(r.trees.begin(), r.trees, it);
    } else {
      r.trees.push_front(std::make_shared<WatchedTree>(top, std::string(suffix)));
      if (r.trees.size() > MAX_WATCHED_ROOTS) r.trees.pop_back();
    }
    tree = r.trees.front();
  }
  return tree->list(threads);
}

void forget_watched_listings() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  r.trees.clear();
}

}  // namespace zib
