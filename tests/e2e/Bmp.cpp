/*
 * Reads the whole file into memory, checks its header and length, then copies the pixels into a
 * Screenshot. The length check has to come before the copy, which walks the buffer through a raw
 * pointer.
 */
#include "Bmp.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace e2e {

Screenshot LoadBmp24(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    const std::vector<std::uint8_t> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto u16 = [&](std::size_t o) { return static_cast<std::uint32_t>(d.at(o) | d.at(o + 1) << 8); };
    auto u32 = [&](std::size_t o) { return u16(o) | u16(o + 2) << 16; };
    if (d.size() < 54 || d[0] != 'B' || d[1] != 'M') throw std::runtime_error(path + ": not a BMP file");
    const std::uint32_t offset = u32(10);
    const int width = static_cast<std::int32_t>(u32(18));
    const int rawHeight = static_cast<std::int32_t>(u32(22));
    if (u16(28) != 24 || u32(30) != 0 || width <= 0 || rawHeight == 0)
        throw std::runtime_error(path + ": not an uncompressed 24-bit BMP");
    const int height = std::abs(rawHeight);
    // Rows are padded to a multiple of 4 bytes: a width of 47 gives 141 bytes of pixels and a
    // stride of 144.
    const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4;
    if (d.size() < offset + stride * height) throw std::runtime_error(path + ": truncated pixel data");
    Screenshot image(0, 0, width, height);
    for (int y = 0; y < height; ++y) {
        // A positive height means the bottom row is stored first: at height 45, y 0 reads file row
        // 44.
        const int fileRow = rawHeight > 0 ? height - 1 - y : y;
        const std::uint8_t* p = d.data() + offset + stride * fileRow;
        for (int x = 0; x < width; ++x, p += 3) image.Set(x, y, p[2] << 16 | p[1] << 8 | p[0]);
    }
    return image;
}

}  // namespace e2e
