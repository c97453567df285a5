// Writes the program's icons as PNGs for the desktop's icon theme.
// Usage: icongen MAINICON.ico OUTPUT.png
//        icongen --fly FLY.bmp FLY.rgn SIZE OUTPUT.png
//
// The first form writes the program icon as it is (32 x 32). The second draws the fly itself on a
// SIZE x SIZE square for the larger theme sizes: the pixels inside the fly's window shape, cut to
// the shape's bounds, each repeated the same whole number of times in both directions (the most
// that fits), and centred. Whole factors keep the drawing's pixels square and sharp.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "assetkit/PngFile.h"
#include "components/RegionData.h"
#include "ui/ImageCodecs.h"

namespace {

std::vector<std::uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read the file");
    return {std::istreambuf_iterator<char>(in), {}};
}

platform::Image DrawFly(const platform::Image& fly, const std::vector<platform::Rect>& shape, int size) {
    if (shape.empty()) throw std::runtime_error("the shape is empty");
    platform::Rect box = shape.front();
    for (const auto& r : shape) {
        if (r.left < 0 || r.top < 0 || r.right > fly.width || r.bottom > fly.height)
            throw std::runtime_error("the shape reaches outside the picture");
        box = {std::min(box.left, r.left), std::min(box.top, r.top), std::max(box.right, r.right),
               std::max(box.bottom, r.bottom)};
    }
    const int scale = size / std::max(box.Width(), box.Height());
    if (scale < 1)
        throw std::runtime_error("the fly (" + std::to_string(box.Width()) + " x " +
                                 std::to_string(box.Height()) + ") does not fit in " + std::to_string(size) +
                                 " x " + std::to_string(size));
    const int ox = (size - box.Width() * scale) / 2;
    const int oy = (size - box.Height() * scale) / 2;
    platform::Image icon{size, size, std::vector<std::uint32_t>(static_cast<std::size_t>(size) * size, 0)};
    for (const auto& r : shape)
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x) {
                const std::uint32_t p = 0xFF000000u | (fly.At(x, y) & 0xFFFFFF);
                for (int j = 0; j < scale; ++j)
                    for (int i = 0; i < scale; ++i) {
                        const int u = ox + (x - box.left) * scale + i;
                        const int v = oy + (y - box.top) * scale + j;
                        icon.pixels[static_cast<std::size_t>(v) * size + u] = p;
                    }
            }
    return icon;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: icongen MAINICON.ico OUTPUT.png\n"
                 "       icongen --fly FLY.bmp FLY.rgn SIZE OUTPUT.png\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const bool fly = argc == 6 && std::string(argv[1]) == "--fly";
    if (argc != 3 && !fly) return Usage();
    std::string file;  // the input being read, for the error message
    try {
        platform::Image image;
        if (fly) {
            // Theme icons go up to 512 x 512; 1024 leaves room without risking a huge picture.
            const std::string sizeText = argv[4];
            const bool digits = !sizeText.empty() && sizeText.size() <= 4 &&
                                sizeText.find_first_not_of("0123456789") == std::string::npos;
            if (!digits || std::stoi(sizeText) < 1 || std::stoi(sizeText) > 1024) {
                std::fprintf(stderr,
                             "icongen: SIZE must be a whole number of pixels from 1 to 1024, not '%s'\n",
                             argv[4]);
                return 2;
            }
            file = argv[2];
            const auto bmp = ReadFile(file);
            const platform::Image picture = DecodeBmp(bmp.data(), bmp.size());
            file = argv[3];
            const auto rgn = ReadFile(file);
            std::size_t used = 0;
            const auto shape = region::Decode(rgn.data(), rgn.size(), used);
            if (used != rgn.size()) throw std::runtime_error("there are bytes after the shape");
            file = argv[2];
            image = DrawFly(picture, shape, std::stoi(sizeText));
        } else {
            file = argv[1];
            const auto ico = ReadFile(file);
            image = DecodeIco(ico.data(), ico.size());
        }
        file = argv[argc - 1];
        assetkit::WritePngFile(file, image, true);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "icongen: %s: %s\n", file.c_str(), e.what());
        return 1;
    }
    return 0;
}
