#pragma once
// The one seam between the ui library and the window system: the application installs the
// backend it runs on (the native one, or the fake in tests).

#include "platform/Platform.h"

void SetBackend(platform::Backend* backend);
bool HasBackend();
platform::Backend& Backend();  // throws EPlatformError when none is installed
