// The tray icon's image: the shipped artwork, fitted to the notification area.
#pragma once

#include "tray/tray_platform.h"

namespace zib::tray {

// The largest side of the icon's image, in pixels.
inline constexpr int ICON_MAX_SIDE = 64;

// `image` shrunk, keeping its proportions, to fit within `max_side` square
// (each side rounded, at least 1 pixel; every output pixel the average of
// the source pixels it covers). An image that already fits is returned as it
// is: never enlarged. An empty image stays empty.
Image fit_within(const Image& image, int max_side);

// A fully transparent image.
Image transparent_image(int width, int height);

// The first of "zib_icon.png" and "zib.ico" in the platform's resource
// folder that loads, fitted within 64 x 64; else a transparent 64 x 64.
Image load_icon_image(TrayPlatform& platform);

}  // namespace zib::tray
