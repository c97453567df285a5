/*
 * Drives an X display for tests: it finds and inspects windows, injects pointer and key input
 * through XTEST, takes screenshots and opens plain windows. All of it goes over one connection,
 * opened in the constructor. Protocol errors arrive later than the calls that caused them, so a
 * handler collects them in a log shared by the whole process, and a sync brings in those of
 * earlier requests. Geometry and Shape empty that log before they ask and read it afterwards,
 * which turns a vanished window into an empty result.
 */
#include "XDriver.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

namespace e2e {
namespace {

// Guards the log below. Xlib has one error handler per process, so two XDrivers would share this
// list.
std::mutex errorsMutex;
std::vector<std::string> errors;

// Xlib calls this while reading from the connection and ignores the result. Returning lets the
// test go on, where the default handler would end the process. A handler must not send requests;
// XGetErrorText sends none.
int RecordError(Display* display, XErrorEvent* e) {
    char text[256] = {};
    XGetErrorText(display, e->error_code, text, sizeof text);
    std::lock_guard lock(errorsMutex);
    errors.push_back(std::string(text) + " (request " + std::to_string(e->request_code) + "." +
                     std::to_string(e->minor_code) + ", resource " + std::to_string(e->resourceid) + ")");
    return 0;
}

struct XFreeDeleter {
    void operator()(void* p) const {
        if (p) XFree(p);
    }
};
template <class T>
using XPtr = std::unique_ptr<T, XFreeDeleter>;

// Bytes of one item in a property of `format` bits, as Xlib hands them out (longs for 32).
std::size_t ItemSize(int format) {
    // With 8-byte longs, format 32 gives a stride of 8, not 4; formats 16 and 8 give 2 and 1.
    return format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
}

}  // namespace

XDriver::XDriver(const std::string& displayName) {
    // Installed before the connection exists, so even the first requests are covered.
    XSetErrorHandler(&RecordError);
    display_ = XOpenDisplay(displayName.c_str());
    if (!display_) throw std::runtime_error("cannot open display " + displayName);
    root_ = DefaultRootWindow(display_);
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display_, &event, &error, &major, &minor))
        throw std::runtime_error(displayName + " has no XTEST extension");
    if (!XShapeQueryExtension(display_, &event, &error))
        throw std::runtime_error(displayName + " has no SHAPE extension");
}

// Closing the connection also makes the server destroy the windows CreateWindow made on it.
XDriver::~XDriver() {
    if (display_) XCloseDisplay(display_);
}

int XDriver::ScreenWidth() const { return DisplayWidth(display_, DefaultScreen(display_)); }
int XDriver::ScreenHeight() const { return DisplayHeight(display_, DefaultScreen(display_)); }
// Blocks until the server has handled what was sent so far. False keeps queued events instead of
// discarding them.
void XDriver::Sync() const { XSync(display_, False); }

// Polls with a sync before each test, so the predicate sees the effect of earlier requests. The
// deadline is checked after the predicate: a zero timeout still tests once, and a success on the
// last round counts.
bool XDriver::WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) const {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        Sync();
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(3ms);
    }
}

std::string XDriver::Name(Window w) const {
    Atom utf8 = Intern("UTF8_STRING");
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The length is in 32-bit units, so at most 4096 bytes of the name are read.
    if (XGetWindowProperty(display_, w, Intern("_NET_WM_NAME"), 0, 1024, False, utf8, &type, &format, &count,
                           &after, &data) == Success &&
        data && type == utf8 && format == 8) {
        XPtr<unsigned char> owned(data);
        return std::string(reinterpret_cast<char*>(data), count);
    }
    // A property of another type or format can still come with a buffer, which has to be freed
    // before falling back to WM_NAME.
    if (data) XFree(data);
    char* name = nullptr;
    if (XFetchName(display_, w, &name) && name) {
        XPtr<char> owned(name);
        return name;
    }
    return {};
}

