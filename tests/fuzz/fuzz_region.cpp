// Any bytes: either ERegionError, or rectangles that encode back to a block that decodes to the
// same rectangles; the bytes consumed never exceed the bytes given.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "components/RegionData.h"
#include "ui/Exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<platform::Rect> rects;
    std::size_t consumed = 0;
    try {
        rects = region::Decode(data, size, consumed);
    } catch (const ERegionError&) {
        return 0;
    }
    if (consumed < 4 || consumed > size) std::abort();
    for (const auto& r : rects)
        if (r.right < r.left || r.bottom < r.top) std::abort();
    const std::vector<std::uint8_t> block = region::Encode(rects);
    std::size_t again = 0;
    if (region::Decode(block.data(), block.size(), again) != rects || again != block.size()) std::abort();
    return 0;
}
