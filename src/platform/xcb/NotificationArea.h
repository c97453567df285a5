#pragma once

#include <poll.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Connection.h"
#include "StatusNotifierSide.h"
#include "XEmbedIcon.h"
#include "platform/PixelPainter.h"
#include "platform/Platform.h"

namespace platform::xcb {

// The program's notification icons, in whichever notification area the desktop has: a
// StatusNotifierWatcher with a host on the session bus (preferred, as the desktops that run one
// show their XEmbed tray only through it), else an XEmbed system tray. An icon moves to the other
// kind when the one it is in goes away, and back, so that it is in one while any exists.
class NotificationArea {
public:
    struct Callbacks {
        std::function<void(std::uint32_t id, const TrayEvent&)> event;
        std::function<void()> newArea;
        std::function<void(std::uint32_t id)> refused;
        std::function<PaintingLibrary&()> painting;
    };
    NotificationArea(Connection& connection, const std::string& program, Callbacks callbacks);
    ~NotificationArea();

    bool Present();
    bool Notify(NotifyAction action, const TrayIconParams& icon, const Image* image);
    // Icons are docked from the first round of the event loop on, after the first paint.
    void StartDocking();
    // The tray's own X events; true when ev was one.
    bool Handle(xcb_generic_event_t* ev);
    void PaintDirty();
    void ShowingDesktopChanged() {}
    void AddPollFds(std::vector<pollfd>& fds, int& timeout);
    bool Process();

private:
    enum class Area { None, XEmbed, StatusNotifier };
    struct Entry {
        TrayIconParams params;
        Image image;
        bool hasImage = false;
        std::unique_ptr<XEmbedIcon> xembed;
        bool sni = false;
    };
    xcb_window_t HostNow();
    Area Choose();
    void Place(Entry& entry);
    void Unplace(Entry& entry);
    void Reconsider();

    Connection& connection_;
    Callbacks calls_;
    std::unique_ptr<StatusNotifierSide> bus_;
    std::map<std::uint32_t, Entry> entries_;
    bool docking_ = false;
    Area area_ = Area::None;
    xcb_window_t host_ = 0;  // the tray host the XEmbed icons are docked in
    std::uint64_t busGeneration_ = 0;
    bool reconsider_ = false;
};

}  // namespace platform::xcb
