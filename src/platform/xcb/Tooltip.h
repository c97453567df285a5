#pragma once

#include <xcb/xcb.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Connection.h"
#include "ImageWriter.h"
#include "platform/PixelPainter.h"
#include "platform/Platform.h"

namespace platform::xcb {

// The tooltip of an icon in the XEmbed tray: a small override-redirect window with the text,
// kept on the screen near the pointer. (A StatusNotifier host shows its own.)
class Tooltip {
public:
    Tooltip(Connection& connection, std::function<PaintingLibrary&()> painting, std::string name);
    ~Tooltip();
    Tooltip(const Tooltip&) = delete;
    Tooltip& operator=(const Tooltip&) = delete;

    void Show(const std::string& text, Point pointer, Size screen);
    void Hide();
    bool Shown() const { return shown_; }
    bool Handle(xcb_generic_event_t* ev);
    // True when it painted.
    bool PaintIfDirty();

private:
    Connection& connection_;
    std::function<PaintingLibrary&()> painting_;
    std::string name_;
    std::unique_ptr<ImageWriter> writer_;
    xcb_window_t window_ = 0;
    xcb_gcontext_t gc_ = 0;
    std::string text_;
    Size size_;
    bool shown_ = false;
    bool dirty_ = false;
};

}  // namespace platform::xcb
