/*
 * Makes direct X11 calls on the connection Qt already has open: window shape, position, states and
 * focus protocol, and the XEmbed tray handshake. WhyNoDisplay is the exception, opening a trial
 * connection of its own to explain a failed start. Without a display, or for window 0, the calls
 * on Qt's connection quietly do nothing or return 0, false or -1. Plain requests may sit in Xlib's
 * buffer until Flush, or a call that waits for a reply, sends them.
 */
#include "X11Calls.h"

#include <QGuiApplication>
#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <sys/mman.h>
#include <unistd.h>
#include <xcb/xcb.h>

// Xlib after Qt: its macros (None, Bool, Status, ...) would break Qt's headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

namespace platform::x11 {

namespace {

// The display belongs to Qt and must not be closed here. Null when there is no application object
// or Qt runs on another platform plugin, so callers test for it.
Display* QtDisplay() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->display() : nullptr;
}

Atom Intern(Display* dpy, const char* name) { return XInternAtom(dpy, name, False); }

// Interned once: the fly asks for them on every jump.
struct StateAtoms {
    Atom state, above, skipTaskbar, skipPager;
};

const StateAtoms& States(Display* dpy) {
    static const StateAtoms atoms{Intern(dpy, "_NET_WM_STATE"), Intern(dpy, "_NET_WM_STATE_ABOVE"),
                                  Intern(dpy, "_NET_WM_STATE_SKIP_TASKBAR"),
                                  Intern(dpy, "_NET_WM_STATE_SKIP_PAGER")};
    return atoms;
}

}  // namespace

