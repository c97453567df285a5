// The picture decoders, against files built here byte by byte (and, for JPEG, by libjpeg's own
// compressor), and against damaged copies of them.

#include "ui/ImageCodecs.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "assetkit/Bytes.h"
#include "assetkit/Jpeg.h"
#include "ui/Exceptions.h"

namespace {

using assetkit::Bytes;
using assetkit::Put16;
using assetkit::Put32;
using assetkit::Set16;
using assetkit::Set32;

// ---- The test picture ----
// Paletted depths store indices (x * 3 + y * 5) mod 2^bits into a table of distinct colours;
// direct depths store a colour made from x and y. 5 columns leave partial bytes at 1 and 4 bits
// and padding at every depth.

std::uint32_t PaletteColor(int i) {
    // The blue byte, 255 - i, differs for each index from 0 to 255, so a wrong index shows up as a
    // wrong colour. Index 1 gives red 48, green 98, blue 254: 0x3062FE.
    return ((i * 37 + 11) & 0xFF) << 16 | ((i * 91 + 7) & 0xFF) << 8 | (255 - i);
}

// At 4 bits, pixel (4, 2) gives 12 + 10 = 22, mod 16 = 6; at 24 bits it gives 0xA97B67. The direct
// formula does not mask its channels: past x = 6 or y = 4 a channel overflows into the one above
// it, so keep 24- and 32-bit test pictures within that.
std::uint32_t Sample(int bits, int x, int y) {
    if (bits <= 8) return static_cast<std::uint32_t>(x * 3 + y * 5) % (1u << bits);
    return static_cast<std::uint32_t>((x * 40 + 9) << 16 | (y * 60 + 3) << 8 | ((x + y) * 17 + 1));
}

// The top byte stays zero; callers OR in the alpha they expect, or mask it out of the decoded
// pixel.
std::uint32_t ExpectedRgb(int bits, int x, int y) {
    return bits <= 8 ? PaletteColor(static_cast<int>(Sample(bits, x, y))) : Sample(bits, x, y);
}

// The defaults describe a plain 5x3, 24-bit, bottom-up bitmap, so a test sets just the fields it
// is about.
struct TDibShape {
    int bits = 24;
    int width = 5;
    int height = 3;
    bool topDown = false;
    // Above 40 the three mask words are part of the header; at 40 they follow it and add 12 bytes
    // of their own.
    std::uint32_t headerSize = 40;
    bool masks = false;  // 32-bit with compression 3 and the plain masks
    // For icons: the fourth byte of 32-bit pixels, and which pixels the AND mask clears.
    std::function<std::uint8_t(int, int)> alpha = [](int, int) { return std::uint8_t{0x5A}; };
    std::function<bool(int, int)> transparent;  // set: this is an icon image with a mask
};

// Pads a row to a multiple of 4 bytes.
void PadRow(Bytes& b, std::size_t rowStart) {
    while ((b.size() - rowStart) % 4 != 0) b.push_back(0);
}

// Info header, masks, colour table, pixels and, for icons, the AND mask.
Bytes MakeDib(const TDibShape& s) {
    // An empty std::function converts to false, so leaving transparent unset yields a bitmap
    // without a mask.
    const bool icon = static_cast<bool>(s.transparent);
    Bytes b;
    Put32(b, s.headerSize);
    Put32(b, static_cast<std::uint32_t>(s.width));
    // An icon's height field counts the colour rows and the mask rows together: a 3-row icon
    // stores 6.
    const int stored = (icon ? 2 : 1) * s.height;
    // A negative height marks top-down rows; the cast keeps its two's complement bit pattern.
    Put32(b, static_cast<std::uint32_t>(s.topDown ? -stored : stored));
    Put16(b, 1);
    Put16(b, static_cast<std::uint32_t>(s.bits));
    Put32(b, s.masks ? 3 : 0);
    Put32(b, 0);     // image size
    Put32(b, 2835);  // pixels per metre
    Put32(b, 2835);
    // Zero stands for the full table of 2^bits entries, which is what gets written below.
    Put32(b, 0);  // colours used: all
    Put32(b, 0);
    // The masks start at offset 40 either way. With a 40-byte header they trail it and the padding
    // loop below adds nothing; with 108 or 124 bytes they lie inside, and the loop fills up to
    // headerSize.
    if (s.masks || s.headerSize > 40) {
        Put32(b, s.masks ? 0x00FF0000 : 0);
        Put32(b, s.masks ? 0x0000FF00 : 0);
        Put32(b, s.masks ? 0x000000FF : 0);
    }
    while (b.size() < s.headerSize) b.push_back(0);
    // The table follows the headers directly; the direct depths have none.
    if (s.bits <= 8)
        for (int i = 0; i < (1 << s.bits); ++i) Put32(b, PaletteColor(i));
    for (int row = 0; row < s.height; ++row) {
        // Rows are written in file order, while y is the row in the picture: with 3 bottom-up rows
        // the first one written is y = 2.
        const int y = s.topDown ? row : s.height - 1 - row;
        const std::size_t start = b.size();
        // Paletted pixels gather here, leftmost in the highest bits. At 4 bits, row 0 holds
        // indices 0, 3, 6, 9, 12 and becomes 03 69 C0 plus one padding byte.
        std::uint32_t acc = 0;
        int accBits = 0;
        for (int x = 0; x < s.width; ++x) {
            const std::uint32_t v = Sample(s.bits, x, y);
            if (s.bits <= 8) {
                acc = acc << s.bits | v;
                accBits += s.bits;
                // Testing for exactly 8 works because 1, 4 and 8 bits divide a byte evenly.
                if (accBits == 8) b.push_back(static_cast<std::uint8_t>(acc)), acc = 0, accBits = 0;
            } else {
                // Direct pixels are stored blue, green, red, with the fourth byte last at 32 bits.
                b.push_back(v & 0xFF), b.push_back((v >> 8) & 0xFF), b.push_back((v >> 16) & 0xFF);
                if (s.bits == 32) b.push_back(s.alpha(x, y));
            }
        }
        // A partial last byte is moved up to the high end: five 1-bit pixels shift left by 3.
        if (accBits > 0) b.push_back(static_cast<std::uint8_t>(acc << (8 - accBits)));
        PadRow(b, start);
    }
    // The mask uses the same row order as the colours but its own row size: one bit per pixel
    // padded to 4 bytes, so 5 pixels take 4 bytes at any colour depth.
    if (icon) {
        for (int row = 0; row < s.height; ++row) {
            const int y = s.topDown ? row : s.height - 1 - row;
            const std::size_t start = b.size();
            for (int x0 = 0; x0 < s.width; x0 += 8) {
                // The leftmost pixel is bit 0x80 and a set bit means transparent. With x == y
                // transparent, row 1 becomes 0x40. Bits beyond the width stay clear.
                std::uint8_t byte = 0;
                for (int x = x0; x < x0 + 8 && x < s.width; ++x)
                    if (s.transparent(x, y)) byte |= 0x80 >> (x - x0);
                b.push_back(byte);
            }
            PadRow(b, start);
        }
    }
    return b;
}

// Puts the 14-byte file header in front of the DIB. The pixel offset has to be worked out from the
// same layout rules MakeDib follows, so a change to its headers must be repeated here.
Bytes MakeBmp(const TDibShape& s) {
    const Bytes dib = MakeDib(s);
    // The masks add 12 bytes only behind a 40-byte header; a longer header already includes them
    // in its size.
    std::size_t headers = s.headerSize + (s.masks && s.headerSize == 40 ? 12 : 0);
    // Four bytes for each of 2^bits colours: 1024 at 8 bits, which puts the pixels at 14 + 40 +
    // 1024 = 1078.
    if (s.bits <= 8) headers += 4u << s.bits;
    Bytes b{'B', 'M'};
    Put32(b, static_cast<std::uint32_t>(14 + dib.size()));
    Put32(b, 0);
    Put32(b, static_cast<std::uint32_t>(14 + headers));
    b.insert(b.end(), dib.begin(), dib.end());
    return b;
}

// One image for MakeIco: the bytes and what the directory says about them, kept apart so that the
// two may differ.
struct TIcoEntry {
    Bytes data;
    int width = 0;  // as the directory states it; the decoder reads the image's own header
    int height = 0;
    int bits = 0;
};

// The shape is taken by value, so the default mask goes into a copy. A mask function has to be
// set, or MakeDib would write a plain bitmap with an undoubled height and no mask; the default
// makes the diagonal transparent.
TIcoEntry IconImage(TDibShape s) {
    if (!s.transparent) s.transparent = [](int x, int y) { return x == y; };
    return {MakeDib(s), s.width, s.height, s.bits};
}

// Writes a 6-byte header, a 16-byte directory entry per image, then the image data in directory
// order, without gaps. An empty list gives a valid header that counts zero images.
Bytes MakeIco(const std::vector<TIcoEntry>& entries) {
    Bytes b;
    Put16(b, 0);
    Put16(b, 1);
    Put16(b, static_cast<std::uint32_t>(entries.size()));
    // The offset of the next image's data, which begins after the whole directory: 22 for one
    // image, 38 for two.
    std::size_t at = 6 + 16 * entries.size();
    for (const auto& e : entries) {
        // Width and height have one byte each in the directory, so 256 does not fit and is written
        // as 0.
        b.push_back(static_cast<std::uint8_t>(e.width));
        b.push_back(static_cast<std::uint8_t>(e.height));
        b.push_back(0);
        b.push_back(0);
        Put16(b, 1);
        Put16(b, static_cast<std::uint32_t>(e.bits));
        Put32(b, static_cast<std::uint32_t>(e.data.size()));
        Put32(b, static_cast<std::uint32_t>(at));
        at += e.data.size();
    }
    for (const auto& e : entries) b.insert(b.end(), e.data.begin(), e.data.end());
    return b;
}

std::string Describe(const TDibShape& s) {
    return std::to_string(s.bits) + "-bit, " + (s.topDown ? "top-down" : "bottom-up") + ", header " +
           std::to_string(s.headerSize) + (s.masks ? ", masks" : "");
}

// Runs decode and returns the message of the Expected exception it throws (failing the test when
// it throws nothing, or something else).
template <typename Expected, typename Decode>
std::string MessageOf(Decode decode, const Bytes& b) {
    // Handlers are tried in order, so Expected has to come before std::exception in case it
    // derives from it. ADD_FAILURE does not end the test: the caller goes on with an empty
    // message, and its later checks on the text fail too.
    try {
        decode(b.data(), b.size());
    } catch (const Expected& e) {
        return e.Message();
    } catch (const std::exception& e) {
        ADD_FAILURE() << "threw the wrong type: " << e.what();
        return {};
    }
    ADD_FAILURE() << "accepted " << b.size() << " bytes";
    return {};
}

// ---- BMP ----

// A copy of a good file with one change made to it.
Bytes With(Bytes b, const std::function<void(Bytes&)>& change) {
    // The file arrives by value, so the good one the cases share stays unchanged.
    change(b);
    return b;
}

// A malformed file and what the error must say.
struct TCase {
    const char* name;
    Bytes file;
    // A fragment to be found somewhere in the message, not the whole text.
    const char* says;
};

// Five depths, two orientations and three header sizes make 30 shapes; the two with masks bring it
// to 32.
TEST(DecodeBmp, DecodesEveryDepthInBothOrientations) {
    std::vector<TDibShape> shapes;
    for (int bits : {1, 4, 8, 24, 32})
        for (bool topDown : {false, true})
            for (std::uint32_t header : {40u, 108u, 124u}) {
                TDibShape s;
                s.bits = bits, s.topDown = topDown, s.headerSize = header;
                shapes.push_back(s);
            }
    // First with the masks behind a 40-byte header, then with them inside a 124-byte one.
    TDibShape masked;
    masked.bits = 32, masked.masks = true;
    shapes.push_back(masked);
    masked.headerSize = 124;
    shapes.push_back(masked);

    for (const TDibShape& s : shapes) {
        SCOPED_TRACE(Describe(s));
        const Bytes file = MakeBmp(s);
        const platform::Image image = DecodeBmp(file.data(), file.size());
        // Fatal checks, so that a wrong size ends the test before the loops below read pixels by
        // the expected one.
        ASSERT_EQ(image.width, s.width);
        ASSERT_EQ(image.height, s.height);
        ASSERT_EQ(image.pixels.size(), static_cast<std::size_t>(s.width * s.height));
        // The 32-bit shapes carry 0x5A in the fourth byte, yet opaque pixels are expected: in a
        // BMP that byte is not alpha.
        for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < s.width; ++x)
                ASSERT_EQ(image.At(x, y), 0xFF000000 | ExpectedRgb(s.bits, x, y)) << "at " << x << "," << y;
    }
}