std::string XDriver::ClassName(Window w) const {
    XClassHint hint{};
    if (!XGetClassHint(display_, w, &hint)) return {};
    // Xlib allocates the two strings separately, so both need an owner although just the class is
    // returned.
    XPtr<char> name(hint.res_name), cls(hint.res_class);
    return cls ? cls.get() : "";
}

bool XDriver::OverrideRedirect(Window w) const {
    XWindowAttributes a{};
    return XGetWindowAttributes(display_, w, &a) && a.override_redirect;
}

// Walks the window tree depth first with an explicit stack and returns 0 if nothing matches. The
// root's own name is not considered.
Window XDriver::FindWindowByName(const std::string& name, bool viewableOnly) const {
    Sync();
    std::vector<Window> pending{root_};
    while (!pending.empty()) {
        Window w = pending.back();
        pending.pop_back();
        if (w != root_ && Name(w) == name) {
            XWindowAttributes a{};
            // A match that is not viewable does not end the search: its children and the remaining
            // windows are still looked at.
            if (!viewableOnly || (XGetWindowAttributes(display_, w, &a) && a.map_state == IsViewable))
                return w;
        }
        Window rootReturn = 0, parent = 0, *children = nullptr;
        unsigned int n = 0;
        // A window can disappear during the walk; it is then skipped and the rest of the stack is
        // still searched.
        if (!XQueryTree(display_, w, &rootReturn, &parent, &children, &n)) continue;
        XPtr<Window> owned(children);
        // Topmost first: the window a user sees wins if two share a name.
        for (unsigned int i = 0; i < n; ++i) pending.push_back(children[i]);
    }
    return 0;
}

Window XDriver::WaitForWindow(const std::string& name, std::chrono::milliseconds timeout,
                              bool viewableOnly) const {
    Window found = 0;
    // The predicate stores its result on each poll, so after a timeout the value left is 0.
    WaitFor([&] { return (found = FindWindowByName(name, viewableOnly)) != 0; }, timeout);
    return found;
}

std::optional<WindowGeometry> XDriver::Geometry(Window w) const {
    Sync();
    // Drops older errors so that the check below sees just those of this query. Callers who need
    // earlier errors must take them first.
    TakeErrors();
    XWindowAttributes a{};
    if (!XGetWindowAttributes(display_, w, &a)) return std::nullopt;
    Window child = 0;
    WindowGeometry g;
    // The attributes give a position relative to the parent, which may be a window manager's
    // frame. Translating the origin gives root coordinates: a client at 4,24 in a borderless frame
    // at 100,50 yields 104,74.
    if (!XTranslateCoordinates(display_, w, root_, 0, 0, &g.left, &g.top, &child)) return std::nullopt;
    if (!TakeErrors().empty()) return std::nullopt;
    g.width = a.width;
    g.height = a.height;
    g.viewable = a.map_state == IsViewable;
    return g;
}

std::optional<std::vector<ShapeRect>> XDriver::Shape(Window w, int kind) const {
    Sync();
    TakeErrors();
    int count = 0, ordering = 0;
    XRectangle* rects = XShapeGetRectangles(display_, w, kind, &count, &ordering);
    XPtr<XRectangle> owned(rects);
    // Separates failure from an empty shape: an error gives nullopt, while zero rectangles without
    // an error give an empty vector.
    if (!TakeErrors().empty()) return std::nullopt;
    std::vector<ShapeRect> out;
    // Turns sizes into right and bottom edges: x 10, y 20, width 30, height 40 becomes 10, 20, 40,
    // 60.
    for (int i = 0; i < count; ++i)
        out.push_back({rects[i].x, rects[i].y, rects[i].x + rects[i].width, rects[i].y + rects[i].height});
    return out;
}

namespace {

// Reads up to 1024 atoms and returns their names in property order. A missing property or one of
// another type gives an empty list.
std::vector<std::string> AtomListProperty(const XDriver& x, Window w, const char* property) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<std::string> names;
    x.Sync();
    if (XGetWindowProperty(x.Raw(), w, x.Intern(property), 0, 1024, False, XA_ATOM, &type, &format, &count,
                           &after, &data) != Success)
        return names;
    XPtr<unsigned char> owned(data);
    if (!data || format != 32) return names;
    for (unsigned long i = 0; i < count; ++i) {
        Atom a = *reinterpret_cast<Atom*>(data + i * ItemSize(format));
        XPtr<char> name(XGetAtomName(x.Raw(), a));
        names.push_back(name ? name.get() : "?");
    }
    return names;
}

}  // namespace

