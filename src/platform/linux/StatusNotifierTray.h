#pragma once
// The program's notification icons as StatusNotifierItems, for every Linux backend: what a
// backend's NotifyIcon hands on, and what comes back for SystemEvents.
//
// How a backend wires it in:
//   - Make one StatusNotifierTray with the program's name and a Listener; hand NotifyIcon's
//     Add / Modify / Delete on with the icon's pictures (every size it has). Add returns false
//     only when there is no session bus at all: refused at once, and the same stderr line as
//     for TrayIconUnplaced below is due (where no other kind of notification area takes it).
//   - In its poll loop: AddPollFds before poll (descriptors with events, and the earliest
//     timeout: the loop must not sleep past it), Process after poll, every turn, whether or not
//     a descriptor of the tray's was ready. With a toolkit loop: a socket notifier on each
//     descriptor (read always, write while it asks for POLLOUT) and a single-shot timer for the
//     timeout, both calling Process and then taking the descriptors and timeout again.
//   - The Listener's calls come from inside Process, never from inside sd-bus, so a listener
//     may call Add/Modify/Delete (even delete the icon the report is about) and may open a
//     nested loop that calls AddPollFds and Process again.
//   - TrayIconEvent goes to SystemEvents::TrayIconEvent as it is. TrayIconUnplaced means that no
//     notification area took the icon within the wait after its Add: a backend with no other
//     kind of notification area calls ReportNoNotificationArea and SystemEvents::TrayIconRefused;
//     the X11 backend does so only when it has no XEmbed tray either. TrayIconShown tells the X11
//     backend when to move the icon between the XEmbed tray and this (shown: take it out of the
//     XEmbed tray; hidden: dock it there while one exists). NotificationAreaCreated goes to
//     SystemEvents::NotificationAreaCreated; the Add that the program makes then is a change.
//   - The end signals are EndSignals', beside this, in the same loop.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/Platform.h"

struct pollfd;

namespace platform::linuxdesktop {

class StatusNotifierItem;

class StatusNotifierTray {
public:
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void TrayIconEvent(std::uint32_t id, const TrayEvent& event) = 0;
        virtual void TrayIconShown(std::uint32_t /*id*/, bool /*shown*/) {}
        virtual void TrayIconUnplaced(std::uint32_t /*id*/) {}
        virtual void NotificationAreaCreated() {}
    };

    // How long an icon may wait for a watcher with a host before it counts as unplaced.
    static constexpr int kWaitMs = 5000;

    StatusNotifierTray(std::string appId, Listener& listener, int waitMs = kWaitMs);
    ~StatusNotifierTray();
    StatusNotifierTray(const StatusNotifierTray&) = delete;
    StatusNotifierTray& operator=(const StatusNotifierTray&) = delete;

    // Add of an icon that is there already is a change.
    bool Add(const TrayIconParams& params, std::vector<Image> pictures);
    bool Modify(const TrayIconParams& params, std::vector<Image> pictures);
    bool Delete(std::uint32_t id);
    // In a notification area now.
    bool Shown(std::uint32_t id) const;
    bool Has(std::uint32_t id) const { return icons_.count(id) != 0; }
    // The icon's name on the session bus, where hosts find it ("" for no such icon).
    std::string BusName(std::uint32_t id) const;

    void AddPollFds(std::vector<pollfd>& fds, int& timeoutMs) const;
    void Process();

private:
    struct Icon {
        std::unique_ptr<StatusNotifierItem> item;
        std::uint64_t placeBy = UINT64_MAX;  // when it counts as unplaced, unless shown before
    };

    std::string appId_;
    Listener& listener_;
    int waitMs_;
    std::map<std::uint32_t, Icon> icons_;
    int serial_ = 0;
    std::shared_ptr<bool> alive_;
};

}  // namespace platform::linuxdesktop
