/*
 * Reduces matching screenshot pixels to one bounding box in root coordinates. FindFlyIcon collects
 * reddish pixels inside an area, Difference collects pixels that changed between two captures.
 * Both grow the box pixel by pixel and keep no state between calls.
 */
#include "PanelPixels.h"

#include <algorithm>
#include <cstdlib>

namespace e2e {

std::optional<Box> FindFlyIcon(const Screenshot& shot, const Box& area, int minimum) {
    // Starts inverted, so the first match sets all four edges.
    Box box{1 << 20, 1 << 20, -1, -1};
    int count = 0;
    for (int y = std::max(area.top, shot.Top()); y < std::min(area.bottom, shot.Top() + shot.Height()); ++y)
        for (int x = std::max(area.left, shot.Left()); x < std::min(area.right, shot.Left() + shot.Width());
             ++x) {
            const std::uint32_t p = shot.At(x - shot.Left(), y - shot.Top());
            const int r = p >> 16 & 0xFF, g = p >> 8 & 0xFF, b = p & 0xFF;
            // Red must lead both other channels: (200, 140, 100) counts, (200, 160, 100) does not,
            // as 200 < 160 + 50.
            if (r < 90 || r < g + 50 || r < b + 60) continue;
            ++count;
            box.left = std::min(box.left, x), box.right = std::max(box.right, x + 1);
            box.top = std::min(box.top, y), box.bottom = std::max(box.bottom, y + 1);
        }
    if (count < minimum) return std::nullopt;
    return box;
}

std::optional<Box> Difference(const Screenshot& before, const Screenshot& after, const Box& ignore) {
    Box box{1 << 20, 1 << 20, -1, -1};
    const int w = std::min(before.Width(), after.Width()), h = std::min(before.Height(), after.Height());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Pixels are paired by offset and placed by the origin of `after` alone, so both shots
            // need the same origin.
            const int rx = x + after.Left(), ry = y + after.Top();
            // The default empty box skips nothing, since no rx is both >= 0 and < 0.
            if (rx >= ignore.left && rx < ignore.right && ry >= ignore.top && ry < ignore.bottom) continue;
            if (before.At(x, y) == after.At(x, y)) continue;
            box.left = std::min(box.left, rx), box.right = std::max(box.right, rx + 1);
            box.top = std::min(box.top, ry), box.bottom = std::max(box.bottom, ry + 1);
        }
    if (box.right < 0) return std::nullopt;
    return box;
}

}  // namespace e2e
