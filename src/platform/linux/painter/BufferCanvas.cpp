/*
 * Draws fills, pictures, text and smoothed shapes into a premultiplied 32-bit pixel buffer that
 * the caller provides and that is never freed here. Coordinates arrive in canvas units and become
 * device pixels through the current origin and the fixed scale. What may be written is held in the
 * current state as device bounds plus an optional mask, which Clip narrows and Save and Restore
 * stack. Plain fills and pictures write their pixels directly, while text and shapes work out a
 * coverage for each pixel and blend it through Cover.
 */
#include "BufferCanvas.h"

#include <algorithm>
#include <cmath>

#include "TextLayout.h"

namespace platform::painter {

namespace {

Rect Intersect(const Rect& a, const Rect& b) {
    Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
           std::min(a.bottom, b.bottom)};
    // Rectangles that don't meet would give crossed edges; the default Rect replaces them.
    if (r.Empty()) return {};
    return r;
}

// x * a / 255 in each of the four bytes, rounded to the nearest.
std::uint32_t Scale255(std::uint32_t x, unsigned a) {
    // Two bytes are worked on at once, each in its own 16 bits: 255 * 255 plus the rounding terms
    // stays below 65536, so nothing carries into the neighbour. A byte of 200 with a = 128 gives
    // 25600, then 25600 + 100 + 128 = 25828, and 25828 >> 8 = 100.
    std::uint32_t rb = (x & 0xFF00FF) * a;
    rb = (rb + ((rb >> 8) & 0xFF00FF) + 0x800080) >> 8;
    std::uint32_t ag = ((x >> 8) & 0xFF00FF) * a;
    ag = ag + ((ag >> 8) & 0xFF00FF) + 0x800080;
    return (rb & 0xFF00FF) | (ag & 0xFF00FF00);
}

// A premultiplied pixel over another.
std::uint32_t Over(std::uint32_t src, std::uint32_t dst) { return src + Scale255(dst, 255 - (src >> 24)); }

}  // namespace

// A null buffer gets size zero, so bounds are empty and drawing is cut to nothing. The scale is at
// least 1 because DrawImage divides by it. `text` is only stored here, not called.
BufferCanvas::BufferCanvas(std::uint32_t* pixels, int width, int height, int scale,
                           std::function<TextStack&()> text)
    : pixels_(pixels),
      width_(pixels ? std::max(width, 0) : 0),
      height_(pixels ? std::max(height, 0) : 0),
      scale_(std::max(scale, 1)),
      text_(std::move(text)) {
    state_.bounds = {0, 0, width_, height_};
}

Rect BufferCanvas::ToDevice(const Rect& r) const {
    return {(r.left + state_.origin.x) * scale_, (r.top + state_.origin.y) * scale_,
            (r.right + state_.origin.x) * scale_, (r.bottom + state_.origin.y) * scale_};
}

// Callers may pass positions outside the buffer: Inside is tested before the pixel is addressed.
// Alpha is blended like the colours, so coverage 128 leaves a transparent pixel at alpha 128 and
// an opaque one at 128 + 127 = 255.
void BufferCanvas::Cover(int x, int y, Color c, unsigned alpha) {
    if (alpha == 0 || !Inside(x, y)) return;
    std::uint32_t& p = pixels_[static_cast<size_t>(y) * width_ + x];
    const std::uint32_t color = 0xFF000000u | c;
    p = alpha >= 255 ? color : Scale255(color, alpha) + Scale255(p, 255 - alpha);
}

// Wipes the whole buffer to transparent, whatever the origin, bounds or mask.
void BufferCanvas::Clear() { std::fill(pixels_, pixels_ + static_cast<size_t>(width_) * height_, 0u); }

// The copy shares the mask, which works because Clip installs a new mask and never edits the old
// one.
void BufferCanvas::Save() { saved_.push_back(state_); }

void BufferCanvas::Restore() {
    if (saved_.empty()) return;
    state_ = std::move(saved_.back());
    saved_.pop_back();
}

// Bounds and mask are in device pixels, so an earlier clip stays where it was.
void BufferCanvas::Translate(Point by) {
    state_.origin.x += by.x;
    state_.origin.y += by.y;
}

