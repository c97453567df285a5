/*
 * Builds BMP, icon and PNG files in memory, field by field, from ARGB or palette-indexed pixels.
 * Each encoder works out the sizes of its parts first, because the headers state them ahead of the
 * data, and then appends header, pixel rows and, for icons, the mask. The BMP and icon encoders
 * share the info header and the bottom-up, padded rows. The PNG encoder goes top-down in RGB order
 * and wraps its data in chunks with big-endian lengths and checksums.
 */
#include "assetkit/Formats.h"

#include <algorithm>
#include <stdexcept>

namespace assetkit {
namespace {

constexpr std::uint32_t kInfoHeaderSize = 40;

// Bytes per row, rounded up to a multiple of four as BMP and icon rows require. For 47 pixels at
// 24 bits, (1128 + 31) / 32 * 4 gives 144 bytes: 141 of colour and 3 of padding.
int Stride(int width, int bits) { return (width * bits + 31) / 32 * 4; }

void PutInfoHeader(Bytes& out, int width, int height, int bits, std::uint32_t imageSize) {
    Put32(out, kInfoHeaderSize);
    Put32(out, static_cast<std::uint32_t>(width));
    // A positive height declares the rows to be stored bottom-up, which is why the row writers
    // count y downwards.
    Put32(out, static_cast<std::uint32_t>(height));
    Put16(out, 1);  // planes
    Put16(out, static_cast<unsigned>(bits));
    Put32(out, 0);  // no compression
    Put32(out, imageSize);
    Put32(out, 0);  // pixels per metre, x and y: unknown
    Put32(out, 0);
    Put32(out, 0);  // colours used: all the palette holds
    Put32(out, 0);
}

void PutIconDir(Bytes& out, int width, int height, int colours, int bits, std::uint32_t bytesInRes) {
    Put16(out, 0);
    Put16(out, 1);  // an icon, not a cursor
    Put16(out, 1);  // one image
    // One byte holds the side, so 256 becomes 0, which the icon format reads as 256.
    Put8(out, static_cast<unsigned>(width & 0xFF));
    Put8(out, static_cast<unsigned>(height & 0xFF));
    Put8(out, static_cast<unsigned>(colours & 0xFF));
    Put8(out, 0);
    Put16(out, 1);
    Put16(out, static_cast<unsigned>(bits));
    Put32(out, bytesInRes);
    // Offset of the image data: the 6-byte directory header plus its single 16-byte entry.
    Put32(out, 6 + 16);
}

// Writes one bit per pixel, bottom row first, with the leftmost pixel in the highest bit. Pixel x
// = 10 sets 0x20 in byte 1 of its row.
void PutMask(Bytes& out, int width, int height, const std::vector<bool>& transparent) {
    const int stride = Stride(width, 1);
    for (int y = height - 1; y >= 0; --y) {
        Bytes row(static_cast<std::size_t>(stride), 0);
        for (int x = 0; x < width; ++x)
            if (transparent[static_cast<std::size_t>(y * width + x)])
                row[static_cast<std::size_t>(x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        out.insert(out.end(), row.begin(), row.end());
    }
}

void PutBgrRows(Bytes& out, const platform::Image& image, bool blackWhereClear) {
    const int pad = Stride(image.width, 24) - image.width * 3;
    for (int y = image.height - 1; y >= 0; --y) {
        for (int x = 0; x < image.width; ++x) {
            std::uint32_t p = image.At(x, y);
            // Where the mask bit is set the screen is kept and the colour is XORed onto it, so
            // anything but black would discolour the background.
            if (blackWhereClear && (p >> 24) == 0) p = 0;
            Put8(out, p & 0xFF);
            Put8(out, (p >> 8) & 0xFF);
            Put8(out, (p >> 16) & 0xFF);
        }
        for (int i = 0; i < pad; ++i) Put8(out, 0);
    }
}

// The CRC-32 that PNG uses, worked out bit by bit without a table. The term 0u - (c & 1) is all
// ones or all zeros, so the polynomial is applied only when the bit shifted out is 1.
std::uint32_t Crc32(const std::uint8_t* p, std::size_t n) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return c ^ 0xFFFFFFFFu;
}

void PutBe32(Bytes& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) Put8(out, (v >> s) & 0xFF);
}

// The length counts the data alone, while the checksum covers the type and the data. The type must
// have at least four characters, of which four are used.
void PutChunk(Bytes& out, const char* type, const Bytes& data) {
    PutBe32(out, static_cast<std::uint32_t>(data.size()));
    Bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    PutBe32(out, Crc32(body.data(), body.size()));
}

}  // namespace

Bytes EncodeBmp24(const platform::Image& image) {
    const auto imageSize = static_cast<std::uint32_t>(Stride(image.width, 24) * image.height);
    // Pixels start after the 14-byte file header and the info header, at byte 54. A 48 x 119
    // picture has rows of 144 bytes, so the file takes 54 + 144 * 119 = 17190 bytes.
    const std::uint32_t offset = 14 + kInfoHeaderSize;
    Bytes out;
    Put8(out, 'B');
    Put8(out, 'M');
    Put32(out, offset + imageSize);
    Put32(out, 0);
    Put32(out, offset);
    PutInfoHeader(out, image.width, image.height, 24, imageSize);
    PutBgrRows(out, image, false);
    return out;
}

Bytes EncodeIcon24(const platform::Image& image) {
    const auto xorSize = static_cast<std::uint32_t>(Stride(image.width, 24) * image.height);
    const auto andSize = static_cast<std::uint32_t>(Stride(image.width, 1) * image.height);
    Bytes out;
    // The size in the directory covers the info header, the colour rows and the mask. For 32 x 32
    // that is 40 + 3072 + 128 = 3240 bytes, and 3262 with the 22 bytes of directory.
    PutIconDir(out, image.width, image.height, 0, 24, kInfoHeaderSize + xorSize + andSize);
    // The stored height counts the colour rows and the mask rows.
    PutInfoHeader(out, image.width, image.height * 2, 24, xorSize + andSize);
    PutBgrRows(out, image, true);
    std::vector<bool> clear;
    for (std::uint32_t p : image.pixels) clear.push_back((p >> 24) == 0);
    PutMask(out, image.width, image.height, clear);
    return out;
}

Bytes EncodeIcon4(const IndexedImage& image, const std::array<std::uint32_t, 16>& palette) {
    // Transparent pixels are written as index 0 below, and they leave the screen unchanged only if
    // that entry is black.
    if (palette[0] != 0) throw std::runtime_error("palette entry 0 must be black");
    const int stride = Stride(image.width, 4);
    const auto xorSize = static_cast<std::uint32_t>(stride * image.height);
    const auto andSize = static_cast<std::uint32_t>(Stride(image.width, 1) * image.height);
    Bytes out;
    PutIconDir(out, image.width, image.height, 16, 4, kInfoHeaderSize + 16 * 4 + xorSize + andSize);
    PutInfoHeader(out, image.width, image.height * 2, 4, xorSize + andSize);
    for (std::uint32_t rgb : palette) {
        Put8(out, rgb & 0xFF);
        Put8(out, (rgb >> 8) & 0xFF);
        Put8(out, (rgb >> 16) & 0xFF);
        Put8(out, 0);
    }
    for (int y = image.height - 1; y >= 0; --y) {
        Bytes row(static_cast<std::size_t>(stride), 0);
        for (int x = 0; x < image.width; ++x) {
            const auto i = static_cast<std::size_t>(y * image.width + x);
            const std::uint8_t v = image.transparent[i] ? 0 : (image.index[i] & 0x0F);
            // Two pixels share a byte, the even x in the high half: indices 3 and 10 side by side
            // give 0x3A.
            row[static_cast<std::size_t>(x / 2)] |= static_cast<std::uint8_t>(x % 2 ? v : v << 4);
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    PutMask(out, image.width, image.height, image.transparent);
    return out;
}

Bytes EncodePreviewPng(const platform::Image& image, int scale) {
    const int w = image.width * scale;
    const int h = image.height * scale;
    Bytes raw;
    for (int y = 0; y < h; ++y) {
        Put8(raw, 0);  // no row filter
        for (int x = 0; x < w; ++x) {
            // Integer division repeats each source pixel scale times in both directions.
            std::uint32_t p = image.At(x / scale, y / scale);
            // The chequer squares are 4 output pixels wide whatever the scale.
            if ((p >> 24) == 0) p = ((x / 4 + y / 4) % 2) ? 0xC8C8C8 : 0xF0F0F0;
            Put8(raw, (p >> 16) & 0xFF);
            Put8(raw, (p >> 8) & 0xFF);
            Put8(raw, p & 0xFF);
        }
    }
    // A zlib stream of stored blocks.
    Bytes z{0x78, 0x01};
    // The Adler-32 checksum that ends a zlib stream. It covers the raw bytes, not the block
    // headers.
    std::uint32_t a = 1, b = 0;
    for (std::uint8_t v : raw) {
        a = (a + v) % 65521;
        b = (b + a) % 65521;
    }
    // A stored block holds at most 65535 bytes, so 150000 raw bytes become blocks of 65535, 65535
    // and 18930, and only the last carries the final flag. The test for pos == 0 lets empty input
    // still produce one final block.
    for (std::size_t pos = 0; pos < raw.size() || pos == 0;) {
        const std::size_t n = std::min<std::size_t>(65535, raw.size() - pos);
        Put8(z, pos + n == raw.size() ? 1 : 0);
        Put16(z, static_cast<unsigned>(n));
        // A stored block repeats its length as a one's complement, which decoders compare with the
        // length.
        Put16(z, static_cast<unsigned>(~n & 0xFFFF));
        z.insert(z.end(), raw.begin() + static_cast<long>(pos), raw.begin() + static_cast<long>(pos + n));
        pos += n;
        if (n == 0) break;
    }
    PutBe32(z, b << 16 | a);

    Bytes out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    PutBe32(ihdr, static_cast<std::uint32_t>(w));
    PutBe32(ihdr, static_cast<std::uint32_t>(h));
    for (unsigned v : {8u, 2u, 0u, 0u, 0u}) Put8(ihdr, v);  // 8-bit RGB
    PutChunk(out, "IHDR", ihdr);
    PutChunk(out, "IDAT", z);
    PutChunk(out, "IEND", {});
    return out;
}

}  // namespace assetkit