TEST(DecodeBmp, ShortColourTableLeavesMissingEntriesBlack) {
    // Two colours claimed and stored; index 7 has no entry.
    TDibShape s;
    // Two pixels in one row, padded to 4 bytes, with MakeDib's full table of 256 colours, which is
    // cut down below.
    s.bits = 8, s.width = 2, s.height = 1;
    Bytes b{'B', 'M'};
    // Written by hand because MakeBmp would place the pixels behind 256 colours; here they start
    // at 14 + 40 + 2 * 4 = 62. The file size field is left at 0, which the decoder has to accept.
    Put32(b, 0), Put32(b, 0), Put32(b, 14 + 40 + 8);
    Bytes dib = MakeDib(s);
    // Offset 32 in the info header is the number of colours used.
    Set32(dib, 32, 2);
    // Drops entries 2 to 255, which moves the pixels up to offset 48, right behind the two that
    // remain.
    dib.erase(dib.begin() + 40 + 8, dib.begin() + 40 + 1024);
    dib[48] = 1, dib[49] = 7;
    b.insert(b.end(), dib.begin(), dib.end());
    const platform::Image image = DecodeBmp(b.data(), b.size());
    EXPECT_EQ(image.At(0, 0), 0xFF000000 | PaletteColor(1));
    // The entry that is missing still gives an opaque pixel.
    EXPECT_EQ(image.At(1, 0), 0xFF000000u);
}

