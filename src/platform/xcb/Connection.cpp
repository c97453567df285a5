/*
 * Connects to an X server, turns a failed connection into an Error with a readable reason, and
 * learns what the backend needs: atoms, the Xft.dpi resource, the shape and RandR extensions and
 * the visual for windows. The constructor's order matters: InternAtoms needs the screen number,
 * and the question about the compositing manager needs its atom. That last answer stays
 * outstanding until the first call of Visual(), which collects it and chooses once. Afterwards the
 * connection belongs to the object, and the destructor closes it.
 */
#include "Connection.h"

#include <sys/mman.h>
#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/shape.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <utility>

namespace platform::xcb {

namespace {

// What libxcb writes to stderr during f: a server's reason for refusing is said only there.
template <class F>
std::string CaptureStderr(F f) {
    // A file in memory takes any amount of text, while a pipe that nobody reads during f could
    // fill and block the writer.
    const int file = memfd_create("kulifa-stderr", MFD_CLOEXEC);
    const int saved = file >= 0 ? dup(STDERR_FILENO) : -1;
    // Without the redirection f must still run, as it does the connecting; only its text is lost,
    // and the empty result reads as a silent server.
    if (saved < 0 || dup2(file, STDERR_FILENO) < 0) {
        if (saved >= 0) close(saved);
        if (file >= 0) close(file);
        f();
        return {};
    }
    // f must return normally, because stderr is put back by plain code after it. The redirection
    // holds for the whole process, so what other threads print meanwhile is caught too.
    f();
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::string text;
    char buf[512];
    // The writes through stderr moved the offset it shares with this descriptor to the end of the
    // text, so pread reads from a position of its own, starting at 0.
    for (off_t at = 0;;) {
        const ssize_t n = pread(file, buf, sizeof buf, at);
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        at += n;
    }
    close(file);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

// The words must be given in lower case: only the text is lowered, in a copy.
bool Mentions(std::string text, std::initializer_list<const char*> words) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const char* w : words)
        if (text.find(w) != std::string::npos) return true;
    return false;
}

// XCB replies are allocated with malloc and owned by the caller, so they need free, not delete.
struct Free {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, Free>;

}  // namespace

// The error code decides where it names a cause. The other codes fall through to the server's
// words, and silence there is taken to mean that nothing is listening.
std::string DisplayRefusal(const std::string& name, int error, const std::string& serverSaid) {
    const std::string prefix = "cannot connect to display " + name + ": ";
    switch (error) {
        case XCB_CONN_CLOSED_PARSE_ERR:
            return "cannot connect to display \"" + name + "\": not a valid display name";
        case XCB_CONN_CLOSED_MEM_INSUFFICIENT:
            return prefix + "out of memory";
        case XCB_CONN_CLOSED_INVALID_SCREEN:
            return prefix + "the X server has no such screen";
        default:
            break;
    }
    if (serverSaid.empty()) return prefix + "no X server is running there (is DISPLAY right?)";
    // "Authorization required, but no authorization protocol specified", "Invalid
    // MIT-MAGIC-COOKIE-1 key", "No protocol specified": the server is there and said no.
    if (Mentions(serverSaid, {"author", "cookie", "protocol specified"}))
        return prefix + "authorization refused (" + serverSaid + ")";
    return prefix + "the X server refused the connection (" + serverSaid + ")";
}

Connection::Connection(const std::string& name) {
    int error = 0;
    const std::string said = CaptureStderr([&] {
        // An empty name becomes null, which makes libxcb read DISPLAY. The screen number comes
        // from the name: ":0.1" gives 1. The result is never null, even on failure, so the error
        // has to be asked for.
        c_ = xcb_connect(name.empty() ? nullptr : name.c_str(), &screenNumber_);
        error = xcb_connection_has_error(c_);
    });
    // A failed connection object must be released too, and here, since the destructor does not run
    // when a constructor throws.
    if (error) {
        xcb_disconnect(c_);
        c_ = nullptr;
        throw Error(DisplayRefusal(name, error, said));
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c_));
    // The rem field counts the screens left. With two screens and number 2, two steps bring it to
    // 0, and the test below refuses the screen.
    for (int i = 0; it.rem && i < screenNumber_; ++i) xcb_screen_next(&it);
    if (!it.rem) {
        xcb_disconnect(c_);
        c_ = nullptr;
        throw Error(DisplayRefusal(name, XCB_CONN_CLOSED_INVALID_SCREEN, ""));
    }
    screen_ = it.data;
    // Every question of the start in flight at once; the answers are then collected in order.
    // XKB is left to the first key, which asks for it with the keymap.
    xcb_prefetch_extension_data(c_, &xcb_shape_id);
    xcb_prefetch_extension_data(c_, &xcb_randr_id);
    const auto resources =
        xcb_get_property(c_, 0, Root(), XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 0, 1 << 16);
    InternAtoms();
    ReadResources(resources);
    QueryExtensions();
    // Answered with the backend's own questions of the start, when the visual is first needed.
    compositeOwner_ = xcb_get_selection_owner(c_, atoms_.compositeSelection);
    // The setup gives the limit in units of four bytes: 65535 becomes 262140 bytes.
    maxRequest_ = static_cast<std::size_t>(xcb_get_setup(c_)->maximum_request_length) * 4;
}

