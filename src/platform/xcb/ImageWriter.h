#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <vector>

#include "Connection.h"
#include "PaintBuffer.h"

namespace platform::xcb {

// Puts 0xAARRGGBB pixels (premultiplied) on a drawable of one visual, converted to that visual's
// pixels: as they are on a 24- or 32-bit true-colour screen, packed by the colour masks on a 15-
// or 16-bit one, and as the nearest colour of the colormap on an 8-bit one. Large pictures go in
// strips that each fit in one request.
class ImageWriter {
public:
    ImageWriter(Connection& connection, const VisualInfo& visual);

    void Put(xcb_drawable_t target, xcb_gcontext_t gc, const std::uint32_t* pixels, int width, int height,
             int x = 0, int y = 0);
    // The visual's pixel for an opaque colour (a window's background).
    std::uint32_t PixelValue(Color rgb);

private:
    void LoadPalette();
    std::uint32_t Nearest(std::uint32_t rgb);

    Connection& connection_;
    VisualInfo visual_;
    int bitsPerPixel_ = 32;
    int scanlinePad_ = 32;
    bool swap_ = false;  // the server wants the other byte order
    // The colormap's colours, for a screen with a palette.
    bool paletteLoaded_ = false;
    std::vector<std::uint32_t> paletteRgb_;
    std::vector<std::uint32_t> palettePixel_;
    std::vector<std::int32_t> nearest_;  // by 5-5-5 bits of colour; -1: not looked up yet
};

}  // namespace platform::xcb