// Offsets in these cases count from the start of the file: header size at 14, width at 18, height
// at 22, planes at 26, bit count at 28, compression at 30. The pixel offset is at 10.
TEST(DecodeBmp, RejectsMalformedFilesSayingWhy) {
    TDibShape rgb;
    const Bytes good = MakeBmp(rgb);  // 5x3, 24-bit: 14 + 40 + 3 rows of 16 bytes
    // The byte counts in the messages below rest on this size: a row of 15 bytes is padded to 16,
    // and 54 + 3 * 16 = 102.
    ASSERT_EQ(good.size(), 102u);
    TDibShape paletted;
    paletted.bits = 8;
    const Bytes good8 = MakeBmp(paletted);

    // Some ends do not fit in 32 bits: offset 0xFFFFFFF0 plus 48 bytes of pixels is 4294967328,
    // and a wrapped sum would look like a small, valid end. The 16384x16384 case needs 49152 *
    // 16384 + 54 = 805306422 bytes, and must fail on that count rather than on the size limit,
    // which it just meets.
    const std::vector<TCase> cases = {
        {"empty", {}, "the file is empty"},
        {"other format",
         {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0, 0, 0},
         "does not begin with \"BM\""},
        {"one byte", {'B'}, "does not begin with \"BM\""},
        {"file header cut", Bytes(good.begin(), good.begin() + 10), "file header ends at byte 14 of 10"},
        {"info header size cut", Bytes(good.begin(), good.begin() + 16), "info header ends at byte 18 of 16"},
        {"info header cut", Bytes(good.begin(), good.begin() + 30), "info header ends at byte 54 of 30"},
        {"OS/2 header", With(good, [](Bytes& b) { Set32(b, 14, 12); }), "OS/2"},
        {"odd header size", With(good, [](Bytes& b) { Set32(b, 14, 64); }),
         "unsupported info header size 64"},
        {"zero width", With(good, [](Bytes& b) { Set32(b, 18, 0); }), "width 0 is not positive"},
        {"negative width", With(good, [](Bytes& b) { Set32(b, 18, -5); }), "width -5 is not positive"},
        {"huge width", With(good, [](Bytes& b) { Set32(b, 18, 16385); }),
         "width 16385 exceeds the limit of 16384"},
        {"zero height", With(good, [](Bytes& b) { Set32(b, 22, 0); }), "height is zero"},
        {"huge height", With(good, [](Bytes& b) { Set32(b, 22, 16385); }), "height 16385 exceeds"},
        {"most negative height", With(good, [](Bytes& b) { Set32(b, 22, 0x80000000u); }),
         "height 2147483648 exceeds"},
        {"two planes", With(good, [](Bytes& b) { Set16(b, 26, 2); }), "plane count 2, expected 1"},
        {"16 bits", With(good, [](Bytes& b) { Set16(b, 28, 16); }), "unsupported bit count 16"},
        {"0 bits", With(good, [](Bytes& b) { Set16(b, 28, 0); }), "unsupported bit count 0"},
        {"run-length", With(good8, [](Bytes& b) { Set32(b, 30, 1); }), "unsupported compression 1 (RLE8)"},
        {"masks at 24 bits", With(good, [](Bytes& b) { Set32(b, 30, 3); }), "unsupported compression 3"},
        {"16-bit style masks",
         With(MakeBmp([] {
                  // The 40-byte header puts the masks at file offsets 54, 58 and 62, where the
                  // change below overwrites them.
                  TDibShape s;
                  s.bits = 32, s.masks = true;
                  return s;
              }()),
              [](Bytes& b) { Set32(b, 54, 0xF800), Set32(b, 58, 0x07E0), Set32(b, 62, 0x001F); }),
         "unsupported colour masks: red 0x0000F800"},
        {"pixels cut by one byte", Bytes(good.begin(), good.end() - 1), "pixel data ends at byte 102 of 101"},
        {"pixels cut in half", Bytes(good.begin(), good.begin() + 70), "pixel data ends at byte 102 of 70"},
        {"no pixels", Bytes(good.begin(), good.begin() + 54), "pixel data ends at byte 102 of 54"},
        {"offset past the end", With(good, [](Bytes& b) { Set32(b, 10, 0xFFFFFFF0u); }),
         "pixel data ends at byte 4294967328 of 102"},
        {"offset inside the headers", With(good, [](Bytes& b) { Set32(b, 10, 20); }),
         "pixel data offset 20 lies inside the headers, which end at byte 54"},
        {"huge picture claimed in a small file",
         With(good, [](Bytes& b) { Set32(b, 18, 16384), Set32(b, 22, 16384); }),
         "pixel data ends at byte 805306422 of 102"},
        {"no colour table", With(good8, [](Bytes& b) { Set32(b, 10, 54); }), "the colour table is missing"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string message = MessageOf<EInvalidGraphic>(DecodeBmp, c.file);
        // Searching backwards from position 0 can match nowhere but at the start, so this tests
        // for the prefix.
        EXPECT_EQ(message.rfind("Bitmap image is not valid: ", 0), 0u) << message;
        EXPECT_NE(message.find(c.says), std::string::npos) << message;
    }
}

// Runs from the empty file to one byte short. At 1, 8 and 24 bits the last byte is row padding, so
// the padding too has to be present. The message is ignored, since MessageOf itself reports a file
// that is accepted.
TEST(DecodeBmp, EveryTruncationIsRejected) {
    for (int bits : {1, 8, 24, 32}) {
        TDibShape s;
        s.bits = bits, s.headerSize = 124;
        const Bytes file = MakeBmp(s);
        for (std::size_t n = 0; n < file.size(); ++n) {
            SCOPED_TRACE(std::to_string(bits) + "-bit cut to " + std::to_string(n));
            const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n));
            MessageOf<EInvalidGraphic>(DecodeBmp, cut);
        }
    }
}

