// A stand-in for the fly written against raw Xlib: the same window, shape, picture and escape
// rules, so the driver and the suite can be checked without the real program
// (KULIFA_E2E_PROGRAM=<this> kulifa_e2e_tests). Reads the assets from KULIFA_E2E_ASSETS.

// The program's headers before Xlib's, whose macros (None, Status) would break them.
#include "app/placement.h"
#include "assetkit/Bytes.h"
#include "components/RegionData.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unistd.h>
#include <vector>

#include "Bmp.h"

int main() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "shaped_standin: cannot open the X display\n");
        return 1;
    }
    const char* env = std::getenv("KULIFA_E2E_ASSETS");
    const std::string assets = env ? env : KULIFA_E2E_ASSETS;
    const e2e::Screenshot bmp = e2e::LoadBmp24(assets + "/fly.bmp");
    const assetkit::Bytes blob = assetkit::ReadFile(assets + "/fly.rgn");
    std::size_t used = 0;
    const auto rects = region::Decode(blob.data(), blob.size(), used);

    const int screen = DefaultScreen(d);
    const int width = 104, height = 119;
    XSetWindowAttributes wa{};
    wa.background_pixmap = None;
    wa.event_mask = ExposureMask | PointerMotionMask | ButtonPressMask | ButtonReleaseMask;
    Window w = XCreateWindow(d, RootWindow(d, screen), 333, 216, width, height, 0, CopyFromParent,
                             InputOutput, CopyFromParent, CWBackPixmap | CWEventMask, &wa);
    XStoreName(d, w, "MainForm");
    XSizeHints size{};
    size.flags = USPosition | USSize;
    size.x = 333, size.y = 216, size.width = width, size.height = height;
    XSetWMNormalHints(d, w, &size);
    XWMHints hints{};
    hints.flags = InputHint;
    hints.input = False;
    XSetWMHints(d, w, &hints);
    long motif[5] = {2, 0, 0, 0, 0};  // decorations: none
    Atom motifAtom = XInternAtom(d, "_MOTIF_WM_HINTS", False);
    XChangeProperty(d, w, motifAtom, motifAtom, 32, PropModeReplace, reinterpret_cast<unsigned char*>(motif),
                    5);
    Atom states[2] = {XInternAtom(d, "_NET_WM_STATE_ABOVE", False),
                      XInternAtom(d, "_NET_WM_STATE_SKIP_TASKBAR", False)};
    // The window manager drops the state when the window is withdrawn: set it before every map.
    auto map = [&] {
        XChangeProperty(d, w, XInternAtom(d, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(states), 2);
        XMapWindow(d, w);
    };

    std::vector<XRectangle> xr;
    for (const auto& r : rects)
        xr.push_back({static_cast<short>(r.left), static_cast<short>(r.top),
                      static_cast<unsigned short>(r.Width()), static_cast<unsigned short>(r.Height())});
    for (int kind : {ShapeBounding, ShapeInput})
        XShapeCombineRectangles(d, w, kind, 0, 0, xr.data(), static_cast<int>(xr.size()), ShapeSet, Unsorted);

    // Withdraws the window and waits for the window manager to let go of it (ICCCM 4.1.4): a map
    // sent before that would be taken for the old one and the new state lost.
    const Atom wmState = XInternAtom(d, "WM_STATE", False);
    auto withdraw = [&] {
        XUnmapWindow(d, w);
        XEvent ev{};
        ev.xunmap.type = UnmapNotify;
        ev.xunmap.event = RootWindow(d, screen);
        ev.xunmap.window = w;
        XSendEvent(d, RootWindow(d, screen), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
        for (int i = 0; i < 400; ++i) {
            Atom type = 0;
            int format = 0;
            unsigned long n = 0, after = 0;
            unsigned char* data = nullptr;
            XGetWindowProperty(d, w, wmState, 0, 2, False, AnyPropertyType, &type, &format, &n, &after,
                               &data);
            const bool gone =
                type == 0 || (data && n >= 1 && reinterpret_cast<long*>(data)[0] == WithdrawnState);
            if (data) XFree(data);
            if (gone) return;
            usleep(2000);
        }
    };

    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height, 0);
    for (int y = 0; y < height && y < bmp.Height(); ++y)
        for (int x = 0; x < width && x < bmp.Width(); ++x) pixels[y * width + x] = bmp.At(x, y);
    XImage* image = XCreateImage(d, DefaultVisual(d, screen), DefaultDepth(d, screen), ZPixmap, 0,
                                 reinterpret_cast<char*>(pixels.data()), width, height, 32, 0);
    GC gc = XCreateGC(d, w, 0, nullptr);
    map();

    int pressX = 0, pressY = 0;
    for (;;) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == Expose) {
            XPutImage(d, w, gc, image, 0, 0, 0, 0, width, height);
        } else if (e.type == ButtonPress && e.xbutton.button == Button1) {
            pressX = e.xbutton.x, pressY = e.xbutton.y;
        } else if (e.type == MotionNotify) {
            const auto p = placement::NextPosition(platform::SystemUtcTimeOfDay(), DisplayWidth(d, screen),
                                                   DisplayHeight(d, screen));
            withdraw();
            XMoveWindow(d, w, p.left, p.top);
            map();
            const unsigned buttons = e.xmotion.state & (Button1Mask | Button2Mask | Button3Mask);
            if (buttons == Button1Mask)
                XMoveWindow(d, w, p.left + e.xmotion.x - pressX, p.top + e.xmotion.y - pressY);
            XFlush(d);
        }
    }
}
