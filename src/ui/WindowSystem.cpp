/*
 * Keeps one process-wide backend pointer; nothing here deletes it, and installing nullptr makes
 * WindowSystem() throw again.
 */
#include "ui/WindowSystem.h"

#include "ui/Exceptions.h"

namespace {
platform::Backend* gBackend = nullptr;
}

void SetWindowSystem(platform::Backend* backend) { gBackend = backend; }
bool HasWindowSystem() { return gBackend != nullptr; }

platform::Backend& WindowSystem() {
    if (!gBackend) throw EPlatformError("No window system backend is installed");
    return *gBackend;
}
