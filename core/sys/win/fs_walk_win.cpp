// The transcript walk and file signatures on Windows, through
// std::filesystem (FindFirstFileW underneath). The walk is sequential here.
#include <chrono>
#include <string>
#include <system_error>
#include <vector>

#include "core/sys/fs.h"

namespace zib {
namespace fs = std::filesystem;

namespace {

bool ends_with(std::string_view name, std::string_view suffix) {
  // The size test comes first because the subtraction is unsigned and would wrap for a name
  // shorter than the suffix.
  return name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
}

std::string utf8(const fs::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

// Visits the matching files of a folder before going into its subfolders; a folder that cannot be
// opened is skipped without a report.
void walk(const fs::path& dir, std::string_view suffix, const WalkVisitor& visit) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return;
  std::vector<fs::path> subfolders;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::directory_entry& e = *it;
    std::error_code link_ec, dir_ec;
    if (e.is_directory(dir_ec) && !dir_ec) {
      // is_directory follows links, so a linked folder lands here too and is neither entered nor
      // visited, which keeps a link cycle from recursing for ever.
      if (!e.is_symlink(link_ec)) subfolders.push_back(e.path());
      continue;
    }
    const std::string name = utf8(e.path().filename());
    // A file whose signature cannot be read is still visited, with nullopt.
    if (ends_with(name, suffix)) visit(utf8(e.path()), file_signature(e.path()));
  }
  for (const fs::path& sub : subfolders) walk(sub, suffix, visit);
}

}  // namespace

std::optional<FileSignature> file_signature(const fs::path& path) {
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (ec || !fs::exists(st)) return std::nullopt;
  FileSignature sig;
  sig.regular = fs::is_regular_file(st);
  // Only a regular file has its size asked for; anything else keeps the default size.
  if (sig.regular) {
    const auto size = fs::file_size(path, ec);
    if (ec) return std::nullopt;
    sig.size = uint64_t(size);
  }
  const auto written = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  // The file clock's epoch depends on the library, so the time is moved to the system clock's 1970
  // epoch before it is counted in nanoseconds.
  const auto since_epoch = std::chrono::file_clock::to_sys(written).time_since_epoch();
  sig.mtime_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  return sig;
}

bool is_directory(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

void walk_files(const fs::path& root, std::string_view suffix, const WalkVisitor& visit) {
  walk(root, suffix, visit);
}

// The last argument is ignored.
std::vector<WalkedFile> list_files(const fs::path& root, std::string_view suffix, int) {
  std::vector<WalkedFile> out;
  walk(root, suffix, [&](std::string&& p, const std::optional<FileSignature>& sig) {
    out.push_back(WalkedFile{std::move(p), sig});
  });
  return out;
}

}  // namespace zib
