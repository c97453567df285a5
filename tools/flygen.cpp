// Builds the fly's picture, its stored window shape and the program icon from assets/fly.txt, and
// refuses to write them unless the shape is exactly the one the program is known to have.
// Usage: flygen SOURCE.txt OUTDIR [--preview DIR]
#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "assetkit/CharGrid.h"
#include "assetkit/Formats.h"
#include "components/RegionData.h"

namespace {

// One less than the picture's width of 48, and equal to the right edge in kBounds.
constexpr int kShapeColumns = 47;
// Holds no alpha, so pixels are masked to their low 24 bits before being compared with it.
constexpr std::uint32_t kKey = 0x00FF00;
constexpr int kIconSize = 32;

// What the program's window shape must come out as.
constexpr int kWidth = 48;
constexpr int kHeight = 119;
constexpr int kRects = 74;
constexpr int kBands = 41;
constexpr int kMaxPerBand = 4;  // the widest band
constexpr int kPixels = 669;
constexpr platform::Rect kBounds{0, 0, 47, 45};
const std::vector<platform::Rect> kFirst{{19, 0, 20, 1}, {20, 1, 21, 2}, {34, 1, 35, 2},
                                         {20, 2, 21, 3}, {33, 2, 35, 3}, {11, 3, 12, 4}};
const std::vector<platform::Rect> kLast{
    {9, 39, 13, 40}, {11, 40, 12, 42}, {10, 42, 12, 43}, {10, 43, 11, 45}};
// Not the complement of kPixels: 48 * 119 - 5042 leaves 670 pixels that are not green, one more
// than the shape's 669. The two figures have to be kept up separately.
constexpr int kGreen = 5042;
constexpr std::size_t kBmpSize = 17190;
constexpr std::size_t kRgnSize = 1220;
constexpr std::size_t kIconFileSize = 3262;

// Raised by each failed check instead of stopping, so one run reports all the wrong figures. main
// reads it before writing the output files.
int failures = 0;

// Both arguments must have the same type, which is why main casts rects.size() to int for kRects
// but passes the file sizes as they are.
template <typename T>
void Expect(const char* what, const T& got, const T& want) {
    if (got == want) return;
    std::fprintf(stderr, "flygen: WRONG %s: got %s, expected %s\n", what, std::to_string(got).c_str(),
                 std::to_string(want).c_str());
    ++failures;
}

std::string Show(const platform::Rect& r) {
    // Four 32-bit numbers of up to 11 characters, five punctuation marks and the terminator need
    // 50 bytes at most.
    char text[64];
    std::snprintf(text, sizeof text, "(%d,%d,%d,%d)", r.left, r.top, r.right, r.bottom);
    return text;
}

std::string Show(const std::vector<platform::Rect>& rects) {
    std::string s;
    for (const auto& r : rects) {
        if (!s.empty()) s += ' ';
        s += Show(r);
    }
    return s;
}

// Compares the lists element by element, so the same rectangles in another order count as wrong.
void ExpectRects(const char* what, const std::vector<platform::Rect>& got,
                 const std::vector<platform::Rect>& want) {
    if (got == want) return;
    std::fprintf(stderr, "flygen: WRONG %s:\n  got      %s\n  expected %s\n", what, Show(got).c_str(),
                 Show(want).c_str());
    ++failures;
}

// The icon is the shape's bounding box scaled to fit, each icon pixel averaging the fly pixels under it.
// Integer areas keep the result the same everywhere. A pixel is opaque when the fly covers 30% of it.
platform::Image MakeIcon(const platform::Image& fly, const platform::Rect& box) {
    const int n = kIconSize;
    // The longer side fills the icon and the shorter one is centred. For a box of 47 x 45, m is 47
    // and the square is 32 * 47 = 1504 units a side, so ox is 0 and oy is (1504 - 1440) / 2 = 32.
    const int m = std::max(box.Width(), box.Height());
    // Units: an icon pixel is m long, a fly pixel n long.
    const int ox = (n * m - box.Width() * n) / 2;
    const int oy = (n * m - box.Height() * n) / 2;
    platform::Image icon{n, n, std::vector<std::uint32_t>(static_cast<std::size_t>(n * n), 0)};
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            long cover = 0, r = 0, g = 0, b = 0;
            for (int y = box.top; y < box.bottom; ++y) {
                const int y0 = oy + (y - box.top) * n;
                // Height shared by this fly row and this icon row, zero or negative when they do
                // not meet. With the 47 x 45 box, icon row 0 covers 0..47 and the first fly row
                // 32..64, which gives 15.
                const int h = std::min(y0 + n, (j + 1) * m) - std::max(y0, j * m);
                if (h <= 0) continue;
                for (int x = box.left; x < box.right; ++x) {
                    const int x0 = ox + (x - box.left) * n;
                    const int w = std::min(x0 + n, (i + 1) * m) - std::max(x0, i * m);
                    const std::uint32_t p = fly.At(x, y) & 0xFFFFFF;
                    // Green pixels add neither cover nor colour, so the background does not tint
                    // the icon's edges.
                    if (w <= 0 || p == kKey) continue;
                    const long a = static_cast<long>(w) * h;
                    cover += a;
                    r += a * (p >> 16);
                    g += a * ((p >> 8) & 0xFF);
                    b += a * (p & 0xFF);
                }
            }
            // Compares cover with 30% of the icon pixel's area without fractions. For m = 47 the
            // limit is 6627, so a cover of 663 passes and 662 does not. Skipped pixels keep the
            // value 0, whose zero alpha EncodeIcon24 takes as transparent.
            if (10 * cover < 3L * m * m) continue;
            // Division rounded to the nearest whole number, halves upwards: a sum of 5 over a
            // cover of 2 gives (10 + 2) / 4 = 3.
            auto avg = [cover](long v) { return static_cast<std::uint32_t>((2 * v + cover) / (2 * cover)); };
            icon.pixels[static_cast<std::size_t>(j * n + i)] =
                0xFF000000u | avg(r) << 16 | avg(g) << 8 | avg(b);
        }
    return icon;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && !(argc == 5 && std::string(argv[3]) == "--preview")) {
        std::fprintf(stderr, "usage: flygen SOURCE.txt OUTDIR [--preview DIR]\n");
        return 2;
    }
    const std::string outDir = argv[2];
    try {
        const assetkit::CharGrid grid = assetkit::ReadCharGrid(argv[1]);
        const platform::Image fly = assetkit::ToImage(grid);
        Expect("picture width", fly.width, kWidth);
        Expect("picture height", fly.height, kHeight);
        // A background that has only a palette index makes at() throw, which ends the run through
        // the handler below.
        if (grid.colours.at(grid.background) != kKey) {
            std::fprintf(stderr, "flygen: WRONG background: it must be pure green\n");
            ++failures;
        }
        for (const auto& [c, rgb] : grid.colours)
            if (c != grid.background && rgb == kKey) {
                std::fprintf(stderr, "flygen: WRONG colour '%c': pure green would be cut out of the window\n",
                             c);
                ++failures;
            }

        const auto rects = region::FromImage(fly, kShapeColumns, kKey);
        int bands = 0, perBand = 0, maxPerBand = 0, pixels = 0;
        // Starts from a real rectangle, because an empty one at 0,0 would hold the left and top
        // minimum at 0.
        platform::Rect bounds = rects.empty() ? platform::Rect{} : rects.front();
        for (std::size_t i = 0; i < rects.size(); ++i) {
            const auto& r = rects[i];
            // A band is a run of neighbouring rectangles with the same top, so the count depends
            // on their order. The six in kFirst have tops 0, 1, 1, 2, 2, 3 and make four bands.
            if (i == 0 || r.top != rects[i - 1].top) ++bands, perBand = 0;
            maxPerBand = std::max(maxPerBand, ++perBand);
            pixels += r.Width() * r.Height();
            bounds = {std::min(bounds.left, r.left), std::min(bounds.top, r.top),
                      std::max(bounds.right, r.right), std::max(bounds.bottom, r.bottom)};
        }
        // The min keeps the iterators within the list when there are fewer than six rectangles.
        // The last four are guarded in the same way.
        const std::vector<platform::Rect> first(rects.begin(),
                                                rects.begin() + std::min<std::size_t>(6, rects.size()));
        const std::vector<platform::Rect> last(rects.end() - std::min<std::size_t>(4, rects.size()),
                                               rects.end());
        int green = 0;
        for (std::uint32_t p : fly.pixels) green += (p & 0xFFFFFF) == kKey;

        std::printf("%s: %d x %d\n", argv[1], fly.width, fly.height);
        std::printf("  shape: %zu rectangles in %d bands, at most %d per band, %d pixels, bounds %s\n",
                    rects.size(), bands, maxPerBand, pixels, Show(bounds).c_str());
        std::printf("  first: %s\n  last:  %s\n", Show(first).c_str(), Show(last).c_str());
        std::printf("  green: %d of %d pixels\n", green, fly.width * fly.height);
        Expect("rectangles", static_cast<int>(rects.size()), kRects);
        Expect("bands", bands, kBands);
        Expect("most rectangles in a band", maxPerBand, kMaxPerBand);
        Expect("shape pixels", pixels, kPixels);
        ExpectRects("bounds", {bounds}, {kBounds});
        ExpectRects("first rectangles", first, kFirst);
        ExpectRects("last rectangles", last, kLast);
        Expect("green pixels", green, kGreen);

        const assetkit::Bytes bmp = assetkit::EncodeBmp24(fly);
        const assetkit::Bytes rgn = region::Encode(rects);
        std::size_t used = 0;
        // Decoding the bytes just encoded must give the same rectangles back, so a mismatch
        // between the two functions counts as a failure.
        ExpectRects("decoded shape", region::Decode(rgn.data(), rgn.size(), used), rects);
        const platform::Image icon = MakeIcon(fly, bounds);
        const assetkit::Bytes ico = assetkit::EncodeIcon24(icon);
        std::printf("  fly.bmp %zu bytes, fly.rgn %zu bytes, mainicon.ico %zu bytes\n", bmp.size(),
                    rgn.size(), ico.size());
        Expect("fly.bmp size", bmp.size(), kBmpSize);
        Expect("fly.rgn size", rgn.size(), kRgnSize);
        Expect("mainicon.ico size", ico.size(), kIconFileSize);

        // Previews are written even when checks have failed, so the wrong picture can be
        // inspected. The directory must exist already, as opening a file does not create it.
        if (argc == 5) {
            const std::string dir = argv[4];
            assetkit::WriteFile(dir + "/fly.png", assetkit::EncodePreviewPng(fly, 8));
            assetkit::WriteFile(dir + "/mainicon.png", assetkit::EncodePreviewPng(icon, 8));
        }
        // This stands after the last check and before the first output file, so a wrong figure
        // leaves earlier files in OUTDIR as they were.
        if (failures) {
            std::fprintf(stderr, "flygen: %d figure(s) wrong; nothing written to %s\n", failures,
                         outDir.c_str());
            return 1;
        }
        assetkit::WriteFile(outDir + "/fly.bmp", bmp);
        assetkit::WriteFile(outDir + "/fly.rgn", rgn);
        assetkit::WriteFile(outDir + "/mainicon.ico", ico);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "flygen: %s\n", e.what());
        return 1;
    }
    return 0;
}
