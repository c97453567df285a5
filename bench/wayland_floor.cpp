// The floor for the Wayland figures: about the least a layer-shell client can do to show the fly
// and get away from the pointer. The fly's size, place and input region on the overlay layer,
// one buffer of one colour drawn once and attached on the first configure; on pointer motion or
// entry it sets its margins to the place the fly's own rule gives and commits, nothing more (a
// configure the compositor sends back is acknowledged, as the protocol wants). Its figures are
// the compositor's share. It links libwayland-client only: no bus library, so it never looks for
// a session bus or tries to start one.
// Usage: kulifa_bench_wayland_floor FLY.RGN

#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "app/placement.h"
#include "assetkit/Bytes.h"
#include "components/RegionData.h"

// The protocol header has a parameter called `namespace`, a keyword in C++. The macro renames it
// while the header is read and goes away right after, so that real namespaces still parse.
#define namespace namespace_
#include "wlr-layer-shell-unstable-v1-client-protocol.h"
#undef namespace

namespace {

// kWidth is also the row stride of the drawing loop in main, so the shape's rectangles must lie
// within 104 by 119.
constexpr int kLeft = 333, kTop = 216, kWidth = 104, kHeight = 119;

wl_compositor* g_compositor = nullptr;
wl_shm* g_shm = nullptr;
wl_seat* g_seat = nullptr;
zwlr_layer_shell_v1* g_shell = nullptr;

wl_surface* g_surface = nullptr;
zwlr_layer_surface_v1* g_layer = nullptr;
wl_buffer* g_buffer = nullptr;
std::vector<platform::Rect> g_shape;
// Set by the first configure; until then Escape ignores the pointer.
bool g_shown = false;

// Runs once for each global the compositor announces. The versions bound matter: damage_buffer
// needs wl_compositor 4, and seat version 5 brings the pointer's frame and axis detail events.
// Only the first seat is taken.
void Global(void*, wl_registry* r, uint32_t name, const char* iface, uint32_t) {
    const std::string i = iface;
    if (i == wl_compositor_interface.name)
        g_compositor = static_cast<wl_compositor*>(wl_registry_bind(r, name, &wl_compositor_interface, 4));
    else if (i == wl_shm_interface.name)
        g_shm = static_cast<wl_shm*>(wl_registry_bind(r, name, &wl_shm_interface, 1));
    else if (i == wl_seat_interface.name && !g_seat)
        g_seat = static_cast<wl_seat*>(wl_registry_bind(r, name, &wl_seat_interface, 5));
    else if (i == zwlr_layer_shell_v1_interface.name)
        g_shell =
            static_cast<zwlr_layer_shell_v1*>(wl_registry_bind(r, name, &zwlr_layer_shell_v1_interface, 1));
}
void GlobalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistry{Global, GlobalRemove};

// A layer surface may not carry a buffer before its first configure is acknowledged, so the attach
// waits until here. Later configures find g_shown set and only acknowledge and commit, keeping the
// same buffer.
void Configure(void*, zwlr_layer_surface_v1* layer, uint32_t serial, uint32_t, uint32_t) {
    zwlr_layer_surface_v1_ack_configure(layer, serial);
    if (!g_shown) {
        wl_surface_attach(g_surface, g_buffer, 0, 0);
        wl_surface_damage_buffer(g_surface, 0, 0, kWidth, kHeight);
        g_shown = true;
    }
    wl_surface_commit(g_surface);
}
void Closed(void*, zwlr_layer_surface_v1*) {}
const zwlr_layer_surface_v1_listener kLayer{Configure, Closed};

// The margins are given as top, right, bottom, left, and stay pending until the commit applies
// them.
void MoveTo(int left, int top) {
    zwlr_layer_surface_v1_set_margin(g_layer, top, 0, 0, left);
    wl_surface_commit(g_surface);
}

void Escape() {
    if (!g_shown) return;
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // Milliseconds since midnight UTC: at 12:34:56.789 this is 45296 * 1000 + 789 = 45296789.
    const long ms = static_cast<long>(ts.tv_sec % 86400) * 1000 + ts.tv_nsec / 1000000;
    // The display size is fixed at 1024 by 768 here, so left falls in 0 .. 973 and top in 0 ..
    // 717.
    const auto p = placement::NextPosition(platform::TimeOfDayFromMilliseconds(ms), 1024, 768);
    MoveTo(p.left, p.top);
}

// Entry counts as well as motion: the surface can come to lie under a resting pointer, which
// yields an enter event and no motion.
void PEnter(void*, wl_pointer*, uint32_t, wl_surface*, wl_fixed_t, wl_fixed_t) { Escape(); }
void PLeave(void*, wl_pointer*, uint32_t, wl_surface*) {}
void PMotion(void*, wl_pointer*, uint32_t, wl_fixed_t, wl_fixed_t) { Escape(); }
void PButton(void*, wl_pointer*, uint32_t, uint32_t, uint32_t, uint32_t) {}
void PAxis(void*, wl_pointer*, uint32_t, uint32_t, wl_fixed_t) {}
void PFrame(void*, wl_pointer*) {}
void PAxisSource(void*, wl_pointer*, uint32_t) {}
void PAxisStop(void*, wl_pointer*, uint32_t, uint32_t) {}
void PAxisDiscrete(void*, wl_pointer*, uint32_t, int32_t) {}
// The entries follow the protocol's event order. The null one belongs to an event newer than seat
// version 5, which is not sent to a pointer from this seat.
const wl_pointer_listener kPointer{PEnter, PLeave,      PMotion,   PButton,       PAxis,
                                   PFrame, PAxisSource, PAxisStop, PAxisDiscrete, nullptr};

wl_pointer* g_pointer = nullptr;
// Capabilities can be announced again at run time; the g_pointer test keeps a second pointer
// object from being made, which would run Escape twice for one motion.
void SeatCaps(void*, wl_seat* seat, uint32_t caps) {
    if ((caps & WL_SEAT_CAPABILITY_POINTER) && !g_pointer) {
        g_pointer = wl_seat_get_pointer(seat);
        wl_pointer_add_listener(g_pointer, &kPointer, nullptr);
    }
}
void SeatName(void*, wl_seat*, const char*) {}
const wl_seat_listener kSeat{SeatCaps, SeatName};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FLY.RGN\n", argv[0]);
        return 2;
    }
    try {
        const assetkit::Bytes blob = assetkit::ReadFile(argv[1]);
        std::size_t used = 0;
        // Decode throws on a malformed block, so a bad file ends the program before it connects.
        // `used` is required by the call and not needed afterwards.
        g_shape = region::Decode(blob.data(), blob.size(), used);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "floor: %s: %s\n", argv[1], e.what());
        return 1;
    }
    wl_display* d = wl_display_connect(nullptr);
    if (!d) {
        std::fprintf(stderr, "floor: cannot connect to the compositor\n");
        return 1;
    }
    wl_registry_add_listener(wl_display_get_registry(d), &kRegistry, nullptr);
    // Waits until the compositor has answered the registry request, so Global has run for the
    // present globals before the pointers are tested.
    wl_display_roundtrip(d);
    if (!g_compositor || !g_shm || !g_shell) {
        std::fprintf(stderr, "floor: the compositor lacks wl_compositor, wl_shm or zwlr_layer_shell_v1\n");
        return 1;
    }
    // A seat is optional: without one the fly is shown but has no pointer to flee.
    if (g_seat) wl_seat_add_listener(g_seat, &kSeat, nullptr);

    // Four bytes a pixel: 104 * 119 * 4 = 49504.
    const std::size_t bytes = static_cast<std::size_t>(kWidth) * kHeight * 4;
    const int fd = memfd_create("floor", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(bytes)) != 0) return 1;
    auto* px = static_cast<std::uint32_t*>(mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    std::memset(px, 0, bytes);
    // Right and bottom are exclusive: a rectangle spanning 10 to 14 on row 2 fills indices 218 to
    // 221. Pixels outside the shape stay 0, fully transparent.
    for (const auto& r : g_shape)
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x) px[y * kWidth + x] = 0xFF202020;
    wl_shm_pool* pool = wl_shm_create_pool(g_shm, fd, static_cast<int32_t>(bytes));
    g_buffer = wl_shm_pool_create_buffer(pool, 0, kWidth, kHeight, kWidth * 4, WL_SHM_FORMAT_ARGB8888);
    // The buffer keeps the pool's memory alive, and libwayland duplicated the descriptor when it
    // queued the request, so both can go now.
    wl_shm_pool_destroy(pool);
    close(fd);

    g_surface = wl_compositor_create_surface(g_compositor);
    wl_region* input = wl_compositor_create_region(g_compositor);
    // With the input region cut to the shape, the pointer over a transparent pixel reaches
    // whatever lies beneath.
    for (const auto& r : g_shape) wl_region_add(input, r.left, r.top, r.Width(), r.Height());
    wl_surface_set_input_region(g_surface, input);
    wl_region_destroy(input);
    g_layer = zwlr_layer_shell_v1_get_layer_surface(g_shell, g_surface, nullptr,
                                                    ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY, "floor");
    zwlr_layer_surface_v1_add_listener(g_layer, &kLayer, nullptr);
    // Margins count only from anchored edges; anchoring top and left makes them the window's
    // coordinates.
    zwlr_layer_surface_v1_set_anchor(g_layer,
                                     ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT);
    // -1 asks the compositor not to shift the surface clear of panels, so positions count from the
    // display's edge.
    zwlr_layer_surface_v1_set_exclusive_zone(g_layer, -1);
    zwlr_layer_surface_v1_set_size(g_layer, kWidth, kHeight);
    // This first commit carries no buffer on purpose: it prompts the configure that attaches one.
    MoveTo(kLeft, kTop);
    while (wl_display_dispatch(d) >= 0) wl_display_flush(d);
    // Reached when dispatching fails, for example because the connection was lost.
    return 0;
}
