// Any bytes: either a consistent picture or EInvalidGraphic.

#include <cstddef>
#include <cstdint>

#include "FuzzCheck.h"
#include "ui/Exceptions.h"
#include "ui/ImageCodecs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        CheckImage(DecodeIco(data, size));
    } catch (const EInvalidGraphic&) {
    }
    return 0;
}
