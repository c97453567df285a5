#pragma once
// What a Linux backend's module exports: one C function that makes the backend, so that the
// program loads only the backend the session needs, with the libraries that backend links.

#include "platform/Platform.h"

extern "C" {
// Makes the module's backend as CreateX11Backend or CreateWaylandBackend does, exceptions and
// all (Error, Unsupported); the caller owns what it returns. The module stays loaded for as long
// as the process runs.
using KulifaBackendModuleEntry = platform::Backend* (*)(int* argc, char** argv);
}

namespace platform {

// The entry's name in each module.
inline constexpr const char* kBackendModuleEntry = "kulifa2_make_backend";

}  // namespace platform
