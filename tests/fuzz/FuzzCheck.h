#pragma once
// What every decoded picture must satisfy, whatever bytes it came from.

#include <cstdlib>

#include "platform/Platform.h"
#include "ui/ImageCodecs.h"

inline void CheckImage(const platform::Image& image) {
    if (image.width <= 0 || image.width > kMaxImageSide || image.height <= 0 || image.height > kMaxImageSide)
        std::abort();
    if (image.pixels.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height))
        std::abort();
}