// ---- ICO ----

TEST(DecodeIco, DecodesEveryDepthWithItsMask) {
    for (int bits : {1, 4, 8, 24, 32})
        for (bool topDown : {false, true}) {
            TDibShape s;
            s.bits = bits, s.topDown = topDown;
            s.alpha = [](int, int) { return std::uint8_t{0}; };  // no alpha: the mask decides
            // The diagonal plus the last column, so the fifth mask bit is tested as well as the
            // first three.
            s.transparent = [](int x, int y) { return x == y || x == 4; };
            SCOPED_TRACE(Describe(s));
            const Bytes file = MakeIco({IconImage(s)});
            const platform::Image image = DecodeIco(file.data(), file.size());
            ASSERT_EQ(image.width, 5);
            ASSERT_EQ(image.height, 3);
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < 5; ++x) {
                    // A masked pixel loses its alpha but keeps its colour, so the colours are
                    // compared for transparent pixels too.
                    const std::uint32_t alpha = s.transparent(x, y) ? 0 : 0xFF000000;
                    ASSERT_EQ(image.At(x, y), alpha | ExpectedRgb(bits, x, y)) << "at " << x << "," << y;
                }
        }
}

TEST(DecodeIco, ThirtyTwoBitAlphaWinsOverTheMask) {
    TDibShape s;
    s.bits = 32;
    // Runs from 0 at (0, 0) to 202 at (4, 2). One non-zero value is enough to show that the image
    // carries alpha; the zero at (0, 0) then has to stay zero.
    s.alpha = [](int x, int y) { return static_cast<std::uint8_t>(x * 50 + y); };
    // The mask would hide the whole picture, so a visible pixel proves that it was overruled.
    s.transparent = [](int, int) { return true; };
    const Bytes file = MakeIco({IconImage(s)});
    const platform::Image image = DecodeIco(file.data(), file.size());
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(image.At(x, y), std::uint32_t{s.alpha(x, y)} << 24 | ExpectedRgb(32, x, y));
}

