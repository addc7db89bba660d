// File-system helpers shared by every module: file signatures, the transcript
// walk, private files written atomically, and quiet mode changes.
//
// Nothing here follows the program's own error conventions on its own: the
// readers return nullopt or false, the writers throw std::system_error, as each
// function says. All functions are safe to call from several threads.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zib {

// What tells a changed file from an unchanged one: modification time (in
// nanoseconds since the epoch) and size.
struct FileSignature {
  int64_t mtime_ns = 0;
  uint64_t size = 0;
  bool regular = true;  // false for FIFOs, devices and the like, which are never read
  bool operator==(const FileSignature&) const = default;
  double mtime_seconds() const { return double(mtime_ns) / 1e9; }
};

// stat() of `path`, following symbolic links. nullopt when it fails.
std::optional<FileSignature> file_signature(const std::filesystem::path& path);

// True when `path` names a directory (following symbolic links).
bool is_directory(const std::filesystem::path& path);

// Walks `root` top-down: a folder's own files (in the order the file system
// lists them) before its subfolders, each subfolder walked whole before the
// next. Folders reached through symbolic links are not entered; a folder that
// cannot be listed is passed over silently. `visit` is called with the full
// path of every non-directory entry whose file name ends in `suffix` (exact
// case) and its signature (nullopt when stat() fails, as for a dangling link).
// The signature is read while listing, relative to the open folder, so that a
// walk over thousands of files stays cheap.
using WalkVisitor =
    std::function<void(std::string&& path, const std::optional<FileSignature>& sig)>;
void walk_files(const std::filesystem::path& root, std::string_view suffix,
                const WalkVisitor& visit);

// The same walk, collected into a list, with the subfolders of `root` walked
// on up to `threads` threads (0 = one per core); the order is the one
// walk_files() visits in.
struct WalkedFile {
  std::string path;
  std::optional<FileSignature> sig;
};
std::vector<WalkedFile> list_files(const std::filesystem::path& root, std::string_view suffix,
                                   int threads = 0);

// A new folder "<prefix><random>" in the system's temporary folder, made
// 0700; nullopt when none could be made.
std::optional<std::filesystem::path> make_private_temp_dir(std::string_view prefix);

// Creates `dir` (and its parents) when missing and sets its mode to 0700.
// Throws std::system_error when the folder cannot be created.
void ensure_private_dir(const std::filesystem::path& dir);

// Sets the permission bits of `path` to `mode` when it exists; any failure is
// ignored (systems without such modes do nothing).
void set_mode_quietly(const std::filesystem::path& path, std::filesystem::perms mode);

// The permission bits of `path` (0777 and below); nullopt when it cannot be
// read, and on Windows, where access lists rather than modes keep files
// private.
std::optional<unsigned> mode_bits(const std::filesystem::path& path);

// The characters that end a folder's name in a path of this system.
#ifdef _WIN32
inline constexpr std::string_view PATH_SEPARATORS = "/\\";
#else
inline constexpr std::string_view PATH_SEPARATORS = "/";
#endif

// How write_file_atomic() replaces a file.
struct ReplaceOptions {
  // The temporary is "<file name><tmp_suffix>.<16 random hex digits>".
  std::string_view tmp_suffix = ".tmp";
  // For a file that belongs to the user (Claude Code's settings): when `path`
  // is a symbolic link, the file it leads to is replaced, through a temporary
  // beside that file, so the link stays a link; the replaced file keeps its
  // permission bits (a new one gets 0600). A link that leads nowhere fails.
  // Without it a link at `path` is itself replaced, never followed.
  bool through_link = false;
  // When set, the new file carries this modification time.
  std::optional<std::filesystem::file_time_type> mtime;
};

// Writes `data` to a new temporary beside `path`, created exclusively under a
// random name (never following a link, never opening a file that is already
// there) and set to 0600, then renames it over `path` (an atomic replace).
// Nothing planted at a temporary's name is ever written through. After the
// rename, temporaries of that shape over a minute old (a killed save's) are
// removed, and without `through_link` also "<path><tmp_suffix>" itself, the
// name older releases wrote; a link there is removed, never followed. On
// failure throws std::system_error, removes the temporary and leaves any
// earlier `path` as it was.
void write_file_atomic(const std::filesystem::path& path, std::string_view data,
                       const ReplaceOptions& options);
inline void write_file_atomic(const std::filesystem::path& path, std::string_view data,
                              std::string_view tmp_suffix = ".tmp") {
  ReplaceOptions options;
  options.tmp_suffix = tmp_suffix;
  write_file_atomic(path, data, options);
}

// std::fopen for a path in the system's own encoding (wide on Windows);
// nullptr on failure, with errno set.
std::FILE* open_file(const std::filesystem::path& path, const char* mode);

// The whole content of a small file, or nullopt when it cannot be read or is
// not a regular file: a FIFO, device or socket at the path is opened without
// waiting for a writer and refused, so no reader ever blocks on one.
std::optional<std::string> read_small_file(const std::filesystem::path& path);

// Everything left in `in` (a pipe such as standard input); what was read
// before a failure when reading fails. Never throws.
std::string read_all(std::istream& in);

// Appends `data` to `path`, creating it 0600. A symbolic link at `path` is
// not followed and anything but a regular file is refused. Returns false on
// any failure.
bool append_to_file(const std::filesystem::path& path, std::string_view data);

// Size of `path` in bytes, or nullopt when it cannot be read.
std::optional<uint64_t> file_size(const std::filesystem::path& path);

}  // namespace zib
