/*
 * Docks a small window in a tray host and keeps a scaled picture in it. The constructor chooses
 * the visual, creates the window, writes its properties and ends with the dock request. From then
 * on Handle turns X events into state: exposures, mapping and new sizes mark the icon dirty, while
 * pointer events become TrayEvents and the time a tooltip is due. PaintIfDirty draws the whole
 * picture once, however many events asked for it. The owner has to feed both and flush the
 * connection, as nothing here calls xcb_flush.
 */
#include "XEmbedIcon.h"

#include <algorithm>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/linux/IconScaling.h"

namespace platform::xcb {

namespace {

constexpr std::uint32_t kDoubleClickMs = 500;
constexpr int kDoubleClickSlop = 4;
constexpr std::uint64_t kTipDelayMs = 500;

// Monotonic, so that setting the system clock does not move a tooltip's due time. Not comparable
// with the server's event times, which the double click uses.
std::uint64_t NowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000u +
           static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

// Scales each colour by the alpha, rounded: 0x80FF0000 has alpha 128, red becomes (255 * 128 +
// 127) / 255 = 128, and the result is 0x80800000.
std::uint32_t Premultiply(std::uint32_t p) {
    const std::uint32_t a = p >> 24;
    if (a == 255) return p;
    auto ch = [&](int shift) { return ((((p >> shift) & 0xFF) * a + 127) / 255) << shift; };
    return (a << 24) | ch(16) | ch(8) | ch(0);
}

// A premultiplied pixel over an opaque one.
std::uint32_t Over(std::uint32_t src, std::uint32_t dst) {
    // The source's colours already contain its alpha, so only the lower pixel is weighted.
    // 0x80800000 over 0xFFEFEFEF: inv is 127, each lower channel gives (239 * 127 + 127) / 255 =
    // 119, and the result is 0xFFF77777. The cap keeps a channel from spilling into its neighbour.
    const std::uint32_t inv = 255 - (src >> 24);
    auto ch = [&](int shift) {
        return std::min<std::uint32_t>(255,
                                       ((src >> shift) & 0xFF) + (((dst >> shift) & 0xFF) * inv + 127) / 255)
               << shift;
    };
    return 0xFF000000u | ch(16) | ch(8) | ch(0);
}

}  // namespace

std::vector<std::uint32_t> ScaleIcon(const Image& image, int width, int height) {
    std::vector<std::uint32_t> out(static_cast<std::size_t>(std::max(0, width)) * std::max(0, height), 0);
    const Image picture = linuxdesktop::IconForBox({image}, width, height);
    // Without a usable picture the slot stays fully transparent.
    if (!picture.Valid()) return out;
    // A 22 x 22 picture in a 30 x 22 slot starts at column 4, row 0. The indexing below relies on
    // the picture being no larger than the slot.
    const int ox = (width - picture.width) / 2, oy = (height - picture.height) / 2;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            out[static_cast<std::size_t>(oy + y) * width + ox + x] = Premultiply(picture.At(x, y));
    return out;
}

XEmbedIcon::XEmbedIcon(Connection& connection, xcb_window_t host, const std::string& name,
                       std::function<void(const TrayEvent&)> event)
    : connection_(connection), event_(std::move(event)) {
    xcb_connection_t* c = connection.Raw();
    const Atoms& a = connection.Atom();
    visual_ = connection.RootVisual();
    // A host that composes its icons names the visual it wants them in (one with alpha).
    auto cookie = xcb_get_property(c, 0, host, a.trayVisual, XCB_ATOM_VISUALID, 0, 1);
    // Waits for the server's answer. A missing or unusable one, or a visual that is not 32 deep,
    // leaves the root's visual in place, which is why the lookup fills a separate variable.
    if (auto* r = xcb_get_property_reply(c, cookie, nullptr)) {
        if (r->format == 32 && xcb_get_property_value_length(r) >= 4) {
            VisualInfo wanted;
            if (connection.FindVisual(*static_cast<const xcb_visualid_t*>(xcb_get_property_value(r)),
                                      wanted) &&
                wanted.depth == 32)
                visual_ = wanted;
        }
        std::free(r);
    }
    window_ = xcb_generate_id(c);
    std::uint32_t mask = XCB_CW_BORDER_PIXEL | XCB_CW_EVENT_MASK;
    std::vector<std::uint32_t> values;
    // A parent-relative background needs the parent's depth, and the server refuses it otherwise.
    // A window of another depth therefore gets pixel 0, which is transparent in a visual with
    // alpha.
    if (visual_.depth != connection.Screen()->root_depth) {
        mask |= XCB_CW_BACK_PIXEL;
        values.push_back(0);
    } else {
        // What the tray shows behind the icon shows through its see-through pixels.
        mask |= XCB_CW_BACK_PIXMAP;
        values.push_back(XCB_BACK_PIXMAP_PARENT_RELATIVE);
    }
    // The border pixel is given although the border is 0 wide: the default copies the parent's
    // border, which fails when the depths differ.
    values.push_back(0);
    values.push_back(XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_BUTTON_PRESS |
                     XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_ENTER_WINDOW |
                     XCB_EVENT_MASK_LEAVE_WINDOW | XCB_EVENT_MASK_POINTER_MOTION);
    // The root's colormap belongs to the root's visual, so a window of another depth needs one of
    // its own.
    if (visual_.depth != connection.Screen()->root_depth) {
        colormap_ = xcb_generate_id(c);
        xcb_create_colormap(c, XCB_COLORMAP_ALLOC_NONE, colormap_, connection.Root(), visual_.id);
        mask |= XCB_CW_COLORMAP;
        values.push_back(colormap_);
    }
    visual_.colormap = colormap_;
    // The order of values follows the bits of mask: back pixmap/pixel, border, event mask, colormap.
    xcb_create_window(c, visual_.depth, window_, connection.Root(), 0, 0, static_cast<std::uint16_t>(width_),
                      static_cast<std::uint16_t>(height_), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, visual_.id, mask,
                      values.data());
    writer_ = std::make_unique<ImageWriter>(connection, visual_);
    gc_ = xcb_generate_id(c);
    const std::uint32_t noExposures = 0;
    xcb_create_gc(c, gc_, window_, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);
    connection.SetName(window_, name);
    // Two strings, instance and class, each with its terminating zero counted in the length.
    const std::string wmClass = name + '\0' + name + '\0';
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(wmClass.size()), wmClass.data());
    // The host's slot is sized from the plug's wish (GTK's sockets read the minimum size).
    std::uint32_t hints[18] = {};
    hints[0] = 16 | 8;  // PMinSize, PSize
    // Words 3 and 4 are the size, 5 and 6 the minimum size.
    hints[3] = hints[5] = static_cast<std::uint32_t>(width_);
    hints[4] = hints[6] = static_cast<std::uint32_t>(height_);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS,
                        32, 18, hints);
    // XEmbed version 0, and "map me" once embedded.
    const std::uint32_t info[2] = {0, 1};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, a.xembedInfo, a.xembedInfo, 32, 2, info);
    // The request goes last: the server handles one connection's requests in order, so the host
    // finds the properties complete when it hears of the window.
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = host;
    ev.type = a.trayOpcode;
    ev.data.data32[0] = XCB_CURRENT_TIME;
    ev.data.data32[1] = 0;  // SYSTEM_TRAY_REQUEST_DOCK
    ev.data.data32[2] = window_;
    xcb_send_event(c, 0, host, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
}