// Size means area. 2x9 (18 pixels) beats 4x4 (16) despite 1 bit against 32, and 5x3 (15) beats a
// 32-bit 4x3 (12). Depth decides between equal areas: 4x4 at 8 bits wins over 16x1 at 4 bits.
TEST(DecodeIco, PicksTheLargestImageThenTheDeepest) {
    auto params = [](int bits, int width, int height) {
        TDibShape s;
        s.bits = bits, s.width = width, s.height = height;
        s.alpha = [](int, int) { return std::uint8_t{0}; };
        return s;
    };
    // Hides the file-level TCase inside this test.
    struct TCase {
        std::vector<TDibShape> images;
        TDibShape expected;
    };
    const std::vector<TCase> cases = {
        {{params(8, 3, 2), params(4, 5, 3), params(24, 5, 3), params(32, 2, 2)}, params(24, 5, 3)},
        {{params(24, 5, 3), params(4, 5, 3), params(32, 4, 3)}, params(24, 5, 3)},
        {{params(1, 2, 9), params(32, 4, 4)}, params(1, 2, 9)},
        {{params(8, 4, 4), params(8, 4, 4), params(4, 16, 1)}, params(8, 4, 4)},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        std::vector<TIcoEntry> entries;
        for (const auto& s : cases[i].images) entries.push_back(IconImage(s));
        const Bytes file = MakeIco(entries);
        const platform::Image image = DecodeIco(file.data(), file.size());
        const TDibShape& e = cases[i].expected;
        ASSERT_EQ(image.width, e.width);
        ASSERT_EQ(image.height, e.height);
        // The alpha byte is masked off because IconImage's default mask makes the diagonal
        // transparent; the colours alone tell which image was picked.
        for (int y = 0; y < e.height; ++y)
            for (int x = 0; x < e.width; ++x)
                ASSERT_EQ(image.At(x, y) & 0xFFFFFF, ExpectedRgb(e.bits, x, y)) << "at " << x << "," << y;
    }
}

