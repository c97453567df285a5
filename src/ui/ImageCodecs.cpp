#include "ui/ImageCodecs.h"

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>  // jpeglib.h uses FILE without including it
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "ui/Exceptions.h"
#include "ui/LittleEndian.h"

namespace {

using le::Get16;
using le::Get32;
using std::to_string;

std::string Hex(std::uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", v);
    return text;
}

// The bytes a decoder may look at, and how its messages begin. For an image inside an icon file
// the limit is the end of that image's entry, not of the file.
struct TSource {
    const std::uint8_t* data;
    std::size_t limit;
    std::string prefix;
    bool wholeFile;

    [[noreturn]] void Fail(const std::string& why) const { throw EInvalidGraphic(prefix + why); }

    // Every read is preceded by one of these; offsets are 64-bit so that no sum of header fields
    // can wrap around.
    void Need(std::uint64_t end, const char* part) const {
        if (end <= limit) return;
        Fail(std::string(part) + " ends at byte " + to_string(end) +
             (wholeFile ? " of " + to_string(limit)
                        : ", beyond the end of the image data at byte " + to_string(limit)));
    }
};

// What the info header of a device-independent bitmap says, checked for sense.
struct TDib {
    int width = 0;
    int height = 0;  // picture rows; an icon stores twice as many (colour, then mask)
    bool topDown = false;
    int bitCount = 0;
    std::size_t headersEnd = 0;  // the colour table, if any, starts here
    std::size_t colors = 0;      // colour table entries claimed (paletted formats only)
};

std::uint64_t RowBytes(int width, int bitCount) {
    return (static_cast<std::uint64_t>(width) * bitCount + 31) / 32 * 4;
}

std::uint64_t ArrayBytes(const TDib& dib, int bitCount) {
    return RowBytes(dib.width, bitCount) * static_cast<std::uint64_t>(dib.height);
}

// Where picture row y (counted from the top) is stored, counted in stored rows.
std::size_t StoredRow(const TDib& dib, int y) {
    return static_cast<std::size_t>(dib.topDown ? y : dib.height - 1 - y);
}

const char* CompressionName(std::uint32_t c) {
    switch (c) {
        case 1:
            return " (RLE8)";
        case 2:
            return " (RLE4)";
        case 3:
            return " (colour masks)";
        case 4:
            return " (JPEG)";
        case 5:
            return " (PNG)";
        case 6:
            return " (colour masks with alpha)";
        default:
            return "";
    }
}

TDib ReadDibHeader(const TSource& src, std::size_t at, bool icon) {
    src.Need(at + std::uint64_t{4}, "info header");
    const std::uint8_t* h = src.data + at;
    const std::uint32_t headerSize = Get32(h);
    if (headerSize == 12) src.Fail("OS/2 bitmaps (12-byte info header) are not supported");
    if (headerSize != 40 && headerSize != 52 && headerSize != 56 && headerSize != 108 && headerSize != 124)
        src.Fail("unsupported info header size " + to_string(headerSize));
    src.Need(at + std::uint64_t{headerSize}, "info header");

    const auto width = le::GetInt32(h + 4);
    const std::int64_t height = le::GetInt32(h + 8);
    const std::uint16_t planes = Get16(h + 12);
    const std::uint16_t bitCount = Get16(h + 14);
    const std::uint32_t compression = Get32(h + 16);
    const std::uint32_t colorsUsed = Get32(h + 32);

    if (planes != 1) src.Fail("plane count " + to_string(planes) + ", expected 1");
    if (width <= 0) src.Fail("width " + to_string(width) + " is not positive");
    if (width > kMaxImageSide)
        src.Fail("width " + to_string(width) + " exceeds the limit of " + to_string(kMaxImageSide));
    if (height == 0) src.Fail("height is zero");
    std::int64_t rows = height < 0 ? -height : height;
    if (icon) {
        if (rows % 2 != 0)
            src.Fail("height " + to_string(height) +
                     " is odd; an icon image stores colour rows and as many mask rows");
        rows /= 2;
    }
    if (rows > kMaxImageSide)
        src.Fail("height " + to_string(rows) + " exceeds the limit of " + to_string(kMaxImageSide));
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 24 && bitCount != 32)
        src.Fail("unsupported bit count " + to_string(bitCount));

