/*
 * Connects to the compositor, binds the globals the program needs and turns their events into
 * calls on sink_. Start collects the globals in one roundtrip and sends a sync whose callback sets
 * started_; Settle waits for that, so outputs and seat have described themselves before a surface
 * needs them. Events arrive through the Listeners tables, which store into an Output or forward to
 * Display. Output state feeds the Primary methods and the cursor scale, while keyboard events
 * share a keymap compiled on first need. Release takes everything down, both after a failed start
 * and at destruction.
 */
#include "Display.h"

#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <wayland-cursor.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/Backends.h"
#include "platform/linux/Keys.h"
#include "LayerShellProtocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"

namespace platform::wayland {

// The C callbacks, one table per interface; every event of the bound versions has an entry.
struct Listeners {
    // Valid only for listeners registered with the Display as data: seat, pointer and keyboard.
    // The output and xdg-output listeners are registered with their Output instead, so their
    // callbacks cast to that.
    static Display* D(void* data) { return static_cast<Display*>(data); }

    static constexpr wl_registry_listener registry{&Display::OnGlobal, &Display::OnGlobalRemove};

    static void OutputGeometry(void* data, wl_output*, int32_t, int32_t, int32_t, int32_t, int32_t,
                               const char*, const char*, int32_t transform) {
        // Only the transform is kept; PrimarySize needs it to swap the mode's sides on a turned
        // screen.
        static_cast<Output*>(data)->transform = transform;
    }
    static void OutputMode(void* data, wl_output*, uint32_t flags, int32_t w, int32_t h, int32_t) {
        // A compositor may list modes that are not in use; taking one of those would give
        // PrimarySize a wrong fallback.
        if (!(flags & WL_OUTPUT_MODE_CURRENT)) return;
        auto* out = static_cast<Output*>(data);
        out->modeWidth = w;
        out->modeHeight = h;
    }
    static void OutputDone(void* data, wl_output* o);
    static void OutputScale(void* data, wl_output*, int32_t factor) {
        // PrimarySize and ShowArrow divide by the scale, so a factor below 1 is raised to 1.
        static_cast<Output*>(data)->scale = std::max(1, factor);
    }
    // Bound at version 3: the name and description events (version 4) never come.
    static constexpr wl_output_listener output{OutputGeometry, OutputMode, OutputDone,
                                               OutputScale,    nullptr,    nullptr};

    static void XdgPosition(void* data, zxdg_output_v1*, int32_t x, int32_t y) {
        auto* out = static_cast<Output*>(data);
        out->logicalX = x;
        out->logicalY = y;
    }
    static void XdgSize(void* data, zxdg_output_v1*, int32_t w, int32_t h) {
        auto* out = static_cast<Output*>(data);
        out->logicalWidth = w;
        out->logicalHeight = h;
    }
    static void XdgDone(void*, zxdg_output_v1*) {}  // wl_output.done follows from version 3 on
    static void XdgName(void*, zxdg_output_v1*, const char*) {}
    static void XdgDescription(void*, zxdg_output_v1*, const char*) {}
    static constexpr zxdg_output_v1_listener xdgOutput{XdgPosition, XdgSize, XdgDone, XdgName,
                                                       XdgDescription};

    static void SeatCaps(void* data, wl_seat*, uint32_t caps) { D(data)->SeatCapabilities(caps); }
    static void SeatName(void*, wl_seat*, const char*) {}
    static constexpr wl_seat_listener seat{SeatCaps, SeatName};

