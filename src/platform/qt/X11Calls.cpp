#include "X11Calls.h"

#include <QGuiApplication>

// Xlib after Qt: its macros (None, Bool, Status, ...) would break Qt's headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

namespace platform::x11 {

namespace {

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

std::string ProbeDisplay(const std::string& name) {
    if (name.empty()) return "cannot open the X display: DISPLAY is not set";
    Display* dpy = XOpenDisplay(name.c_str());
    if (!dpy) return "cannot open the X display \"" + name + "\": no display found (is DISPLAY set?)";
    XCloseDisplay(dpy);
    return {};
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

void SetShape(std::uint64_t window, const std::vector<Rect>& rects) {
    Display* dpy = ShapingDisplay(window);
    if (!dpy) return;
    const Window w = static_cast<Window>(window);
    std::vector<XRectangle> xr;
    xr.reserve(rects.size());
    for (const Rect& r : rects) {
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

void MoveResizeWindow(std::uint64_t window, const Rect& bounds) {
    Display* dpy = QtDisplay();
    if (!dpy || !window || bounds.Empty()) return;
    XMoveResizeWindow(dpy, static_cast<Window>(window), bounds.left, bounds.top,
                      static_cast<unsigned>(bounds.Width()), static_cast<unsigned>(bounds.Height()));
}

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
    XChangeProperty(dpy, w, atom.state, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(states.data()), static_cast<int>(states.size()));
}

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

TrayAtoms TrayHostAtoms() {
    TrayAtoms atoms;
    Display* dpy = QtDisplay();
    if (!dpy) return atoms;
    const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(dpy));
    atoms.manager = static_cast<std::uint32_t>(Intern(dpy, "MANAGER"));
    atoms.selection = static_cast<std::uint32_t>(Intern(dpy, selection.c_str()));
    return atoms;
}

void ListenToRootStructure() {
    Display* dpy = QtDisplay();
    if (!dpy) return;
    const Window root = DefaultRootWindow(dpy);
    XWindowAttributes attrs{};
    if (!XGetWindowAttributes(dpy, root, &attrs)) return;
    // The event mask is per client and Qt shares this connection: add to it, never replace it.
    if (!(attrs.your_event_mask & StructureNotifyMask))
        XSelectInput(dpy, root, attrs.your_event_mask | StructureNotifyMask);
}

int ExtensionOpcode(const char* name) {
    Display* dpy = QtDisplay();
    int opcode = 0, event = 0, error = 0;
    if (!dpy || !XQueryExtension(dpy, name, &opcode, &event, &error)) return -1;
    return opcode;
}

}  // namespace platform::x11
