// Any bytes: either a consistent, opaque picture or EJPEG (not merely its base class, and never
// an exit from inside libjpeg).

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "FuzzCheck.h"
#include "ui/Exceptions.h"
#include "ui/ImageCodecs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const platform::Image image = DecodeJpeg(data, size);
        CheckImage(image);
        for (std::uint32_t p : image.pixels)
            if ((p >> 24) != 0xFF) std::abort();
    } catch (const EJPEG&) {
    }
    return 0;
}
