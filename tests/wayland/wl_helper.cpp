// The end-to-end tests' own Wayland client, in two roles:
//   wl_helper pointer FD     a virtual pointer (zwlr_virtual_pointer_v1): reads "extent W H",
//                            "move X Y", "press BUTTON", "release BUTTON" (left, right, middle)
//                            from descriptor FD, one a line, and answers "ok" on it once the
//                            compositor has handled the line
//   wl_helper desk RRGGBB    a fullscreen window of one colour, without a cursor over it, that
//                            reports what reaches it:
//                            "ready", "motion X Y", "button B 1|0", "key-enter", "key-leave",
//                            "key CODE" (output pixels; it covers the whole output)
// A headless compositor has no pointer of its own: the first is what gives it one.

#include <linux/input-event-codes.h>
#include <poll.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

namespace {

// Talks to the compositor through libwayland in one thread, as either an input source or a window
// that logs its input. main connects and makes one roundtrip, during which Global fills the shared
// g_ pointers that both roles read afterwards. RunPointer is driven by its command stream: a line
// becomes requests, a roundtrip waits for them, and an answer goes back. RunDesk is driven by
// events: configures lead to Paint and a commit, and seat capabilities attach the input listeners,
// which print to stdout. Both run until the other side goes away.
wl_compositor* g_compositor = nullptr;
wl_shm* g_shm = nullptr;
wl_seat* g_seat = nullptr;
xdg_wm_base* g_wm = nullptr;
zwlr_virtual_pointer_manager_v1* g_pointers = nullptr;
wl_output* g_output = nullptr;

// Runs once for each global the compositor announces. For seats and outputs the first one
// announced wins. The seat is bound at version 5 at most, because kPointer and kKeyboard have
// handlers only for events up to that version.
void Global(void*, wl_registry* r, uint32_t name, const char* iface, uint32_t version) {
    const std::string i = iface;
    if (i == wl_compositor_interface.name)
        g_compositor = static_cast<wl_compositor*>(wl_registry_bind(r, name, &wl_compositor_interface, 4));
    else if (i == wl_shm_interface.name)
        g_shm = static_cast<wl_shm*>(wl_registry_bind(r, name, &wl_shm_interface, 1));
    else if (i == wl_seat_interface.name && !g_seat)
        g_seat = static_cast<wl_seat*>(wl_registry_bind(r, name, &wl_seat_interface, std::min(version, 5u)));
    else if (i == xdg_wm_base_interface.name)
        g_wm = static_cast<xdg_wm_base*>(wl_registry_bind(r, name, &xdg_wm_base_interface, 1));
    else if (i == zwlr_virtual_pointer_manager_v1_interface.name)
        g_pointers = static_cast<zwlr_virtual_pointer_manager_v1*>(
            wl_registry_bind(r, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
    else if (i == wl_output_interface.name && !g_output)
        g_output = static_cast<wl_output*>(wl_registry_bind(r, name, &wl_output_interface, 1));
}
void GlobalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistry{Global, GlobalRemove};

// Event times in milliseconds, from a clock that does not jump when the date is set: 5 s and
// 250000000 ns give 5250. The cast lets the value wrap after about 49 days, which suits Wayland's
// 32-bit timestamps.
uint32_t NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
}

// Returns 2 so that callers can write "return Fail(...)" and have it become the exit status.
int Fail(const std::string& why) {
    std::cerr << "wl_helper: " << why << "\n";
    return 2;
}

// 0 stands for an unknown name, which works because the evdev button codes are not 0.
uint32_t ButtonCode(const std::string& name) {
    if (name == "left") return BTN_LEFT;
    if (name == "right") return BTN_RIGHT;
    if (name == "middle") return BTN_MIDDLE;
    return 0;
}

// Commands come on `fd` (a socket), and the answers go back on it.
int RunPointer(wl_display* d, int fd) {
    if (!g_pointers) return Fail("the compositor offers no zwlr_virtual_pointer_manager_v1");
    zwlr_virtual_pointer_v1* p = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(g_pointers, g_seat);
    // The device exists in the compositor once this returns, so "ready" below is not sent too
    // early.
    wl_display_roundtrip(d);
    FILE* in = fdopen(fd, "r");
    // The second stream gets its own descriptor, so reading and writing do not share one FILE.
    // With descriptor 0 the answers go to stdout instead.
    FILE* out = fd == 0 ? stdout : fdopen(dup(fd), "w");
    if (!in || !out) return Fail("no command socket");
    auto answer = [&](const char* text) {
        std::fprintf(out, "%s\n", text);
        std::fflush(out);
    };
    // Sent before any command is read: the peer has to take this line before it counts "ok"
    // answers.
    answer("ready");
    char* buf = nullptr;
    size_t cap = 0;
    // Kept from one command to the next. "extent" has to come before the first "move", which
    // divides the layout by it.
    int width = 0, height = 0;
    for (ssize_t n; (n = getline(&buf, &cap, in)) > 0;) {
        std::string line(buf, static_cast<size_t>(n));
        if (!line.empty() && line.back() == '\n') line.pop_back();
        // Hides the FILE of the same name inside the body only; the loop's condition still reads
        // the FILE.
        std::istringstream in(line);
        std::string cmd;
        in >> cmd;
        if (cmd == "extent") {
            in >> width >> height;
        } else if (cmd == "move") {
            // Positions and extent are both scaled by 16 so that half a pixel stays a whole
            // number. With a width of 1280, x = 10 is sent as 168 of 20480, which is 10.5 pixels.
            double x = 0, y = 0;
            in >> x >> y;
            // The extent maps the whole layout; the middle of a pixel lands on that pixel.
            zwlr_virtual_pointer_v1_motion_absolute(
                p, NowMs(), static_cast<uint32_t>(std::lround((x + 0.5) * 16)),
                static_cast<uint32_t>(std::lround((y + 0.5) * 16)), static_cast<uint32_t>(width * 16),
                static_cast<uint32_t>(height * 16));
            // Ends the group of pointer events; clients act on a whole frame.
            zwlr_virtual_pointer_v1_frame(p);
        } else if (cmd == "press" || cmd == "release") {
            std::string b;
            in >> b;
            const uint32_t code = ButtonCode(b);
            // Ends the program without an answer, so the peer sees the stream close instead of
            // "ok".
            if (!code) return Fail("no such button: " + b);
            zwlr_virtual_pointer_v1_button(
                p, NowMs(), code,
                cmd == "press" ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
            zwlr_virtual_pointer_v1_frame(p);
        } else if (!cmd.empty()) {
            return Fail("unknown command: " + line);
        }
        // Returns once the compositor has processed the requests sent before it, which is what
        // gives "ok" its meaning. An empty line sends no request but is still answered.
        if (wl_display_roundtrip(d) < 0) return Fail("the compositor went away");
        answer("ok");
    }
    // End of input is the normal way to stop.
    return 0;
}

// ---- the desk

struct Desk {
    // RRGGBB without alpha; Paint adds the top byte.
    uint32_t color = 0xFF00FF;
    wl_surface* surface = nullptr;
    xdg_surface* xsurface = nullptr;
    xdg_toplevel* toplevel = nullptr;
    wl_buffer* buffer = nullptr;
    // The size of the current buffer, which Paint compares with the one asked for.
    int width = 0, height = 0;
    bool announced = false;
};

// Makes a buffer of the given size filled with the colour, and attaches it. Nothing shows until
// the caller commits the surface. A size that is not positive, or that the buffer already has,
// changes nothing.
void Paint(Desk& desk, int w, int h) {
    if (w <= 0 || h <= 0 || (desk.buffer && w == desk.width && h == desk.height)) return;
    // The cast comes first so that the product is computed in size_t: 1920 x 1080 gives 8294400
    // bytes.
    const size_t bytes = static_cast<size_t>(w) * h * 4;
    const int fd = memfd_create("desk", MFD_CLOEXEC);
    // Paint runs inside an event handler and has no way to return an error, so it ends the
    // process.
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(bytes)) != 0) std::exit(Fail("no shared memory"));
    auto* px = static_cast<uint32_t*>(mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    for (size_t i = 0; i < bytes / 4; ++i) px[i] = 0xFF000000u | desk.color;
    munmap(px, bytes);
    wl_shm_pool* pool = wl_shm_create_pool(g_shm, fd, static_cast<int32_t>(bytes));
    if (desk.buffer) wl_buffer_destroy(desk.buffer);
    desk.buffer = wl_shm_pool_create_buffer(pool, 0, w, h, w * 4, WL_SHM_FORMAT_XRGB8888);
    // The buffer keeps the pool's memory alive, and libwayland sent a duplicate of the descriptor,
    // so both can go here.
    wl_shm_pool_destroy(pool);
    close(fd);
    desk.width = w;
    desk.height = h;
    wl_surface_attach(desk.surface, desk.buffer, 0, 0);
    wl_surface_damage(desk.surface, 0, 0, w, h);
}

// A client that leaves pings unanswered may be treated as hung.
void Ping(void*, xdg_wm_base* wm, uint32_t serial) { xdg_wm_base_pong(wm, serial); }
const xdg_wm_base_listener kWm{Ping};

// Carries the size from TopConfigure to SurfConfigure: xdg-shell sends the toplevel's details
// first and then the surface's configure, which says to apply them.
int g_pendingW = 0, g_pendingH = 0;
// Keeps the size only for a fullscreen state; otherwise 0 makes SurfConfigure take its
// small-window branch. The array's size is in bytes, hence the comparison through char pointers.
void TopConfigure(void*, xdg_toplevel*, int32_t w, int32_t h, wl_array* states) {
    bool fullscreen = false;
    for (auto* s = static_cast<uint32_t*>(states->data);
         reinterpret_cast<char*>(s) < static_cast<char*>(states->data) + states->size; ++s)
        fullscreen = fullscreen || *s == XDG_TOPLEVEL_STATE_FULLSCREEN;
    g_pendingW = fullscreen ? w : 0;
    g_pendingH = fullscreen ? h : 0;
}
void TopClose(void*, xdg_toplevel*) {}
const xdg_toplevel_listener kTop{TopConfigure, TopClose, nullptr, nullptr};  // bound at version 1

// Usually runs at least twice under sway: the first configure maps a 64 x 64 window, and a later
// one brings the fullscreen size.
void SurfConfigure(void* data, xdg_surface* s, uint32_t serial) {
    auto* desk = static_cast<Desk*>(data);
    // The acknowledgement has to precede the commit that answers this configure.
    xdg_surface_ack_configure(s, serial);
    // "ready" once it is fullscreen: it covers the output.
    if (g_pendingW > 0) {
        Paint(*desk, g_pendingW, g_pendingH);
        wl_surface_commit(desk->surface);
        // Later configures may repaint, but "ready" is printed once. std::endl flushes, so a
        // reader on a pipe gets the line at once.
        if (!desk->announced) {
            desk->announced = true;
            std::cout << "ready " << g_pendingW << " " << g_pendingH << std::endl;
        }
    } else {
        // sway makes a window fullscreen only once it is mapped: something to map first.
        if (!desk->buffer) Paint(*desk, 64, 64);
        wl_surface_commit(desk->surface);
    }
}
const xdg_surface_listener kSurf{SurfConfigure};

// Entering carries a position of its own, so it is reported as a motion. The cursor is set on each
// enter because the request needs that enter's serial.
void PEnter(void*, wl_pointer* pointer, uint32_t serial, wl_surface*, wl_fixed_t x, wl_fixed_t y) {
    // No cursor over the desk: screenshots show what the windows show.
    wl_pointer_set_cursor(pointer, serial, nullptr, 0, 0);
    std::cout << "motion " << wl_fixed_to_int(x) << " " << wl_fixed_to_int(y) << std::endl;
}
void PLeave(void*, wl_pointer*, uint32_t, wl_surface*) { std::cout << "leave" << std::endl; }
// The fraction is dropped: 10.5, the middle of a pixel, is reported as 10.
void PMotion(void*, wl_pointer*, uint32_t, wl_fixed_t x, wl_fixed_t y) {
    std::cout << "motion " << wl_fixed_to_int(x) << " " << wl_fixed_to_int(y) << std::endl;
}
// The button is the evdev code, so a left press prints "button 272 1".
void PButton(void*, wl_pointer*, uint32_t, uint32_t, uint32_t button, uint32_t state) {
    std::cout << "button " << button << " " << state << std::endl;
}
// Empty handlers are needed: libwayland aborts on an event whose entry is null. The null at the
// end of kPointer belongs to an event newer than version 5.
void PAxis(void*, wl_pointer*, uint32_t, uint32_t, wl_fixed_t) {}
void PFrame(void*, wl_pointer*) {}
void PAxisSource(void*, wl_pointer*, uint32_t) {}
void PAxisStop(void*, wl_pointer*, uint32_t, uint32_t) {}
void PAxisDiscrete(void*, wl_pointer*, uint32_t, int32_t) {}
const wl_pointer_listener kPointer{PEnter, PLeave,      PMotion,   PButton,       PAxis,
                                   PFrame, PAxisSource, PAxisStop, PAxisDiscrete, nullptr};

// The descriptor belongs to the client, and would leak with each new keyboard if left open.
void KKeymap(void*, wl_keyboard*, uint32_t, int32_t fd, uint32_t) { close(fd); }
void KEnter(void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) { std::cout << "key-enter" << std::endl; }
void KLeave(void*, wl_keyboard*, uint32_t, wl_surface*) { std::cout << "key-leave" << std::endl; }
// Prints the evdev code, not a character, and drops releases.
void KKey(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t key, uint32_t state) {
    if (state == WL_KEYBOARD_KEY_STATE_PRESSED) std::cout << "key " << key << std::endl;
}
void KMods(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
void KRepeat(void*, wl_keyboard*, int32_t, int32_t) {}
const wl_keyboard_listener kKeyboard{KKeymap, KEnter, KLeave, KKey, KMods, KRepeat};

// Pointer and keyboard come and go with the virtual devices the tests make.
wl_pointer* g_pointer = nullptr;
wl_keyboard* g_keyboard = nullptr;
// Gets the full current set, not a change: going from pointer alone to pointer and keyboard only
// adds the keyboard. Clearing the pointer variables on release lets a returning device be attached
// again.
void SeatCaps(void*, wl_seat* seat, uint32_t caps) {
    if ((caps & WL_SEAT_CAPABILITY_POINTER) && !g_pointer) {
        g_pointer = wl_seat_get_pointer(seat);
        wl_pointer_add_listener(g_pointer, &kPointer, nullptr);
    } else if (!(caps & WL_SEAT_CAPABILITY_POINTER) && g_pointer) {
        wl_pointer_release(g_pointer);
        g_pointer = nullptr;
    }
    if ((caps & WL_SEAT_CAPABILITY_KEYBOARD) && !g_keyboard) {
        g_keyboard = wl_seat_get_keyboard(seat);
        wl_keyboard_add_listener(g_keyboard, &kKeyboard, nullptr);
    } else if (!(caps & WL_SEAT_CAPABILITY_KEYBOARD) && g_keyboard) {
        wl_keyboard_release(g_keyboard);
        g_keyboard = nullptr;
    }
}
void SeatName(void*, wl_seat*, const char*) {}
const wl_seat_listener kSeat{SeatCaps, SeatName};

int RunDesk(wl_display* d, uint32_t color) {
    if (!g_wm || !g_compositor || !g_shm)
        return Fail("the compositor lacks xdg_wm_base, wl_compositor or wl_shm");
    xdg_wm_base_add_listener(g_wm, &kWm, nullptr);
    // The listeners hold this object's address, so it has to outlive the dispatch loop.
    Desk desk;
    desk.color = color;
    desk.surface = wl_compositor_create_surface(g_compositor);
    desk.xsurface = xdg_wm_base_get_xdg_surface(g_wm, desk.surface);
    xdg_surface_add_listener(desk.xsurface, &kSurf, &desk);
    desk.toplevel = xdg_surface_get_toplevel(desk.xsurface);
    xdg_toplevel_add_listener(desk.toplevel, &kTop, &desk);
    xdg_toplevel_set_title(desk.toplevel, "e2e desk");
    // A null output leaves the choice to the compositor.
    xdg_toplevel_set_fullscreen(desk.toplevel, g_output);
    // A first commit without a buffer is what makes the compositor send the first configure.
    wl_surface_commit(desk.surface);
    // The seat's capabilities arrive after main's roundtrip, so the listener has to be in place
    // before the loop dispatches them.
    if (g_seat) wl_seat_add_listener(g_seat, &kSeat, nullptr);
    // Blocks for events and ends when the connection fails, for instance because the compositor
    // quit.
    while (wl_display_dispatch(d) >= 0) {
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Fail("usage: wl_helper pointer | wl_helper desk RRGGBB");
    wl_display* d = wl_display_connect(nullptr);
    if (!d) return Fail("cannot connect to the compositor");
    wl_registry* registry = wl_display_get_registry(d);
    wl_registry_add_listener(registry, &kRegistry, nullptr);
    // The globals are bound when this returns; the modes check them without waiting again.
    wl_display_roundtrip(d);
    const std::string mode = argv[1];
    if (mode == "pointer") return RunPointer(d, argc > 2 ? std::atoi(argv[2]) : 0);
    if (mode == "desk")
        return RunDesk(d, argc > 2 ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 16)) : 0xFF00FF);
    return Fail("unknown mode " + mode);
}
