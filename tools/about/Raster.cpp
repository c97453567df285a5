/*
 * Paints shapes into a grid of n_ by n_ samples per pixel and then averages it down to an image.
 * Draw limits the work to the shape's bounds, tests the centre of each sample and blends the paint
 * over what is there, so the order of calls decides what lies on top. A mirrored shape keeps its
 * geometry; the sample point is reflected instead, which turns outline and gradient together.
 * Resolve only reads the samples.
 */
#include "about/Raster.h"

#include <algorithm>
#include <cmath>

namespace about {
namespace {

// In drawing units, where 1 is a pixel, not in samples.
struct Box {
    double x0, y0, x1, y1;
};

Box Bounds(const Shape& s) {
    // Starts inside out, so the first point added sets all four sides.
    Box b{1e9, 1e9, -1e9, -1e9};
    auto add = [&b](double x, double y, double pad) {
        b.x0 = std::min(b.x0, x - pad), b.y0 = std::min(b.y0, y - pad);
        b.x1 = std::max(b.x1, x + pad), b.y1 = std::max(b.y1, y + pad);
    };
    switch (s.kind) {
        case Shape::Kind::Ellipse: {
            // A circle of the larger radius covers the ellipse at any rotation.
            const double r = std::max(s.rx, s.ry);
            add(s.centre.x, s.centre.y, r);
            break;
        }
        case Shape::Kind::Path:
            for (const auto& c : s.contours)
                for (const auto& p : c) add(p.x, p.y, 0);
            break;
        case Shape::Kind::Stroke: {
            const double pad = std::max(s.w0, s.w1) / 2;
            for (const auto& p : s.points) add(p.x, p.y, pad);
            break;
        }
    }
    return b;
}

// Turns the point back by the ellipse's angle and scales it to a unit circle. With radii 10 and 5
// at 90 degrees, an offset of 0,8 gives u = 0.8 and v = 0: inside.
bool InEllipse(const Shape& s, double x, double y) {
    const double a = s.degrees * M_PI / 180;
    const double dx = x - s.centre.x, dy = y - s.centre.y;
    const double u = (dx * std::cos(a) + dy * std::sin(a)) / s.rx;
    const double v = (-dx * std::sin(a) + dy * std::cos(a)) / s.ry;
    return u * u + v * v <= 1;
}

// Counts the edges crossed to the right of the point, +1 or -1 by direction. An inner outline
// running the same way as the outer one gives 2 and stays filled; the opposite way gives 0, a
// hole.
bool InPath(const Shape& s, double x, double y) {
    int winding = 0;
    for (const auto& c : s.contours)
        for (std::size_t i = 0; i < c.size(); ++i) {
            const Point& a = c[i];
            const Point& b = c[(i + 1) % c.size()];
            // A corner exactly at y counts with the smaller values, so two edges meeting there
            // aren't counted twice, and level edges drop out.
            if ((a.y <= y) == (b.y <= y)) continue;
            const double cross = (b.x - a.x) * (y - a.y) - (x - a.x) * (b.y - a.y);
            if (b.y > a.y && cross > 0) ++winding;
            if (b.y < a.y && cross < 0) --winding;
        }
    return winding != 0;
}

// Here along[i] is the distance from the start to point i. A point is inside if it lies within
// half the local width of any segment: for widths 10 to 2, that is 3 at the halfway mark.
bool InStroke(const Shape& s, const std::vector<double>& along, double x, double y) {
    const double total = along.back();
    if (s.points.size() == 1) return std::hypot(x - s.points[0].x, y - s.points[0].y) <= s.w0 / 2;
    for (std::size_t i = 0; i + 1 < s.points.size(); ++i) {
        const Point& a = s.points[i];
        const Point& b = s.points[i + 1];
        const double ex = b.x - a.x, ey = b.y - a.y;
        const double len2 = ex * ex + ey * ey;
        double t = len2 > 0 ? ((x - a.x) * ex + (y - a.y) * ey) / len2 : 0;
        // Clamping to the segment's ends is what makes ends and joints round.
        t = std::clamp(t, 0.0, 1.0);
        const double d = std::hypot(x - (a.x + t * ex), y - (a.y + t * ey));
        // A share of the whole stroke, not of this segment, so the taper runs on across corners.
        const double at = total > 0 ? (along[i] + t * (along[i + 1] - along[i])) / total : 0;
        if (d <= (s.w0 + (s.w1 - s.w0) * at) / 2) return true;
    }
    return false;
}

Rgba PaintAt(const Paint& p, double x, double y) {
    double t = 0;
    switch (p.kind) {
        case Paint::Kind::Solid:
            return p.c0;
        case Paint::Kind::Linear: {
            const double ex = p.p1.x - p.p0.x, ey = p.p1.y - p.p0.y;
            const double len2 = ex * ex + ey * ey;
            t = len2 > 0 ? ((x - p.p0.x) * ex + (y - p.p0.y) * ey) / len2 : 0;
            break;
        }
        case Paint::Kind::Radial:
            t = std::hypot(x - p.p0.x, y - p.p0.y) / p.radius;
            break;
    }
    // Beyond either end of a gradient the end colour continues.
    t = std::clamp(t, 0.0, 1.0);
    auto mix = [t](double a, double b) { return a + (b - a) * t; };
    return {mix(p.c0.r, p.c1.r), mix(p.c0.g, p.c1.g), mix(p.c0.b, p.c1.b), mix(p.c0.a, p.c1.a)};
}

}  // namespace

Raster::Raster(int width, int height, int samples, Rgba background)
    : width_(width), height_(height), n_(samples) {
    // The cast comes first so that the whole product is computed in std::size_t, not int.
    const std::size_t count = static_cast<std::size_t>(width) * height * samples * samples;
    rgb_.reserve(count * 3);
    for (std::size_t i = 0; i < count; ++i)
        rgb_.insert(rgb_.end(), {background.r, background.g, background.b});
}

void Raster::Draw(const Shape& shape, double axis) {
    Box b = Bounds(shape);
    // Reflection swaps left and right: with the axis at 100, 110..130 becomes 70..90.
    if (shape.mirrored) b = {2 * axis - b.x1, b.y0, 2 * axis - b.x0, b.y1};
    const int sw = width_ * n_, sh = height_ * n_;
    // Clipping to the grid keeps the index into rgb_ valid; a shape well outside leaves an empty
    // range.
    const int i0 = std::max(0, static_cast<int>(std::floor(b.x0 * n_))),
              i1 = std::min(sw - 1, static_cast<int>(b.x1 * n_));
    const int j0 = std::max(0, static_cast<int>(std::floor(b.y0 * n_))),
              j1 = std::min(sh - 1, static_cast<int>(b.y1 * n_));
    // Worked out once per shape rather than per sample. The leading 0 belongs to the first point.
    std::vector<double> along{0};
    for (std::size_t i = 1; i < shape.points.size(); ++i)
        along.push_back(along.back() + std::hypot(shape.points[i].x - shape.points[i - 1].x,
                                                  shape.points[i].y - shape.points[i - 1].y));
    for (int j = j0; j <= j1; ++j)
        for (int i = i0; i <= i1; ++i) {
            // The middle of the sample: with n_ = 4 the first lies at 0.125.
            double x = (i + 0.5) / n_;
            const double y = (j + 0.5) / n_;
            if (shape.mirrored) x = 2 * axis - x;
            bool in = false;
            switch (shape.kind) {
                case Shape::Kind::Ellipse:
                    in = InEllipse(shape, x, y);
                    break;
                case Shape::Kind::Path:
                    in = InPath(shape, x, y);
                    break;
                case Shape::Kind::Stroke:
                    in = InStroke(shape, along, x, y);
                    break;
            }
            if (!in) continue;
            const Rgba c = PaintAt(shape.paint, x, y);
            double* d = &rgb_[(static_cast<std::size_t>(j) * sw + i) * 3];
            // Moves each channel towards the paint by its alpha: white at 0.25 over black gives
            // 0.25.
            d[0] += (c.r - d[0]) * c.a;
            d[1] += (c.g - d[1]) * c.a;
            d[2] += (c.b - d[2]) * c.a;
        }
}

platform::Image Raster::Resolve() const {
    platform::Image image{width_, height_, {}};
    const int sw = width_ * n_;
    for (int y = 0; y < height_; ++y)
        for (int x = 0; x < width_; ++x) {
            double sum[3] = {0, 0, 0};
            for (int j = 0; j < n_; ++j)
                for (int i = 0; i < n_; ++i) {
                    // Must match the layout Draw writes: rows of sw samples, three doubles each.
                    const double* s = &rgb_[(static_cast<std::size_t>(y * n_ + j) * sw + x * n_ + i) * 3];
                    for (int k = 0; k < 3; ++k) sum[k] += s[k];
                }
            // Opaque alpha sits in the top byte; the shifts 16, 8 and 0 put red, green and blue
            // below it.
            std::uint32_t p = 0xFF000000u;
            for (int k = 0; k < 3; ++k) {
                // The clamp keeps each rounded value within 0..255, so it can't spill into the
                // neighbouring channel.
                const double v = std::clamp(sum[k] / (n_ * n_), 0.0, 1.0);
                p |= static_cast<std::uint32_t>(std::lround(v * 255)) << (16 - 8 * k);
            }
            image.pixels.push_back(p);
        }
    return image;
}

}  // namespace about
