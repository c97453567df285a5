#pragma once
// Drawing into 32-bit pixel buffers, for backends that have no toolkit window to draw in (the
// Wayland backend fills its surfaces' shared-memory buffers). It is implemented once for Linux,
// on fontconfig and FreeType (platform/linux/painter, library kulifa_linux_painting), so that
// every Linux backend shows the program's texts in the same faces with the same metrics; the
// text stack is loaded when text is first measured or drawn, never for a picture alone.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace platform {

// The painting library, started once before anything is painted or measured, and ended after.
class PaintingLibrary {
public:
    virtual ~PaintingLibrary() = default;
    // Throws Error when it cannot start (when it is already started, say).
    static std::unique_ptr<PaintingLibrary> Start(const std::string& programName);
    // Text sizes with the same font mapping as the drawing (and as the X11 backend's). Where the
    // system has no usable font, text takes room and shows nothing.
    virtual Size MeasureText(const std::string& text, const Font& font, unsigned flags, int maxWidth) = 0;
};

// A canvas on premultiplied 0xAARRGGBB pixels, rows top to bottom, `scale` pixels to a unit of
// the canvas's coordinates: a picture drawn on a scale-2 buffer has each of its pixels as two by
// two, text is drawn at the full resolution. Drawing ends when the canvas goes.
class PixelCanvas : public Canvas {
public:
    static std::unique_ptr<PixelCanvas> Create(std::uint32_t* pixels, int width, int height, int scale);

    // Every pixel transparent.
    virtual void Clear() = 0;
    // Save and Restore bracket Translate and Clip.
    virtual void Save() = 0;
    virtual void Restore() = 0;
    virtual void Translate(Point by) = 0;
    // Later drawing only inside the union of the rectangles, within the clipping so far.
    virtual void Clip(const std::vector<Rect>& rects) = 0;
    // Smoothed shapes, for the backends' own pictures (a message box's icon).
    virtual void FillEllipse(const Rect& r, Color c) = 0;
    virtual void DrawLine(Point from, Point to, Color c, int width) = 0;
};

}  // namespace platform
