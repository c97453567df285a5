// Any bytes: either a consistent, opaque picture or EInvalidGraphic.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "FuzzCheck.h"
#include "ui/Exceptions.h"
#include "ui/ImageCodecs.h"

// Feeds the input to DecodeBmp and turns a broken size, a non-opaque pixel or an exception outside
// EInvalidGraphic into a crash the fuzzer records; rejection counts as success.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const platform::Image image = DecodeBmp(data, size);
        CheckImage(image);
        for (std::uint32_t p : image.pixels)
            if ((p >> 24) != 0xFF) std::abort();
    } catch (const EInvalidGraphic&) {
    }
    return 0;
}
