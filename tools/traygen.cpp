// Builds the notification-area icon, a 32 x 32 16-colour icon, from assets/trayicon.txt.
// Usage: traygen SOURCE.txt OUTPUT.ico [--preview PNG]
#include <cstdio>
#include <exception>
#include <string>

#include "assetkit/CharGrid.h"
#include "assetkit/Formats.h"

namespace {

// The standard 16-colour icon palette, 0xRRGGBB.
constexpr std::array<std::uint32_t, 16> kPalette{
    0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0x808080,
    0xC0C0C0, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF,
};
constexpr int kSize = 32;
// The size follows from the icon layout for one 32 x 32 image at 4 bits per pixel: 6 (header) + 16
// (directory entry) + 40 (bitmap header) + 64 (16 palette entries of 4 bytes) + 512 (colour rows)
// + 128 (mask rows) = 766.
constexpr std::size_t kFileSize = 766;

}  // namespace

int main(int argc, char** argv) {
    // Testing argc first keeps argv[3] within bounds. Bad usage returns 2, later failures return
    // 1.
    if (argc != 3 && !(argc == 5 && std::string(argv[3]) == "--preview")) {
        std::fprintf(stderr, "usage: traygen SOURCE.txt OUTPUT.ico [--preview PNG]\n");
        return 2;
    }
    try {
        const assetkit::CharGrid grid = assetkit::ReadCharGrid(argv[1]);
        if (grid.width != kSize || grid.height != kSize) {
            std::fprintf(stderr, "traygen: the picture is %d x %d, expected %d x %d\n", grid.width,
                         grid.height, kSize, kSize);
            return 1;
        }
        assetkit::IndexedImage image{kSize, kSize, {}, {}};
        platform::Image preview{kSize, kSize, {}};
        int opaque = 0;
        // Rows run top to bottom and x runs fastest, so the appended pixel (x, y) lands at y * 32
        // + x in all three vectors.
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                const char c = grid.At(x, y);
                // The background character needs a palette index too, because this test runs
                // before transparency is considered.
                if (!grid.indices.count(c)) {
                    std::fprintf(stderr, "traygen: '%c' has no palette index\n", c);
                    return 1;
                }
                const int i = grid.indices.at(c);
                const bool clear = c == grid.background;
                image.index.push_back(static_cast<std::uint8_t>(i));
                image.transparent.push_back(clear);
                // The | binds tighter than ?:, so a clear pixel is 0 and any other gets full
                // alpha: index 9 gives 0xFFFF0000.
                preview.pixels.push_back(clear ? 0 : 0xFF000000u | kPalette[static_cast<std::size_t>(i)]);
                opaque += !clear;
            }
        const assetkit::Bytes ico = assetkit::EncodeIcon4(image, kPalette);
        std::printf("%s: %d x %d, %d opaque pixels; %s %zu bytes\n", argv[1], kSize, kSize, opaque, argv[2],
                    ico.size());
        // This check precedes both writes, so a wrong size leaves existing output files untouched.
        if (ico.size() != kFileSize) {
            std::fprintf(stderr, "traygen: WRONG size %zu, expected %zu\n", ico.size(), kFileSize);
            return 1;
        }
        // The preview goes first; an exception here skips writing the icon.
        if (argc == 5) assetkit::WriteFile(argv[4], assetkit::EncodePreviewPng(preview, 8));
        assetkit::WriteFile(argv[2], ico);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "traygen: %s\n", e.what());
        return 1;
    }
    return 0;
}