// Just the PNG signature and the start of its first chunk, filled up with zeros to 64 bytes:
// enough to be recognised, not to be decoded.
TIcoEntry PngEntry() {
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    png.resize(64, 0);
    return {png, 0, 0, 32};  // 256x256 as the directory says it
}

TEST(DecodeIco, PassesOverPngImages) {
    TDibShape s;
    s.bits = 8;
    // The PNG comes first and claims the larger size, so the bitmap is chosen only if PNG images
    // are left out of the comparison.
    const Bytes mixed = MakeIco({PngEntry(), IconImage(s)});
    const platform::Image image = DecodeIco(mixed.data(), mixed.size());
    EXPECT_EQ(image.width, 5);
    EXPECT_EQ(image.At(1, 2) & 0xFFFFFF, ExpectedRgb(8, 1, 2));

    const std::string message = MessageOf<EInvalidGraphic>(DecodeIco, MakeIco({PngEntry(), PngEntry()}));
    EXPECT_NE(message.find("all 2 images are PNG-compressed, which is not supported"), std::string::npos)
        << message;
}

// File offsets in these cases: the image count is at 4, and the single directory entry at 6 holds
// the data size at 14 and the data offset at 18. Fields of the image's own header are given
// relative to kImage.
TEST(DecodeIco, RejectsMalformedFilesSayingWhy) {
    TDibShape s;
    s.bits = 4;
    const TIcoEntry entry = IconImage(s);  // 40 + 64 + 3 * 4 + 3 * 4 = 128 bytes
    ASSERT_EQ(entry.data.size(), 128u);
    const Bytes good = MakeIco({entry});  // the image at byte 22, ending at byte 150
    constexpr std::size_t kImage = 22;

    // The parts of the image end at 62 (header), 126 (colour table), 138 (pixels) and 150 (mask).
    // The cut cases shorten the stated size along with the file, so the image's own bounds are
    // tested and not the file's: a size of 116 ends at 138, where the mask should begin. The
    // reserved value 19778 is 0x4D42, the letters "BM" read as a little-endian number.
    const std::vector<TCase> cases = {
        {"empty", {}, "the file is empty"},
        {"header cut", {0, 0, 1}, "icon directory header ends at byte 6 of 3"},
        {"a bitmap file", MakeBmp(s), "does not begin with an icon header (reserved 19778"},
        {"a cursor", With(good, [](Bytes& b) { Set16(b, 2, 2); }), "type 2; expected 0 and 1"},
        {"no images", With(good, [](Bytes& b) { Set16(b, 4, 0); }), "the directory lists no images"},
        {"directory cut", With(good, [](Bytes& b) { Set16(b, 4, 20); }),
         "icon directory ends at byte 326 of 150"},
        {"offset inside the directory", With(good, [](Bytes& b) { Set32(b, 18, 10); }),
         "image 1 of 1: data offset 10 lies inside the directory, which ends at byte 22"},
        {"size past the end", With(good, [](Bytes& b) { Set32(b, 14, 129); }),
         "image 1 of 1: image data ends at byte 151 of 150"},
        {"offset past the end", With(good, [](Bytes& b) { Set32(b, 18, 0xFFFFFFFFu); }),
         "image data ends at byte 4294967423 of 150"},
        {"mask missing", With(good, [](Bytes& b) { Set32(b, 14, 116), b.resize(138); }),
         "transparency mask ends at byte 150, beyond the end of the image data at byte 138"},
        {"pixels missing", With(good, [](Bytes& b) { Set32(b, 14, 104), b.resize(126); }),
         "pixel data ends at byte 138, beyond the end of the image data at byte 126"},
        {"colour table cut", With(good, [](Bytes& b) { Set32(b, 14, 60), b.resize(82); }),
         "colour table ends at byte 126, beyond the end of the image data at byte 82"},
        {"info header cut", With(good, [](Bytes& b) { Set32(b, 14, 20); }),
         "info header ends at byte 62, beyond the end of the image data at byte 42"},
        {"16 bits", With(good, [](Bytes& b) { Set16(b, kImage + 14, 16); }),
         "image 1 of 1: unsupported bit count 16"},
        {"odd height", With(good, [](Bytes& b) { Set32(b, kImage + 8, 5); }), "height 5 is odd"},
        {"zero height", With(good, [](Bytes& b) { Set32(b, kImage + 8, 0); }), "height is zero"},
        {"huge height", With(good, [](Bytes& b) { Set32(b, kImage + 8, 2 * 16385); }),
         "height 16385 exceeds"},
        {"huge picture claimed in a small file",
         With(good, [](Bytes& b) { Set32(b, kImage + 4, 16384), Set32(b, kImage + 8, 2 * 16384); }),
         "pixel data ends at byte 134217854"},
        {"bad image among good ones",
         [&] {
             Bytes b = MakeIco({entry, entry});
             // 6 + 32 is the end of a two-entry directory, 128 skips the first image, and 14 is
             // the bit count's place in the info header. The intact first image does not save the
             // file.
             Set16(b, 6 + 32 + 128 + 14, 16);  // the second image's bit count
             return b;
         }(),
         "image 2 of 2: unsupported bit count 16"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string message = MessageOf<EInvalidGraphic>(DecodeIco, c.file);
        EXPECT_EQ(message.rfind("Icon image is not valid: ", 0), 0u) << message;
        EXPECT_NE(message.find(c.says), std::string::npos) << message;
    }
}

TEST(DecodeIco, EveryTruncationIsRejected) {
    TDibShape small;
    small.bits = 1;
    TDibShape deep;
    deep.bits = 32;
    // In the second file both images have the same area and the 32-bit one wins, yet the 1-bit one
    // lies last. Cuts near the end damage just the image that would not be chosen, and must still
    // be rejected.
    for (const Bytes& file : {MakeIco({IconImage(small)}), MakeIco({IconImage(deep), IconImage(small)})}) {
        for (std::size_t n = 0; n < file.size(); ++n) {
            SCOPED_TRACE("cut to " + std::to_string(n) + " of " + std::to_string(file.size()));
            Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n));
            MessageOf<EInvalidGraphic>(DecodeIco, cut);
        }
    }
}