    static void PEnter(void* data, wl_pointer*, uint32_t serial, wl_surface* s, wl_fixed_t x, wl_fixed_t y) {
        // The serial has to be stored before ShowArrow runs, because wl_pointer.set_cursor is
        // honoured only with the serial of the latest enter. The cursor image is undefined after
        // each enter, so it is set every time, even without a sink.
        D(data)->enterSerial_ = serial;
        D(data)->pointerInside_ = true;
        D(data)->ShowArrow();
        if (D(data)->sink_) D(data)->sink_->PointerEnter(s, wl_fixed_to_double(x), wl_fixed_to_double(y));
    }
    static void PLeave(void* data, wl_pointer*, uint32_t, wl_surface* s) {
        // From here on OutputDone no longer redraws the arrow; the next enter does it with a fresh
        // serial.
        D(data)->pointerInside_ = false;
        if (D(data)->sink_) D(data)->sink_->PointerLeave(s);
    }
    static void PMotion(void* data, wl_pointer*, uint32_t time, wl_fixed_t x, wl_fixed_t y) {
        // Positions are relative to the surface that was entered, in 24.8 fixed point: a raw 384
        // becomes 1.5.
        if (D(data)->sink_) D(data)->sink_->PointerMotion(time, wl_fixed_to_double(x), wl_fixed_to_double(y));
    }
    static void PButton(void* data, wl_pointer*, uint32_t, uint32_t time, uint32_t button, uint32_t state) {
        if (D(data)->sink_)
            D(data)->sink_->PointerButton(time, button, state == WL_POINTER_BUTTON_STATE_PRESSED);
    }
    // Scrolling is ignored, but the entries must exist: libwayland aborts the process when an
    // event arrives for a null listener entry.
    static void PAxis(void*, wl_pointer*, uint32_t, uint32_t, wl_fixed_t) {}
    static void PFrame(void*, wl_pointer*) {}
    static void PAxisSource(void*, wl_pointer*, uint32_t) {}
    static void PAxisStop(void*, wl_pointer*, uint32_t, uint32_t) {}
    static void PAxisDiscrete(void*, wl_pointer*, uint32_t, int32_t) {}
    // Bound at version 5 at most: axis_value120 (version 8) and later never come.
    static constexpr wl_pointer_listener pointer{PEnter, PLeave,      PMotion,   PButton,       PAxis,
                                                 PFrame, PAxisSource, PAxisStop, PAxisDiscrete, nullptr};

    static void KKeymap(void* data, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size) {
        D(data)->Keymap(fd, size, format);
    }
    static void KEnter(void* data, wl_keyboard*, uint32_t, wl_surface* s, wl_array*) {
        if (D(data)->sink_) D(data)->sink_->KeyboardEnter(s);
    }
    static void KLeave(void* data, wl_keyboard*, uint32_t, wl_surface* s) {
        // Modifiers are told only to the client with the keyboard.
        D(data)->modifiers_ = 0;
        if (D(data)->sink_) D(data)->sink_->KeyboardLeave(s);
    }
    static void KKey(void* data, wl_keyboard*, uint32_t, uint32_t, uint32_t key, uint32_t state) {
        D(data)->KeyEvent(key, state);
    }
    static void KModifiers(void* data, wl_keyboard*, uint32_t, uint32_t dep, uint32_t lat, uint32_t lock,
                           uint32_t group) {
        D(data)->Modifiers(dep, lat, lock, group);
    }
    // Key repeat is left to the client in this protocol version, and nothing here repeats: a key
    // held down gives one KeyPressed.
    static void KRepeat(void*, wl_keyboard*, int32_t, int32_t) {}
    static constexpr wl_keyboard_listener keyboard{KKeymap, KEnter, KLeave, KKey, KModifiers, KRepeat};
};

// The listener data is the Output, so its back pointer leads to the Display that decides whether
// the sink must hear of the change.
void Listeners::OutputDone(void* data, wl_output*) {
    auto* out = static_cast<Output*>(data);
    out->display->OutputDone(*out);
}

Display::Display() {
    // With a null name libwayland takes WAYLAND_DISPLAY, or wayland-0 when that is unset; the
    // error message below follows the same rule.
    display_ = wl_display_connect(nullptr);
    if (!display_) {
        const char* name = std::getenv("WAYLAND_DISPLAY");
        throw Error(std::string("cannot connect to the Wayland compositor \"") + (name ? name : "wayland-0") +
                    "\": " + std::strerror(errno));
    }
    try {
        Start();
    } catch (...) {
        // No destructor runs for an object whose constructor throws.
        Release();
        throw;
    }
}

// Throws when the compositor cannot be used. On a normal return the globals are bound, but the
// outputs and the seat may not have described themselves yet; that is what started_ stands for.
void Display::Start() {
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &Listeners::registry, this);
    // The globals, which say whether this compositor will do at all.
    if (wl_display_roundtrip(display_) < 0) {
        // Throws with the precise reason if the connection recorded one; the general message below
        // is for when it did not.
        CheckConnection();
        throw Error("the Wayland compositor did not answer");
    }
    // Tested before the other globals, so a compositor without the layer shell is reported as
    // Unsupported whatever else it lacks.
    if (!layerShell_)
        throw Unsupported(
            "the Wayland compositor offers no zwlr_layer_shell_v1, so the program cannot place its "
            "own windows");
    if (!compositor_ || !shm_) throw Error("the Wayland compositor offers no wl_compositor or wl_shm");
    // What the outputs and the seat tell about themselves comes while the program reads its
    // forms: only the first surface needs it, and Settle waits for it then.
    static const wl_callback_listener settled{[](void* data, wl_callback* cb, std::uint32_t) {
        // The callback fires once. Clearing settling_ after destroying it keeps Release from
        // destroying it a second time.
        wl_callback_destroy(cb);
        auto* self = static_cast<Display*>(data);
        self->settling_ = nullptr;
        self->started_ = true;
    }};
    // The compositor handles requests in order, so this answer comes after the first events of the
    // outputs and the seat, which OnGlobal bound during the roundtrip above.
    settling_ = wl_display_sync(display_);
    wl_callback_add_listener(settling_, &settled, this);
    // EAGAIN only means the socket is full: the requests stay queued and go out with a later
    // flush.
    if (wl_display_flush(display_) < 0 && errno != EAGAIN) CheckConnection();
}

