// Image loading through libpng: PNG files, and ICO files whose first image
// is PNG-encoded (as every modern ICO's large entry is).
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "tray/tray_platform.h"

namespace zib::tray::headless {

// The largest image accepted, per side and in pixels overall; larger ones
// are refused rather than allocated.
inline constexpr int MAX_IMAGE_SIDE = 8192;
inline constexpr long MAX_IMAGE_PIXELS = 4096L * 4096L;

// `bytes` decoded to 8-bit RGBA, told apart by their content: a PNG (any
// colour type or depth, converted), or an ICO whose first entry is a PNG.
// nullopt for anything else, a damaged file, a BMP-encoded ICO entry or an
// image beyond the limits. Never throws; safe from any thread.
std::optional<Image> decode_image(std::string_view bytes);

// The file at `path` decoded as above; nullopt when it is missing, not a
// regular file, larger than 64 MiB or cannot be decoded.
std::optional<Image> load_image_file(const std::filesystem::path& path);

}  // namespace zib::tray::headless
