#pragma once
// The shaped-image component's mask: a region, read and written in its stored form.

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/Platform.h"

class TPlasmaRegion {
public:
    // No region until data is loaded.
    bool HasRegion() const { return FRects.has_value(); }
    const std::vector<platform::Rect>& Rects() const;

    // The stored form: a signed 32-bit byte count N, then N bytes of region data. N <= 0
    // leaves no region. A block that contradicts itself raises ERegionError.
    void ReadData(const std::uint8_t* data, std::size_t size);
    std::vector<std::uint8_t> WriteData() const;

    void SetRects(std::vector<platform::Rect> rects) { FRects = std::move(rects); }

private:
    std::optional<std::vector<platform::Rect>> FRects;
};
