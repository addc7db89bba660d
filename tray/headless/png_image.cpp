/*
 * Turns image bytes into RGBA pixels through libpng's simplified API. load_image_file checks the
 * file's kind and size before reading it, then decode_image goes by the signature: a PNG goes
 * straight to decode_png, anything else to decode_ico, which locates the first entry and hands it
 * to decode_png too. Both public functions turn exceptions, such as a failed allocation, into
 * nullopt.
 */
#include "tray/headless/png_image.h"

#include <png.h>

#include <cstring>
#include <system_error>

#include "core/sys/fs.h"

namespace zib::tray::headless {
namespace fs = std::filesystem;

namespace {

constexpr uint64_t MAX_FILE_BYTES = 64ull << 20;
constexpr unsigned char PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

bool is_png(std::string_view bytes) {
  return bytes.size() >= sizeof PNG_SIGNATURE &&
         std::memcmp(bytes.data(), PNG_SIGNATURE, sizeof PNG_SIGNATURE) == 0;
}

uint32_t little_endian(std::string_view bytes, size_t at, int width) {
  uint32_t v = 0;
  // Starts at the highest byte: 0x34 0x12 with width 2 gives 0x12, then 0x1234. The caller checks
  // the range; up to 4 bytes fit.
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

std::optional<Image> decode_png(std::string_view bytes) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) return std::nullopt;
  const long pixels = long(png.width) * long(png.height);
  // Tested before the buffer is allocated. Both limits matter: 8192 x 8192 passes per side, but
  // its 67108864 pixels exceed 16777216, while 8192 x 2048 just fits. Leaving here needs the
  // explicit free, as the read has begun but not finished.
  if (png.width == 0 || png.height == 0 || png.width > unsigned(MAX_IMAGE_SIDE) ||
      png.height > unsigned(MAX_IMAGE_SIDE) || pixels > MAX_IMAGE_PIXELS) {
    png_image_free(&png);
    return std::nullopt;
  }
  png.format = PNG_FORMAT_RGBA;
  Image out;
  out.width = int(png.width);
  out.height = int(png.height);
  out.rgba.resize(PNG_IMAGE_SIZE(png));
  // On failure libpng has already released its own state.
  if (!png_image_finish_read(&png, nullptr, out.rgba.data(), 0, nullptr)) return std::nullopt;
  return out;
}

// The ICO header: reserved 0, type 1, a count, then 16-byte entries whose
// last two fields are the image's size and offset in the file.
std::optional<Image> decode_ico(std::string_view bytes) {
  if (bytes.size() < 6 + 16 || little_endian(bytes, 0, 2) != 0 || little_endian(bytes, 2, 2) != 1 ||
      little_endian(bytes, 4, 2) == 0)
    return std::nullopt;
  const uint64_t size = little_endian(bytes, 6 + 8, 4);
  const uint64_t offset = little_endian(bytes, 6 + 12, 4);
  // Testing the offset first keeps the subtraction from wrapping below zero; an entry ending
  // exactly at the file's end is accepted.
  if (offset > bytes.size() || size > bytes.size() - offset) return std::nullopt;
  const std::string_view first = bytes.substr(size_t(offset), size_t(size));
  if (!is_png(first)) return std::nullopt;
  return decode_png(first);
}

}  // namespace

std::optional<Image> decode_image(std::string_view bytes) {
  try {
    if (is_png(bytes)) return decode_png(bytes);
    return decode_ico(bytes);
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<Image> load_image_file(const fs::path& path) {
  try {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    const std::optional<uint64_t> size = zib::file_size(path);
    if (!size || *size > MAX_FILE_BYTES) return std::nullopt;
    const std::optional<std::string> bytes = read_small_file(path);
    if (!bytes) return std::nullopt;
    return decode_image(*bytes);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace zib::tray::headless
