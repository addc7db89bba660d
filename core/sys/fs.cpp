#include "core/sys/fs.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <istream>
#include <random>
#include <system_error>

#ifdef _WIN32
#include <share.h>

#include <chrono>
#include <thread>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zib {
namespace fs = std::filesystem;

std::FILE* open_file(const fs::path& path, const char* mode) {
#ifdef _WIN32
  const std::wstring wide_mode(mode, mode + std::char_traits<char>::length(mode));
  return ::_wfopen(path.c_str(), wide_mode.c_str());
#else
  return std::fopen(path.c_str(), mode);
#endif
}

std::optional<fs::path> make_private_temp_dir(std::string_view prefix) {
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  if (ec) return std::nullopt;
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path dir =
        base / (std::string(prefix) + std::to_string(random()) + std::to_string(random()));
    if (fs::create_directory(dir, ec) && !ec) {
      set_mode_quietly(dir, fs::perms::owner_all);
      return dir;
    }
  }
  return std::nullopt;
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

std::optional<unsigned> mode_bits(const fs::path& path) {
#ifdef _WIN32
  (void)path;
  return std::nullopt;
#else
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (ec || !fs::exists(st)) return std::nullopt;
  return unsigned(st.permissions() & fs::perms::mask) & 0777u;
#endif
}

namespace {

#ifndef _WIN32
// True when the file open on `fd` is no longer the one named `name`.
bool renamed_away(int fd, const fs::path& name) {
  struct stat held {
  }, named{};
  if (::fstat(fd, &held) != 0) return false;
  if (::stat(name.c_str(), &named) != 0) return errno == ENOENT;
  return held.st_ino != named.st_ino || held.st_dev != named.st_dev;
}
#endif

// The temporary file of a replacement, opened empty and held by this process
// alone until it is closed. Two processes saving one file at once (a command
// line beside the running server) then take turns, instead of one truncating
// the file the other is writing or writing into a file already renamed into
// place. nullptr on failure, with errno set.
std::FILE* open_replacement(const fs::path& tmp) {
#ifdef _WIN32
  constexpr unsigned long kSharingViolation = 32;  // ERROR_SHARING_VIOLATION
  for (int attempt = 0; attempt < 400; ++attempt) {
    if (std::FILE* f = ::_wfsopen(tmp.c_str(), L"wb", _SH_DENYRW)) return f;
    if (_doserrno != kSharingViolation) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // another saver holds it
  }
  return nullptr;
#else
  for (;;) {
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    int locked;
    while ((locked = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    // Without a lock (a file system that has none) the save goes ahead as
    // before. With it, the saver we waited for may have renamed this very
    // file into place: then open the name afresh.
    if (locked == 0 && renamed_away(fd, tmp)) {
      ::close(fd);
      continue;
    }
    if (::ftruncate(fd, 0) == 0)
      if (std::FILE* f = ::fdopen(fd, "wb")) return f;
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return nullptr;
  }
#endif
}

}  // namespace

void write_file_atomic(const fs::path& path, std::string_view data, std::string_view tmp_suffix) {
  fs::path tmp = path;
  tmp += std::string(tmp_suffix);
  std::FILE* f = open_replacement(tmp);
  if (!f) throw std::system_error(errno, std::generic_category(), "cannot write " + tmp.string());
  set_mode_quietly(tmp, fs::perms::owner_read | fs::perms::owner_write);
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  ok = (std::fflush(f) == 0) && ok;
  const int saved = errno;
  std::error_code ec;
  if (ok) {
#ifdef _WIN32
    // Windows renames no file that is open: close first.
    ok = std::fclose(f) == 0;
    f = nullptr;
#endif
    if (ok) fs::rename(tmp, path, ec);  // on POSIX still holding the lock
  }
  if (f) ok = (std::fclose(f) == 0) && ok;
  if (!ok) {
    fs::remove(tmp, ec);
    throw std::system_error(saved ? saved : EIO, std::generic_category(),
                            "cannot write " + tmp.string());
  }
  if (ec) throw std::system_error(ec, "cannot replace " + path.string());
  set_mode_quietly(path, fs::perms::owner_read | fs::perms::owner_write);
}

std::optional<std::string> read_small_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string out;
  char chunk[64 * 1024];
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0)
    out.append(chunk, static_cast<size_t>(in.gcount()));
  if (in.bad()) return std::nullopt;
  return out;
}

std::string read_all(std::istream& in) {
  std::string text;
  char chunk[16384];
  try {
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) text.append(chunk, size_t(in.gcount()));
  } catch (...) {
  }
  return text;
}

bool append_to_file(const fs::path& path, std::string_view data) {
  std::FILE* f = open_file(path, "ab");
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
