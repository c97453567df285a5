/*
 * Holds notification icons back until Release, then passes requests on to the window system. While
 * holding, Notify answers for the icons in FWaiting, matched by id, so a caller can add, change
 * and delete an icon the system has not seen yet.
 */
#include "ui/ShellIcons.h"

#include <algorithm>

#include "ui/WindowSystem.h"

bool TShellIcons::Notify(platform::NotifyAction action, const platform::TrayIconParams& icon) {
    if (FReleased) return WindowSystem().NotifyIcon(action, icon);
    auto waiting = std::find_if(FWaiting.begin(), FWaiting.end(),
                                [&](const platform::TrayIconParams& p) { return p.id == icon.id; });
    switch (action) {
        case platform::NotifyAction::Add:
            if (!WindowSystem().NotificationAreaPresent()) return false;
            // A second Add with a waiting id replaces the first, so Release sends an id once.
            if (waiting != FWaiting.end())
                *waiting = icon;
            else
                FWaiting.push_back(icon);
            return true;
        case platform::NotifyAction::Modify:
            if (waiting == FWaiting.end()) break;
            *waiting = icon;
            return true;
        case platform::NotifyAction::Delete:
            if (waiting == FWaiting.end()) break;
            FWaiting.erase(waiting);
            return true;
    }
    // An icon that is not waiting: the system answers for it (it has never had it).
    return WindowSystem().NotifyIcon(action, icon);
}

std::vector<std::uint32_t> TShellIcons::Release() {
    std::vector<std::uint32_t> refused;
    if (FReleased) return refused;
    // Set, and the list emptied, before the first send: a Notify made during the loop goes
    // straight through and leaves the vector being walked alone.
    FReleased = true;
    std::vector<platform::TrayIconParams> waiting;
    waiting.swap(FWaiting);
    for (const auto& icon : waiting)
        if (!WindowSystem().NotifyIcon(platform::NotifyAction::Add, icon)) refused.push_back(icon.id);
    return refused;
}
