/*
 * Holds an optional region, loaded through region::Decode and written through region::Encode.
 */
#include "components/UPlasmaEd.h"

#include "components/RegionData.h"
#include "ui/Exceptions.h"

const std::vector<platform::Rect>& TPlasmaRegion::Rects() const {
    // Static, so the returned reference outlives the call.
    static const std::vector<platform::Rect> kNone;
    return FRects ? *FRects : kNone;
}

void TPlasmaRegion::ReadData(const std::uint8_t* data, std::size_t size) {
    std::size_t consumed = 0;
    // Decoding goes into a local, so a throw here or below leaves the current region unchanged.
    std::vector<platform::Rect> rects = region::Decode(data, size, consumed);
    if (consumed != size)
        throw ERegionError("Invalid region data: " + std::to_string(size - consumed) +
                           " bytes follow the region");
    // N <= 0 means the window has no shape at all.
    if (consumed == 4)
        FRects.reset();
    else
        FRects = std::move(rects);
}

std::vector<std::uint8_t> TPlasmaRegion::WriteData() const { return region::Encode(Rects()); }
