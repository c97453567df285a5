// The pixel painter of platform/PixelPainter.h, with Qt's painter on a QImage over the caller's
// pixels. Qt needs an application object for its fonts: it gets one on the offscreen platform,
// which opens no display and shows nothing.

#include "platform/PixelPainter.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRegion>
#include <cstdlib>

#include "FontMapping.h"
#include "QtCanvas.h"

namespace platform {

namespace {

// Reads the color as 0xRRGGBB and ignores the top byte, so the result is opaque: 0xFF8000 gives
// 255, 128, 0.
QColor ToQColor(Color c) { return QColor::fromRgb((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF); }

// Owns the application object together with the argument strings it refers to, which must stay at
// a fixed address for as long as it lives.
class QtPaintingLibrary final : public PaintingLibrary {
public:
    explicit QtPaintingLibrary(const std::string& program) : name_(program) {
        args_[0] = name_.data();
        args_[1] = platformArg_;
        args_[2] = offscreen_;
        args_[3] = nullptr;
        // Both variables must be set before the application object is built, since Qt reads them
        // while starting.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // One unit of the painter is one logical pixel; the caller scales the buffers itself.
        setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);
        app_ = std::make_unique<QGuiApplication>(count_, args_);
        QGuiApplication::setApplicationName(QString::fromStdString(program));
    }
    Size MeasureText(const std::string& text, const Font& font, unsigned flags, int maxWidth) override {
        return qt::MeasureText(text, font, flags, maxWidth);
    }

private:
    std::string name_;
    char platformArg_[10] = "-platform";
    char offscreen_[10] = "offscreen";
    char* args_[4] = {};
    int count_ = 3;  // QGuiApplication keeps a reference to it
    // Declared last so that it is destroyed first, while the argument array and count still exist.
    std::unique_ptr<QGuiApplication> app_;
};

// Draws straight into the caller's pixels without copying them, so the buffer must hold width *
// height values and outlive the canvas.
class QtPixelCanvas final : public PixelCanvas {
public:
    QtPixelCanvas(std::uint32_t* pixels, int width, int height, int scale)
        : image_(reinterpret_cast<uchar*>(pixels), width, height, width * 4,
                 QImage::Format_ARGB32_Premultiplied) {
        // Set before begin, so that the painter starts with the matching scale: a 200 pixel wide
        // buffer at scale 2 is drawn in coordinates 0 to 100.
        image_.setDevicePixelRatio(scale);
        painter_.begin(&image_);
    }

    void FillRect(const Rect& r, Color c) override { canvas_.FillRect(r, c); }
    void DrawImage(Point at, const Image& image) override { canvas_.DrawImage(at, image); }
    void DrawString(const Rect& box, const std::string& text, const Font& font, unsigned flags) override {
        canvas_.DrawString(box, text, font, flags);
    }

    void Clear() override {
        painter_.save();
        // Source mode overwrites the pixels; with normal blending, a transparent fill would change
        // nothing.
        painter_.setCompositionMode(QPainter::CompositionMode_Source);
        // The size is in buffer pixels but is read as painter units, so at scale 2 it reaches past
        // the edges, where it is cut off. A translation or clip in force still applies.
        painter_.fillRect(QRect(0, 0, image_.width(), image_.height()), Qt::transparent);
        painter_.restore();
    }
    // Each Save needs its Restore; the pair brings back the translation and the clip, which
    // otherwise accumulate.
    void Save() override { painter_.save(); }
    void Restore() override { painter_.restore(); }
    void Translate(Point by) override { painter_.translate(by.x, by.y); }
    void Clip(const std::vector<Rect>& rects) override {
        QRegion region;
        for (const Rect& r : rects)
            if (!r.Empty()) region += QRect(r.left, r.top, r.Width(), r.Height());
        // The rectangles are joined first and then intersected with the current clip, so nested
        // clips can only narrow: x 0 to 10 followed by x 5 to 20 leaves 5 to 10.
        painter_.setClipRegion(region, Qt::IntersectClip);
    }
    void FillEllipse(const Rect& r, Color c) override {
        painter_.save();
        painter_.setRenderHint(QPainter::Antialiasing);
        // An outline would be drawn centered on the edge and make the ellipse larger than its
        // rectangle.
        painter_.setPen(Qt::NoPen);
        painter_.setBrush(ToQColor(c));
        painter_.drawEllipse(QRect(r.left, r.top, r.Width(), r.Height()));
        painter_.restore();
    }
    void DrawLine(Point from, Point to, Color c, int width) override {
        painter_.save();
        painter_.setRenderHint(QPainter::Antialiasing);
        // The round cap adds half the width at each end: a line of width 4 from x = 10 to 20
        // covers about 8 to 22.
        painter_.setPen(QPen(ToQColor(c), width, Qt::SolidLine, Qt::RoundCap));
        painter_.drawLine(from.x, from.y, to.x, to.y);
        painter_.restore();
    }

private:
    QImage image_;
    QPainter painter_;
    // Built from painter_, so it must be declared after it; both draw under the same translation
    // and clip.
    qt::QtCanvas canvas_{painter_};
};

}  // namespace

std::unique_ptr<PaintingLibrary> PaintingLibrary::Start(const std::string& programName) {
    // Qt allows one application object per process, so this also refuses when other code has
    // created one.
    if (QCoreApplication::instance()) throw Error("the painting library is already started");
    return std::make_unique<QtPaintingLibrary>(programName);
}

std::unique_ptr<PixelCanvas> PixelCanvas::Create(std::uint32_t* pixels, int width, int height, int scale) {
    return std::make_unique<QtPixelCanvas>(pixels, width, height, scale);
}

}  // namespace platform
