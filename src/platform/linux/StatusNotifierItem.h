#pragma once
// One notification icon as a StatusNotifierItem: a session-bus connection of its own (hosts find
// an item by its connection's well-known name, at /StatusNotifierItem), its menu beside it over
// com.canonical.dbusmenu at /MenuBar, and its registration with the StatusNotifierWatcher.
//
// Nothing here waits for the bus: every call is asynchronous and every answer is handled from
// Process, so a watcher that is slow, restarts or never answers costs the event loop nothing.
// The item keeps itself registered: with every new owner of the watcher's name, again whenever
// the watcher says it dropped the item (a host that read the item before it was ready and
// failed makes some watchers do that at once), and again after a failed registration, a bounded
// number of times with growing pauses. The object and all its properties are on the bus before
// the watcher first hears the name.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Platform.h"

struct pollfd;
struct sd_bus;
struct sd_bus_slot;
struct sd_bus_message;

namespace platform::linuxdesktop {

class DBusMenu;

class StatusNotifierItem {
public:
    // What the item's owner must hear about, in the order it happened.
    struct Report {
        enum Kind {
            Event,        // the host's request or the user's choice in the host's menu
            Shown,        // registered with a watcher that has a host: the icon is visible
            Hidden,       // no longer; or, the first time, known not to be soon (no watcher, or
                          // one without a host, or the item gave up): another kind of
                          // notification area may take the icon meanwhile
            AreaCreated,  // shown again, in a notification area that came up after the first
        };
        Kind kind = Event;
        TrayEvent event;
    };

    // Connects and starts registering. Throws Error when there is no session bus to connect to.
    // pictures: the icon's images, every size it has.
    StatusNotifierItem(const std::string& appId, int serial, const TrayIconParams& params,
                       std::vector<Image> pictures);
    ~StatusNotifierItem();
    StatusNotifierItem(const StatusNotifierItem&) = delete;
    StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

    // A new picture, tooltip or menu; hosts are told what changed.
    void Update(const TrayIconParams& params, std::vector<Image> pictures);

    bool Shown() const { return shown_; }
    const std::string& Name() const { return name_; }

    void AddPollFds(std::vector<pollfd>& fds, int& timeoutMs) const;
    // Handles what came from the bus and the timers that are due; returns what the owner must
    // hear. Nothing reaches the owner from inside sd-bus, so the owner may destroy the item
    // while it handles the reports.
    std::vector<Report> Process();

private:
    friend struct ItemCalls;  // sd-bus's handlers

    int Click(sd_bus_message* m, TrayEvent::Kind kind);
    void Register();
    void AskForHost();
    void RetryLater();
    void Dropped();
    void Reconsider();
    void Post(const Report& report) { reports_.push_back(report); }

    std::string appId_;
    std::string name_;
    std::string tip_;
    std::vector<Image> pictures_;
    sd_bus* bus_ = nullptr;
    sd_bus_slot* object_ = nullptr;
    std::vector<sd_bus_slot*> matches_;
    sd_bus_slot* nameCall_ = nullptr;
    sd_bus_slot* registerCall_ = nullptr;
    sd_bus_slot* hostCall_ = nullptr;
    std::unique_ptr<DBusMenu> menu_;

    bool nameOwned_ = false;
    bool registered_ = false;    // the watcher accepted the item and has not dropped it since
    bool rejoining_ = false;     // dropped by the watcher, registering again
    bool droppedEarly_ = false;  // dropped while the answer to its registration was still due
    bool hostPresent_ = false;   // the watcher has a host that shows items
    bool hostAnswered_ = false;  // the watcher there now has answered whether it has one
    bool shown_ = false;         // as last reported
    bool told_ = false;          // Shown or Hidden reported at least once
    bool everShown_ = false;
    bool lost_ = false;  // the bus connection broke
    int failures_ = 0;   // registrations failed or dropped in a row
    std::uint64_t retryAt_ = UINT64_MAX;
    std::uint64_t registeredAt_ = 0;
    std::vector<Report> reports_;
};

}  // namespace platform::linuxdesktop