namespace {

// What libxcb writes to stderr during f: it reports a server's refusal only there.
template <class F>
std::string CaptureStderr(F f) {
    const int file = memfd_create("kulifa-stderr", MFD_CLOEXEC);
    const int saved = file >= 0 ? dup(STDERR_FILENO) : -1;
    if (saved < 0 || dup2(file, STDERR_FILENO) < 0) {
        if (saved >= 0) close(saved);
        if (file >= 0) close(file);
        f();
        return {};
    }
    f();
    // Restored before reading, so that later messages reach the real stderr. Descriptor 2 is
    // shared by the whole process: what another thread writes during f ends up in the text too.
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::string text;
    char buf[512];
    for (off_t at = 0;;) {
        // pread takes its own offset, since the writes through stderr left the shared file
        // position at the end.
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

bool Mentions(std::string text, std::initializer_list<const char*> words) {
    // Only the text is lowercased, so the words must be given in lower case: "author" finds
    // "Authorization required".
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const char* w : words)
        if (text.find(w) != std::string::npos) return true;
    return false;
}

}  // namespace

// Repeats the connection attempt with plain xcb and builds the message from the error code and,
// where the code alone does not tell an absent server from a refusal, from what libxcb printed.
std::string WhyNoDisplay(const std::string& name) {
    const std::string prefix = "cannot connect to display " + name + ": ";
    int error = 0;
    const std::string said = CaptureStderr([&] {
        int screen = 0;
        xcb_connection_t* c = xcb_connect(name.c_str(), &screen);
        // Read before disconnecting, which frees c. xcb_connect returns an object even on failure,
        // so both calls are valid then too.
        error = xcb_connection_has_error(c);
        xcb_disconnect(c);
    });
    switch (error) {
        case 0:
            return prefix + "the X server accepts connections, but Qt's X11 platform plugin did not start";
        case XCB_CONN_CLOSED_PARSE_ERR:
            return "cannot connect to display \"" + name + "\": not a valid display name";
        case XCB_CONN_CLOSED_MEM_INSUFFICIENT:
            return prefix + "out of memory";
        default:
            break;
    }
    // Silence from libxcb is taken to mean that nothing listened; a server that refuses gives a
    // reason, which libxcb prints.
    if (said.empty()) return prefix + "no X server is running there (is DISPLAY right?)";
    // "Authorization required, but no authorization protocol specified", "Invalid
    // MIT-MAGIC-COOKIE-1 key", "No protocol specified": the server is there and said no.
    if (Mentions(said, {"author", "cookie", "protocol specified"}))
        return prefix + "authorization refused (" + said + ")";
    return prefix + "the X server refused the connection (" + said + ")";
}

void Flush() {
    if (Display* dpy = QtDisplay()) XFlush(dpy);
}

namespace {

// Qt's display, when it has one and the server can shape windows.
Display* ShapingDisplay(std::uint64_t window) {
    Display* dpy = QtDisplay();
    int eventBase = 0;
    int errorBase = 0;
    if (!dpy || !window || !XShapeQueryExtension(dpy, &eventBase, &errorBase)) return nullptr;
    return dpy;
}

}  // namespace

// Replaces both the visible outline and the input area, so clicks outside the rectangles go to
// what lies below. Coordinates are relative to the window.
void SetShape(std::uint64_t window, const std::vector<Rect>& rects) {
    Display* dpy = ShapingDisplay(window);
    if (!dpy) return;
    const Window w = static_cast<Window>(window);
    std::vector<XRectangle> xr;
    xr.reserve(rects.size());
    for (const Rect& r : rects) {
        // Sizes go out as unsigned short, where a negative one would turn huge: -1 becomes 65535.
        if (r.Width() <= 0 || r.Height() <= 0) continue;
        xr.push_back({static_cast<short>(r.left), static_cast<short>(r.top),
                      static_cast<unsigned short>(r.Width()), static_cast<unsigned short>(r.Height())});
    }
    // An empty list means "nothing visible", not "no shape".
    for (int kind : {ShapeBounding, ShapeInput})
        XShapeCombineRectangles(dpy, w, kind, 0, 0, xr.data(), static_cast<int>(xr.size()), ShapeSet,
                                Unsorted);
}

void ClearShape(std::uint64_t window) {
    Display* dpy = ShapingDisplay(window);
    if (!dpy) return;
    for (int kind : {ShapeBounding, ShapeInput})
        XShapeCombineMask(dpy, static_cast<Window>(window), kind, 0, 0, None, ShapeSet);
}

// An empty rectangle is dropped, because X answers a zero width or height with a BadValue error.
void MoveResizeWindow(std::uint64_t window, const Rect& bounds) {
    Display* dpy = QtDisplay();
    if (!dpy || !window || bounds.Empty()) return;
    XMoveResizeWindow(dpy, static_cast<Window>(window), bounds.left, bounds.top,
                      static_cast<unsigned>(bounds.Width()), static_cast<unsigned>(bounds.Height()));
}

// Writes the property directly, which a window manager reads as it starts managing a window, so
// this suits one about to be mapped. For one already mapped, RequestNetWmState asks the window
// manager instead.
void SetNetWmStateProperty(std::uint64_t window, bool above, bool skipTaskbar) {
    Display* dpy = QtDisplay();
    if (!dpy || !window || (!above && !skipTaskbar)) return;
    const Window w = static_cast<Window>(window);
    const StateAtoms& atom = States(dpy);

    // The window manager drops the property when a window is withdrawn, and Qt merges its own
    // states into it as it maps the window: so there is nothing to read back first, which keeps a
    // round trip off every show.
    std::vector<Atom> states;
    auto add = [&](Atom a) {
        for (Atom s : states)
            if (s == a) return;
        states.push_back(a);
    };
    if (above) add(atom.above);
    if (skipTaskbar) {
        add(atom.skipTaskbar);
        add(atom.skipPager);
    }
    // Xlib expects format 32 data as an array of longs, which is what Atom is, even where a long
    // has 64 bits.
    XChangeProperty(dpy, w, atom.state, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(states.data()), static_cast<int>(states.size()));
}

// Only adds states: a false flag leaves that state as it is and does not clear it.
void RequestNetWmState(std::uint64_t window, bool above, bool skipTaskbar) {
    Display* dpy = QtDisplay();
    if (!dpy || !window || (!above && !skipTaskbar)) return;
    const StateAtoms& atom = States(dpy);
    auto send = [&](Atom first, Atom second) {
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = static_cast<Window>(window);
        ev.xclient.message_type = atom.state;
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = 1;  // _NET_WM_STATE_ADD
        ev.xclient.data.l[1] = static_cast<long>(first);
        ev.xclient.data.l[2] = static_cast<long>(second);
        ev.xclient.data.l[3] = 1;  // source: an application
        // Sent to the root window with the substructure masks, because that is where the window
        // manager listens; the window concerned is named inside the event.
        XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask,
                   &ev);
    };
    // Two states per message at most.
    if (above && skipTaskbar) {
        send(atom.above, atom.skipTaskbar);
        send(atom.skipPager, 0);
    } else if (above) {
        send(atom.above, 0);
    } else {
        send(atom.skipTaskbar, atom.skipPager);
    }
}

// Rewrites WM_PROTOCOLS without WM_TAKE_FOCUS and keeps the other entries in order, so the window
// manager no longer sends the window messages inviting it to take the focus.
void DropTakeFocusProtocol(std::uint64_t window) {
    Display* dpy = QtDisplay();
    if (!dpy || !window) return;
    const Window w = static_cast<Window>(window);
    Atom* protocols = nullptr;
    int count = 0;
    if (!XGetWMProtocols(dpy, w, &protocols, &count)) return;
    const Atom takeFocus = Intern(dpy, "WM_TAKE_FOCUS");
    std::vector<Atom> kept;
    for (int i = 0; i < count; ++i)
        if (protocols[i] != takeFocus) kept.push_back(protocols[i]);
    const bool changed = static_cast<int>(kept.size()) != count;
    XFree(protocols);
    if (changed) XSetWMProtocols(dpy, w, kept.data(), static_cast<int>(kept.size()));
}

