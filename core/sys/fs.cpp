#include "core/sys/fs.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <istream>
#include <random>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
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

std::string random_hex(size_t digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device random;
  std::string out;
  while (out.size() < digits) {
    unsigned bits = random();
    for (int i = 0; i < 8 && out.size() < digits; ++i, bits >>= 4) out += kHex[bits & 15u];
  }
  return out;
}

// A new, empty temporary beside `target`, "<name><suffix>.<random>", made by
// this call alone: an existing file or link at the chosen name makes it pick
// another name instead of opening it. Its permission bits are `mode`. nullptr
// on failure, with errno set.
std::FILE* create_temporary(const fs::path& target, std::string_view suffix, unsigned mode,
                            fs::path* tmp) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    *tmp = target;
    *tmp += std::string(suffix) + "." + random_hex(16);
#ifdef _WIN32
    (void)mode;
    // _O_EXCL is CREATE_NEW: a name that exists, link or not, is never opened.
    int fd = -1;
    const errno_t err =
        ::_wsopen_s(&fd, tmp->c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                    _SH_DENYRW, _S_IREAD | _S_IWRITE);
    if (err == EEXIST) continue;
    if (err != 0) {
      errno = err;
      return nullptr;
    }
    if (std::FILE* f = ::_fdopen(fd, "wb")) return f;
    ::_close(fd);
    return nullptr;
#else
    const int fd = ::open(tmp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          S_IRUSR | S_IWUSR);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return nullptr;
    }
    // Exactly `mode`, whatever the umask took away.
    if (::fchmod(fd, mode_t(mode)) == 0)
      if (std::FILE* f = ::fdopen(fd, "wb")) return f;
    const int saved = errno;
    ::close(fd);
    ::unlink(tmp->c_str());
    errno = saved;
    return nullptr;
#endif
  }
  errno = EEXIST;
  return nullptr;
}

// The file a replacement of `path` writes: `path` itself, or with
// `through_link` the file a link there leads to. Sets `*mode` to the bits
// the new file gets.
fs::path replacement_target(const fs::path& path, bool through_link, unsigned* mode) {
  *mode = 0600;
  if (!through_link) return path;
  std::error_code ec;
  fs::path target = path;
  if (fs::is_symlink(path, ec)) {
    target = fs::canonical(path, ec);
    if (ec) throw std::system_error(ec, path.string() + " is a link that leads nowhere");
  }
  if (std::optional<unsigned> bits = mode_bits(target)) *mode = *bits;
  return target;
}

bool is_hex_tail(std::string_view s) {
  return s.size() == 16 && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// A save killed between its write and its rename leaves its temporary: remove
// those beside `target` that are over a minute old (a live save holds its
// own for milliseconds). Only names of that shape are touched; in zib's own
// folder also the fixed name older releases wrote. Links are removed, never
// followed.
void remove_stale_temporaries(const fs::path& target, std::string_view suffix, bool own_folder) {
  try {
    const std::string prefix = target.filename().string() + std::string(suffix);
    const auto cutoff = fs::file_time_type::clock::now() - std::chrono::minutes(1);
    std::error_code ec;
    for (fs::directory_iterator it(target.parent_path(), ec), end; !ec && it != end;
         it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.rfind(prefix, 0) != 0) continue;
      const std::string_view rest = std::string_view(name).substr(prefix.size());
      const bool ours = (rest.size() == 17 && rest[0] == '.' && is_hex_tail(rest.substr(1))) ||
                        (own_folder && rest.empty());
      if (!ours) continue;
      std::error_code e;
      const fs::file_status st = it->symlink_status(e);
      if (e || fs::is_directory(st)) continue;
      // A link's own time is not the file's: a link is removed at once.
      if (!fs::is_symlink(st)) {
        const auto written = it->last_write_time(e);
        if (e || written >= cutoff) continue;
      }
      fs::remove(it->path(), e);
    }
  } catch (...) {
    // Only tidying: the save itself has succeeded.
  }
}

}  // namespace

void write_file_atomic(const fs::path& path, std::string_view data, const ReplaceOptions& options) {
  unsigned mode = 0600;
  const fs::path target = replacement_target(path, options.through_link, &mode);
  fs::path tmp;
  std::FILE* f = create_temporary(target, options.tmp_suffix, mode, &tmp);
  if (!f)
    throw std::system_error(errno, std::generic_category(),
                            "cannot write a temporary for " + target.string());
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  ok = (std::fflush(f) == 0) && ok;
  int saved = errno;
  ok = (std::fclose(f) == 0) && ok;
  if (ok && options.mtime) {
    // The temporary is ours alone (created exclusively); a link planted at
    // `target` is never touched, since the rename replaces it.
    std::error_code ec;
    fs::last_write_time(tmp, *options.mtime, ec);
  }
  std::error_code ec;
  if (ok) fs::rename(tmp, target, ec);
  if (!ok || ec) {
    if (!ok && !saved) saved = errno ? errno : EIO;
    std::error_code ignored;
    fs::remove(tmp, ignored);
    if (!ok)
      throw std::system_error(saved, std::generic_category(), "cannot write " + tmp.string());
    throw std::system_error(ec, "cannot replace " + target.string());
  }
  remove_stale_temporaries(target, options.tmp_suffix, !options.through_link);
}

std::optional<std::string> read_small_file(const fs::path& path) {
#ifdef _WIN32
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string out;
  char chunk[64 * 1024];
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0)
    out.append(chunk, static_cast<size_t>(in.gcount()));
  if (in.bad()) return std::nullopt;
  return out;
#else
  // O_NONBLOCK: opening a FIFO would otherwise wait for a writer forever.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> out;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    out.emplace();
    char chunk[64 * 1024];
    for (;;) {
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n > 0) {
        out->append(chunk, size_t(n));
      } else if (n == 0) {
        break;
      } else if (errno != EINTR) {
        out.reset();
        break;
      }
    }
  }
  ::close(fd);
  return out;
#endif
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
#ifdef _WIN32
  // Links need privileges to make on Windows; the plain append stays.
  std::FILE* f = open_file(path, "ab");
  if (!f) return false;
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  return (std::fclose(f) == 0) && ok;
#else
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
             S_IRUSR | S_IWUSR);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  for (size_t done = 0; ok && done < data.size();) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n > 0)
      done += size_t(n);
    else if (n < 0 && errno == EINTR)
      continue;
    else
      ok = false;
  }
  return (::close(fd) == 0) && ok;
#endif
}

std::optional<uint64_t> file_size(const fs::path& path) {
  std::error_code ec;
  auto n = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  return uint64_t(n);
}

}  // namespace zib