XEmbedIcon::~XEmbedIcon() {
    xcb_connection_t* c = connection_.Raw();
    xcb_free_gc(c, gc_);
    xcb_destroy_window(c, window_);
    if (colormap_) xcb_free_colormap(c, colormap_);
}

// A null image empties the icon: the next painting shows only the background.
void XEmbedIcon::SetImage(const Image* image) {
    image_ = image ? *image : Image{};
    dirty_ = true;
}

bool XEmbedIcon::Handle(xcb_generic_event_t* ev) {
    const std::uint8_t type = ev->response_type & 0x7F;
    switch (type) {
        case XCB_EXPOSE: {
            auto* e = reinterpret_cast<xcb_expose_event_t*>(ev);
            if (e->window != window_) return false;
            dirty_ = true;
            return true;
        }
        case XCB_CONFIGURE_NOTIFY: {
            auto* e = reinterpret_cast<xcb_configure_notify_event_t*>(ev);
            if (e->window != window_) return false;
            // A mere move changes no pixels and asks for no painting.
            if (e->width != width_ || e->height != height_) {
                width_ = e->width;
                height_ = e->height;
                dirty_ = true;
            }
            return true;
        }
        case XCB_BUTTON_PRESS:
        case XCB_BUTTON_RELEASE: {
            auto* e = reinterpret_cast<xcb_button_press_event_t*>(ev);
            if (e->event != window_) return false;
            // A click puts the tooltip away until the pointer comes onto the icon again.
            tipDue_ = 0;
            hovered_ = false;
            // Wheel and extra buttons are taken as the icon's own events but not passed on.
            if (e->detail < 1 || e->detail > 3) return true;
            TrayEvent t;
            t.button = e->detail == 1   ? MouseButton::Left
                       : e->detail == 2 ? MouseButton::Middle
                                        : MouseButton::Right;
            t.screen = {e->root_x, e->root_y};
            if (type == XCB_BUTTON_PRESS) {
                // A double click has to be the same button, in time and nearly in place, and not
                // follow a double click directly: presses at 1000, 1300 and 1500 ms give Press,
                // DoubleClick, Press. The unsigned difference stays right when the server's time
                // wraps, as from 0xFFFFFF00 to 0x64, which is 356 ms.
                const bool second = !lastWasDouble_ && lastPressButton_ == e->detail &&
                                    e->time - lastPressTime_ <= kDoubleClickMs &&
                                    std::abs(t.screen.x - lastPressAt_.x) <= kDoubleClickSlop &&
                                    std::abs(t.screen.y - lastPressAt_.y) <= kDoubleClickSlop;
                t.kind = second ? TrayEvent::DoubleClick : TrayEvent::Press;
                lastWasDouble_ = second;
                lastPressTime_ = e->time;
                lastPressButton_ = e->detail;
                lastPressAt_ = t.screen;
            } else {
                t.kind = TrayEvent::Release;
            }
            // Called after the click state is stored, so that a call back into the icon finds it
            // up to date.
            if (event_) event_(t);
            return true;
        }
        case XCB_ENTER_NOTIFY:
        case XCB_LEAVE_NOTIFY: {
            auto* e = reinterpret_cast<xcb_enter_notify_event_t*>(ev);
            if (e->event != window_) return false;
            hovered_ = type == XCB_ENTER_NOTIFY;
            tipDue_ = hovered_ ? NowMs() + kTipDelayMs : 0;
            pointer_ = {e->root_x, e->root_y};
            return true;
        }
        case XCB_MOTION_NOTIFY: {
            auto* e = reinterpret_cast<xcb_motion_notify_event_t*>(ev);
            if (e->event != window_) return false;
            // Only the place follows the pointer; moving on the icon does not put off the due
            // time.
            pointer_ = {e->root_x, e->root_y};
            return true;
        }
        case XCB_MAP_NOTIFY:
        case XCB_UNMAP_NOTIFY:
        case XCB_REPARENT_NOTIFY:
        case XCB_DESTROY_NOTIFY: {
            // Structure events of the icon: its window field is the second word in all of them.
            auto* e = reinterpret_cast<xcb_map_notify_event_t*>(ev);
            if (e->window != window_) return false;
            if (type == XCB_MAP_NOTIFY) dirty_ = true;
            return true;
        }
        default:
            return false;
    }
}