    TDib dib;
    dib.width = width;
    dib.height = static_cast<int>(rows);
    dib.topDown = height < 0;
    dib.bitCount = bitCount;
    dib.headersEnd = at + headerSize;
    if (compression == 3 && bitCount == 32) {
        // The masks follow a 40-byte header and are part of the longer ones. Only the layout that
        // is plain 32-bit BGRA anyway is accepted.
        src.Need(at + std::uint64_t{52}, "colour masks");
        const std::uint32_t r = Get32(h + 40), g = Get32(h + 44), b = Get32(h + 48);
        if (r != 0x00FF0000 || g != 0x0000FF00 || b != 0x000000FF)
            src.Fail("unsupported colour masks: red " + Hex(r) + ", green " + Hex(g) + ", blue " + Hex(b));
        if (headerSize == 40) dib.headersEnd += 12;
    } else if (compression != 0) {
        src.Fail("unsupported compression " + to_string(compression) + CompressionName(compression) +
                 " with bit count " + to_string(bitCount));
    }
    if (bitCount <= 8) {
        const std::size_t most = std::size_t{1} << bitCount;
        dib.colors = colorsUsed == 0 || colorsUsed > most ? most : colorsUsed;
    }
    return dib;
}

// A paletted depth gets a table of exactly 2^bitCount entries, so that no index can fall outside
// it; entries the file does not supply are black. Direct depths get none.
std::vector<std::uint32_t> ReadPalette(const TSource& src, const TDib& dib, std::size_t entries) {
    if (dib.bitCount > 8) return {};
    std::vector<std::uint32_t> palette(std::size_t{1} << dib.bitCount, 0xFF000000);
    const std::uint8_t* p = src.data + dib.headersEnd;
    for (std::size_t i = 0; i < entries; ++i, p += 4)
        palette[i] = 0xFF000000 | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
    return palette;
}