// Blocks, dispatching events, until the sync from Start is answered; once it has been, returns
// true at once. False means the connection failed, and WhatBroke can then give the reason.
bool Display::Settle() {
    while (!started_)
        if (wl_display_dispatch(display_) < 0) return false;
    return true;
}

Display::~Display() { Release(); }

// Copes with a Display that got only part of the way through Start: each handle is tested before
// it is freed and cleared afterwards, so a second call finds nothing to do. All proxies must go
// before the disconnect at the end, since destroying one uses the connection.
void Display::Release() {
    if (settling_) wl_callback_destroy(settling_);
    settling_ = nullptr;
    if (keymapFd_ >= 0) close(keymapFd_);
    keymapFd_ = -1;
    if (xkbState_) xkb_state_unref(xkbState_);
    if (keymap_) xkb_keymap_unref(keymap_);
    if (xkbContext_) xkb_context_unref(xkbContext_);
    xkbState_ = nullptr;
    keymap_ = nullptr;
    xkbContext_ = nullptr;
    if (cursorTheme_) wl_cursor_theme_destroy(cursorTheme_);
    if (cursorSurface_) wl_surface_destroy(cursorSurface_);
    cursorTheme_ = nullptr;
    cursorSurface_ = nullptr;
    // The xdg output goes before the wl_output it describes, and both before clear() frees the
    // Output their listeners point to.
    for (auto& out : outputs_) {
        if (out->xdgOutput) zxdg_output_v1_destroy(out->xdgOutput);
        wl_output_destroy(out->output);
    }
    outputs_.clear();
    if (pointer_) wl_pointer_destroy(pointer_);
    if (keyboard_) wl_keyboard_destroy(keyboard_);
    if (seat_) wl_seat_destroy(seat_);
    if (xdgOutputManager_) zxdg_output_manager_v1_destroy(xdgOutputManager_);
    if (layerShell_) zwlr_layer_shell_v1_destroy(layerShell_);
    if (shm_) wl_shm_destroy(shm_);
    if (subcompositor_) wl_subcompositor_destroy(subcompositor_);
    subcompositor_ = nullptr;
    if (compositor_) wl_compositor_destroy(compositor_);
    if (registry_) wl_registry_destroy(registry_);
    pointer_ = nullptr;
    keyboard_ = nullptr;
    seat_ = nullptr;
    xdgOutputManager_ = nullptr;
    layerShell_ = nullptr;
    shm_ = nullptr;
    compositor_ = nullptr;
    registry_ = nullptr;
    if (display_) {
        // The destroy requests above are only queued; this tries to send them before the socket
        // closes.
        wl_display_flush(display_);
        wl_display_disconnect(display_);
        display_ = nullptr;
    }
}

