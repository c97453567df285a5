// The XEmbed icon's picture in whatever slot the tray host gives it: the shared scaling's picture
// (crisp whole factors where the slot's square allows, an average else) centred in the slot,
// premultiplied, and nothing around it.
#include <gtest/gtest.h>

#include "platform/xcb/XEmbedIcon.h"

namespace {

using platform::Image;
using platform::xcb::ScaleIcon;

// A 4 x 4 picture of four opaque quarters and one see-through pixel.
Image Quarters() {
    Image image{4, 4, std::vector<std::uint32_t>(16)};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            image.pixels[y * 4 + x] =
                x < 2 ? (y < 2 ? 0xFFFF0000 : 0xFF00FF00) : (y < 2 ? 0xFF0000FF : 0xFFFFFFFF);
    image.pixels[15] = 0x00123456;
    return image;
}

struct Slot {
    int width, height;
    int factor;     // 0: scaled by no whole factor (blended)
    int left, top;  // where the picture starts
    int side;       // its size in the slot
};

TEST(IconScale, WholeFactorsCentredInSlotsOfAnyShape) {
    for (const Slot& s : {Slot{4, 4, 1, 0, 0, 4}, Slot{8, 8, 2, 0, 0, 8}, Slot{12, 12, 3, 0, 0, 12},
                          Slot{24, 8, 2, 8, 0, 8}, Slot{8, 24, 2, 0, 8, 8}, Slot{11, 11, 0, 0, 0, 11},
                          Slot{2, 2, 0, 0, 0, 2}, Slot{6, 3, 0, 1, 0, 3}}) {
        SCOPED_TRACE(std::to_string(s.width) + " x " + std::to_string(s.height));
        const auto px = ScaleIcon(Quarters(), s.width, s.height);
        ASSERT_EQ(px.size(), static_cast<std::size_t>(s.width * s.height));
        auto at = [&](int x, int y) { return px[static_cast<std::size_t>(y) * s.width + x]; };
        for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < s.width; ++x) {
                const bool inside = x >= s.left && x < s.left + s.side && y >= s.top && y < s.top + s.side;
                if (!inside) {
                    EXPECT_EQ(at(x, y), 0u) << "outside the picture at " << x << ", " << y;
                }
            }
        // The top-left quarter is red, however it was scaled.
        EXPECT_EQ(at(s.left, s.top), 0xFFFF0000u);
        if (s.factor >= 1) {
            // Every pixel of the picture as factor x factor pixels, nothing blended.
            for (int y = 0; y < s.side; ++y)
                for (int x = 0; x < s.side; ++x) {
                    const std::uint32_t want = Quarters().At(x / s.factor, y / s.factor);
                    EXPECT_EQ(at(s.left + x, s.top + y), want == 0x00123456 ? 0u : want);
                }
        }
    }
}

TEST(IconScale, AveragesWhatASmallerPixelCoversPremultiplied) {
    // Half size: each pixel is one quarter, the last one three white pixels and a clear one.
    const auto px = ScaleIcon(Quarters(), 2, 2);
    EXPECT_EQ(px[0], 0xFFFF0000u);
    EXPECT_EQ(px[1], 0xFF0000FFu);
    EXPECT_EQ(px[2], 0xFF00FF00u);
    EXPECT_EQ(px[3], 0xBFBFBFBFu) << std::hex << px[3];
}

TEST(IconScale, NoPictureShowsNothing) {
    EXPECT_EQ(ScaleIcon(Image{}, 3, 2), std::vector<std::uint32_t>(6, 0));
    EXPECT_TRUE(ScaleIcon(Quarters(), 0, 5).empty());
}

}  // namespace
