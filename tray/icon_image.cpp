/*
 * Supplies the tray icon's pixels: it tries the artwork files in order, shrinks the first usable
 * one by averaging and otherwise falls back to a transparent square. Pixels are four bytes each,
 * stored row by row without padding.
 */
#include "tray/icon_image.h"

#include <algorithm>
#include <cmath>

namespace zib::tray {

Image transparent_image(int width, int height) {
  return Image{width, height, std::vector<uint8_t>(size_t(width) * size_t(height) * 4, 0)};
}

Image fit_within(const Image& image, int max_side) {
  const int w = image.width, h = image.height;
  // Rejecting a buffer shorter than its stated size keeps the indexing below in bounds.
  if (w <= 0 || h <= 0 || image.rgba.size() < size_t(w) * size_t(h) * 4) return Image{};
  if (w <= max_side && h <= max_side) return image;
  // 256 x 128 with max_side 64 gives scale 0.25 and a 64 x 32 result.
  const double scale = double(max_side) / double(std::max(w, h));
  const int out_w = std::max(1, int(std::lround(w * scale)));
  const int out_h = std::max(1, int(std::lround(h * scale)));
  Image out = transparent_image(out_w, out_h);
  for (int y = 0; y < out_h; ++y) {
    // With h 100 and out_h 64, row 1 covers source rows 1 and 2. The max keeps at least one row,
    // so n is never 0.
    const int y0 = y * h / out_h, y1 = std::max(y0 + 1, (y + 1) * h / out_h);
    for (int x = 0; x < out_w; ++x) {
      const int x0 = x * w / out_w, x1 = std::max(x0 + 1, (x + 1) * w / out_w);
      unsigned long sum[4] = {0, 0, 0, 0};
      for (int sy = y0; sy < y1; ++sy)
        for (int sx = x0; sx < x1; ++sx)
          for (int c = 0; c < 4; ++c) sum[c] += image.rgba[(size_t(sy) * w + sx) * 4 + c];
      const unsigned long n = (unsigned long)(y1 - y0) * (unsigned long)(x1 - x0);
      // Adding n / 2 rounds to nearest: 7 over 4 pixels gives 2, not 1.
      for (int c = 0; c < 4; ++c)
        out.rgba[(size_t(y) * out_w + x) * 4 + c] = uint8_t((sum[c] + n / 2) / n);
    }
  }
  return out;
}

Image load_icon_image(TrayPlatform& platform) {
  for (const char* name : {"zib_icon.png", "zib.ico"}) {
    try {
      if (std::optional<Image> image = platform.load_image(platform.resource_dir() / name)) {
        Image fitted = fit_within(*image, ICON_MAX_SIDE);
        if (fitted.width > 0) return fitted;
      }
    } catch (...) {
      // A file that fails to load is skipped like a missing one.
    }
  }
  return transparent_image(ICON_MAX_SIDE, ICON_MAX_SIDE);
}

}  // namespace zib::tray