void Display::OnGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                       std::uint32_t version) {
    auto* self = static_cast<Display*>(data);
    // Binding above the advertised version is a protocol error, and binding above upTo could bring
    // events the listener tables have no entry for. With a limit of 5, an advertised 9 gives 5 and
    // an advertised 3 gives 3.
    auto bind = [&](const wl_interface* iface, std::uint32_t upTo) {
        return wl_registry_bind(registry, name, iface, std::min(version, upTo));
    };
    // A std::string makes the comparisons below compare text; two C strings would compare
    // addresses.
    const std::string i = interface;
    // For single globals the first announcement wins and later ones are ignored. Outputs, at the
    // end of the chain, are all taken.
    if (i == wl_compositor_interface.name && !self->compositor_) {
        self->compositor_ = static_cast<wl_compositor*>(bind(&wl_compositor_interface, 4));
    } else if (i == wl_subcompositor_interface.name && !self->subcompositor_) {
        self->subcompositor_ = static_cast<wl_subcompositor*>(bind(&wl_subcompositor_interface, 1));
    } else if (i == wl_shm_interface.name && !self->shm_) {
        self->shm_ = static_cast<wl_shm*>(bind(&wl_shm_interface, 1));
    } else if (i == wl_seat_interface.name && !self->seat_) {
        self->seat_ = static_cast<wl_seat*>(bind(&wl_seat_interface, 5));
        // Added in the same callback as the bind, before any event of the seat can be dispatched,
        // so its first capabilities are not missed.
        wl_seat_add_listener(self->seat_, &Listeners::seat, self);
    } else if (i == zwlr_layer_shell_v1_interface.name && !self->layerShell_) {
        self->layerShellVersion_ = std::min(version, 4u);
        self->layerShell_ = static_cast<zwlr_layer_shell_v1*>(bind(&zwlr_layer_shell_v1_interface, 4));
    } else if (i == zxdg_output_manager_v1_interface.name && !self->xdgOutputManager_) {
        self->xdgOutputManager_ =
            static_cast<zxdg_output_manager_v1*>(bind(&zxdg_output_manager_v1_interface, 3));
        // Globals come in no fixed order. Outputs announced before the manager get their xdg
        // output here, those announced after it get theirs in AddOutput.
        for (auto& out : self->outputs_) self->WatchXdgOutput(*out);
    } else if (i == wl_output_interface.name) {
        self->AddOutput(name, version);
    }
}

// The new output joins the list with done unset, so Primary passes over it until its first done
// event.
void Display::AddOutput(std::uint32_t name, std::uint32_t version) {
    auto out = std::make_unique<Output>();
    out->name = name;
    out->display = this;
    out->output = static_cast<wl_output*>(
        wl_registry_bind(registry_, name, &wl_output_interface, std::min(version, 3u)));
    // The listener keeps this raw pointer. It stays valid when outputs_ grows, because the vector
    // moves the unique_ptr and not the Output itself.
    wl_output_add_listener(out->output, &Listeners::output, out.get());
    WatchXdgOutput(*out);
    outputs_.push_back(std::move(out));
}

void Display::WatchXdgOutput(Output& out) {
    // Called from both sides of the announcement order, so it does nothing while the manager is
    // missing or when the output already has its xdg output.
    if (!xdgOutputManager_ || out.xdgOutput) return;
    out.xdgOutput = zxdg_output_manager_v1_get_xdg_output(xdgOutputManager_, out.output);
    zxdg_output_v1_add_listener(out.xdgOutput, &Listeners::xdgOutput, &out);
}

