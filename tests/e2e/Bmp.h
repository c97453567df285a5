#pragma once
// The test's own reader for uncompressed 24-bit BMP files, independent of the program's decoder.

#include <string>

#include "Screenshot.h"

namespace e2e {

// Rows come out top to bottom whichever way the file stores them. Throws std::runtime_error for
// anything but an uncompressed 24-bit picture.
Screenshot LoadBmp24(const std::string& path);

}  // namespace e2e
