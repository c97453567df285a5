// A window manager that centres a window on the screen whenever the window asks to be moved
// elsewhere once it is shown, as sway does with X11 windows; before that, it maps what asks to be mapped at
// the place and size asked for. Nothing else: no frames, no states, no stacking of its own. It gives the
// end-to-end tests a manager that keeps undoing one thing a window asks for, whatever the window does.

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <set>

namespace {

int IgnoreErrors(Display*, XErrorEvent*) { return 0; }  // a window gone meanwhile

void SetWmState(Display* d, Window w, long state) {
    const Atom wmState = XInternAtom(d, "WM_STATE", False);
    long data[2] = {state, 0};
    XChangeProperty(d, w, wmState, wmState, 32, PropModeReplace, reinterpret_cast<unsigned char*>(data), 2);
}

}  // namespace

int main() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "stubborn_wm: cannot open the X display\n");
        return 1;
    }
    const Window root = DefaultRootWindow(d);
    XSetErrorHandler(IgnoreErrors);
    XSelectInput(d, root, SubstructureRedirectMask | SubstructureNotifyMask);
    XSync(d, False);

    // Announced as managers announce themselves (EWMH's supporting window check).
    const Window check = XCreateSimpleWindow(d, root, -10, -10, 1, 1, 0, 0, 0);
    const Atom supporting = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    XChangeProperty(d, check, supporting, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&check), 1);
    XChangeProperty(d, check, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>("stubborn"), 8);
    XChangeProperty(d, root, supporting, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&check), 1);
    XFlush(d);

    std::set<Window> shown;  // mapped once: its place is taken
    for (;;) {
        XEvent ev;
        XNextEvent(d, &ev);
        switch (ev.type) {
            case MapRequest:
                shown.insert(ev.xmaprequest.window);
                SetWmState(d, ev.xmaprequest.window, 1);
                XMapWindow(d, ev.xmaprequest.window);
                break;
            case UnmapNotify:
                if (ev.xunmap.event == root && shown.count(ev.xunmap.window))
                    SetWmState(d, ev.xunmap.window, 0);
                break;
            case DestroyNotify:
                shown.erase(ev.xdestroywindow.window);
                break;
            case ConfigureRequest: {
                const XConfigureRequestEvent& r = ev.xconfigurerequest;
                XWindowChanges c{r.x, r.y, r.width, r.height, r.border_width, r.above, r.detail};
                unsigned mask = static_cast<unsigned>(r.value_mask);
                XWindowAttributes now{};
                const bool moves = shown.count(r.window) && XGetWindowAttributes(d, r.window, &now) &&
                                   (((mask & CWX) && r.x != now.x) || ((mask & CWY) && r.y != now.y));
                if (!moves) {
                    XConfigureWindow(d, r.window, mask, &c);
                    break;
                }
                const int width = (mask & CWWidth) ? r.width : now.width;
                const int height = (mask & CWHeight) ? r.height : now.height;
                c.x = (DisplayWidth(d, DefaultScreen(d)) - width) / 2;
                c.y = (DisplayHeight(d, DefaultScreen(d)) - height) / 2;
                XConfigureWindow(d, r.window, mask | CWX | CWY, &c);
                // Told where it is, also when that is where it already was (ICCCM 4.1.5).
                XEvent notify{};
                notify.xconfigure.type = ConfigureNotify;
                notify.xconfigure.event = r.window;
                notify.xconfigure.window = r.window;
                notify.xconfigure.x = c.x;
                notify.xconfigure.y = c.y;
                notify.xconfigure.width = width;
                notify.xconfigure.height = height;
                notify.xconfigure.border_width = now.border_width;
                XSendEvent(d, r.window, False, StructureNotifyMask, &notify);
                break;
            }
            default:
                break;
        }
        XFlush(d);
    }
}