bool XEmbedIcon::PaintIfDirty() {
    if (!dirty_) return false;
    dirty_ = false;
    Paint();
    return true;
}

void XEmbedIcon::Paint() {
    xcb_connection_t* c = connection_.Raw();
    std::vector<std::uint32_t> pixels = ScaleIcon(image_, width_, height_);
    // A window with alpha takes the premultiplied pixels as they are, and blending is left to the
    // host.
    if (visual_.depth != 32) {
        // No alpha on the screen: the picture goes over what the tray shows behind it.
        xcb_clear_area(c, 0, window_, 0, 0, 0, 0);
        // Plain light grey stands in for the background when the depth is not 24 or the window
        // cannot be read, for instance while it is not viewable.
        std::vector<std::uint32_t> behind(pixels.size(), 0xFFEFEFEF);
        if (visual_.depth == 24) {
            auto cookie =
                xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, 0, 0, static_cast<std::uint16_t>(width_),
                              static_cast<std::uint16_t>(height_), 0xFFFFFFFF);
            if (auto* r = xcb_get_image_reply(c, cookie, nullptr)) {
                // A shorter answer is not copied, as its pixels would not be four bytes each: 22 x
                // 22 needs 1936 bytes.
                if (static_cast<std::size_t>(xcb_get_image_data_length(r)) >= pixels.size() * 4)
                    std::memcpy(behind.data(), xcb_get_image_data(r), pixels.size() * 4);
                std::free(r);
            }
        }
        for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = Over(pixels[i], behind[i]);
    }
    writer_->Put(window_, gc_, pixels.data(), width_, height_);
}

}  // namespace platform::xcb
