#pragma once
// The picture file layouts the program embeds, and PNG previews for people to look at.

#include <array>
#include <cstdint>
#include <vector>

#include "assetkit/Bytes.h"
#include "platform/Platform.h"

namespace assetkit {

// 24 bits per pixel, rows bottom-up, no palette. Alpha is ignored.
Bytes EncodeBmp24(const platform::Image& image);

// An icon file holding one image at 24 bits per pixel. Pixels with alpha 0 are transparent: their
// mask bit is set and their colour is black.
Bytes EncodeIcon24(const platform::Image& image);

// A picture in palette indices; `transparent` marks pixels whose mask bit is set.
struct IndexedImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> index;
    std::vector<bool> transparent;
};

// An icon file holding one 16-colour image. A transparent pixel's index is written as 0, which must
// be black for the mask to work.
Bytes EncodeIcon4(const IndexedImage& image, const std::array<std::uint32_t, 16>& palette);

// RGB PNG (stored, not compressed) scaled up `scale` times; transparent pixels are drawn as a grey
// chequerboard.
Bytes EncodePreviewPng(const platform::Image& image, int scale);

}  // namespace assetkit
