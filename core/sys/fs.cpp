#include "core/sys/fs.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <random>
#include <system_error>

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

void write_file_atomic(const fs::path& path, std::string_view data, std::string_view tmp_suffix) {
  fs::path tmp = path;
  tmp += std::string(tmp_suffix);
  std::FILE* f = open_file(tmp, "wb");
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
