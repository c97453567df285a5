#pragma once
// PNG files for people and icon themes to look at: the theme icons the build makes, the
// screenshots the end-to-end tests leave behind. Built for the build machine only (libpng).

#include <string>

#include "platform/Platform.h"

namespace assetkit {

// Writes image (0xAARRGGBB) to path, with its alpha or (withAlpha false) as opaque RGB. Throws
// std::runtime_error when the file cannot be written.
void WritePngFile(const std::string& path, const platform::Image& image, bool withAlpha);

}  // namespace assetkit