Connection::~Connection() {
    if (c_) xcb_disconnect(c_);
}

void Connection::InternAtoms() {
    // These two selections exist once per screen, so screen 0 asks for _NET_SYSTEM_TRAY_S0 and
    // _NET_WM_CM_S0. Both strings must outlive the table, which keeps pointers into them.
    const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(screenNumber_);
    const std::string composite = "_NET_WM_CM_S" + std::to_string(screenNumber_);
    const std::pair<xcb_atom_t*, const char*> names[] = {
        {&atoms_.wmProtocols, "WM_PROTOCOLS"},
        {&atoms_.wmDeleteWindow, "WM_DELETE_WINDOW"},
        {&atoms_.wmTakeFocus, "WM_TAKE_FOCUS"},
        {&atoms_.wmState, "WM_STATE"},
        {&atoms_.wmChangeState, "WM_CHANGE_STATE"},
        {&atoms_.wmClientLeader, "WM_CLIENT_LEADER"},
        {&atoms_.netWmState, "_NET_WM_STATE"},
        {&atoms_.netWmStateAbove, "_NET_WM_STATE_ABOVE"},
        {&atoms_.netWmStateSkipTaskbar, "_NET_WM_STATE_SKIP_TASKBAR"},
        {&atoms_.netWmStateSkipPager, "_NET_WM_STATE_SKIP_PAGER"},
        {&atoms_.netWmStateHidden, "_NET_WM_STATE_HIDDEN"},
        {&atoms_.netWmStateMaximizedVert, "_NET_WM_STATE_MAXIMIZED_VERT"},
        {&atoms_.netWmStateMaximizedHorz, "_NET_WM_STATE_MAXIMIZED_HORZ"},
        {&atoms_.netWmWindowType, "_NET_WM_WINDOW_TYPE"},
        {&atoms_.netWmWindowTypeNormal, "_NET_WM_WINDOW_TYPE_NORMAL"},
        {&atoms_.netWmWindowTypeDialog, "_NET_WM_WINDOW_TYPE_DIALOG"},
        {&atoms_.netWmWindowTypeSplash, "_NET_WM_WINDOW_TYPE_SPLASH"},
        {&atoms_.netWmWindowTypePopupMenu, "_NET_WM_WINDOW_TYPE_POPUP_MENU"},
        {&atoms_.netWmWindowTypeTooltip, "_NET_WM_WINDOW_TYPE_TOOLTIP"},
        {&atoms_.kdeNetWmWindowTypeOverride, "_KDE_NET_WM_WINDOW_TYPE_OVERRIDE"},
        {&atoms_.kdeNetWmWindowTypeOnScreenDisplay, "_KDE_NET_WM_WINDOW_TYPE_ON_SCREEN_DISPLAY"},
        {&atoms_.motifWmHints, "_MOTIF_WM_HINTS"},
        {&atoms_.netWmName, "_NET_WM_NAME"},
        {&atoms_.utf8String, "UTF8_STRING"},
        {&atoms_.netWmPid, "_NET_WM_PID"},
        {&atoms_.netWmUserTime, "_NET_WM_USER_TIME"},
        {&atoms_.netActiveWindow, "_NET_ACTIVE_WINDOW"},
        {&atoms_.netWmIcon, "_NET_WM_ICON"},
        {&atoms_.trayManager, "MANAGER"},
        {&atoms_.traySelection, selection.c_str()},
        {&atoms_.trayOpcode, "_NET_SYSTEM_TRAY_OPCODE"},
        {&atoms_.trayVisual, "_NET_SYSTEM_TRAY_VISUAL"},
        {&atoms_.xembed, "_XEMBED"},
        {&atoms_.xembedInfo, "_XEMBED_INFO"},
        {&atoms_.compositeSelection, composite.c_str()},
    };
    // All requests go out before the first reply is awaited, so the whole table costs about one
    // round trip instead of one per name.
    std::vector<xcb_intern_atom_cookie_t> cookies;
    cookies.reserve(std::size(names));
    for (const auto& [atom, text] : names)
        cookies.push_back(xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(text)), text));
    // Cookie i belongs to names[i], so both lists must keep the same order. A failed reply leaves
    // its atom as XCB_ATOM_NONE.
    for (std::size_t i = 0; i < cookies.size(); ++i) {
        Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(c_, cookies[i], nullptr));
        *names[i].first = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    }
}

// Written twice, as window managers without EWMH support read only WM_NAME. The length counts
// bytes, without a terminating zero. The requests are only queued; nothing is flushed here.
void Connection::SetName(xcb_window_t window, const std::string& name) const {
    const auto length = static_cast<std::uint32_t>(name.size());
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, length,
                        name.data());
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window, atoms_.netWmName, atoms_.utf8String, 8, length,
                        name.data());
}