// Called for any global that goes away; a name that matches no output is ignored.
void Display::OnGlobalRemove(void* data, wl_registry*, std::uint32_t name) {
    auto* self = static_cast<Display*>(data);
    auto it = std::find_if(self->outputs_.begin(), self->outputs_.end(),
                           [&](const auto& o) { return o->name == name; });
    if (it == self->outputs_.end()) return;
    // Must be asked before the erase, which may promote another output. The sink is told after it,
    // so what it reads from the Primary methods already describes the successor, or the defaults
    // when none is left.
    const bool wasPrimary = self->Primary() == it->get();
    if ((*it)->xdgOutput) zxdg_output_v1_destroy((*it)->xdgOutput);
    wl_output_destroy((*it)->output);
    self->outputs_.erase(it);
    if (wasPrimary && self->sink_) self->sink_->OutputsChanged();
}

void Display::OutputDone(Output& out) {
    // Read before done is set, since setting it can make this output the primary one.
    const bool first = !out.done;
    out.done = true;
    // An arrow of the new scale, while the pointer is still over us.
    if (pointerInside_ && Primary() == &out && out.scale != cursorScale_) ShowArrow();
    // Until the sync is answered nobody is told; Settle covers that phase. Afterwards the first
    // done of a second screen stays silent, while any later done, of whichever output, is passed
    // on.
    if (!started_ || !sink_) return;
    // A new output matters only when it is the primary one (the first went away before it came).
    if (!first || Primary() == &out) sink_->OutputsChanged();
}

// The earliest announced output that has completed a done event, or null when there is none. The
// answer can change whenever an output is removed.
const Output* Display::Primary() const {
    for (const auto& out : outputs_)
        if (out->done) return out.get();
    return nullptr;
}

// Size in logical units, empty without an output. The xdg-output size is preferred; otherwise it
// is worked out from the mode: 3840x2160 with transform 1 and scale 2 turns into 2160x3840 and
// gives 1080x1920.
Size Display::PrimarySize() const {
    const Output* out = Primary();
    if (!out) return {};
    if (out->logicalWidth > 0 && out->logicalHeight > 0) return {out->logicalWidth, out->logicalHeight};
    const bool turned = out->transform & 1;  // 90 and 270 degrees, flipped or not
    const int w = turned ? out->modeHeight : out->modeWidth;
    const int h = turned ? out->modeWidth : out->modeHeight;
    return {w / out->scale, h / out->scale};
}

Point Display::PrimaryOrigin() const {
    const Output* out = Primary();
    return out ? Point{out->logicalX, out->logicalY} : Point{};
}

int Display::PrimaryScale() const {
    const Output* out = Primary();
    return out ? out->scale : 1;
}

void Display::CheckConnection() const {
    if (wl_display_get_error(display_)) throw Error(WhatBroke());
}

// Meant for after a failure: an error of 0 is taken for a hang-up as well. A protocol error names
// the object concerned, in the form "wl_surface@12, code 1".
std::string Display::WhatBroke() const {
    const int err = wl_display_get_error(display_);
    if (err == EPROTO) {
        const wl_interface* iface = nullptr;
        std::uint32_t id = 0;
        const std::uint32_t code = wl_display_get_protocol_error(display_, &iface, &id);
        return std::string("the Wayland compositor ended the connection over a protocol error (") +
               (iface ? iface->name : "unknown interface") + "@" + std::to_string(id) + ", code " +
               std::to_string(code) + ")";
    }
    // A hang-up seen by poll leaves no error on the connection itself.
    if (err == 0 || err == EPIPE || err == ECONNRESET) return "the Wayland compositor closed the connection";
    return std::string("the connection to the Wayland compositor broke: ") + std::strerror(err);
}

// Needs compositor_ to be set; LoadArrow and ShowArrow check that first.
int Display::ArrowScale() const {
    // Buffer scales came with wl_compositor 3; before that the arrow is drawn at scale 1.
    return wl_compositor_get_version(compositor_) >= 3 ? PrimaryScale() : 1;
}