std::vector<std::string> XDriver::NetWmState(Window w) const {
    return AtomListProperty(*this, w, "_NET_WM_STATE");
}

std::vector<std::string> XDriver::NetWmWindowType(Window w) const {
    return AtomListProperty(*this, w, "_NET_WM_WINDOW_TYPE");
}

// Returns the first item of WM_STATE, or -1 if it can't be read. Zero is a real state (withdrawn),
// so it can't serve as the failure value.
long XDriver::WmState(Window w) const {
    const Atom wmState = Intern("WM_STATE");
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    Sync();
    if (XGetWindowProperty(display_, w, wmState, 0, 2, False, wmState, &type, &format, &count, &after,
                           &data) != Success)
        return -1;
    XPtr<unsigned char> owned(data);
    if (!data || type != wmState || format != 32 || count < 1) return -1;
    return *reinterpret_cast<long*>(data);
}

// Returns 0 on failure and also for the root, which has no parent.
Window XDriver::Parent(Window w) const {
    Window rootReturn = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(display_, w, &rootReturn, &parent, &children, &n)) return 0;
    XPtr<Window> owned(children);
    return parent;
}

// The result may be None (0) or PointerRoot (1) instead of a window id.
Window XDriver::Focus() const {
    Sync();
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    return focus;
}

void XDriver::SetFocus(Window w) const {
    XSetInputFocus(display_, w, RevertToPointerRoot, CurrentTime);
    Sync();
}

void XDriver::MovePointer(int x, int y) const {
    // Screen -1 means the screen the pointer is on now.
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    Sync();
}

void XDriver::PointerButton(unsigned button, bool press) const {
    XTestFakeButtonEvent(display_, button, press, CurrentTime);
    Sync();
}

// Sends one half of a key stroke, so a press lasts until the matching release. Modifiers are not
// added: "a" and "A" usually share a key code, and the caller has to hold Shift.
void XDriver::Key(unsigned long keysym, bool press) const {
    KeyCode code = XKeysymToKeycode(display_, keysym);
    if (code == 0) throw std::runtime_error("no key code for keysym " + std::to_string(keysym));
    XTestFakeKeyEvent(display_, code, press, CurrentTime);
    Sync();
}

void XDriver::KeyByCode(unsigned code, bool press) const {
    XTestFakeKeyEvent(display_, code, press, CurrentTime);
    Sync();
}

void XDriver::MapKey(unsigned code, unsigned long keysym) const {
    KeySym sym = keysym;
    // Changes the server's keyboard map, so other clients see it too. The key is left with this
    // single keysym.
    XChangeKeyboardMapping(display_, static_cast<int>(code), 1, &sym, 1);
    Sync();
}

unsigned XDriver::CodeOf(unsigned long keysym) const {
    const KeyCode code = XKeysymToKeycode(display_, keysym);
    // Zero is Xlib's answer for a keysym on no key; real key codes start at 8.
    if (code == 0) throw std::runtime_error("no key code for keysym " + std::to_string(keysym));
    return code;
}

std::pair<int, int> XDriver::PointerPosition() const {
    Window rootReturn = 0, child = 0;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    XQueryPointer(display_, root_, &rootReturn, &child, &x, &y, &wx, &wy, &mask);
    return {x, y};
}

