#pragma once
// JPEG through libjpeg, for the about picture and for the test files of the program's decoder.

#include "assetkit/Bytes.h"
#include "platform/Platform.h"

namespace assetkit {

struct JpegOptions {
    int quality = 75;
    bool progressive = false;
    bool gray = false;        // one component: the picture's red channel
    bool fullChroma = false;  // colour at full resolution instead of libjpeg's 2 x 2
};

// From libjpeg's defaults (YCbCr, 2 x 2 chroma, baseline, standard Huffman tables) with the
// options applied. Throws std::runtime_error with libjpeg's message.
Bytes EncodeJpeg(const platform::Image& image, const JpegOptions& options = {});

// Decodes to opaque RGB pixels. Throws std::runtime_error with libjpeg's message.
platform::Image DecodeJpeg(const Bytes& data);

}  // namespace assetkit