// ---- JPEG ----

// A picture of four flat quadrants: red, green / blue, white.
std::uint32_t Quadrant(int x, int y, int width, int height) {
    // The lower half adds 2 and the right half adds 1: in a 32x24 picture (27, 3) is index 1,
    // green, and (4, 20) is index 2, blue.
    static const std::uint32_t colors[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
    return colors[(y >= height / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0)];
}

// The quadrants encoded at full-resolution colour, quality 95. components: 3 (RGB) or 1 (gray: the
// red channel of the picture).
Bytes EncodeJpeg(int width, int height, int components, bool progressive) {
    platform::Image picture{width, height, {}};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) picture.pixels.push_back(0xFF000000 | Quadrant(x, y, width, height));
    // Colour at full resolution keeps the quadrants' edges from bleeding further into the flat
    // areas that are sampled.
    return assetkit::EncodeJpeg(
        picture, {.quality = 95, .progressive = progressive, .gray = components == 1, .fullChroma = true});
}

// The offset of the first header segment with one of these marker codes, walking the segments
// from the start marker up to the scan.
std::size_t FindSegment(const Bytes& b, std::initializer_list<std::uint8_t> codes) {
    // Skips the two-byte start marker, which has no length field.
    std::size_t at = 2;
    while (at + 4 <= b.size() && b[at] == 0xFF) {
        for (std::uint8_t code : codes)
            if (b[at + 1] == code) return at;
        // Entropy-coded data follows the scan header and cannot be walked by lengths. The codes
        // are compared first, so 0xDA itself can be searched for.
        if (b[at + 1] == 0xDA) break;
        // The big-endian length counts its own two bytes but not the two of the marker, hence the
        // extra 2.
        at += 2 + (b[at + 2] << 8 | b[at + 3]);
    }
    ADD_FAILURE() << "no such segment";
    return 0;
}

// Allows each colour channel to be off by 12, as the compression is lossy; the alpha byte is not
// compared.
bool Near(std::uint32_t got, std::uint32_t want) {
    for (int shift : {0, 8, 16})
        if (std::abs(static_cast<int>((got >> shift) & 0xFF) - static_cast<int>((want >> shift) & 0xFF)) > 12)
            return false;
    return true;
}

TEST(DecodeJpeg, DecodesColourAndGrayPicturesTheRightWayUp) {
    for (bool progressive : {false, true})
        for (int components : {3, 1}) {
            SCOPED_TRACE(std::string(progressive ? "progressive " : "baseline ") +
                         (components == 3 ? "colour" : "gray"));
            const Bytes file = EncodeJpeg(32, 24, components, progressive);
            const platform::Image image = DecodeJpeg(file.data(), file.size());
            ASSERT_EQ(image.width, 32);
            ASSERT_EQ(image.height, 24);
            ASSERT_EQ(image.pixels.size(), 32u * 24u);
            for (std::uint32_t p : image.pixels) ASSERT_EQ(p >> 24, 0xFFu);
            // Sample away from the quadrant edges, where the compression blurs.
            for (int y : {3, 20})
                for (int x : {4, 27}) {
                    std::uint32_t want = Quadrant(x, y, 32, 24);
                    // The gray file holds the red channel, so the red and white quadrants come out
                    // white, the green and blue ones black. The multiplication copies the value
                    // into the three channels.
                    if (components == 1) want = ((want >> 16) & 0xFF) * 0x010101;
                    EXPECT_TRUE(Near(image.At(x, y), want))
                        << std::hex << "at " << std::dec << x << "," << y << std::hex << ": got "
                        << image.At(x, y) << ", want " << want;
                }
        }
}

