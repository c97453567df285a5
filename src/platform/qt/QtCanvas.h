#pragma once

#include <QPainter>

#include "platform/Platform.h"

namespace platform::qt {

// The program's drawing calls on a widget's QPainter.
class QtCanvas final : public Canvas {
public:
    explicit QtCanvas(QPainter& painter) : painter_(painter) {}

    void FillRect(const Rect& r, Color c) override;
    void DrawImage(Point at, const Image& image) override;
    void DrawString(const Rect& box, const std::string& text, const Font& font, unsigned flags) override;

private:
    QPainter& painter_;
};

}  // namespace platform::qt
