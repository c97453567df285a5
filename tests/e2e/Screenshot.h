#pragma once
// Pixels read back from the X server, kept as 0xRRGGBB, and written as PNG for a person to look at.

#include <cstdint>
#include <string>
#include <vector>

namespace e2e {

class Screenshot {
public:
    Screenshot() = default;
    Screenshot(int left, int top, int width, int height);

    int Left() const { return left_; }  // root coordinates of pixel (0, 0)
    int Top() const { return top_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    std::uint32_t At(int x, int y) const { return pixels_[static_cast<std::size_t>(y) * width_ + x]; }
    void Set(int x, int y, std::uint32_t rgb) { pixels_[static_cast<std::size_t>(y) * width_ + x] = rgb; }
    // Enlarged copy (each pixel becomes factor x factor) for looking at small areas.
    Screenshot Scaled(int factor) const;
    // Throws std::runtime_error when the file cannot be written.
    void SavePng(const std::string& path) const;

private:
    int left_ = 0;
    int top_ = 0;
    int width_ = 0;
    int height_ = 0;
    std::vector<std::uint32_t> pixels_;
};

}  // namespace e2e
