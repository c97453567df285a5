#pragma once
// The program's notification icons on their way to the system. An icon added before any window
// of the program has painted waits until one has (a notification area that draws icons while the
// program's first window is still being mapped slows its appearance down), or until something
// needs it earlier: a menu, a message box, a window that takes the focus, or the event loop with
// nothing shown. Until then an Add succeeds at once where the system says it has a notification
// area.

#include <vector>

#include "platform/Platform.h"

class TShellIcons {
public:
    // As Backend::NotifyIcon.
    bool Notify(platform::NotifyAction action, const platform::TrayIconParams& icon);
    // Sends the waiting icons now; later calls go straight through. Returns the ids the
    // system refused.
    std::vector<std::uint32_t> Release();
    bool Released() const { return FReleased; }
    bool Waiting() const { return !FWaiting.empty(); }

private:
    bool FReleased = false;
    std::vector<platform::TrayIconParams> FWaiting;
};
