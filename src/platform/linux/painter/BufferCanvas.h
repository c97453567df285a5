#pragma once
// The pixel canvas of platform/PixelPainter.h on its own: fills, pictures and smoothed shapes
// need nothing else, text asks for the text stack the first time it is drawn.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "TextStack.h"
#include "platform/PixelPainter.h"

namespace platform::painter {

class BufferCanvas final : public PixelCanvas {
public:
    // `text` gives the text stack when a string is first drawn.
    BufferCanvas(std::uint32_t* pixels, int width, int height, int scale, std::function<TextStack&()> text);

    void FillRect(const Rect& r, Color c) override;
    void DrawImage(Point at, const Image& image) override;
    void DrawString(const Rect& box, const std::string& text, const Font& font, unsigned flags) override;
    void Clear() override;
    void Save() override;
    void Restore() override;
    void Translate(Point by) override;
    void Clip(const std::vector<Rect>& rects) override;
    void FillEllipse(const Rect& r, Color c) override;
    void DrawLine(Point from, Point to, Color c, int width) override;

private:
    struct State {
        Point origin;                                   // in units of the canvas
        Rect bounds;                                    // device pixels that may be drawn on
        std::shared_ptr<const std::vector<bool>> mask;  // of those, which; none: all of them
    };

    // A rectangle in units of the canvas, moved by the origin, in device pixels.
    Rect ToDevice(const Rect& r) const;
    bool Inside(int x, int y) const {
        return state_.bounds.Contains({x, y}) &&
               (!state_.mask || (*state_.mask)[static_cast<size_t>(y) * width_ + x]);
    }
    // Blends colour `c` over the pixel with the coverage `alpha` (0 to 255).
    void Cover(int x, int y, Color c, unsigned alpha);
    // A shape's coverage sampled 4 x 4 times in each device pixel of `box`.
    void FillShape(const Rect& box, Color c, const std::function<bool(double, double)>& inside);

    std::uint32_t* pixels_;
    int width_;
    int height_;
    int scale_;
    std::function<TextStack&()> text_;
    State state_;
    std::vector<State> saved_;
};

}  // namespace platform::painter
