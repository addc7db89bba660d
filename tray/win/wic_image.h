// Windows only: decoding the tray's artwork (PNG, ICO, or any other format
// the Windows Imaging Component knows) into 32-bit RGBA.
//
// Each call initialises COM on the calling thread for its own duration (an
// apartment already there, of either kind, is used as it is). Safe from any
// thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>

#include "tray/tray_platform.h"

namespace zib::tray::win {

// The largest side an image may have; larger ones are refused.
inline constexpr int IMAGE_MAX_SIDE = 4096;

// Whether the imaging component's factory can be made on this machine.
bool imaging_available();

// The largest frame of the file (an ICO holds several sizes; ties go to the
// first) as 8-bit RGBA, alpha not premultiplied. nullopt when the file is
// missing, cannot be decoded or exceeds IMAGE_MAX_SIDE on a side.
std::optional<Image> decode_image_file(const std::filesystem::path& path);

// The same for a file's bytes held in memory (`data` need only live for the
// call).
std::optional<Image> decode_image_bytes(const void* data, size_t size);

}  // namespace zib::tray::win
