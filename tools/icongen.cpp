// Writes the program icon as a PNG for the desktop's icon theme.
// Usage: icongen MAINICON.ico OUTPUT.png
#include <QImage>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "ui/ImageCodecs.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: icongen MAINICON.ico OUTPUT.png\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    try {
        const platform::Image icon = DecodeIco(bytes.data(), bytes.size());
        QImage image(icon.width, icon.height, QImage::Format_ARGB32);
        for (int y = 0; y < icon.height; ++y)
            for (int x = 0; x < icon.width; ++x) image.setPixel(x, y, icon.At(x, y));
        if (!image.save(argv[2], "PNG")) {
            std::fprintf(stderr, "icongen: cannot write %s\n", argv[2]);
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "icongen: %s: %s\n", argv[1], e.what());
        return 1;
    }
    return 0;
}
