/*
 * Turns a picture into rectangles and converts rectangle lists to and from a length-prefixed
 * binary block. Encode and Decode share one layout: the 32-byte header is four numbers and a
 * bounding rectangle, and 16 bytes follow for each rectangle. Decode checks those numbers against
 * the size and each other before it reads the list, and throws at a contradiction. Nothing is kept
 * between calls.
 */
#include "components/RegionData.h"

#include <algorithm>
#include <string>

#include "ui/Exceptions.h"
#include "ui/LittleEndian.h"

namespace region {
namespace {

constexpr std::int32_t kHeaderSize = 32;
constexpr std::int32_t kRectangles = 1;  // region type: a list of rectangles

using le::Put32;  // the block's numbers are signed; they are stored as their two's complement

[[noreturn]] void Fail(const std::string& what) { throw ERegionError("Invalid region data: " + what); }

}  // namespace

std::vector<platform::Rect> FromImage(const platform::Image& image, int columns, std::uint32_t keyRgb) {
    std::vector<platform::Rect> rects;
    if (columns > image.width) columns = image.width;
    std::vector<std::pair<int, int>> band;  // runs of the band being built
    int bandTop = 0;
    // Closes the band at bottom, exclusive. An empty band adds nothing, so rows wholly in the key
    // colour leave no rectangle, nor does the first call, made before there is a band.
    auto flush = [&](int bottom) {
        for (auto [l, r] : band) rects.push_back({l, bandTop, r, bottom});
    };
    for (int y = 0; y < image.height; ++y) {
        std::vector<std::pair<int, int>> runs;
        for (int x = 0; x < columns;) {
            // Alpha is masked off the pixel but not off keyRgb, so the key matches only when its
            // top byte is zero.
            if ((image.At(x, y) & 0xFFFFFF) == keyRgb) {
                ++x;
                continue;
            }
            int start = x;
            while (x < columns && (image.At(x, y) & 0xFFFFFF) != keyRgb) ++x;
            runs.emplace_back(start, x);
        }
        // With the run 2-5 on rows 0 to 2 and 1-6 on row 3 of a 4-row image, row 3 flushes {2, 0,
        // 5, 3} and the last flush adds {1, 3, 6, 4}.
        if (runs != band) {
            flush(y);
            band = std::move(runs);
            bandTop = y;
        }
    }
    // The last band has no differing row after it to close it.
    flush(image.height);
    return rects;
}

std::vector<std::uint8_t> Encode(const std::vector<platform::Rect>& rects) {
    std::vector<std::uint8_t> out;
    if (rects.empty()) {
        Put32(out, 0);
        return out;
    }
    const auto count = static_cast<std::int32_t>(rects.size());
    platform::Rect bound = rects.front();
    for (const auto& r : rects) {
        bound.left = std::min(bound.left, r.left);
        bound.top = std::min(bound.top, r.top);
        bound.right = std::max(bound.right, r.right);
        bound.bottom = std::max(bound.bottom, r.bottom);
    }
    // N does not count its own four bytes: two rectangles give 32 + 32 = 64, in a block of 68
    // bytes.
    Put32(out, kHeaderSize + 16 * count);
    Put32(out, kHeaderSize);
    Put32(out, kRectangles);
    Put32(out, count);
    Put32(out, 16 * count);
    auto putRect = [&out](const platform::Rect& r) {
        Put32(out, r.left), Put32(out, r.top), Put32(out, r.right), Put32(out, r.bottom);
    };
    putRect(bound);
    for (const auto& r : rects) putRect(r);
    return out;
}

std::vector<platform::Rect> Decode(const std::uint8_t* data, std::size_t size, std::size_t& consumed) {
    if (size < 4) Fail("the byte count is missing");
    const std::int32_t n = le::GetInt32(data);
    consumed = 4;
    if (n <= 0) return {};
    // The cast and the subtraction cannot wrap, since n is positive and size at least 4 by now.
    if (static_cast<std::size_t>(n) > size - 4)
        Fail("the byte count " + std::to_string(n) + " exceeds the " + std::to_string(size - 4) +
             " bytes present");
    if (n < kHeaderSize) Fail("the byte count " + std::to_string(n) + " is smaller than the header");
    const std::uint8_t* h = data + 4;
    const std::int32_t headerSize = le::GetInt32(h);
    const std::int32_t type = le::GetInt32(h + 4);
    const std::int32_t count = le::GetInt32(h + 8);
    const std::int32_t listSize = le::GetInt32(h + 12);
    if (headerSize != kHeaderSize) Fail("header size " + std::to_string(headerSize) + ", expected 32");
    if (type != kRectangles) Fail("region type " + std::to_string(type) + ", expected 1 (rectangles)");
    // Dividing here bounds count before it is multiplied, so 16 * count below cannot overflow.
    if (count < 0 || count > (n - kHeaderSize) / 16)
        Fail("rectangle count " + std::to_string(count) + " does not fit in " + std::to_string(n) + " bytes");
    if (listSize != 16 * count)
        Fail("list size " + std::to_string(listSize) + " disagrees with " + std::to_string(count) +
             " rectangles");
    if (n != kHeaderSize + listSize)
        Fail("byte count " + std::to_string(n) + " disagrees with a list of " + std::to_string(listSize) +
             " bytes");
    std::vector<platform::Rect> rects;
    rects.reserve(static_cast<std::size_t>(count));
    // This skips the whole header, including the bounding rectangle, which plays no part in the
    // result.
    const std::uint8_t* p = h + kHeaderSize;
    for (std::int32_t i = 0; i < count; ++i, p += 16) {
        platform::Rect r{le::GetInt32(p), le::GetInt32(p + 4), le::GetInt32(p + 8), le::GetInt32(p + 12)};
        if (r.right < r.left || r.bottom < r.top) Fail("rectangle " + std::to_string(i) + " is inverted");
        rects.push_back(r);
    }
    // Even a block with no rectangles gives 36 here, so a caller can tell it from the 4 of a block
    // with no region.
    consumed = 4 + static_cast<std::size_t>(n);
    return rects;
}

}  // namespace region
