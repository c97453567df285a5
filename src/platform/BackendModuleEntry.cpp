// A backend's module: the one entry of BackendModule.h around the backend linked into it.
// KULIFA_MODULE_MAKES names the backend's way in (Backends.h); the module's link exports
// nothing else.

#include "platform/BackendModule.h"

#include "platform/Backends.h"

extern "C" __attribute__((visibility("default"))) platform::Backend* kulifa2_make_backend(int* argc,
                                                                                          char** argv) {
    return platform::KULIFA_MODULE_MAKES(*argc, argv).release();
}
