#include "core/sys/fs.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <system_error>
#include <vector>

namespace zib {
namespace fs = std::filesystem;

std::optional<FileSignature> file_signature(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  FileSignature sig;
#if defined(__APPLE__)
  sig.mtime_ns = int64_t(st.st_mtimespec.tv_sec) * 1'000'000'000 + st.st_mtimespec.tv_nsec;
#elif defined(_WIN32)
  sig.mtime_ns = int64_t(st.st_mtime) * 1'000'000'000;
#else
  sig.mtime_ns = int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
#endif
  sig.size = uint64_t(st.st_size);
  sig.regular = S_ISREG(st.st_mode);
  return sig;
}

bool is_directory(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

namespace {

void walk_dir(const fs::path& dir, std::string_view suffix,
              const std::function<void(const fs::path&)>& visit) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  std::vector<fs::path> subdirs;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::directory_entry& e = *it;
    std::error_code e1;
    if (e.is_directory(e1)) {
      // A link to a folder is listed as a folder but never entered, so a loop
      // of links cannot trap the walk.
      std::error_code e2;
      if (!e.is_symlink(e2)) subdirs.push_back(e.path());
      continue;
    }
    const std::string name = e.path().filename().string();
    if (name.size() >= suffix.size() &&
        std::string_view(name).substr(name.size() - suffix.size()) == suffix)
      visit(e.path());
  }
  for (const auto& sub : subdirs) walk_dir(sub, suffix, visit);
}

}  // namespace

void walk_files(const fs::path& root, std::string_view suffix,
                const std::function<void(const fs::path&)>& visit) {
  walk_dir(root, suffix, visit);
}

void ensure_private_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw std::system_error(ec, "cannot create " + dir.string());
  set_mode_quietly(dir, fs::perms::owner_all);
}

void set_mode_quietly(const fs::path& path, fs::perms mode) {
  std::error_code ec;
  fs::permissions(path, mode, fs::perm_options::replace, ec);
}

void write_file_atomic(const fs::path& path, std::string_view data) {
  fs::path tmp = path;
  tmp += ".tmp";
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) throw std::system_error(errno, std::generic_category(), "cannot write " + tmp.string());
  set_mode_quietly(tmp, fs::perms::owner_read | fs::perms::owner_write);
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  ok = (std::fflush(f) == 0) && ok;
  int saved = errno;
  ok = (std::fclose(f) == 0) && ok;
  if (!ok) {
    std::error_code ec;
    fs::remove(tmp, ec);
    throw std::system_error(saved ? saved : EIO, std::generic_category(),
                            "cannot write " + tmp.string());
  }
  std::error_code ec;
  fs::rename(tmp, path, ec);
  if (ec) throw std::system_error(ec, "cannot replace " + path.string());
  set_mode_quietly(path, fs::perms::owner_read | fs::perms::owner_write);
}

std::optional<std::string> read_small_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return out;
}

bool append_to_file(const fs::path& path, std::string_view data) {
  std::FILE* f = std::fopen(path.c_str(), "ab");
  if (!f) return false;
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  return (std::fclose(f) == 0) && ok;
}

std::optional<uint64_t> file_size(const fs::path& path) {
  std::error_code ec;
  auto n = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  return uint64_t(n);
}

}  // namespace zib