void Connection::ReadResources(xcb_get_property_cookie_t cookie) {
    // Xft.dpi in the resource database the desktop keeps on the root window.
    Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(c_, cookie, nullptr));
    // A root window without the property answers with format 0, and dpi_ then keeps its value.
    if (!r || r->format != 8) return;
    const std::string db(static_cast<const char*>(xcb_get_property_value(r.get())),
                         static_cast<std::size_t>(xcb_get_property_value_length(r.get())));
    std::size_t at = 0;
    while (at < db.size()) {
        std::size_t end = db.find('\n', at);
        if (end == std::string::npos) end = db.size();
        const std::string line = db.substr(at, end - at);
        // Moved on before any continue below, or a skipped line would be read forever.
        at = end + 1;
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string key = line.substr(0, colon);
        key.erase(std::remove_if(key.begin(), key.end(), [](unsigned char ch) { return std::isspace(ch); }),
                  key.end());
        if (key != "Xft.dpi") continue;
        // strtod skips leading blanks and gives 0 where there is no number, which the range then
        // rejects. "Xft.dpi: 120.5" is rounded to 121.
        const double value = std::strtod(line.c_str() + colon + 1, nullptr);
        if (value >= 1 && value <= 10000) dpi_ = static_cast<int>(std::lround(value));
        // The first Xft.dpi line settles it, even when its value was out of range.
        break;
    }
}

void Connection::QueryExtensions() {
    // Waits for the prefetched answer. The data belongs to the connection's cache and must not be
    // freed, hence no Reply here.
    const xcb_query_extension_reply_t* shape = xcb_get_extension_data(c_, &xcb_shape_id);
    shape_ = shape && shape->present;
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c_, &xcb_randr_id);
    if (randr && randr->present) randrEvent_ = randr->first_event;
}

// A visual does not carry its depth, which is known only from the list it stands in, hence the
// nested loops. When the id is not found, out stays untouched.
bool Connection::FindVisual(xcb_visualid_t id, VisualInfo& out) const {
    for (auto d = xcb_screen_allowed_depths_iterator(screen_); d.rem; xcb_depth_next(&d))
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
            if (v.data->visual_id == id) {
                out.id = id;
                out.depth = d.data->depth;
                out.visualClass = v.data->_class;
                out.redMask = v.data->red_mask;
                out.greenMask = v.data->green_mask;
                out.blueMask = v.data->blue_mask;
                out.colormap = 0;
                out.argb = false;
                return true;
            }
    return false;
}

VisualInfo Connection::RootVisual() const {
    VisualInfo v;
    FindVisual(screen_->root_visual, v);
    return v;
}

const VisualInfo& Connection::Visual() {
    if (!visualChosen_) {
        // The cookie's reply can be collected only once, so the flag keeps later calls away from
        // it. A failed reply counts as no compositing manager.
        visualChosen_ = true;
        Reply<xcb_get_selection_owner_reply_t> owner(
            xcb_get_selection_owner_reply(c_, compositeOwner_, nullptr));
        ChooseVisual(owner ? owner->owner : static_cast<xcb_window_t>(XCB_WINDOW_NONE));
    }
    return visual_;
}

void Connection::ChooseVisual(xcb_window_t compositeOwner) {
    visual_ = RootVisual();
    // Under a compositing manager on a true-colour screen the windows get an alpha channel, as
    // some (XWayland's) draw a window's whole rectangle, shape or not, and its transparent pixels
    // then let what lies below show. Without one the screen's own visual: the server clips to the
    // shape, while a 32-bit window in a frame of the window manager's would show its transparent
    // pixels as black over the whole rectangle. A screen of fewer colours is drawn in its own.
    if (screen_->root_depth != 24 || visual_.visualClass != XCB_VISUAL_CLASS_TRUE_COLOR) return;
    // From here on visual_ already holds the root's visual, which remains the choice if no 32-bit
    // one fits.
    if (compositeOwner == XCB_WINDOW_NONE) return;
    for (auto d = xcb_screen_allowed_depths_iterator(screen_); d.rem; xcb_depth_next(&d)) {
        if (d.data->depth != 32) continue;
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
            // With the colours in exactly the low 24 bits, the top byte of a 32-bit pixel is left
            // for alpha.
            if (v.data->_class != XCB_VISUAL_CLASS_TRUE_COLOR || v.data->red_mask != 0xFF0000 ||
                v.data->green_mask != 0xFF00 || v.data->blue_mask != 0xFF)
                continue;
            VisualInfo argb;
            FindVisual(v.data->visual_id, argb);
            argb.argb = true;
            // A window whose visual differs from its parent's cannot inherit the parent's
            // colormap; the server would refuse to create it without one of its own.
            argb.colormap = xcb_generate_id(c_);
            xcb_create_colormap(c_, XCB_COLORMAP_ALLOC_NONE, argb.colormap, Root(), argb.id);
            visual_ = argb;
            return;
        }
    }
}

}  // namespace platform::xcb
