#pragma once
// One Xlib connection that looks at windows and acts as the user (XTest), for the end-to-end tests.
// Every query syncs with the server first; every wait is bounded and polls with short sleeps.

#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Screenshot.h"

namespace e2e {

using namespace std::chrono_literals;

struct WindowGeometry {
    int left = 0;  // root coordinates of the window's (0, 0)
    int top = 0;
    int width = 0;
    int height = 0;
    bool viewable = false;
    bool operator==(const WindowGeometry&) const = default;
};

// Right and bottom exclusive, window coordinates.
struct ShapeRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    auto operator<=>(const ShapeRect&) const = default;
};

class XDriver {
public:
    // Throws std::runtime_error when the display cannot be opened or lacks XTest or Shape.
    explicit XDriver(const std::string& displayName);
    ~XDriver();
    XDriver(const XDriver&) = delete;
    XDriver& operator=(const XDriver&) = delete;

    Display* Raw() const { return display_; }
    Window Root() const { return root_; }
    int ScreenWidth() const;
    int ScreenHeight() const;
    void Sync() const;

    // Polls `done` (after a sync) every few milliseconds until it holds or `timeout` passes.
    bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5000ms) const;

    // The first window in the whole tree (any depth, so framed or not) whose WM_NAME or
    // _NET_WM_NAME is `name`; 0 if there is none.
    // With viewableOnly, windows that are not on screen are passed over (a program may make a
    // new window of the same name for each showing).
    Window FindWindowByName(const std::string& name, bool viewableOnly = false) const;
    Window WaitForWindow(const std::string& name, std::chrono::milliseconds timeout = 5000ms,
                         bool viewableOnly = false) const;
    std::optional<WindowGeometry> Geometry(Window w) const;  // nullopt once the window is gone
    std::string Name(Window w) const;
    // The class half of WM_CLASS ("kulifa2.exe" for a program under Wine); empty if none.
    std::string ClassName(Window w) const;
    bool OverrideRedirect(Window w) const;

    // ShapeBounding or ShapeInput, as the server holds it; nullopt if the window is gone.
    std::optional<std::vector<ShapeRect>> Shape(Window w, int kind) const;
    std::vector<std::string> NetWmState(Window w) const;  // atom names of _NET_WM_STATE
    std::vector<std::string> NetWmWindowType(Window w) const;
    // The ICCCM state a window manager wrote to WM_STATE (1 normal, 3 iconic), or -1 when the
    // window has none: it is not managed.
    long WmState(Window w) const;
    // The window's parent: the root for an unmanaged top-level, a frame for a reparented one.
    Window Parent(Window w) const;
    Window Focus() const;
    void SetFocus(Window w) const;

    void MovePointer(int x, int y) const;
    void PointerButton(unsigned button, bool press) const;
    void Key(unsigned long keysym, bool press) const;
    // A key by its code, whatever the keymap makes of it now.
    void KeyByCode(unsigned code, bool press) const;
    // The server's keymap changed as any client may change it: the code now gives keysym alone.
    void MapKey(unsigned code, unsigned long keysym) const;
    unsigned CodeOf(unsigned long keysym) const;
    std::pair<int, int> PointerPosition() const;

    // A piece of the root window as it is on screen now.
    Screenshot Capture(int left, int top, int width, int height) const;
    Screenshot CaptureScreen() const { return Capture(0, 0, ScreenWidth(), ScreenHeight()); }

    // A plain window of our own with a solid background, mapped at (left, top); `netWmType`, if
    // given, is a _NET_WM_WINDOW_TYPE_* atom name. Waits until it is viewable.
    Window CreateWindow(const std::string& name, int left, int top, int width, int height, std::uint32_t rgb,
                        const char* netWmType = nullptr) const;

    Atom Intern(const char* name) const { return XInternAtom(display_, name, False); }
    // Errors the server reported since the last call (the default handler would exit).
    std::vector<std::string> TakeErrors() const;

private:
    Display* display_ = nullptr;
    Window root_ = 0;
};

}  // namespace e2e
