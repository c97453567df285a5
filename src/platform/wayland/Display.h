#pragma once
// The connection to the compositor: the globals the backend binds, the outputs with their
// logical sizes and scales, and the seat's pointer and keyboard, whose events go to a sink. The
// pointer shows the theme's default arrow over every surface of ours.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Platform.h"

struct wl_display;
struct wl_registry;
struct wl_compositor;
struct wl_subcompositor;
struct wl_shm;
struct wl_seat;
struct wl_pointer;
struct wl_keyboard;
struct wl_output;
struct wl_surface;
struct wl_callback;
struct wl_cursor_theme;
struct zwlr_layer_shell_v1;
struct zxdg_output_manager_v1;
struct zxdg_output_v1;
struct xkb_context;
struct xkb_keymap;
struct xkb_state;

namespace platform::wayland {

// What the seat reports. Surfaces are our own (others never reach us); a surface may be null when
// the compositor names one we have destroyed meanwhile.
class InputSink {
public:
    virtual ~InputSink() = default;
    virtual void PointerEnter(wl_surface* surface, double x, double y) = 0;
    virtual void PointerLeave(wl_surface* surface) = 0;
    virtual void PointerMotion(std::uint32_t time, double x, double y) = 0;
    // button is the Linux input code (BTN_LEFT, ...).
    virtual void PointerButton(std::uint32_t time, std::uint32_t button, bool pressed) = 0;
    virtual void KeyboardEnter(wl_surface* surface) = 0;
    virtual void KeyboardLeave(wl_surface* surface) = 0;
    virtual void KeyPressed(Key key) = 0;
    // The primary output came, went, or changed its size or scale.
    virtual void OutputsChanged() = 0;
};

class Display;

struct Output {
    Display* display = nullptr;
    wl_output* output = nullptr;
    std::uint32_t name = 0;  // the registry's name for the global
    int scale = 1;
    int modeWidth = 0;  // the current mode, in the output's own pixels
    int modeHeight = 0;
    int transform = 0;
    zxdg_output_v1* xdgOutput = nullptr;
    int logicalX = 0;  // the place in the compositor's layout, from xdg-output
    int logicalY = 0;
    int logicalWidth = 0;  // from xdg-output, where the compositor has it
    int logicalHeight = 0;
    bool done = false;  // the first description is complete
};

class Display {
public:
    // Connects and binds. Throws Unsupported without zwlr_layer_shell_v1, Error otherwise. The
    // outputs' descriptions and the seat's devices are still on their way: see Settle.
    Display();
    ~Display();
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    wl_display* Raw() const { return display_; }
    wl_compositor* Compositor() const { return compositor_; }
    // Null where the compositor has none.
    wl_subcompositor* Subcompositor() const { return subcompositor_; }
    wl_shm* Shm() const { return shm_; }
    zwlr_layer_shell_v1* LayerShell() const { return layerShell_; }
    std::uint32_t LayerShellVersion() const { return layerShellVersion_; }

    void SetSink(InputSink* sink) { sink_ = sink; }

    // Waits until the compositor has described its outputs and the seat, as it does once after
    // the connection is made; the outputs and the primary one are known from then on. False when
    // the connection broke meanwhile. Never called from inside a dispatch or a prepared read.
    bool Settle();

    // The primary output: the first one the compositor announced that is still there.
    const Output* Primary() const;
    // Its size in logical pixels (the units surfaces are placed in), or an empty size.
    Size PrimarySize() const;
    int PrimaryScale() const;
    // The primary output's top-left corner in the compositor's layout of all outputs.
    Point PrimaryOrigin() const;

    // Loads the arrow's theme for the primary output's scale if it is not loaded yet and a first
    // buffer went to the compositor. Reading it takes some milliseconds: best done while the
    // program would sleep anyway, neither before the fly first shows nor at its first touch.
    // (The requests it makes go out with the next flush.)
    void LoadArrow();
    // A surface of ours was given a buffer.
    void BufferSent() { bufferSent_ = true; }

    // Shift, Ctrl and Alt as kShift | kCtrl | kAlt, as far as the keyboard told us.
    unsigned Modifiers() const { return modifiers_; }

    // Throws Error when the connection broke (the compositor went away).
    void CheckConnection() const;
    // The connection broke: requests would make no objects any more.
    bool Broken() const;
    // What ended the connection, for the user: the compositor closing it, the protocol error it
    // named, or the system's error.
    std::string WhatBroke() const;

private:
    void Start();
    void Release();
    static void OnGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                         std::uint32_t version);
    static void OnGlobalRemove(void* data, wl_registry* registry, std::uint32_t name);
    void AddOutput(std::uint32_t name, std::uint32_t version);
    void WatchXdgOutput(Output& out);
    void OutputDone(Output& out);
    void SeatCapabilities(std::uint32_t caps);
    void Keymap(int fd, std::uint32_t size, std::uint32_t format);
    // Compiles the keymap the compositor sent, if that is not done yet. False without one.
    bool CompileKeymap();
    void Modifiers(std::uint32_t depressed, std::uint32_t latched, std::uint32_t locked, std::uint32_t group);
    void KeyEvent(std::uint32_t key, std::uint32_t state);
    void ShowArrow();
    int ArrowScale() const;

    friend struct Listeners;

    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    wl_compositor* compositor_ = nullptr;
    wl_subcompositor* subcompositor_ = nullptr;
    wl_shm* shm_ = nullptr;
    wl_seat* seat_ = nullptr;
    wl_pointer* pointer_ = nullptr;
    wl_keyboard* keyboard_ = nullptr;
    zwlr_layer_shell_v1* layerShell_ = nullptr;
    std::uint32_t layerShellVersion_ = 0;
    zxdg_output_manager_v1* xdgOutputManager_ = nullptr;
    std::vector<std::unique_ptr<Output>> outputs_;  // in the order announced
    InputSink* sink_ = nullptr;

    // The arrow: its theme loaded at the scale of the output it is drawn for, on a surface of its
    // own, set again at each pointer enter with that enter's serial (the compositor takes a
    // cursor only from the client the pointer is over, for as long as it stays).
    wl_cursor_theme* cursorTheme_ = nullptr;
    int cursorScale_ = 0;
    wl_surface* cursorSurface_ = nullptr;
    std::uint32_t enterSerial_ = 0;
    bool pointerInside_ = false;
    bool bufferSent_ = false;
    bool started_ = false;  // the start-up descriptions are in: changes are news
    wl_callback* settling_ = nullptr;

    // The keymap as the compositor sent it, until a key or a modifier needs it compiled; and the
    // modifier state last told, which the state takes once it is made.
    int keymapFd_ = -1;
    std::uint32_t keymapSize_ = 0;
    struct {
        std::uint32_t depressed = 0, latched = 0, locked = 0, group = 0;
    } mask_;
    xkb_context* xkbContext_ = nullptr;
    xkb_keymap* keymap_ = nullptr;
    xkb_state* xkbState_ = nullptr;
    unsigned modifiers_ = 0;
};

}  // namespace platform::wayland