// Converts the pixel array at `at` (already checked to lie within the source) into a top-down
// image. With keepAlpha, 32-bit pixels keep their fourth byte; all others get alpha 0xFF.
platform::Image ReadPixels(const TSource& src, const TDib& dib, std::size_t at,
                           const std::vector<std::uint32_t>& palette, bool keepAlpha) {
    platform::Image image;
    image.width = dib.width;
    image.height = dib.height;
    image.pixels.resize(static_cast<std::size_t>(dib.width) * static_cast<std::size_t>(dib.height));
    const std::size_t stride = RowBytes(dib.width, dib.bitCount);
    for (int y = 0; y < dib.height; ++y) {
        const std::uint8_t* row = src.data + at + stride * StoredRow(dib, y);
        std::uint32_t* out = image.pixels.data() + static_cast<std::size_t>(y) * dib.width;
        for (int x = 0; x < dib.width; ++x) {
            switch (dib.bitCount) {
                case 1:
                    out[x] = palette[(row[x >> 3] >> (7 - (x & 7))) & 1];
                    break;
                case 4:
                    out[x] = palette[(row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0F];
                    break;
                case 8:
                    out[x] = palette[row[x]];
                    break;
                case 24: {
                    const std::uint8_t* p = row + 3 * static_cast<std::size_t>(x);
                    out[x] = 0xFF000000 | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
                    break;
                }
                default: {
                    const std::uint8_t* p = row + 4 * static_cast<std::size_t>(x);
                    const std::uint32_t alpha = keepAlpha ? p[3] : 0xFF;
                    out[x] = (alpha << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
                    break;
                }
            }
        }
    }
    return image;
}

}  // namespace

platform::Image DecodeBmp(const std::uint8_t* data, std::size_t size) {
    const TSource src{data, data ? size : 0, "Bitmap image is not valid: ", true};
    if (src.limit == 0) src.Fail("the file is empty");
    if (src.limit < 2 || data[0] != 'B' || data[1] != 'M') src.Fail("the file does not begin with \"BM\"");
    src.Need(14, "file header");
    const std::uint32_t pixelsAt = Get32(data + 10);
    const TDib dib = ReadDibHeader(src, 14, false);
    if (pixelsAt < dib.headersEnd)
        src.Fail("pixel data offset " + to_string(pixelsAt) + " lies inside the headers, which end at byte " +
                 to_string(dib.headersEnd));
    src.Need(pixelsAt + ArrayBytes(dib, dib.bitCount), "pixel data");

    // The colour table is what lies between the headers and the pixels, up to the count claimed.
    std::size_t entries = 0;
    if (dib.bitCount <= 8) {
        entries = std::min(dib.colors, (pixelsAt - dib.headersEnd) / 4);
        if (entries == 0)
            src.Fail("the colour table is missing: the pixel data starts where the headers end, at byte " +
                     to_string(dib.headersEnd));
    }
    return ReadPixels(src, dib, pixelsAt, ReadPalette(src, dib, entries), false);
}

platform::Image DecodeIco(const std::uint8_t* data, std::size_t size) {
    const TSource file{data, data ? size : 0, "Icon image is not valid: ", true};
    if (file.limit == 0) file.Fail("the file is empty");
    file.Need(6, "icon directory header");
    const std::uint16_t reserved = Get16(data), type = Get16(data + 2), count = Get16(data + 4);
    if (reserved != 0 || type != 1)
        file.Fail("the file does not begin with an icon header (reserved " + to_string(reserved) + ", type " +
                  to_string(type) + "; expected 0 and 1)");
    if (count == 0) file.Fail("the directory lists no images");
    const std::size_t directoryEnd = 6 + std::size_t{16} * count;
    file.Need(directoryEnd, "icon directory");

    static constexpr std::uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    struct TCandidate {
        TSource src;
        TDib dib;
    };
    std::optional<TCandidate> best;
    int pngCount = 0;
    for (int i = 0; i < count; ++i) {
        const std::uint8_t* entry = data + 6 + 16 * i;
        const std::uint32_t bytes = Get32(entry + 8);
        const std::uint32_t at = Get32(entry + 12);
        TSource src{data, file.limit,
                    file.prefix + "image " + to_string(i + 1) + " of " + to_string(count) + ": ", true};
        if (at < directoryEnd)
            src.Fail("data offset " + to_string(at) + " lies inside the directory, which ends at byte " +
                     to_string(directoryEnd));
        src.Need(std::uint64_t{at} + bytes, "image data");
        src.limit = at + std::size_t{bytes};
        src.wholeFile = false;
        if (bytes >= sizeof kPng && std::memcmp(data + at, kPng, sizeof kPng) == 0) {
            ++pngCount;
            continue;
        }
        TDib dib = ReadDibHeader(src, at, true);
        const auto area = static_cast<std::int64_t>(dib.width) * dib.height;
        if (!best || area > static_cast<std::int64_t>(best->dib.width) * best->dib.height ||
            (area == static_cast<std::int64_t>(best->dib.width) * best->dib.height &&
             dib.bitCount > best->dib.bitCount))
            best = TCandidate{std::move(src), dib};
    }
    if (!best) file.Fail("all " + to_string(pngCount) + " images are PNG-compressed, which is not supported");

    const TSource& src = best->src;
    const TDib& dib = best->dib;
    const std::uint64_t colorsEnd = dib.headersEnd + std::uint64_t{4} * dib.colors;
    src.Need(colorsEnd, "colour table");
    const std::uint64_t maskAt = colorsEnd + ArrayBytes(dib, dib.bitCount);
    src.Need(maskAt, "pixel data");
    const std::size_t maskStride = RowBytes(dib.width, 1);
    src.Need(maskAt + ArrayBytes(dib, 1), "transparency mask");

    const auto palette = ReadPalette(src, dib, dib.colors);
    platform::Image image = ReadPixels(src, dib, static_cast<std::size_t>(colorsEnd), palette, true);
    // A 32-bit image with any alpha at all is drawn by its alpha alone; older ones left the alpha
    // bytes zero and rely on the mask like every other depth.
    if (dib.bitCount == 32 &&
        std::any_of(image.pixels.begin(), image.pixels.end(), [](std::uint32_t p) { return (p >> 24) != 0; }))
        return image;
    for (int y = 0; y < dib.height; ++y) {
        const std::uint8_t* row = data + maskAt + maskStride * StoredRow(dib, y);
        std::uint32_t* out = image.pixels.data() + static_cast<std::size_t>(y) * dib.width;
        for (int x = 0; x < dib.width; ++x) {
            const bool transparent = (row[x >> 3] >> (7 - (x & 7))) & 1;
            out[x] = (out[x] & 0x00FFFFFF) | (transparent ? 0u : 0xFF000000u);
        }
    }
    return image;
}

// ---- JPEG ----
//
// libjpeg reports a fatal error by calling error_exit, which must not return. Ours longjmps back
// to the guarded call that was running. Each guarded call below holds the setjmp in a frame of its
// own with nothing in it that has a destructor; DecodeJpeg itself, which owns the C++ objects,
// never calls setjmp, and destroys the decompressor however it is left.

namespace {

// Decompressing may need whole-image buffers (progressive files); past this libjpeg gives up
// instead of allocating what a lying header asks for.
constexpr long kJpegMemoryLimit = 512L * 1024 * 1024;

struct TJpegErrorManager {
    jpeg_error_mgr pub;  // first: libjpeg's pointer to it is a pointer to the whole
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

struct TJpegDecoder {
    jpeg_decompress_struct cinfo;
    TJpegErrorManager errors;
};

void JpegErrorExit(j_common_ptr cinfo) {
    auto* errors = reinterpret_cast<TJpegErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, errors->message);
    std::longjmp(errors->jump, 1);
}

// Level -1 is a warning. libjpeg warns, and carries on with made-up data, about a truncated file
// or damaged entropy-coded data; such a picture is wrong, so those warnings are fatal here. Trace
// messages (level 0 and up) are dropped.
void JpegEmitMessage(j_common_ptr cinfo, int level) {
    if (level >= 0) return;
    const int code = cinfo->err->msg_code;
    if (code == JWRN_JFIF_MAJOR || code == JWRN_ADOBE_XFORM) return;  // the picture is still right
    JpegErrorExit(cinfo);
}

void JpegOutputMessage(j_common_ptr) {}

bool JpegOpen(TJpegDecoder& d, const std::uint8_t* data, std::size_t size) {
    if (setjmp(d.errors.jump)) return false;
    jpeg_create_decompress(&d.cinfo);
    d.cinfo.mem->max_memory_to_use = kJpegMemoryLimit;
    jpeg_mem_src(&d.cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&d.cinfo, TRUE);
    return true;
}

bool JpegStart(TJpegDecoder& d) {
    if (setjmp(d.errors.jump)) return false;
    jpeg_start_decompress(&d.cinfo);
    return true;
}

bool JpegReadRow(TJpegDecoder& d, JSAMPROW row) {
    if (setjmp(d.errors.jump)) return false;
    if (jpeg_read_scanlines(&d.cinfo, &row, 1) != 1) {
        // Only a suspending data source returns no row, and the memory source never suspends.
        d.errors.pub.msg_code = 0;
        std::snprintf(d.errors.message, sizeof d.errors.message, "the decoder returned no row");
        return false;
    }
    return true;
}

bool JpegFinish(TJpegDecoder& d) {
    if (setjmp(d.errors.jump)) return false;
    jpeg_finish_decompress(&d.cinfo);
    return true;
}

[[noreturn]] void JpegFail(const TJpegDecoder& d) {
    const int code = d.errors.pub.msg_code;
    // Running out of the memory allowed ends in a request for a temporary file, which says little.
    const std::string text =
        code == JERR_NO_BACKING_STORE
            ? "the picture needs more than " + to_string(kJpegMemoryLimit >> 20) + " MiB to decode"
            : d.errors.message;
    throw EJPEG("JPEG error #" + to_string(code) + ": " + text);
}

}  // namespace

namespace {

// Opens the picture, reads its header, checks its size, and hands the decoder to f.
template <class F>
auto WithJpegHeader(const std::uint8_t* data, std::size_t size, F f) {
    if (size > ULONG_MAX) throw EJPEG("JPEG image is too large: " + to_string(size) + " bytes");
    // Zeroed, so that destroying it is harmless even when creating it failed halfway.
    TJpegDecoder d{};
    d.cinfo.err = jpeg_std_error(&d.errors.pub);
    d.errors.pub.error_exit = JpegErrorExit;
    d.errors.pub.emit_message = JpegEmitMessage;
    d.errors.pub.output_message = JpegOutputMessage;
    struct TDestroy {
        jpeg_decompress_struct* cinfo;
        ~TDestroy() { jpeg_destroy_decompress(cinfo); }
    } destroy{&d.cinfo};

    if (!JpegOpen(d, data, size)) JpegFail(d);
    if (d.cinfo.image_width > static_cast<unsigned>(kMaxImageSide) ||
        d.cinfo.image_height > static_cast<unsigned>(kMaxImageSide))
        throw EJPEG("JPEG image is too large: " + to_string(d.cinfo.image_width) + "x" +
                    to_string(d.cinfo.image_height) + " pixels (the limit is " + to_string(kMaxImageSide) +
                    " per side)");
    return f(d);
}

}  // namespace

platform::Size ReadJpegSize(const std::uint8_t* data, std::size_t size) {
    return WithJpegHeader(data, size, [](TJpegDecoder& d) {
        return platform::Size{static_cast<int>(d.cinfo.image_width), static_cast<int>(d.cinfo.image_height)};
    });
}

platform::Image DecodeJpeg(const std::uint8_t* data, std::size_t size) {
    return WithJpegHeader(data, size, [](TJpegDecoder& d) {
        d.cinfo.out_color_space = d.cinfo.jpeg_color_space == JCS_GRAYSCALE ? JCS_GRAYSCALE : JCS_RGB;
        if (!JpegStart(d)) JpegFail(d);

        const int width = static_cast<int>(d.cinfo.output_width);
        const int height = static_cast<int>(d.cinfo.output_height);
        const int components = d.cinfo.output_components;
        if (components != 1 && components != 3)
            throw EJPEG("JPEG image decodes to " + to_string(components) + " components per pixel");
        platform::Image image;
        image.width = width;
        image.height = height;
        std::vector<JSAMPLE> row(static_cast<std::size_t>(width) * components);
        // The pixel buffer grows with the rows actually decoded, so a header claiming a huge picture
        // in a few bytes fails before much is allocated.
        const std::size_t total = static_cast<std::size_t>(width) * height;
        for (int y = 0; y < height; ++y) {
            const std::size_t used = static_cast<std::size_t>(y) * width;
            if (used + width > image.pixels.capacity())
                image.pixels.reserve(
                    std::min(total, std::max(2 * image.pixels.capacity(), used + 64 * width)));
            if (!JpegReadRow(d, row.data())) JpegFail(d);
            const JSAMPLE* p = row.data();
            for (int x = 0; x < width; ++x, p += components) {
                const std::uint32_t r = p[0], g = components == 3 ? p[1] : r, b = components == 3 ? p[2] : r;
                image.pixels.push_back(0xFF000000 | (r << 16) | (g << 8) | b);
            }
        }
        if (!JpegFinish(d)) JpegFail(d);
        return image;
    });
}
