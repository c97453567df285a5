/*
 * Holds a plain, non-owning pointer to the installed backend; asking for it while none is set
 * throws EPlatformError.
 */
#include "ui/Backend.h"

#include "ui/Exceptions.h"

namespace {
platform::Backend* gBackend = nullptr;
}

void SetBackend(platform::Backend* backend) { gBackend = backend; }
bool HasBackend() { return gBackend != nullptr; }

platform::Backend& Backend() {
    if (!gBackend) throw EPlatformError("No window system backend is installed");
    return *gBackend;
}