// The result is kept for the process, zeros included, so the first call has to come once Qt's
// display is open. Screen 0 gives the name _NET_SYSTEM_TRAY_S0.
TrayAtoms TrayHostAtoms() {
    static const TrayAtoms atoms = [] {
        TrayAtoms a;
        Display* dpy = QtDisplay();
        if (!dpy) return a;
        std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(dpy));
        char* names[] = {const_cast<char*>("MANAGER"), selection.data()};
        Atom found[2] = {};
        // Both in one round trip.
        if (!XInternAtoms(dpy, names, 2, False, found)) return a;
        a.manager = static_cast<std::uint32_t>(found[0]);
        a.selection = static_cast<std::uint32_t>(found[1]);
        return a;
    }();
    return atoms;
}

void Unmap(std::uint64_t window) {
    if (Display* dpy = QtDisplay(); dpy && window) XUnmapWindow(dpy, static_cast<Window>(window));
}

// The host embeds the window later, on its own time, so success cannot be seen here.
void RequestTrayDock(std::uint32_t host, std::uint64_t window) {
    Display* dpy = QtDisplay();
    if (!dpy || !host || !window) return;
    static const Atom opcode = Intern(dpy, "_NET_SYSTEM_TRAY_OPCODE");
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = static_cast<Window>(host);
    ev.xclient.message_type = opcode;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = CurrentTime;
    ev.xclient.data.l[1] = 0;  // SYSTEM_TRAY_REQUEST_DOCK
    ev.xclient.data.l[2] = static_cast<long>(window);
    XSendEvent(dpy, static_cast<Window>(host), False, NoEventMask, &ev);
    XFlush(dpy);
}

// Reads the id of the visual the host advertises, then looks up its depth: 32 means 24 colour bits
// plus alpha. A missing or malformed property counts as no alpha.
bool TrayVisualHasAlpha(std::uint32_t host) {
    Display* dpy = QtDisplay();
    if (!dpy || !host) return false;
    static const Atom property = Intern(dpy, "_NET_SYSTEM_TRAY_VISUAL");
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, static_cast<Window>(host), property, 0, 1, False, XA_VISUALID, &type, &format,
                           &count, &after, &data) != Success)
        return false;
    VisualID visual = 0;
    // Type, format and count are checked first because another client wrote the property. Xlib
    // returns 32-bit items as unsigned longs, hence the cast.
    if (data && type == XA_VISUALID && format == 32 && count == 1)
        visual = static_cast<VisualID>(*reinterpret_cast<unsigned long*>(data));
    if (data) XFree(data);
    if (!visual) return false;
    XVisualInfo wanted{};
    wanted.visualid = visual;
    int found = 0;
    XVisualInfo* info = XGetVisualInfo(dpy, VisualIDMask, &wanted, &found);
    const bool alpha = info && found > 0 && info->depth == 32;
    if (info) XFree(info);
    return alpha;
}

std::uint32_t SelectionOwner(std::uint32_t selection) {
    Display* dpy = QtDisplay();
    if (!dpy || !selection) return 0;
    return static_cast<std::uint32_t>(XGetSelectionOwner(dpy, static_cast<Atom>(selection)));
}

namespace {

void AddStructureNotify(Display* dpy, Window w) {
    XWindowAttributes attrs{};
    if (!XGetWindowAttributes(dpy, w, &attrs)) return;
    // The event mask is per client and Qt shares this connection: add to it, never replace it.
    if (!(attrs.your_event_mask & StructureNotifyMask))
        XSelectInput(dpy, w, attrs.your_event_mask | StructureNotifyMask);
}

}  // namespace

// Structure events on the root include the MANAGER message a new tray host broadcasts.
void ListenToRootStructure() {
    if (Display* dpy = QtDisplay()) AddStructureNotify(dpy, DefaultRootWindow(dpy));
}

void ListenToStructure(std::uint32_t window) {
    Display* dpy = QtDisplay();
    if (!dpy || !window) return;
    // A window that is gone already gives a BadWindow, which Qt's error handler only logs.
    AddStructureNotify(dpy, static_cast<Window>(window));
}

// The server assigns major opcodes at run time, so they have to be asked for; -1 matches no real
// one.
int ExtensionOpcode(const char* name) {
    Display* dpy = QtDisplay();
    int opcode = 0, event = 0, error = 0;
    if (!dpy || !XQueryExtension(dpy, name, &opcode, &event, &error)) return -1;
    return opcode;
}

}  // namespace platform::x11