// Does nothing until bufferSent_ is set, which puts off loading the theme; ShowArrow sets it
// itself because it cannot wait. A loaded theme is kept until the scale changes.
void Display::LoadArrow() {
    if (!compositor_ || !shm_ || !bufferSent_) return;
    const int scale = ArrowScale();
    if (!cursorTheme_ || cursorScale_ != scale) {
        if (cursorTheme_) wl_cursor_theme_destroy(cursorTheme_);
        // The user's theme and size, as every other client of the session takes them; without
        // a theme on the system the library has a built-in arrow.
        const char* theme = std::getenv("XCURSOR_THEME");
        const char* sizeText = std::getenv("XCURSOR_SIZE");
        // Unset, non-numeric, negative or above 256 all end up as 24. The scale is multiplied in
        // afterwards, so 24 at scale 2 loads 48-pixel images.
        int size = sizeText ? std::atoi(sizeText) : 0;
        if (size <= 0 || size > 256) size = 24;
        cursorTheme_ = wl_cursor_theme_load(theme && *theme ? theme : nullptr, size * scale, shm_);
        cursorScale_ = scale;
    }
}

void Display::ShowArrow() {
    if (!pointer_ || !compositor_ || !shm_) return;
    const int scale = ArrowScale();
    bufferSent_ = true;  // needed now, whatever the cost
    LoadArrow();
    if (!cursorTheme_) return;
    wl_cursor* cursor = nullptr;
    // Themes differ in what they call the plain arrow; the first name found is used.
    for (const char* name : {"left_ptr", "default", "arrow"})
        if ((cursor = wl_cursor_theme_get_cursor(cursorTheme_, name))) break;
    if (!cursor || cursor->image_count == 0) return;
    // Only the first image is shown, so an animated cursor stands still.
    wl_cursor_image* image = cursor->images[0];
    // The buffer belongs to the theme and must not be destroyed here.
    wl_buffer* buffer = wl_cursor_image_get_buffer(image);
    if (!buffer) return;
    // Created once and reused for each later enter or change of scale.
    if (!cursorSurface_) cursorSurface_ = wl_compositor_create_surface(compositor_);
    if (!cursorSurface_) return;
    // The theme's image is drawn at the output's scale; the hotspot is in surface units.
    wl_surface_set_buffer_scale(cursorSurface_, scale);
    wl_surface_attach(cursorSurface_, buffer, 0, 0);
    // Damage counts in surface units while the image size is in buffer pixels, so at scale 2 this
    // covers more than the surface, never less.
    wl_surface_damage(cursorSurface_, 0, 0, static_cast<int>(image->width), static_cast<int>(image->height));
    wl_surface_commit(cursorSurface_);
    // The hotspot is divided back into surface units: pixel 10 of a scale 2 image becomes 5.
    wl_pointer_set_cursor(pointer_, enterSerial_, cursorSurface_, static_cast<int>(image->hotspot_x) / scale,
                          static_cast<int>(image->hotspot_y) / scale);
}

bool Display::Broken() const { return wl_display_get_error(display_) != 0; }

// The event carries the full current set, so it is compared with what exists: a new device is
// fetched, a vanished one destroyed, and a repeat of the same set changes nothing.
void Display::SeatCapabilities(std::uint32_t caps) {
    const bool hasPointer = caps & WL_SEAT_CAPABILITY_POINTER;
    const bool hasKeyboard = caps & WL_SEAT_CAPABILITY_KEYBOARD;
    if (hasPointer && !pointer_) {
        pointer_ = wl_seat_get_pointer(seat_);
        wl_pointer_add_listener(pointer_, &Listeners::pointer, this);
    } else if (!hasPointer && pointer_) {
        wl_pointer_destroy(pointer_);
        pointer_ = nullptr;
        // No leave event can come through a destroyed pointer, so the flag is cleared by hand.
        pointerInside_ = false;
    }
    if (hasKeyboard && !keyboard_) {
        keyboard_ = wl_seat_get_keyboard(seat_);
        wl_keyboard_add_listener(keyboard_, &Listeners::keyboard, this);
    } else if (!hasKeyboard && keyboard_) {
        wl_keyboard_destroy(keyboard_);
        keyboard_ = nullptr;
    }
}

