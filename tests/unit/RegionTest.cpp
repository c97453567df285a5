// The fly's shape: computed from the picture, stored as a region block, read back.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>

#include "assetkit/Bytes.h"
#include "components/RegionData.h"
#include "components/UPlasmaEd.h"
#include "ui/Exceptions.h"
#include "ui/ImageCodecs.h"
#include "ui/Resources.h"

namespace {

// Copies the resource so that a test can alter the bytes. An unknown name gives an empty vector,
// which the size checks in the tests then report.
std::vector<std::uint8_t> Bytes(const char* name) {
    const TResource* r = FindBuiltInResource(name);
    if (!r) return {};
    return {r->data, r->data + r->size};
}

// The block's signed numbers, stored as their two's complement.
using assetkit::Set32;

TEST(FlyShape, ComputedFromThePictureByTheRule) {
    const auto bmp = Bytes("fly.bmp");
    // 119 rows of 48 pixels at 3 bytes each are 17136 bytes, and the 54 bytes of BMP headers make
    // 17190.
    ASSERT_EQ(bmp.size(), 17190u);
    const platform::Image image = DecodeBmp(bmp.data(), bmp.size());
    ASSERT_EQ(image.width, 48);
    ASSERT_EQ(image.height, 119);
    int green = 0;
    // The mask drops the top byte, so only the colour is compared. Of 48 * 119 = 5712 pixels 5042
    // are green, which leaves 670 others.
    for (auto p : image.pixels) green += (p & 0xFFFFFF) == 0x00FF00;
    EXPECT_EQ(green, 5042);
    EXPECT_NE(image.At(47, 31) & 0xFFFFFF, 0x00FF00u);  // the stray pixel, outside the shape

    // The width of 47 leaves out column 47 and with it the stray pixel, so the shape has 670 - 1 =
    // 669 pixels.
    const auto rects = region::FromImage(image, 47, 0x00FF00);
    ASSERT_EQ(rects.size(), 74u);
    std::set<std::pair<int, int>> bands;
    std::map<std::pair<int, int>, int> perBand;
    int pixels = 0;
    platform::Rect bound = rects[0];
    for (const auto& r : rects) {
        bands.insert({r.top, r.bottom});
        ++perBand[{r.top, r.bottom}];
        // Summing the areas gives the pixel count only if no two rectangles overlap, so the total
        // of 669 checks that as well.
        pixels += r.Width() * r.Height();
        bound = {std::min(bound.left, r.left), std::min(bound.top, r.top), std::max(bound.right, r.right),
                 std::max(bound.bottom, r.bottom)};
    }
    EXPECT_EQ(bands.size(), 41u);
    int widest = 0;
    for (const auto& [band, n] : perBand) widest = std::max(widest, n);
    EXPECT_EQ(widest, 4);
    EXPECT_EQ(pixels, 669);
    EXPECT_EQ(bound, (platform::Rect{0, 0, 47, 45}));
    const std::vector<platform::Rect> head(rects.begin(), rects.begin() + 6),
        tail(rects.end() - 4, rects.end());
    // Rectangles run from top to bottom and, within a band, from left to right, with right and
    // bottom exclusive. Rows with the same runs share one band: {11, 40, 12, 42} covers rows 40
    // and 41. Row 2 differs from row 1 in its second run, so it starts a band of its own.
    EXPECT_EQ(
        head,
        (std::vector<platform::Rect>{
            {19, 0, 20, 1}, {20, 1, 21, 2}, {34, 1, 35, 2}, {20, 2, 21, 3}, {33, 2, 35, 3}, {11, 3, 12, 4}}));
    EXPECT_EQ(tail, (std::vector<platform::Rect>{
                        {9, 39, 13, 40}, {11, 40, 12, 42}, {10, 42, 12, 43}, {10, 43, 11, 45}}));

    // The stored shape is exactly the computed one.
    EXPECT_EQ(region::Encode(rects), Bytes("fly.rgn"));
}

TEST(FlyShape, StoredBlockRoundTrips) {
    const auto stored = Bytes("fly.rgn");
    ASSERT_EQ(stored.size(), 1220u);
    TPlasmaRegion mask;
    EXPECT_FALSE(mask.HasRegion());
    mask.ReadData(stored.data(), stored.size());
    ASSERT_TRUE(mask.HasRegion());
    EXPECT_EQ(mask.Rects().size(), 74u);
    EXPECT_EQ(mask.WriteData(), stored);
    // The header as stored.
    std::vector<std::uint32_t> header;
    // The nine numbers are the byte count, then the header: its size, the type, the rectangle
    // count, the list size and the four bounds. 74 rectangles of 16 bytes are 1184, the 32-byte
    // header makes 1216, and the count's own 4 bytes make 1220.
    for (std::size_t at = 0; at < 36; at += 4) header.push_back(assetkit::Get32(stored, at));
    EXPECT_EQ(header, (std::vector<std::uint32_t>{1216, 32, 1, 74, 1184, 0, 0, 47, 45}));
}

TEST(FlyShape, NoRegionForACountOfZeroOrLess) {
    for (std::int32_t n : {0, -1, INT32_MIN}) {
        std::vector<std::uint8_t> block(4);
        Set32(block, 0, n);
        TPlasmaRegion mask;
        // The mask starts with a region, so the test shows that reading such a block removes the
        // old one. Whatever the count was, it is written back as plain zero.
        mask.SetRects({{0, 0, 1, 1}});
        mask.ReadData(block.data(), block.size());
        EXPECT_FALSE(mask.HasRegion()) << n;
        EXPECT_EQ(mask.WriteData(), (std::vector<std::uint8_t>{0, 0, 0, 0}));
    }
}

TEST(FlyShape, MalformedBlocksAreClearErrors) {
    const auto good = Bytes("fly.rgn");
    ASSERT_EQ(good.size(), 1220u);
    struct Case {
        const char* what;
        std::function<void(std::vector<std::uint8_t>&)> spoil;
        const char* message;
    };
    // Each case spoils a fresh copy of the good block in one respect. Offsets count from the start
    // of the block, so 4 is the header size, 8 the type, 12 the rectangle count, 16 the list size
    // and 36 the left edge of rectangle 0, which is 19 to 20 wide before 50 is put in.
    const Case cases[] = {
        {"empty", [](auto& b) { b.clear(); }, "the byte count is missing"},
        {"cut inside N", [](auto& b) { b.resize(3); }, "the byte count is missing"},
        {"N beyond the data", [](auto& b) { b.resize(600); }, "exceeds the 596 bytes present"},
        {"N huge", [](auto& b) { Set32(b, 0, INT32_MAX); }, "exceeds"},
        {"N smaller than a header",
         [](auto& b) {
             Set32(b, 0, 16);
             // The data is cut to 4 + 16 bytes to agree with the new count; otherwise the
             // complaint would be about bytes after the block.
             b.resize(20);
         },
         "smaller than the header"},
        {"header size", [](auto& b) { Set32(b, 4, 40); }, "header size 40"},
        {"region type", [](auto& b) { Set32(b, 8, 2); }, "region type 2"},
        {"count too big", [](auto& b) { Set32(b, 12, 75); }, "rectangle count 75"},
        {"count negative", [](auto& b) { Set32(b, 12, -1); }, "rectangle count -1"},
        {"list size", [](auto& b) { Set32(b, 16, 1000); }, "list size 1000"},
        {"N disagrees with the list",
         [](auto& b) {
             Set32(b, 0, 1232);
             b.resize(1236);
         },
         "byte count 1232 disagrees"},
        {"N too small for the count",
         [](auto& b) {
             // 1200 bytes less the 32 of the header hold 73 rectangles, one short of the 74
             // announced.
             Set32(b, 0, 1200);
             b.resize(1204);
         },
         "rectangle count 74 does not fit"},
        {"bytes after the block", [](auto& b) { b.push_back(0); }, "1 bytes follow the region"},
        {"inverted rectangle", [](auto& b) { Set32(b, 36, 50); }, "rectangle 0 is inverted"},
    };
    for (const auto& c : cases) {
        auto block = good;
        c.spoil(block);
        TPlasmaRegion mask;
        try {
            mask.ReadData(block.data(), block.size());
            ADD_FAILURE() << c.what << ": no error";
        } catch (const ERegionError& e) {
            EXPECT_NE(e.Message().find(c.message), std::string::npos) << c.what << ": " << e.Message();
            EXPECT_EQ(e.Message().rfind("Invalid region data: ", 0), 0u) << e.Message();
        }
        // A failed read must leave no partial region behind.
        EXPECT_FALSE(mask.HasRegion()) << c.what;
    }
}

}  // namespace
