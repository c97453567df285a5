/*
 * Turns premultiplied 32-bit pixels into the pixel format of one visual and sends them to the X
 * server in strips. The constructor learns the pixel size and row padding for the visual's depth,
 * and Put then either sends the caller's memory as it is or converts row by row into a buffer of
 * its own. True-colour pixels are built from the colour masks, other visuals go through Nearest.
 * Nearest loads the colormap on its first use and remembers its answers, so the first colour on
 * such a screen costs a wait for the server.
 */
#include "ImageWriter.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace platform::xcb {

namespace {

// The value of an 8-bit channel in the bits of a mask.
std::uint32_t Pack(std::uint32_t channel, std::uint32_t mask) {
    // An empty mask has no lowest bit: countr_zero would give 32, and shifting a 32-bit value by
    // that much is undefined.
    if (!mask) return 0;
    const int shift = std::countr_zero(mask);
    const int bits = std::popcount(mask);
    // Narrow masks keep the channel's top bits. With mask 0x7E0 (6 bits, shift 5), 0x80 becomes
    // 0x80 >> 2 = 32, then 32 << 5 = 0x400. A mask wider than 8 bits shifts left instead and
    // leaves its lowest bits zero.
    const std::uint32_t v = bits >= 8 ? channel << (bits - 8) : channel >> (8 - bits);
    return (v << shift) & mask;
}

// Back from premultiplied alpha, over black: what a screen without alpha shows.
std::uint32_t Rgb(std::uint32_t argb) { return argb & 0xFFFFFF; }

}  // namespace

ImageWriter::ImageWriter(Connection& connection, const VisualInfo& visual)
    : connection_(connection), visual_(visual) {
    const xcb_setup_t* setup = xcb_get_setup(connection.Raw());
    // Pixel size and padding belong to the depth, not to the visual. If the server lists no format
    // for this depth, the defaults of 32 and 32 stay.
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
        if (f.data->depth == visual.depth) {
            bitsPerPixel_ = f.data->bits_per_pixel;
            scanlinePad_ = f.data->scanline_pad;
        }
    constexpr bool hostLsb = std::endian::native == std::endian::little;
    swap_ = (setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST) != hostLsb;
}