// Takes ownership of fd, which is closed here or kept in keymapFd_ for CompileKeymap. The old
// state and keymap go at once, so no key is read with an outdated layout.
void Display::Keymap(int fd, std::uint32_t size, std::uint32_t format) {
    // Compiling a keymap takes milliseconds and much memory, and most sessions never give a
    // surface of ours a key: the text waits in the compositor's file until one comes.
    if (keymapFd_ >= 0) close(keymapFd_);
    keymapFd_ = -1;
    if (xkbState_) xkb_state_unref(xkbState_);
    if (keymap_) xkb_keymap_unref(keymap_);
    xkbState_ = nullptr;
    keymap_ = nullptr;
    if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) {
        // Without a text keymap neither a file nor a state remains, so CompileKeymap returns false
        // and key presses are dropped.
        close(fd);
        return;
    }
    keymapFd_ = fd;
    keymapSize_ = size;
}

// True when xkbState_ is ready for use. Each keymap gets one attempt: the descriptor is taken out
// of keymapFd_ first, so after a failure later calls return false until the compositor sends a new
// keymap.
bool Display::CompileKeymap() {
    if (xkbState_) return true;
    if (keymapFd_ < 0) return false;
    const int fd = keymapFd_;
    const std::uint32_t size = keymapSize_;
    keymapFd_ = -1;
    if (!xkbContext_) xkbContext_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    void* map = size ? mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
    // The mapping stays valid after its descriptor is closed.
    close(fd);
    if (!xkbContext_ || map == MAP_FAILED) return false;
    // strnlen stops at the terminating zero that the size normally includes, and never reads past
    // the mapping if there is none.
    xkb_keymap* keymap = xkb_keymap_new_from_buffer(xkbContext_, static_cast<const char*>(map),
                                                    strnlen(static_cast<const char*>(map), size),
                                                    XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
    munmap(map, size);
    if (!keymap) return false;
    keymap_ = keymap;
    xkbState_ = xkb_state_new(keymap_);
    if (!xkbState_) return false;
    // The modifiers may have arrived before the keymap was compiled; without replaying them a
    // Shift already held would be missing from the first key.
    xkb_state_update_mask(xkbState_, mask_.depressed, mask_.latched, mask_.locked, 0, 0, mask_.group);
    return true;
}

void Display::Modifiers(std::uint32_t depressed, std::uint32_t latched, std::uint32_t locked,
                        std::uint32_t group) {
    // Stored even when nothing is compiled now, for CompileKeymap to replay later.
    mask_ = {depressed, latched, locked, group};
    // No modifier at all needs no keymap to say so (the common case, at every keyboard enter).
    if (!xkbState_ && !depressed && !latched && !locked) {
        modifiers_ = 0;
        return;
    }
    if (!CompileKeymap()) return;
    xkb_state_update_mask(xkbState_, depressed, latched, locked, 0, 0, group);
    auto active = [&](const char* name) {
        // The call gives 0 for an inactive modifier and -1 for one the keymap lacks; both count as
        // not held.
        return xkb_state_mod_name_is_active(xkbState_, name, XKB_STATE_MODS_EFFECTIVE) > 0;
    };
    modifiers_ = (active(XKB_MOD_NAME_SHIFT) ? kShift : 0u) | (active(XKB_MOD_NAME_CTRL) ? kCtrl : 0u) |
                 (active(XKB_MOD_NAME_ALT) ? kAlt : 0u);
}

// Only presses are reported. The first one compiles the keymap if no modifier has done so already,
// and evdev code 30, the A key, is looked up as xkb code 38.
void Display::KeyEvent(std::uint32_t key, std::uint32_t state) {
    if (state != WL_KEYBOARD_KEY_STATE_PRESSED || !sink_ || !CompileKeymap()) return;
    // Wayland sends evdev codes; xkb's are 8 higher, as on X11.
    sink_->KeyPressed(linuxdesktop::KeyOfSym(xkb_state_key_get_one_sym(xkbState_, key + 8)));
}

}  // namespace platform::wayland