Screenshot XDriver::Capture(int left, int top, int width, int height) const {
    Sync();
    auto destroy = [](XImage* i) { XDestroyImage(i); };
    std::unique_ptr<XImage, decltype(destroy)> image(
        XGetImage(display_, root_, left, top, width, height, AllPlanes, ZPixmap), destroy);
    // A rectangle reaching outside the screen makes the request fail and ends up here.
    if (!image) throw std::runtime_error("XGetImage failed");
    // Spread each channel mask over 8 bits, whatever the visual's layout.
    auto channel = [](unsigned long pixel, unsigned long mask) {
        // Without this, the loop below would find no set bit to stop at.
        if (!mask) return 0u;
        int shift = 0;
        while (!((mask >> shift) & 1)) ++shift;
        // Assumes the mask's bits are adjacent. For mask 0xF800 the shift is 11 and max is 31, so
        // a field of 31 becomes 255 and 16 becomes 131.
        unsigned long max = mask >> shift;
        return static_cast<unsigned>(((pixel & mask) >> shift) * 255 / max);
    };
    Screenshot shot(left, top, width, height);
    if (!image->red_mask && !image->green_mask && !image->blue_mask) {
        // A screen with a palette: each pixel is an entry of the colormap.
        std::map<unsigned long, std::uint32_t> colours;
        const Colormap map = DefaultColormap(display_, DefaultScreen(display_));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const unsigned long p = XGetPixel(image.get(), x, y);
                // XQueryColor costs a round trip to the server, so each distinct pixel value is
                // asked for once.
                auto it = colours.find(p);
                if (it == colours.end()) {
                    XColor c{};
                    c.pixel = p;
                    XQueryColor(display_, map, &c);
                    // Colormap channels have 16 bits; the high byte of each is packed as 0xRRGGBB.
                    it = colours.emplace(p, (c.red >> 8) << 16 | (c.green >> 8) << 8 | (c.blue >> 8)).first;
                }
                shot.Set(x, y, it->second);
            }
        return shot;
    }
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            unsigned long p = XGetPixel(image.get(), x, y);
            shot.Set(x, y,
                     channel(p, image->red_mask) << 16 | channel(p, image->green_mask) << 8 |
                         channel(p, image->blue_mask));
        }
    return shot;
}

Window XDriver::CreateWindow(const std::string& name, int left, int top, int width, int height,
                             std::uint32_t rgb, const char* netWmType) const {
    XColor color{};
    // Multiplying by 257 repeats the byte, so 0x80 becomes 0x8080 and 0xFF becomes 0xFFFF.
    // Capture's shift by 8 undoes this exactly.
    color.red = static_cast<unsigned short>((rgb >> 16 & 0xFF) * 257);
    color.green = static_cast<unsigned short>((rgb >> 8 & 0xFF) * 257);
    color.blue = static_cast<unsigned short>((rgb & 0xFF) * 257);
    XAllocColor(display_, DefaultColormap(display_, DefaultScreen(display_)), &color);
    Window w = XCreateSimpleWindow(display_, root_, left, top, width, height, 0, 0, color.pixel);
    XStoreName(display_, w, name.c_str());
    XSizeHints hints{};
    // Marks position and size as chosen by the user, which window managers tend to respect more
    // than a program's wish.
    hints.flags = USPosition | USSize;
    hints.x = left;
    hints.y = top;
    hints.width = width;
    hints.height = height;
    XSetWMNormalHints(display_, w, &hints);
    // Set before mapping, because window managers commonly read the type when the window is
    // mapped.
    if (netWmType) {
        Atom type = Intern(netWmType);
        XChangeProperty(display_, w, Intern("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&type), 1);
    }
    XMapWindow(display_, w);
    std::optional<WindowGeometry> g;
    // Keeps the last geometry for the message: empty means the window is gone, otherwise it exists
    // but is not viewable. The polling goes through Geometry, so it also empties the error log.
    if (!WaitFor([&] { return (g = Geometry(w)) && g->viewable; }))
        throw std::runtime_error(
            "window " + name + " did not map" +
            (g ? " (at " + std::to_string(g->left) + "," + std::to_string(g->top) + ")" : " (gone)"));
    return w;
}

std::vector<std::string> XDriver::TakeErrors() const {
    // Must come before the lock: the sync can run RecordError on this same thread, and that takes
    // the same non-recursive mutex.
    XSync(display_, False);
    std::lock_guard lock(errorsMutex);
    return std::exchange(errors, {});
}

}  // namespace e2e