// Can only narrow what is drawable; an empty list leaves nothing until a Restore.
void BufferCanvas::Clip(const std::vector<Rect>& rects) {
    Rect united;
    std::vector<Rect> device;
    for (const Rect& r : rects) {
        const Rect d = Intersect(ToDevice(r), state_.bounds);
        if (d.Empty()) continue;
        device.push_back(d);
        united = united.Empty() ? d
                                : Rect{std::min(united.left, d.left), std::min(united.top, d.top),
                                       std::max(united.right, d.right), std::max(united.bottom, d.bottom)};
    }
    state_.bounds = united;
    if (united.Empty()) {
        state_.mask.reset();
        return;
    }
    // One rectangle, where everything was drawable so far, needs no mask.
    if (device.size() == 1 && !state_.mask) return;
    // The union also spans gaps: columns 0 to 10 and 20 to 30 unite to 0 to 30, and the mask keeps
    // 10 to 19 undrawn. It covers the whole buffer so that Inside can index it like the pixels.
    auto mask = std::make_shared<std::vector<bool>>(static_cast<size_t>(width_) * height_, false);
    for (const Rect& d : device)
        for (int y = d.top; y < d.bottom; ++y)
            for (int x = d.left; x < d.right; ++x) {
                const size_t i = static_cast<size_t>(y) * width_ + x;
                (*mask)[i] = !state_.mask || (*state_.mask)[i];
            }
    state_.mask = std::move(mask);
}

void BufferCanvas::FillRect(const Rect& r, Color c) {
    const Rect d = Intersect(ToDevice(r), state_.bounds);
    const std::uint32_t color = 0xFF000000u | c;
    for (int y = d.top; y < d.bottom; ++y)
        for (int x = d.left; x < d.right; ++x)
            if (Inside(x, y)) pixels_[static_cast<size_t>(y) * width_ + x] = color;
}

void BufferCanvas::DrawImage(Point at, const Image& image) {
    if (!image.Valid()) return;
    // Source positions are counted from this uncut rectangle, so clipping doesn't shift the
    // picture. At scale 2 with d.left = 10, device column 13 shows picture column 1.
    const Rect d = ToDevice({at.x, at.y, at.x + image.width, at.y + image.height});
    const Rect visible = Intersect(d, state_.bounds);
    for (int y = visible.top; y < visible.bottom; ++y) {
        const int sy = (y - d.top) / scale_;
        for (int x = visible.left; x < visible.right; ++x) {
            if (!Inside(x, y)) continue;
            // The picture's words are not premultiplied; an opaque one is copied as it is.
            const std::uint32_t s = image.At((x - d.left) / scale_, sy);
            const unsigned a = s >> 24;
            if (a == 0) continue;
            std::uint32_t& p = pixels_[static_cast<size_t>(y) * width_ + x];
            // Over needs premultiplied input: 0x80FF0000 becomes 0x80800000 first.
            p = a == 255 ? s : Over((Scale255(s | 0xFF000000u, a) & 0x00FFFFFF) | (a << 24), p);
        }
    }
}

void BufferCanvas::DrawString(const Rect& box, const std::string& text, const Font& font, unsigned flags) {
    if (text.empty() || state_.bounds.Empty()) return;
    // Asked for only after the early return, so empty text or an empty clip never calls for the
    // text stack. Layout uses the face for scale 1 and glyph images the one for `scale_`, which
    // keeps line breaks the same at any scale.
    TextStack& stack = text_();
    FontFace& face = stack.Face(font, 1);
    FontFace& ink = stack.Face(font, scale_);
    const bool wrap = flags & kTextWordWrap;
    const TextBlock block = LayOut(face, text, wrap, box.Width());
    const bool center = flags & kTextCenter;
    const bool right = !center && (flags & kTextRight);

    // Text that overflows its box is cut at the box; text inside it is not, not even its ink.
    const double width = block.width / 64.0;
    const double blockLeft = center ? (box.Width() - width) / 2 : right ? box.Width() - width : 0;
    // Centred text 120 wide in a box of 100 starts at -10 and so counts as overflowing.
    const bool overflows = blockLeft < 0 || blockLeft + width > box.Width() || block.height > box.Height();
    const State kept = state_;
    if (overflows) Clip({box});

    const double originX = box.left + state_.origin.x;
    const double originY = box.top + state_.origin.y;
    for (const TextLine& line : block.lines) {
        double x = 0;
        const double advance = line.advance / 64.0;
        if (center)
            x = (box.Width() - advance) / 2;
        else if (right)
            x = box.Width() - advance;
        // Rounded once per line, so its glyphs all sit on the same pixel row.
        const int baseline =
            static_cast<int>(std::lround((originY + line.top + face.Ascent() / 64.0) * scale_));
        const double lineX = (originX + x) * scale_;
        for (const PlacedGlyph& g : line.glyphs) {
            // The pen is in 1/64 device pixels. A pen of 100 is pixel 1 and fraction 36, and 37 *
            // 4 >> 6 picks quarter 2; fraction 63 gives 4, a full pixel to the right.
            const long pen = std::lround(lineX * 64 + static_cast<double>(g.x) * scale_);
            // Pens between pixels use images drawn at a quarter-pixel offset.
            const int quarter = static_cast<int>(((pen & 63) + 1) * 4 >> 6);
            const GlyphImage& image = ink.Image(g.glyph, quarter);
            const int left = static_cast<int>(pen >> 6) + image.left;
            const int top = baseline - image.top;
            for (int y = 0; y < image.height; ++y)
                for (int x0 = 0; x0 < image.width; ++x0)
                    Cover(left + x0, top + y, font.color,
                          image.coverage[static_cast<size_t>(y) * image.width + x0]);
        }
    }
    if (overflows) state_ = kept;
}

