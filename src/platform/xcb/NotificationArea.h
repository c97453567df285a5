#pragma once

#include <poll.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Connection.h"
#include "Tooltip.h"
#include "XEmbedIcon.h"
#include "platform/PixelPainter.h"
#include "platform/Platform.h"
#include "platform/linux/StatusNotifierTray.h"

namespace platform::xcb {

// The program's notification icons, in whichever notification area the desktop has: a
// StatusNotifierWatcher with a host on the session bus (preferred, as the desktops that run one
// show their XEmbed tray only through it), else an XEmbed system tray. An icon sits in the
// XEmbed tray while one exists and the bus does not show it, so that it is in one while any
// exists, and never in both.
class NotificationArea final : private linuxdesktop::StatusNotifierTray::Listener {
public:
    struct Callbacks {
        std::function<void(std::uint32_t id, const TrayEvent&)> event;
        std::function<void()> newArea;
        std::function<void(std::uint32_t id)> refused;
        std::function<PaintingLibrary&()> painting;  // for the tooltips
    };
    NotificationArea(Connection& connection, std::string program, Callbacks callbacks);
    ~NotificationArea() override;

    // A tray host owns the selection, or a session bus is there to ask (it answers later).
    bool Present();
    bool Notify(NotifyAction action, const TrayIconParams& icon, const Image* image);
    // Icons are docked from the first round of the event loop on, after the first paint.
    void StartDocking();
    // The tray's own X events; true when ev was one.
    bool Handle(xcb_generic_event_t* ev);
    // True when anything was painted.
    bool PaintDirty();
    void AddPollFds(std::vector<pollfd>& fds, int& timeout);
    // Handles what the bus has and what the X events asked for; true when anything happened.
    bool Process();
    // The loop runs: the tray host is asked anew from now on, events may have changed it.
    void ForgetStartAnswer();

private:
    struct Entry {
        TrayIconParams params;
        Image image;
        bool hasImage = false;
        std::unique_ptr<XEmbedIcon> xembed;
        bool onBus = false;
    };
    void TrayIconEvent(std::uint32_t id, const TrayEvent& event) override;
    void TrayIconShown(std::uint32_t id, bool shown) override;
    void TrayIconUnplaced(std::uint32_t id) override;
    void NotificationAreaCreated() override;

    xcb_window_t HostNow();
    void WatchHost();
    // Puts the icon where it belongs now; false when nothing can take it.
    bool Place(Entry& entry);
    void Reconsider();
    std::vector<Image> Pictures(const Entry& entry) const;
    void UpdateTooltip();

    Connection& connection_;
    std::string program_;
    Callbacks calls_;
    std::unique_ptr<linuxdesktop::StatusNotifierTray> bus_;
    std::map<std::uint32_t, Entry> entries_;
    bool docking_ = false;
    xcb_window_t host_ = 0;  // the tray host the XEmbed icons are docked in
    std::optional<xcb_get_selection_owner_cookie_t> startHost_;
    bool reconsider_ = false;
    std::unique_ptr<Tooltip> tip_;
};

}  // namespace platform::xcb
