// The transcript walk and file signatures on POSIX: openat/fdopendir and
// fstatat relative to the open folder, so a walk over thousands of files
// stays cheap.
#include "core/sys/fs_walk_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <system_error>
#include <vector>

#include "core/sys/fs.h"
#include "core/sys/work_pool.h"

namespace zib {
namespace fs = std::filesystem;

namespace {

bool ends_with(std::string_view name, std::string_view suffix) {
  return name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
}

}  // namespace

FileSignature signature_of(const struct stat& st) {
  FileSignature sig;
#if defined(__APPLE__)
  sig.mtime_ns = int64_t(st.st_mtimespec.tv_sec) * 1'000'000'000 + st.st_mtimespec.tv_nsec;
#else
  sig.mtime_ns = int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
#endif
  sig.size = uint64_t(st.st_size);
  sig.regular = S_ISREG(st.st_mode);
  return sig;
}

std::optional<FileSignature> file_signature(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return signature_of(st);
}

bool is_directory(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

std::vector<std::string> list_dir(DIR* dir, const std::string& path, std::string_view suffix,
                                  const LinkVisitor& visit) {
  std::vector<std::string> subdirs;
  while (struct dirent* e = ::readdir(dir)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = e->d_type;
    struct stat st;
    if (type == DT_UNKNOWN) {
      if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
    }
    if (type == DT_DIR) {
      subdirs.emplace_back(name);
      continue;
    }
    const bool wanted = ends_with(name, suffix);
    if (type == DT_LNK) {
      // A link to a folder is listed as a folder but never entered, so a loop
      // of links cannot trap the walk.
      bool ok = ::fstatat(::dirfd(dir), e->d_name, &st, 0) == 0;
      if (ok && S_ISDIR(st.st_mode)) continue;
      if (wanted)
        visit(path + "/" + std::string(name), ok ? std::optional(signature_of(st)) : std::nullopt,
              true);
      continue;
    }
    if (!wanted) continue;
    bool ok = ::fstatat(::dirfd(dir), e->d_name, &st, 0) == 0;
    visit(path + "/" + std::string(name), ok ? std::optional(signature_of(st)) : std::nullopt,
          false);
  }
  return subdirs;
}

namespace {

// The walk's visitor, without the link flag.
LinkVisitor plain(const WalkVisitor& visit) {
  return [&visit](std::string&& p, const std::optional<FileSignature>& sig, bool) {
    visit(std::move(p), sig);
  };
}

int open_subdir(DIR* parent, const std::string& name) {
  return ::openat(::dirfd(parent), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Walks the folder open as `fd` (which it takes over), `path` naming it.
void walk_fd(int fd, std::string& path, std::string_view suffix, const WalkVisitor& visit) {
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return;
  }
  const std::vector<std::string> subdirs = list_dir(dir, path, suffix, plain(visit));
  for (const auto& sub : subdirs) {
    int child = open_subdir(dir, sub);
    if (child < 0) continue;
    const size_t keep = path.size();
    path += '/';
    path += sub;
    walk_fd(child, path, suffix, visit);
    path.resize(keep);
  }
  ::closedir(dir);
}

}  // namespace

void walk_files(const fs::path& root, std::string_view suffix, const WalkVisitor& visit) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  std::string path = root.string();
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  walk_fd(fd, path, suffix, visit);
}

namespace {

// One stretch of the walk's output: either files already listed, or a folder
// still to be walked whole (named `path`). A folder is opened only when it is
// walked, so the walk holds a few descriptors per thread however many folders
// wait: a history of more project folders than the descriptor limit is listed
// whole.
struct WalkPart {
  std::vector<WalkedFile> files;
  bool folder = false;
  std::string path;
  bool root = false;  // the root may be a link; a folder inside it is never entered through one
};

int open_folder(const WalkPart& part) {
  return ::open(part.path.c_str(),
                O_RDONLY | O_DIRECTORY | O_CLOEXEC | (part.root ? 0 : O_NOFOLLOW));
}

// Replaces each folder part by its own files followed by one part per
// subfolder, which keeps the parts in walk order.
std::vector<WalkPart> expand(std::vector<WalkPart> parts, std::string_view suffix) {
  std::vector<WalkPart> out;
  for (auto& part : parts) {
    if (!part.folder) {
      out.push_back(std::move(part));
      continue;
    }
    const int fd = open_folder(part);
    DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!dir) {
      if (fd >= 0) ::close(fd);
      continue;
    }
    WalkPart own;
    const auto subdirs =
        list_dir(dir, part.path, suffix,
                 [&](std::string&& p, const std::optional<FileSignature>& sig, bool) {
                   own.files.push_back(WalkedFile{std::move(p), sig});
                 });
    out.push_back(std::move(own));
    for (const auto& sub : subdirs) out.push_back(WalkPart{{}, true, part.path + "/" + sub});
    ::closedir(dir);
  }
  return out;
}

}  // namespace

std::vector<WalkedFile> list_files(const fs::path& root, std::string_view suffix, int threads) {
  threads = resolve_threads(threads);
  std::string top = root.string();
  while (top.size() > 1 && top.back() == '/') top.pop_back();
  std::vector<WalkPart> parts;
  parts.push_back(WalkPart{{}, true, top, true});
  // Open up the top levels until there are folders enough to keep every
  // thread busy (Codex keeps its logs three levels down, in year/month/day).
  auto folders = [&] {
    return size_t(std::count_if(parts.begin(), parts.end(), [](auto& p) { return p.folder; }));
  };
  for (int depth = 0; depth < 4 && folders() > 0 && folders() < size_t(threads); ++depth)
    parts = expand(std::move(parts), suffix);
  std::vector<size_t> todo;
  for (size_t i = 0; i < parts.size(); ++i)
    if (parts[i].folder) todo.push_back(i);
  parallel_for(todo.size(), threads, [&](size_t k) {
    WalkPart& part = parts[todo[k]];
    const int fd = open_folder(part);
    if (fd < 0) return;
    walk_fd(fd, part.path, suffix, [&](std::string&& p, const std::optional<FileSignature>& sig) {
      part.files.push_back(WalkedFile{std::move(p), sig});
    });
  });
  std::vector<WalkedFile> out;
  size_t n = 0;
  for (const auto& p : parts) n += p.files.size();
  out.reserve(n);
  for (auto& p : parts)
    for (auto& f : p.files) out.push_back(std::move(f));
  return out;
}

}  // namespace zib
