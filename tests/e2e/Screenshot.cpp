/*
 * Holds a zero-filled, row-major pixel buffer, enlarges it by repeating pixels, and writes it as
 * PNG from a copy.
 */
#include "Screenshot.h"

#include "assetkit/PngFile.h"

namespace e2e {

Screenshot::Screenshot(int left, int top, int width, int height)
    : left_(left),
      top_(top),
      width_(width),
      height_(height),
      pixels_(static_cast<std::size_t>(width) * height, 0) {}

// Integer division picks the source pixel: with factor 3, columns 3 to 5 read column 1. The origin
// stays unscaled.
Screenshot Screenshot::Scaled(int factor) const {
    Screenshot big(left_, top_, width_ * factor, height_ * factor);
    for (int y = 0; y < big.height_; ++y)
        for (int x = 0; x < big.width_; ++x) big.Set(x, y, At(x / factor, y / factor));
    return big;
}

void Screenshot::SavePng(const std::string& path) const {
    platform::Image image{width_, height_, pixels_};
    // Stored pixels need no alpha, so only the copy gets it: 0x00123456 becomes 0xFF123456.
    for (std::uint32_t& p : image.pixels) p |= 0xFF000000u;
    assetkit::WritePngFile(path, image, false);
}

}  // namespace e2e