TEST(DecodeJpeg, TruncatedOrCorruptFilesThrowEjpeg) {
    const Bytes baseline = EncodeJpeg(64, 48, 3, false);
    const Bytes progressive = EncodeJpeg(64, 48, 3, true);
    // The scan header's offset splits the file: cuts before it damage the headers, cuts after it
    // the compressed data.
    const std::size_t scan = FindSegment(baseline, {0xDA});

    auto cut = [](const Bytes& b, std::size_t n) {
        return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
    };
    // Overwrites the stated size and leaves the compressed data alone. In the frame header the
    // big-endian height is at offset 5, after marker, length and precision, and the width at 7;
    // 0xC0 is a baseline frame, 0xC2 a progressive one.
    auto sof = [](Bytes& b, int width, int height) {
        const std::size_t at = FindSegment(b, {0xC0, 0xC2});
        b[at + 5] = height >> 8, b[at + 6] = height & 0xFF, b[at + 7] = width >> 8, b[at + 8] = width & 0xFF;
    };
    // Premature ends and corrupt data are mere warnings to libjpeg, which would fill in the rest
    // and go on, so these cases require the decoder to turn them into errors. 16384x16384 is
    // within the size limit, but a progressive file needs its coefficients held in memory: three
    // components of 2 bytes each come to 1536 MiB, above the 512 allowed.
    const std::vector<TCase> cases = {
        {"empty", {}, "Empty input file"},
        {"not a JPEG", With(baseline, [](Bytes& b) { b[0] = 'G', b[1] = 'I'; }), "Not a JPEG file"},
        {"only the start marker", cut(baseline, 2), "Premature end of JPEG file"},
        {"headers cut", cut(baseline, scan - 20), "Premature end of JPEG file"},
        {"scan cut", cut(baseline, (scan + baseline.size()) / 2), "Premature end of JPEG file"},
        {"end marker missing", cut(baseline, baseline.size() - 2), "Premature end of JPEG file"},
        {"progressive scan cut", cut(progressive, progressive.size() / 2), "Premature end of JPEG file"},
        {"progressive end marker missing", cut(progressive, progressive.size() - 2),
         "Premature end of JPEG file"},
        {"garbage before a marker",
         With(baseline,
              [scan](Bytes& b) {
                  // Three bytes in front of the scan marker, matching the count in the expected
                  // message.
                  b.insert(b.begin() + static_cast<std::ptrdiff_t>(scan), {1, 2, 3});
              }),
         "Corrupt JPEG data: 3 extraneous bytes before marker 0xda"},
        {"stray marker in the scan",
         With(baseline,
              [scan](Bytes& b) { b[(scan + b.size()) / 2] = 0xFF, b[(scan + b.size()) / 2 + 1] = 0xD5; }),
         "Corrupt JPEG data"},
        {"too wide", With(baseline, [&](Bytes& b) { sof(b, 20000, 48); }),
         "JPEG image is too large: 20000x48"},
        {"too high", With(progressive, [&](Bytes& b) { sof(b, 64, 16385); }),
         "JPEG image is too large: 64x16385"},
        {"huge picture claimed in a small file", With(baseline, [&](Bytes& b) { sof(b, 16384, 16384); }),
         "Corrupt JPEG data"},
        {"huge progressive picture claimed in a small file",
         With(progressive, [&](Bytes& b) { sof(b, 16384, 16384); }), "needs more than 512 MiB to decode"},
        {"zero height", With(baseline, [&](Bytes& b) { sof(b, 64, 0); }), "Empty JPEG image"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string message = MessageOf<EJPEG>(DecodeJpeg, c.file);
        EXPECT_NE(message.find(c.says), std::string::npos) << message;
    }
    const std::string message = MessageOf<EJPEG>(DecodeJpeg, cut(baseline, baseline.size() / 2));
    EXPECT_EQ(message.rfind("JPEG error #", 0), 0u) << message;
    // Still alive, and libjpeg still usable.
    EXPECT_EQ(DecodeJpeg(baseline.data(), baseline.size()).width, 64);
}

TEST(ImageCodecs, NullDataIsAnEmptyFile) {
    // The size alone has to mark the file as empty, before the null pointer is read, and the
    // exception is the one other bad files of that format give.
    EXPECT_THROW(DecodeJpeg(nullptr, 0), EJPEG);
    EXPECT_THROW(DecodeBmp(nullptr, 0), EInvalidGraphic);
    EXPECT_THROW(DecodeIco(nullptr, 0), EInvalidGraphic);
}

}  // namespace