// Unlike the public calls, `box` and the points given to `inside` are already device pixels.
void BufferCanvas::FillShape(const Rect& box, Color c, const std::function<bool(double, double)>& inside) {
    const Rect d = Intersect(box, state_.bounds);
    for (int y = d.top; y < d.bottom; ++y)
        for (int x = d.left; x < d.right; ++x) {
            unsigned hits = 0;
            for (int sy = 0; sy < 4; ++sy)
                for (int sx = 0; sx < 4; ++sx)
                    if (inside(x + (sx + 0.5) / 4, y + (sy + 0.5) / 4)) ++hits;
            // Maps 0 to 16 hits onto 0 to 255, rounded: 8 hits give 2048 / 16 = 128, and 16 give
            // 255.
            Cover(x, y, c, (hits * 255 + 8) / 16);
        }
}

void BufferCanvas::FillEllipse(const Rect& r, Color c) {
    const Rect d = ToDevice(r);
    // Also keeps the radii below from being zero divisors.
    if (d.Empty()) return;
    const double cx = (d.left + d.right) / 2.0;
    const double cy = (d.top + d.bottom) / 2.0;
    const double rx = d.Width() / 2.0;
    const double ry = d.Height() / 2.0;
    FillShape(d, c, [&](double x, double y) {
        const double u = (x - cx) / rx;
        const double v = (y - cy) / ry;
        return u * u + v * v <= 1.0;
    });
}

void BufferCanvas::DrawLine(Point from, Point to, Color c, int width) {
    // A pen of `width` with round ends: every point nearer the segment than half the width.
    const double half = std::max(width, 1) * scale_ / 2.0;
    const double x0 = (from.x + state_.origin.x) * scale_;
    const double y0 = (from.y + state_.origin.y) * scale_;
    const double x1 = (to.x + state_.origin.x) * scale_;
    const double y1 = (to.y + state_.origin.y) * scale_;
    // Must hold the whole pen, as FillShape samples nothing outside it. With half = 0.5, x from 2
    // to 8 gives columns 1 up to, not including, 10.
    const Rect box{static_cast<int>(std::floor(std::min(x0, x1) - half)),
                   static_cast<int>(std::floor(std::min(y0, y1) - half)),
                   static_cast<int>(std::ceil(std::max(x0, x1) + half)) + 1,
                   static_cast<int>(std::ceil(std::max(y0, y1) + half)) + 1};
    const double dx = x1 - x0;
    const double dy = y1 - y0;
    const double length2 = dx * dx + dy * dy;
    FillShape(box, c, [&](double x, double y) {
        // `t` is the nearest point's place along the segment; clamping it to the ends makes them
        // round. Equal end points have no direction, so t = 0 and a round dot is drawn.
        double t = length2 > 0 ? ((x - x0) * dx + (y - y0) * dy) / length2 : 0;
        t = std::clamp(t, 0.0, 1.0);
        const double ex = x - (x0 + t * dx);
        const double ey = y - (y0 + t * dy);
        return ex * ex + ey * ey <= half * half;
    });
}

}  // namespace platform::painter
