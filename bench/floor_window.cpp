// The floor for the X figures: about the least a shaped top-level window can do with raw Xlib
// to show the fly and get away from the pointer. Same size, place, window properties and shape
// as the fly, managed by the window manager as the fly is; on pointer motion one ConfigureWindow
// moves the mapped window to a place drawn by the fly's own rule, and nothing else is sent. It
// draws nothing: the server fills the shape with the background pixel, so what its figures hold
// is the server's and the window manager's share. It links Xlib and the shape extension only: no
// bus library, so it never looks for a session bus or tries to start one.
// Usage: kulifa_bench_floor FLY.RGN

// The program's headers before Xlib's, whose macros (None, Status) would break them.
#include "app/placement.h"
#include "assetkit/Bytes.h"
#include "components/RegionData.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <cstdio>
#include <ctime>
#include <exception>
#include <vector>

namespace {

constexpr int kLeft = 333, kTop = 216, kWidth = 104, kHeight = 119;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FLY.RGN\n", argv[0]);
        return 2;
    }
    std::vector<XRectangle> shape;
    try {
        const assetkit::Bytes blob = assetkit::ReadFile(argv[1]);
        std::size_t used = 0;
        for (const auto& r : region::Decode(blob.data(), blob.size(), used))
            shape.push_back({static_cast<short>(r.left), static_cast<short>(r.top),
                             static_cast<unsigned short>(r.Width()),
                             static_cast<unsigned short>(r.Height())});
    } catch (const std::exception& e) {
        std::fprintf(stderr, "floor: %s: %s\n", argv[1], e.what());
        return 1;
    }
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "floor: cannot open the X display\n");
        return 1;
    }
    const int screen = DefaultScreen(d);
    const Window root = RootWindow(d, screen);

    XSetWindowAttributes wa{};
    wa.background_pixel = BlackPixel(d, screen);
    wa.event_mask = PointerMotionMask;
    const Window w = XCreateWindow(d, root, kLeft, kTop, kWidth, kHeight, 0, CopyFromParent, InputOutput,
                                   CopyFromParent, CWBackPixel | CWEventMask, &wa);
    XStoreName(d, w, "kulifa bench floor");
    XSizeHints size{};
    size.flags = USPosition | USSize;
    size.x = kLeft, size.y = kTop, size.width = kWidth, size.height = kHeight;
    XSetWMNormalHints(d, w, &size);
    XWMHints hints{};
    hints.flags = InputHint;
    hints.input = False;
    XSetWMHints(d, w, &hints);
    long motif[5] = {2, 0, 0, 0, 0};  // decorations: none
    const Atom motifAtom = XInternAtom(d, "_MOTIF_WM_HINTS", False);
    XChangeProperty(d, w, motifAtom, motifAtom, 32, PropModeReplace, reinterpret_cast<unsigned char*>(motif),
                    5);
    for (int kind : {ShapeBounding, ShapeInput})
        XShapeCombineRectangles(d, w, kind, 0, 0, shape.data(), static_cast<int>(shape.size()), ShapeSet,
                                Unsorted);

    // The fly's states, set once before the first map: the window is never withdrawn again.
    Atom states[3] = {XInternAtom(d, "_NET_WM_STATE_ABOVE", False),
                      XInternAtom(d, "_NET_WM_STATE_SKIP_TASKBAR", False),
                      XInternAtom(d, "_NET_WM_STATE_SKIP_PAGER", False)};
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(states), 3);
    XMapWindow(d, w);
    XFlush(d);

    for (;;) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type != MotionNotify) continue;
        const auto p = placement::NextPosition(platform::SystemUtcTimeOfDay(), DisplayWidth(d, screen),
                                               DisplayHeight(d, screen));
        XMoveWindow(d, w, p.left, p.top);
        XFlush(d);
    }
}
