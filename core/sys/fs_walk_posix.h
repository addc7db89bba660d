// The pieces of the POSIX walk that the watched listing shares with it.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sys/fs.h"

namespace zib {

FileSignature signature_of(const struct stat& st);

// Called for each wanted file; `link` is true when the entry is a symbolic
// link (its signature is its target's, which can change without the folder
// hearing of it).
using LinkVisitor =
    std::function<void(std::string&& path, const std::optional<FileSignature>& sig, bool link)>;

// Lists the files of the folder open as `dir`, `path` naming it: each one
// whose name ends in `suffix` goes to `visit` with its signature, read
// relative to the folder. Returns the names of its subfolders in listing
// order; links to folders are neither visited nor returned.
std::vector<std::string> list_dir(DIR* dir, const std::string& path, std::string_view suffix,
                                  const LinkVisitor& visit);

}  // namespace zib
