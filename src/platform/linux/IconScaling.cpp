/*
 * Picks the source image that suits a target square best and resamples it by whole-factor
 * enlargement, by area averaging, or by both in turn. Averaging is done in two passes, columns and
 * then rows, from weights computed once per axis.
 */
#include "IconScaling.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace platform::linuxdesktop {

namespace {

int Side(const Image& image) { return std::max(image.width, image.height); }

// Each pixel a factor x factor block of itself.
Image Enlarge(const Image& source, int factor) {
    Image out;
    out.width = source.width * factor;
    out.height = source.height * factor;
    out.pixels.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height));
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            out.pixels[static_cast<std::size_t>(y) * out.width + x] = source.At(x / factor, y / factor);
    return out;
}

// How much of each source pixel (of `from`) falls into each of `to` pixels, as fractions of it.
struct Tap {
    int index;
    double weight;
};
// The weights of one target pixel add up to about 1. From 3 to 2 the scale is 1.5: target 0 takes
// 2/3 of source 0 and 1/3 of source 1, and target 1 takes 1/3 of source 1 and 2/3 of source 2.
std::vector<std::vector<Tap>> Taps(int from, int to) {
    std::vector<std::vector<Tap>> taps(static_cast<std::size_t>(to));
    const double scale = static_cast<double>(from) / to;
    for (int d = 0; d < to; ++d) {
        const double begin = d * scale, end = (d + 1) * scale;
        for (int s = static_cast<int>(std::floor(begin)); s < from && s < end; ++s) {
            const double cover = std::min(end, s + 1.0) - std::max(begin, static_cast<double>(s));
            // Drops slivers that come only from floating-point rounding at a pixel boundary.
            if (cover > 1e-9) taps[static_cast<std::size_t>(d)].push_back({s, cover / scale});
        }
    }
    return taps;
}

// Each target pixel the average of the source pixels it covers, weighted by how much of each it
// covers; with premultiplied alpha, so that transparent pixels lend the edge no colour.
Image Reduce(const Image& source, int width, int height) {
    struct Sum {
        double a = 0, r = 0, g = 0, b = 0;
        void Add(const Sum& s, double w) { a += s.a * w, r += s.r * w, g += s.g * w, b += s.b * w; }
    };
    const auto columns = Taps(source.width, width);
    const auto rows = Taps(source.height, height);
    std::vector<Sum> premultiplied(source.pixels.size());
    for (std::size_t i = 0; i < source.pixels.size(); ++i) {
        const std::uint32_t p = source.pixels[i];
        const double a = (p >> 24) / 255.0;
        premultiplied[i] = {a, ((p >> 16) & 0xFF) * a, ((p >> 8) & 0xFF) * a, (p & 0xFF) * a};
    }
    // After the first pass the width is the target's but the height is still the source's, which
    // is why the second pass indexes rows by the tap.
    std::vector<Sum> across(static_cast<std::size_t>(width) * source.height);
    for (int y = 0; y < source.height; ++y)
        for (int x = 0; x < width; ++x)
            for (const Tap& t : columns[static_cast<std::size_t>(x)])
                across[static_cast<std::size_t>(y) * width + x].Add(
                    premultiplied[static_cast<std::size_t>(y) * source.width + t.index], t.weight);
    Image out;
    out.width = width;
    out.height = height;
    out.pixels.resize(static_cast<std::size_t>(width) * height);
    // Divides the alpha back out. It is called only where the rounded alpha is above 0, so the
    // divisor is never zero.
    auto channel = [](double premultipliedValue, double alpha) {
        return static_cast<std::uint32_t>(std::clamp(std::lround(premultipliedValue / alpha), 0L, 255L));
    };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            Sum s;
            for (const Tap& t : rows[static_cast<std::size_t>(y)])
                s.Add(across[static_cast<std::size_t>(t.index) * width + x], t.weight);
            const auto alpha = static_cast<std::uint32_t>(std::clamp(std::lround(s.a * 255), 0L, 255L));
            out.pixels[static_cast<std::size_t>(y) * width + x] =
                alpha == 0
                    ? 0
                    : alpha << 24 | channel(s.r, s.a) << 16 | channel(s.g, s.a) << 8 | channel(s.b, s.a);
        }
    return out;
}

// The image reduced to fit a square of `side`, in its proportions.
Image ReduceToFit(const Image& source, int side) {
    // 64 x 32 into 24 gives 24 x 12. A 64 x 1 strip would round down to a height of 0, so each
    // side is kept at 1 or more.
    const int k = Side(source);
    return Reduce(source, std::max(1, source.width * side / k), std::max(1, source.height * side / k));
}

}  // namespace

Image IconForBox(const std::vector<Image>& pictures, int width, int height) {
    const int side = std::min(width, height);
    // These point into `pictures`, so sorting moves no pixel data.
    std::vector<const Image*> valid;
    for (const Image& p : pictures)
        if (p.Valid()) valid.push_back(&p);
    if (side <= 0 || valid.empty()) return {};
    std::sort(valid.begin(), valid.end(), [](const Image* a, const Image* b) { return Side(*a) < Side(*b); });

    for (const Image* p : valid)
        if (Side(*p) == side) return *p;
    // Searched from the largest down, to enlarge as little as possible: for 48, an image of 24 is
    // doubled before one of 16 is tripled.
    for (auto it = valid.rbegin(); it != valid.rend(); ++it)
        if (Side(**it) < side && side % Side(**it) == 0) return Enlarge(**it, side / Side(**it));
    for (const Image* p : valid)
        if (Side(*p) > side) return ReduceToFit(*p, side);
    const Image& largest = *valid.back();
    // Rounded up so that the enlarged image is never smaller than the square: for 40 from 24 the
    // factor is 2, and 48 is then reduced to 40.
    const int factor = (side + Side(largest) - 1) / Side(largest);
    return ReduceToFit(Enlarge(largest, factor), side);
}

}  // namespace platform::linuxdesktop
