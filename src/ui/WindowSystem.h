#pragma once
// The one seam between the ui library and the window system: the application installs the
// backend it runs on (the native one, or the fake in tests).

#include "platform/Platform.h"

void SetWindowSystem(platform::Backend* backend);
bool HasWindowSystem();
platform::Backend& WindowSystem();  // throws EPlatformError when none is installed
