/*
 * Holds a block of pixels in row order, starting black, and turns it into an enlarged copy or an
 * 8-bit RGB PNG written row by row through libpng.
 */
#include "Screenshot.h"

#include <cstdio>
#include <memory>
#include <png.h>
#include <stdexcept>

namespace e2e {

Screenshot::Screenshot(int left, int top, int width, int height)
    : left_(left),
      top_(top),
      width_(width),
      height_(height),
      pixels_(static_cast<std::size_t>(width) * height, 0) {}

Screenshot Screenshot::Scaled(int factor) const {
    // The copy keeps the root position of the corner, but its other pixels no longer map one to
    // one to root coordinates.
    Screenshot big(left_, top_, width_ * factor, height_ * factor);
    for (int y = 0; y < big.height_; ++y)
        for (int x = 0; x < big.width_; ++x) big.Set(x, y, At(x / factor, y / factor));
    // Integer division repeats pixels: with factor 3, x 0 to 2 read source column 0 and x 3 to 5
    // read column 1.
    return big;
}

void Screenshot::SavePng(const std::string& path) const {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (!file) throw std::runtime_error("cannot write " + path);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        throw std::runtime_error("libpng: out of memory");
    }
    std::vector<png_byte> row(static_cast<std::size_t>(width_) * 3);
    // libpng reports errors by jumping back here. The row buffer is built before this point, so
    // the throw below still frees it.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("libpng failed writing " + path);
    }
    png_init_io(png, file.get());
    png_set_IHDR(png, info, width_, height_, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height_; ++y) {
        for (int x = 0; x < width_; ++x) {
            const std::uint32_t p = At(x, y);
            // The casts keep the low byte: 0x3B6E8F is stored as 3B, 6E, 8F.
            row[3 * x] = static_cast<png_byte>(p >> 16);
            row[3 * x + 1] = static_cast<png_byte>(p >> 8);
            row[3 * x + 2] = static_cast<png_byte>(p);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
}

}  // namespace e2e
