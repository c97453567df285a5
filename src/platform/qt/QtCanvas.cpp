/*
 * Turns the program's drawing calls into QPainter calls, converting rectangles, colours, fonts and
 * flags on the way; coordinates pass through unscaled.
 */
#include "QtCanvas.h"

#include <QImage>

#include "FontMapping.h"

namespace platform::qt {

namespace {

// Bits above the low 24 are ignored: 0x00FF8040 gives red 255, green 128, blue 64, fully opaque.
QColor ToQColor(Color c) { return QColor::fromRgb((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF); }

QRect ToQRect(const Rect& r) { return QRect(r.left, r.top, r.Width(), r.Height()); }

}  // namespace

void QtCanvas::FillRect(const Rect& r, Color c) {
    if (r.Width() > 0 && r.Height() > 0) painter_.fillRect(ToQRect(r), ToQColor(c));
}

void QtCanvas::DrawImage(Point at, const Image& image) {
    if (!image.Valid()) return;
    // 0xAARRGGBB words are exactly QImage's ARGB32 layout; wrap them without copying.
    const QImage view(reinterpret_cast<const uchar*>(image.pixels.data()), image.width, image.height,
                      image.width * 4, QImage::Format_ARGB32);
    painter_.drawImage(QPoint(at.x, at.y), view);
}

void QtCanvas::DrawString(const Rect& box, const std::string& text, const Font& font, unsigned flags) {
    // Font and pen are set for this one string; the restore keeps them from leaking into later
    // calls.
    painter_.save();
    painter_.setFont(ToQFont(font));
    painter_.setPen(ToQColor(font.color));
    painter_.drawText(ToQRect(box), ToQtTextFlags(flags), FromUtf8(text));
    painter_.restore();
}

}  // namespace platform::qt
