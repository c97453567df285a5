#pragma once
// Paints a Drawing's shapes into a supersampled buffer and averages it down to pixels. Plain double
// arithmetic in a fixed order, so the same drawing gives the same pixels on every build.

#include <vector>

#include "about/Drawing.h"
#include "platform/Platform.h"

namespace about {

class Raster {
public:
    Raster(int width, int height, int samples, Rgba background);
    // Shapes marked mirrored are reflected about the vertical line x = axis.
    void Draw(const Shape& shape, double axis);
    platform::Image Resolve() const;  // opaque ARGB pixels

private:
    int width_;
    int height_;
    int n_;
    std::vector<double> rgb_;  // (width * n) x (height * n) samples, three values each
};

}  // namespace about
