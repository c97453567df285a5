#pragma once

#include <poll.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace platform::xcb {

// The notification area on the session bus (StatusNotifierItem with its D-Bus menu), as the X11
// backend uses it. Implemented with the shared Linux code; without a bus, nothing is there.
class StatusNotifierSide {
public:
    struct Callbacks {
        std::function<void(std::uint32_t id, const TrayEvent&)> event;
        std::function<void(std::uint32_t id)> refused;
        // A watcher with a host came or went (or was replaced by another one).
        std::function<void()> changed;
    };
    virtual ~StatusNotifierSide() = default;
    // A watcher with a host is on the bus, as far as is known now.
    virtual bool Available() = 0;
    // The number of watchers seen so far: a new one knows none of the items.
    virtual std::uint64_t Generation() = 0;
    virtual bool Place(const TrayIconParams& icon, const Image* image) = 0;
    virtual void Remove(std::uint32_t id) = 0;
    virtual void AddPollFds(std::vector<pollfd>& fds, int& timeout) = 0;
    // Handles what the bus has; true when anything was handled.
    virtual bool Process() = 0;

    // The bus side for this process: none when there is no session bus to talk to.
    static std::unique_ptr<StatusNotifierSide> Create(const std::string& program, Callbacks callbacks);
};

}  // namespace platform::xcb
