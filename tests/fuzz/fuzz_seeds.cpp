// Writes a few small valid files of each format into DIR/bmp, DIR/ico, DIR/jpeg and DIR/region,
// as starting points for the fuzz targets. libjpeg itself is not instrumented, so the JPEG target
// in particular gets nowhere without them.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "assetkit/Bytes.h"
#include "assetkit/Jpeg.h"
#include "components/RegionData.h"

namespace {

using assetkit::Bytes;
using assetkit::Put16;
using assetkit::Put32;

// Info header, colour table, pixels and (icons) an AND mask, for a picture of varied pixels.
Bytes Dib(int bits, int width, int height, bool topDown, std::uint32_t headerSize, bool icon) {
    Bytes b;
    Put32(b, headerSize);
    Put32(b, static_cast<std::uint32_t>(width));
    // An icon's header gives the height of picture and mask together, so a 4 x 4 icon stores 8; a
    // negative height marks rows running from the top down.
    const int stored = (icon ? 2 : 1) * height;
    Put32(b, static_cast<std::uint32_t>(topDown ? -stored : stored));
    Put16(b, 1);
    Put16(b, static_cast<std::uint32_t>(bits));
    while (b.size() < headerSize) b.push_back(0);
    // One four-byte entry for each possible index, 2 for 1 bit and 256 for 8; Bmp counts the same
    // table into its pixel offset.
    if (bits <= 8)
        for (int i = 0; i < (1 << bits); ++i) Put32(b, static_cast<std::uint32_t>(i * 0x010305));
    // Rows end on a four-byte boundary counted from their own start: 5 pixels of 24 bits take 15
    // bytes, padded to 16.
    auto padRow = [&b](std::size_t start) {
        while ((b.size() - start) % 4 != 0) b.push_back(0);
    };
    for (int y = 0; y < height; ++y) {
        const std::size_t start = b.size();
        // Rounds up to whole bytes: 17 pixels of 1 bit need 3.
        const std::size_t bytes = (static_cast<std::size_t>(width) * bits + 7) / 8;
        for (std::size_t i = 0; i < bytes; ++i) b.push_back(static_cast<std::uint8_t>(i * 29 + y * 7));
        padRow(start);
    }
    if (icon)
        for (int y = 0; y < height; ++y) {
            const std::size_t start = b.size();
            // One mask bit per pixel, whatever the picture's depth; row 0 gets 0x81 in each byte,
            // row 1 gets 0x40.
            for (int x = 0; x < width; x += 8) b.push_back(static_cast<std::uint8_t>(0x81 >> (y % 8)));
            padRow(start);
        }
    return b;
}

Bytes Bmp(int bits, int width, int height, bool topDown, std::uint32_t headerSize) {
    const Bytes dib = Dib(bits, width, height, topDown, headerSize, false);
    Bytes b{'B', 'M'};
    Put32(b, static_cast<std::uint32_t>(14 + dib.size()));
    Put32(b, 0);
    // Pixels start after the 14-byte file header, the info header and the colour table: 14 + 40 +
    // 1024 = 1078 for pal8.bmp.
    Put32(b, 14 + headerSize + (bits <= 8 ? 4u << bits : 0u));
    b.insert(b.end(), dib.begin(), dib.end());
    return b;
}

Bytes Ico(const std::vector<Bytes>& images) {
    Bytes b;
    Put16(b, 0), Put16(b, 1), Put16(b, static_cast<std::uint32_t>(images.size()));
    // Image data follows the 6-byte header and 16 bytes per entry, so with two images the first
    // starts at 38 and, being 120 bytes in two.ico, puts the second at 158.
    std::size_t at = 6 + 16 * images.size();
    for (const Bytes& image : images) {
        // The entry leaves width, height and bit depth at zero; the real values stand only in each
        // image's own header.
        Put32(b, 0), Put16(b, 1), Put16(b, 0);
        Put32(b, static_cast<std::uint32_t>(image.size())), Put32(b, static_cast<std::uint32_t>(at));
        at += image.size();
    }
    for (const Bytes& image : images) b.insert(b.end(), image.begin(), image.end());
    return b;
}

Bytes Jpeg(bool gray, bool progressive) {
    platform::Image picture{24, 16, {}};
    // Red and green wrap at 256, while blue peaks at 15 * 15 = 225 and needs no wrap; alpha is
    // always 0xFF.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 24; ++x)
            picture.pixels.push_back(0xFF000000 | static_cast<std::uint32_t>(x * 11 + y * 16) % 256 << 16 |
                                     static_cast<std::uint32_t>(x * 29) % 256 << 8 |
                                     static_cast<std::uint32_t>(y * 15));
    return assetkit::EncodeJpeg(picture, {.quality = 75, .progressive = progressive, .gray = gray});
}

void Write(const std::filesystem::path& path, const Bytes& b) {
    std::filesystem::create_directories(path.parent_path());
    std::FILE* f = std::fopen(path.c_str(), "wb");
    // fclose is checked too, since buffered bytes may fail to reach the disk only then.
    if (!f || std::fwrite(b.data(), 1, b.size(), f) != b.size() || std::fclose(f) != 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    Write(dir / "bmp/rgb24.bmp", Bmp(24, 5, 3, false, 40));
    Write(dir / "bmp/argb32-v5.bmp", Bmp(32, 3, 2, true, 124));
    Write(dir / "bmp/pal8.bmp", Bmp(8, 7, 2, false, 40));
    Write(dir / "bmp/pal4-v4.bmp", Bmp(4, 9, 3, true, 108));
    Write(dir / "bmp/pal1.bmp", Bmp(1, 17, 2, false, 40));
    Write(dir / "ico/two.ico", Ico({Dib(32, 4, 4, false, 40, true), Dib(4, 5, 3, false, 40, true)}));
    Write(dir / "ico/pal1.ico", Ico({Dib(1, 9, 2, false, 40, true)}));
    // The first image is just the PNG signature and two zero bytes, with an ordinary 8-bit icon
    // after it.
    Write(dir / "ico/png.ico",
          Ico({{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0}, Dib(8, 2, 2, false, 40, true)}));
    Write(dir / "jpeg/baseline.jpg", Jpeg(false, false));
    Write(dir / "jpeg/progressive.jpg", Jpeg(false, true));
    Write(dir / "jpeg/gray.jpg", Jpeg(true, false));
    // Two rectangles side by side with a gap, a third below them, and then the empty list as the
    // smallest case.
    Write(dir / "region/three.rgn", region::Encode({{0, 0, 4, 2}, {6, 0, 9, 2}, {1, 2, 8, 5}}));
    Write(dir / "region/none.rgn", region::Encode({}));
    return 0;
}
