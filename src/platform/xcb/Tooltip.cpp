/*
 * Creates, places and paints the window that shows an icon's text. Nothing exists on the server
 * until the first Show with a text; after that the same window is moved, mapped and unmapped until
 * the destructor. Show only measures, places and marks the window dirty, and the drawing waits for
 * PaintIfDirty, so the owner has to pass events to Handle and call PaintIfDirty afterwards. No
 * method here calls xcb_flush itself.
 */
#include "Tooltip.h"

#include <algorithm>

#include "PaintBuffer.h"

namespace platform::xcb {

namespace {

constexpr Color kTipBackground = 0xFFFFE1;
constexpr Color kTipText = 0x000000;
constexpr int kPadding = 3;

Font TipFont() {
    Font f;
    f.family = "Tahoma";
    f.pixelHeight = 13;
    f.color = kTipText;
    return f;
}

}  // namespace

Tooltip::Tooltip(Connection& connection, std::function<PaintingLibrary&()> painting, std::string name)
    : connection_(connection), painting_(std::move(painting)), name_(std::move(name)) {}

Tooltip::~Tooltip() {
    // Show creates the window and the GC together, so a zero window_ means there is neither.
    if (!window_) return;
    xcb_free_gc(connection_.Raw(), gc_);
    xcb_destroy_window(connection_.Raw(), window_);
}

void Tooltip::Show(const std::string& text, Point pointer, Size screen) {
    if (text.empty()) return;
    xcb_connection_t* c = connection_.Raw();
    const Atoms& a = connection_.Atom();
    const VisualInfo& visual = connection_.Visual();
    if (!window_) {
        writer_ = std::make_unique<ImageWriter>(connection_, visual);
        window_ = xcb_generate_id(c);
        // The values follow the order of the mask bits, with the colormap last. The border pixel
        // is given because a window of another depth than the root cannot take over the root's
        // border.
        std::vector<std::uint32_t> values{writer_->PixelValue(kTipBackground), 0, 1, XCB_EVENT_MASK_EXPOSURE};
        std::uint32_t mask =
            XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK;
        if (visual.colormap) {
            mask |= XCB_CW_COLORMAP;
            values.push_back(visual.colormap);
        }
        xcb_create_window(c, visual.depth, window_, connection_.Root(), 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, visual.id, mask, values.data());
        gc_ = xcb_generate_id(c);
        const std::uint32_t noExposures = 0;
        xcb_create_gc(c, gc_, window_, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);
        connection_.SetName(window_, name_);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, a.netWmWindowType, XCB_ATOM_ATOM, 32, 1,
                            &a.netWmWindowTypeTooltip);
    }
    text_ = text;
    const Size t = painting_().MeasureText(text_, TipFont(), kTextLeft, 0);
    // Padding of 3 and a frame of 1 on both sides: a text of 100 x 13 gives a window of 108 x 21.
    size_ = {t.width + 2 * kPadding + 2, t.height + 2 * kPadding + 2};
    // Below and right of the pointer, or above and left of it where the screen ends.
    int x = pointer.x + 8, y = pointer.y + 16;
    // With a screen 1920 wide, a window of 108 and the pointer at 1850, x goes from 1858 back to
    // 1812. A window wider than the screen starts at 0.
    if (x + size_.width > screen.width) x = std::max(0, screen.width - size_.width);
    // It changes to the other side of the pointer here, since merely pushing it up could put it
    // under the pointer.
    if (y + size_.height > screen.height) y = std::max(0, pointer.y - 4 - size_.height);
    const std::uint32_t geometry[5] = {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                                       static_cast<std::uint32_t>(size_.width),
                                       static_cast<std::uint32_t>(size_.height), XCB_STACK_MODE_ABOVE};
    xcb_configure_window(c, window_,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                             XCB_CONFIG_WINDOW_HEIGHT | XCB_CONFIG_WINDOW_STACK_MODE,
                         geometry);
    xcb_map_window(c, window_);
    shown_ = true;
    dirty_ = true;
}

void Tooltip::Hide() {
    if (!shown_) return;
    shown_ = false;
    xcb_unmap_window(connection_.Raw(), window_);
}

bool Tooltip::Handle(xcb_generic_event_t* ev) {
    if ((ev->response_type & 0x7F) != XCB_EXPOSE) return false;
    if (!window_ || reinterpret_cast<xcb_expose_event_t*>(ev)->window != window_) return false;
    dirty_ = true;
    return true;
}

bool Tooltip::PaintIfDirty() {
    // An exposure while hidden may leave dirty_ set; the next Show sets it anyway.
    if (!dirty_ || !shown_) return false;
    dirty_ = false;
    painting_();
    PaintBuffer pixels(static_cast<std::size_t>(size_.width) * size_.height * 4);
    {
        auto canvas = PixelCanvas::Create(pixels.Pixels(), size_.width, size_.height, 1);
        canvas->FillRect({0, 0, size_.width, size_.height}, kTipBackground);
        canvas->FrameRect({0, 0, size_.width, size_.height}, kTipText, 1);
        canvas->DrawString(
            {kPadding + 1, kPadding + 1, size_.width - kPadding - 1, size_.height - kPadding - 1}, text_,
            TipFont(), kTextLeft);
    }
    writer_->Put(window_, gc_, pixels.Pixels(), size_.width, size_.height);
    return true;
}

}  // namespace platform::xcb
