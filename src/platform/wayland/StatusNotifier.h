#pragma once
// Notification icons as StatusNotifierItems on the session bus, one bus connection per icon (the
// protocol names an item by its connection's well-known name, at one fixed object path).
// The host's requests come back as typed icon events.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/Platform.h"

struct pollfd;

namespace platform::wayland {

class StatusNotifier {
public:
    // What the host asked of an icon; the event's point is where the host says it happened, in
    // the compositor's layout.
    using Poster = std::function<void(std::uint32_t id, const TrayEvent& e)>;
    using IconLookup = std::function<Image(IconId)>;

    // appId names the items to the host; onNewHost runs when a notification area (a new
    // StatusNotifierWatcher) comes up while icons are there.
    StatusNotifier(std::string appId, Poster post, IconLookup icons, std::function<void()> onNewHost);
    ~StatusNotifier();

    // Add fails (false) when there is no session bus, no watcher or no host to show the icon.
    // An Add for an icon already there registers it again, with the watcher there is now.
    bool Notify(NotifyAction action, const TrayIconParams& icon);
    // Whether a watcher with a host is on the session bus now.
    bool HostPresent();

    // The event loop's part: the descriptors to wait on (with the earliest timeout, in
    // milliseconds, -1 for none), then the work once they are ready.
    void AddPollFds(std::vector<pollfd>& fds, int& timeoutMs) const;
    void Process();

    struct Item;  // one icon on the bus (public for the bus's C callbacks)

private:
    bool Register(Item& item);

    std::string appId_;
    Poster post_;
    IconLookup icons_;
    std::function<void()> onNewHost_;
    std::map<std::uint32_t, std::unique_ptr<Item>> items_;
    unsigned serial_ = 0;
};

}  // namespace platform::wayland