void ImageWriter::LoadPalette() {
    // Set before the server is asked, so a query that fails is not repeated for each colour; the
    // palette then stays empty and Nearest answers 0.
    paletteLoaded_ = true;
    xcb_connection_t* c = connection_.Raw();
    const xcb_colormap_t map = visual_.colormap ? visual_.colormap : connection_.Screen()->default_colormap;
    // A colour cube of our own where the colormap has room, then whatever the colormap holds:
    // each of our colours is drawn as the nearest of them.
    const bool writable = visual_.visualClass == XCB_VISUAL_CLASS_PSEUDO_COLOR ||
                          visual_.visualClass == XCB_VISUAL_CLASS_GRAY_SCALE;
    if (writable) {
        std::vector<xcb_alloc_color_cookie_t> cookies;
        // Six levels a channel, 216 colours: 5 * 13107 = 65535 is full brightness. All requests go
        // out before the first reply is read, so the cube costs about one round trip instead of
        // 216.
        for (int r = 0; r < 6; ++r)
            for (int g = 0; g < 6; ++g)
                for (int b = 0; b < 6; ++b)
                    cookies.push_back(xcb_alloc_color(c, map, static_cast<std::uint16_t>(r * 13107),
                                                      static_cast<std::uint16_t>(g * 13107),
                                                      static_cast<std::uint16_t>(b * 13107)));
        // The replies are read only to be freed. A refused colour gives null, which free accepts,
        // and the pixels that were granted show up in the query below.
        for (auto cookie : cookies) std::free(xcb_alloc_color_reply(c, cookie, nullptr));
    }
    // One entry for each pixel value of the depth, 256 at depth 8, with a ceiling of 4096.
    const int entries = std::min(1 << std::min<int>(visual_.depth, 12), 4096);
    std::vector<std::uint32_t> ask(static_cast<std::size_t>(entries));
    for (int i = 0; i < entries; ++i) ask[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(i);
    auto cookie = xcb_query_colors(c, map, static_cast<std::uint32_t>(entries), ask.data());
    std::unique_ptr<xcb_query_colors_reply_t, decltype(&std::free)> reply(
        xcb_query_colors_reply(c, cookie, nullptr), &std::free);
    if (reply) {
        const xcb_rgb_t* rgb = xcb_query_colors_colors(reply.get());
        const int n = xcb_query_colors_colors_length(reply.get());
        // The reply follows the order of the request, which asked for 0, 1, 2 and so on, so i is
        // also the pixel value. The server's 16-bit channels keep their high byte: 26214 becomes
        // 102.
        for (int i = 0; i < n; ++i) {
            paletteRgb_.push_back(((rgb[i].red >> 8) << 16) | ((rgb[i].green >> 8) << 8) |
                                  (rgb[i].blue >> 8));
            palettePixel_.push_back(static_cast<std::uint32_t>(i));
        }
    }
    nearest_.assign(1 << 15, -1);
}

// Finds the colormap pixel closest to a colour by trying the whole palette once for each 5-5-5
// key, then answering from nearest_.
std::uint32_t ImageWriter::Nearest(std::uint32_t rgb) {
    if (!paletteLoaded_) LoadPalette();
    if (paletteRgb_.empty()) return 0;
    // The top five bits of each channel: 0xFF8040 gives 31, 16 and 8, so the key is 0x7E08. The
    // 512 colours that share a key share the answer found for the first of them.
    const std::uint32_t key = ((rgb >> 9) & 0x7C00) | ((rgb >> 6) & 0x3E0) | ((rgb >> 3) & 0x1F);
    // Taken only after LoadPalette has sized nearest_; the search below writes its result through
    // this reference.
    std::int32_t& found = nearest_[key];
    if (found < 0) {
        const int r = static_cast<int>((rgb >> 16) & 0xFF), g = static_cast<int>((rgb >> 8) & 0xFF),
                  b = static_cast<int>(rgb & 0xFF);
        long best = -1;
        for (std::size_t i = 0; i < paletteRgb_.size(); ++i) {
            const int dr = r - static_cast<int>((paletteRgb_[i] >> 16) & 0xFF);
            const int dg = g - static_cast<int>((paletteRgb_[i] >> 8) & 0xFF);
            const int db = b - static_cast<int>(paletteRgb_[i] & 0xFF);
            // Weighted as the eye weighs the channels.
            const long d = 3L * dr * dr + 4L * dg * dg + 2L * db * db;
            // For 0x804020, palette colour 0x666633 scores 2028 + 5776 + 722 = 8526 and 0x993333
            // scores 1875 + 676 + 722 = 3273, so the second wins. On a tie the lower entry stays.
            if (best < 0 || d < best) {
                best = d;
                found = static_cast<std::int32_t>(palettePixel_[i]);
            }
        }
    }
    return static_cast<std::uint32_t>(found);
}

// A 32-bit visual gets full alpha, whatever the top byte of rgb holds. With 5-6-5 masks at depth
// 16, 0xFF8000 becomes 0xF800 | 0x400 = 0xFC00.
std::uint32_t ImageWriter::PixelValue(Color rgb) {
    if (visual_.visualClass == XCB_VISUAL_CLASS_TRUE_COLOR ||
        visual_.visualClass == XCB_VISUAL_CLASS_DIRECT_COLOR)
        return Pack((rgb >> 16) & 0xFF, visual_.redMask) | Pack((rgb >> 8) & 0xFF, visual_.greenMask) |
               Pack(rgb & 0xFF, visual_.blueMask) | (visual_.depth == 32 ? 0xFF000000u : 0u);
    return Nearest(rgb & 0xFFFFFF);
}

// Expects width * height pixels with no gap between rows. An empty picture sends nothing.
void ImageWriter::Put(xcb_drawable_t target, xcb_gcontext_t gc, const std::uint32_t* pixels, int width,
                      int height, int x, int y) {
    if (width <= 0 || height <= 0) return;
    const int bytesPerPixel = bitsPerPixel_ / 8;
    if (bytesPerPixel <= 0) return;  // a depth below 8 bits: nothing this program can draw in
    // A row's bits rounded up to the server's padding, in bytes: 3 pixels of 16 bits with a
    // padding of 32 are 48 bits, rounded to 64, so 8 bytes.
    const std::size_t stride =
        ((static_cast<std::size_t>(width) * bitsPerPixel_ + scanlinePad_ - 1) / scanlinePad_) * scanlinePad_ /
        8;
    // The caller's words already are the server's pixels only if size, masks and byte order all
    // agree.
    const bool direct = bytesPerPixel == 4 && visual_.visualClass == XCB_VISUAL_CLASS_TRUE_COLOR &&
                        visual_.redMask == 0xFF0000 && visual_.greenMask == 0xFF00 &&
                        visual_.blueMask == 0xFF && !swap_;
    const bool trueColor = visual_.visualClass == XCB_VISUAL_CLASS_TRUE_COLOR ||
                           visual_.visualClass == XCB_VISUAL_CLASS_DIRECT_COLOR;
    const std::size_t header = 24;
    // The fixed part of the request counts against the limit too. If the limit leaves no room
    // beyond it, one row is taken as the room.
    const std::size_t room =
        connection_.MaxRequestBytes() > header ? connection_.MaxRequestBytes() - header : stride;
    // At least one row, or the loop would never advance. With a limit of 262140 bytes and a stride
    // of 7680, 262116 / 7680 gives 34 rows a strip. The upper bound keeps the row count within the
    // request's 16-bit height.
    const int rowsPerRequest = std::max(1, static_cast<int>(std::min<std::size_t>(room / stride, 1 << 15)));
    std::unique_ptr<PaintBuffer> strip;
    for (int top = 0; top < height; top += rowsPerRequest) {
        const int rows = std::min(rowsPerRequest, height - top);
        const std::uint8_t* data = nullptr;
        // Even matching pixels need a copy when padding makes the server's rows longer than the
        // caller's.
        if (direct && stride == static_cast<std::size_t>(width) * 4) {
            data = reinterpret_cast<const std::uint8_t*>(pixels + static_cast<std::size_t>(top) * width);
        } else {
            // Its own pages, given back once the strip is sent: a picture put once (the card's)
            // leaves nothing behind.
            if (!strip || strip->Size() < stride * rows) strip = std::make_unique<PaintBuffer>(stride * rows);
            for (int row = 0; row < rows; ++row) {
                const std::uint32_t* in = pixels + static_cast<std::size_t>(top + row) * width;
                std::uint8_t* out = strip->Bytes() + stride * row;
                for (int col = 0; col < width; ++col) {
                    const std::uint32_t p = in[col];
                    // Alpha survives only at depth 32. Elsewhere it is dropped, which for
                    // premultiplied colours gives the picture over black.
                    std::uint32_t v;
                    if (direct)
                        v = p;
                    else if (trueColor)
                        v = Pack((p >> 16) & 0xFF, visual_.redMask) |
                            Pack((p >> 8) & 0xFF, visual_.greenMask) | Pack(p & 0xFF, visual_.blueMask) |
                            (visual_.depth == 32 ? (p & 0xFF000000) : 0);
                    else
                        v = Nearest(Rgb(p));
                    for (int b = 0; b < bytesPerPixel; ++b) {
                        const int shift = swap_ ? (bytesPerPixel - 1 - b) * 8 : b * 8;
                        out[col * bytesPerPixel + b] = static_cast<std::uint8_t>(v >> shift);
                    }
                }
            }
            data = strip->Bytes();
        }
        // Each strip lands top rows further down. xcb has copied or written the data by the time
        // this returns, so the buffer can be filled again for the next strip.
        xcb_put_image(connection_.Raw(), XCB_IMAGE_FORMAT_Z_PIXMAP, target, gc,
                      static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(rows),
                      static_cast<std::int16_t>(x), static_cast<std::int16_t>(y + top), 0, visual_.depth,
                      static_cast<std::uint32_t>(stride * rows), data);
    }
}

}  // namespace platform::xcb
