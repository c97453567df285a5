#pragma once
// The fly's shape: computed from a picture, and stored as a length-prefixed region data block
// (count N, then the region data layout: a 32-byte header and the rectangle list).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/Platform.h"

namespace region {

// For each row, the maximal runs of pixels that are not the key colour among the first
// `columns` columns; consecutive rows with identical runs are merged into one band. Rectangles
// are listed band by band from the top, left to right within a band.
std::vector<platform::Rect> FromImage(const platform::Image& image, int columns, std::uint32_t keyRgb);

// The stored block: a signed 32-bit N, then N bytes of region data (N = 0 for no region).
std::vector<std::uint8_t> Encode(const std::vector<platform::Rect>& rects);

// Reads a block from `data` (size bytes). Returns the rectangles (empty: no region) and sets
// `consumed` to the bytes read. Throws ERegionError naming the field that is wrong.
std::vector<platform::Rect> Decode(const std::uint8_t* data, std::size_t size, std::size_t& consumed);

}  // namespace region
