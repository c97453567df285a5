// Draws the About box picture from assets/about-fly.txt and saves it as a baseline YCbCr JPEG.
// Usage: aboutgen SOURCE.txt OUTPUT.jpg [--preview PNG]
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "about/Drawing.h"
#include "about/Raster.h"
#include "assetkit/Formats.h"
#include "assetkit/Jpeg.h"

namespace {

// The canvas size that the drawing file must declare. A different size ends the run before
// anything is rasterised.
constexpr int kWidth = 200;
constexpr int kHeight = 190;
// The About box is laid out around a picture of about 6 KB.
constexpr std::size_t kMinBytes = 5600;
// Both limits are inclusive: 5600 and 6800 bytes pass, 6801 fails.
constexpr std::size_t kMaxBytes = 6800;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && !(argc == 5 && std::string(argv[3]) == "--preview")) {
        std::fprintf(stderr, "usage: aboutgen SOURCE.txt OUTPUT.jpg [--preview PNG]\n");
        return 2;
    }
    try {
        const about::Drawing drawing = about::ReadDrawing(argv[1]);
        if (drawing.width != kWidth || drawing.height != kHeight) {
            std::fprintf(stderr, "aboutgen: the canvas is %d x %d, expected %d x %d\n", drawing.width,
                         drawing.height, kWidth, kHeight);
            return 1;
        }
        about::Raster raster(drawing.width, drawing.height, drawing.samples, drawing.background);
        // Every shape has to be painted before Resolve averages the samples, and shapes are
        // painted in the order the drawing holds them.
        for (const auto& shape : drawing.shapes) raster.Draw(shape, drawing.axis);
        const assetkit::Bytes jpeg = assetkit::EncodeJpeg(raster.Resolve(), {.quality = drawing.quality});
        std::printf("%s: %d x %d, %zu shapes, quality %d; %s %zu bytes\n", argv[1], drawing.width,
                    drawing.height, drawing.shapes.size(), drawing.quality, argv[2], jpeg.size());
        // The preview decodes the finished JPEG instead of using the raster, so it shows the
        // losses of the chosen quality. It comes before the size check, so a picture of the wrong
        // size can still be looked at.
        if (argc == 5)
            assetkit::WriteFile(argv[4], assetkit::EncodePreviewPng(assetkit::DecodeJpeg(jpeg), 3));
        if (jpeg.size() < kMinBytes || jpeg.size() > kMaxBytes) {
            std::fprintf(stderr, "aboutgen: WRONG size %zu bytes, expected %zu..%zu: change the quality\n",
                         jpeg.size(), kMinBytes, kMaxBytes);
            return 1;
        }
        // Reached only with an accepted size, so a rejected picture leaves an earlier output file
        // as it was.
        assetkit::WriteFile(argv[2], jpeg);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "aboutgen: %s\n", e.what());
        return 1;
    }
    return 0;
}
