/*
 * Compresses ARGB pixels to a JPEG in memory and decodes one back, handing libjpeg a single row at
 * a time. Both directions install Fail as the error handler, so a libjpeg error becomes an
 * exception, and both destroy the libjpeg object on success and on failure alike. The order of the
 * libjpeg calls matters, as each stage fixes settings that the next one reads.
 */
#include "assetkit/Jpeg.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

// After <cstdio>: it uses FILE and size_t without declaring them.
#include <jpeglib.h>

namespace assetkit {
namespace {

// libjpeg requires that error_exit does not return to it. Throwing leaves the failed call and
// reaches the catch blocks below, which clean up and pass the exception on.
void Fail(j_common_ptr cinfo) {
    char message[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, message);
    throw std::runtime_error(std::string("libjpeg: ") + message);
}

}  // namespace

Bytes EncodeJpeg(const platform::Image& image, const JpegOptions& options) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    err.error_exit = Fail;
    jpeg_create_compress(&cinfo);
    // Starting from null and 0 makes jpeg_mem_dest allocate the output itself. That memory belongs
    // to the caller and must be released with free.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    try {
        jpeg_mem_dest(&cinfo, &buffer, &size);
        const int components = options.gray ? 1 : 3;
        cinfo.image_width = static_cast<JDIMENSION>(image.width);
        cinfo.image_height = static_cast<JDIMENSION>(image.height);
        cinfo.input_components = components;
        cinfo.in_color_space = options.gray ? JCS_GRAYSCALE : JCS_RGB;
        // Needs the input colour space set above and resets the other parameters, so the options
        // have to be applied after it.
        jpeg_set_defaults(&cinfo);
        // TRUE limits the quantisation values to 1..255, which baseline JPEG needs.
        jpeg_set_quality(&cinfo, options.quality, TRUE);
        if (options.fullChroma)
            for (int c = 0; c < cinfo.num_components; ++c) {
                cinfo.comp_info[c].h_samp_factor = 1;
                cinfo.comp_info[c].v_samp_factor = 1;
            }
        if (options.progressive) jpeg_simple_progression(&cinfo);
        jpeg_start_compress(&cinfo, TRUE);
        std::vector<unsigned char> row(static_cast<std::size_t>(image.width) * components);
        // jpeg_write_scanlines advances next_scanline, so the loop needs no counter of its own.
        while (cinfo.next_scanline < cinfo.image_height) {
            for (int x = 0; x < image.width; ++x) {
                const std::uint32_t p = image.At(x, static_cast<int>(cinfo.next_scanline));
                unsigned char* out = &row[static_cast<std::size_t>(x) * components];
                // The cast keeps the low 8 bits after the shift, which drops alpha and leaves red.
                out[0] = static_cast<unsigned char>(p >> 16);
                if (!options.gray) {
                    out[1] = static_cast<unsigned char>(p >> 8);
                    out[2] = static_cast<unsigned char>(p);
                }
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
    // Destroying the object does not release the output buffer, so the bytes can still be copied
    // from it before the free.
    jpeg_destroy_compress(&cinfo);
    Bytes out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

platform::Image DecodeJpeg(const Bytes& data) {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    err.error_exit = Fail;
    jpeg_create_decompress(&cinfo);
    platform::Image image;
    try {
        jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
        jpeg_read_header(&cinfo, TRUE);
        // Must stand between reading the header, which picks a default, and starting the decoder.
        // Asking for RGB gives three bytes per pixel for grayscale files too, as the row buffer
        // assumes.
        cinfo.out_color_space = JCS_RGB;
        jpeg_start_decompress(&cinfo);
        // The output size is settled by jpeg_start_decompress, so it is read only now.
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

}  // namespace assetkit
