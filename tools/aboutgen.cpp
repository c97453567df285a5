// Draws the About box picture from assets/about-fly.txt and saves it as a baseline YCbCr JPEG.
// Usage: aboutgen SOURCE.txt OUTPUT.jpg [--preview PNG]
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

// After <cstdio>: it uses FILE and size_t without declaring them.
#include <jpeglib.h>

#include "about/Drawing.h"
#include "about/Raster.h"
#include "assetkit/Formats.h"

namespace {

constexpr int kWidth = 200;
constexpr int kHeight = 190;
// The About box is laid out around a picture of about 6 KB.
constexpr std::size_t kMinBytes = 5600;
constexpr std::size_t kMaxBytes = 6800;

void Fail(j_common_ptr cinfo) {
    char message[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, message);
    throw std::runtime_error(std::string("libjpeg: ") + message);
}

assetkit::Bytes EncodeJpeg(const platform::Image& image, int quality) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    err.error_exit = Fail;
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    try {
        jpeg_mem_dest(&cinfo, &buffer, &size);
        cinfo.image_width = static_cast<JDIMENSION>(image.width);
        cinfo.image_height = static_cast<JDIMENSION>(image.height);
        cinfo.input_components = 3;
        cinfo.in_color_space = JCS_RGB;
        jpeg_set_defaults(&cinfo);  // YCbCr, 2x2 chroma, baseline, standard Huffman tables
        jpeg_set_quality(&cinfo, quality, TRUE);
        jpeg_start_compress(&cinfo, TRUE);
        std::vector<unsigned char> row(static_cast<std::size_t>(image.width) * 3);
        while (cinfo.next_scanline < cinfo.image_height) {
            for (int x = 0; x < image.width; ++x) {
                const std::uint32_t p = image.At(x, static_cast<int>(cinfo.next_scanline));
                row[static_cast<std::size_t>(x) * 3] = static_cast<unsigned char>(p >> 16);
                row[static_cast<std::size_t>(x) * 3 + 1] = static_cast<unsigned char>(p >> 8);
                row[static_cast<std::size_t>(x) * 3 + 2] = static_cast<unsigned char>(p);
            }
            JSAMPROW rows[1] = {row.data()};
            jpeg_write_scanlines(&cinfo, rows, 1);
        }
        jpeg_finish_compress(&cinfo);
    } catch (...) {
        jpeg_destroy_compress(&cinfo);
        std::free(buffer);
        throw;
    }
    jpeg_destroy_compress(&cinfo);
    assetkit::Bytes out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

// Reads the JPEG back, so that the preview shows what the program will show.
platform::Image DecodeJpeg(const assetkit::Bytes& data) {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    err.error_exit = Fail;
    jpeg_create_decompress(&cinfo);
    platform::Image image;
    try {
        jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
        jpeg_read_header(&cinfo, TRUE);
        cinfo.out_color_space = JCS_RGB;
        jpeg_start_decompress(&cinfo);
        image.width = static_cast<int>(cinfo.output_width);
        image.height = static_cast<int>(cinfo.output_height);
        std::vector<unsigned char> row(static_cast<std::size_t>(image.width) * 3);
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW rows[1] = {row.data()};
            jpeg_read_scanlines(&cinfo, rows, 1);
            for (int x = 0; x < image.width; ++x) {
                const unsigned char* p = &row[static_cast<std::size_t>(x) * 3];
                image.pixels.push_back(0xFF000000u | static_cast<std::uint32_t>(p[0]) << 16 |
                                       static_cast<std::uint32_t>(p[1]) << 8 | p[2]);
            }
        }
        jpeg_finish_decompress(&cinfo);
    } catch (...) {
        jpeg_destroy_decompress(&cinfo);
        throw;
    }
    jpeg_destroy_decompress(&cinfo);
    return image;
}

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
        for (const auto& shape : drawing.shapes) raster.Draw(shape, drawing.axis);
        const assetkit::Bytes jpeg = EncodeJpeg(raster.Resolve(), drawing.quality);
        std::printf("%s: %d x %d, %zu shapes, quality %d; %s %zu bytes\n", argv[1], drawing.width,
                    drawing.height, drawing.shapes.size(), drawing.quality, argv[2], jpeg.size());
        if (argc == 5) assetkit::WriteFile(argv[4], assetkit::EncodePreviewPng(DecodeJpeg(jpeg), 3));
        if (jpeg.size() < kMinBytes || jpeg.size() > kMaxBytes) {
            std::fprintf(stderr, "aboutgen: WRONG size %zu bytes, expected %zu..%zu: change the quality\n",
                         jpeg.size(), kMinBytes, kMaxBytes);
            return 1;
        }
        assetkit::WriteFile(argv[2], jpeg);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "aboutgen: %s\n", e.what());
        return 1;
    }
    return 0;
}
