#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Connection.h"
#include "ImageWriter.h"
#include "platform/Platform.h"

namespace platform::xcb {

// One notification icon docked in an XEmbed system tray: a window of its own that the tray host
// embeds and sizes. The picture fills whatever size the host gives it, square or not, scaled as
// every Linux tray icon is (platform/linux/IconScaling.h).
class XEmbedIcon {
public:
    XEmbedIcon(Connection& connection, xcb_window_t host, const std::string& name,
               std::function<void(const TrayEvent&)> event);
    ~XEmbedIcon();
    XEmbedIcon(const XEmbedIcon&) = delete;
    XEmbedIcon& operator=(const XEmbedIcon&) = delete;

    xcb_window_t Window() const { return window_; }
    void SetImage(const Image* image);
    // Its own events; true when ev was one.
    bool Handle(xcb_generic_event_t* ev);
    // True when it painted.
    bool PaintIfDirty();
    // The pointer rests over the icon: when its tooltip is due (monotonic milliseconds; 0: not
    // hovered, or already shown), and where the pointer is.
    std::uint64_t TipDue() const { return tipDue_; }
    void TipShown() { tipDue_ = 0; }
    bool Hovered() const { return hovered_; }
    Point Pointer() const { return pointer_; }

private:
    void Paint();

    Connection& connection_;
    VisualInfo visual_;
    std::unique_ptr<ImageWriter> writer_;
    xcb_window_t window_ = 0;
    xcb_gcontext_t gc_ = 0;
    xcb_colormap_t colormap_ = 0;
    int width_ = 22, height_ = 22;
    Image image_;
    bool dirty_ = true;
    std::function<void(const TrayEvent&)> event_;
    // For telling a double click from two clicks.
    std::uint32_t lastPressTime_ = 0;
    int lastPressButton_ = 0;
    Point lastPressAt_;
    bool lastWasDouble_ = false;
    bool hovered_ = false;
    std::uint64_t tipDue_ = 0;
    Point pointer_;
};

// The picture scaled into the largest square of a width x height slot, centred; 0xAARRGGBB
// premultiplied, as the icon's window takes it.
std::vector<std::uint32_t> ScaleIcon(const Image& image, int width, int height);

}  // namespace platform::xcb
