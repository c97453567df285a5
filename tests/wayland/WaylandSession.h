#pragma once
// A private Wayland session for one test, on a session bus of its own, in one of two kinds:
//   sway   headless (one output of a chosen size and scale, no XWayland), optionally with
//          swaybar as the notification host; our virtual pointer, and grim and wtype for pixels
//          and keys
//   KWin   kwin_wayland nested in an Xvfb of its own with its X11 windowed backend (one output,
//          scale 1): the pointer and the keys are XTest on that X server, the pixels are those
//          of KWin's window there; the notification host is a standalone tray with its own
//          watcher on the same X server, below KWin's window
// sway will not run as root: when the tests do, everything in the session runs as the
// unprivileged "nobody", from copies of the programs in the session's own folder. All of it is
// stopped when the session goes.

#include <chrono>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "Screenshot.h"

namespace e2e {

using namespace std::chrono_literals;

class XDriver;  // Xlib's names stay out of the tests, which use the program's own

struct Point2 {
    int x = 0;
    int y = 0;
};

enum class Compositor { Sway, KWin };

struct WaylandOptions {
    Compositor compositor = Compositor::Sway;
    int width = 1024;  // logical pixels
    int height = 768;
    int scale = 1;     // sway only
    bool tray = true;  // swaybar on the top edge with its notification area, or KWin's tray
};

class WaylandSession {
public:
    // Throws std::runtime_error with the helpers' output when something does not come up.
    explicit WaylandSession(const WaylandOptions& options = {});
    ~WaylandSession();
    WaylandSession(const WaylandSession&) = delete;
    WaylandSession& operator=(const WaylandSession&) = delete;

    const std::string& Dir() const { return dir_; }
    // Where a client of this session connects: XDG_RUNTIME_DIR and WAYLAND_DISPLAY.
    const std::string& RuntimeDir() const { return runtime_; }
    const std::string& WaylandDisplay() const { return waylandDisplay_; }
    const WaylandOptions& Options() const { return options_; }

    // Starts a program in the session (a copy of it, as the session's user) with the session's
    // environment plus extraEnv ("NAME=value").
    ChildProcess& Launch(const std::string& path, const std::vector<std::string>& args = {},
                         const std::vector<std::string>& extraEnv = {});

    // A fullscreen window of one colour that reports what reaches it (see wl_helper.cpp).
    void StartDesk(std::uint32_t rgb);
    // The desk's reports so far, one a line; Forget drops them.
    std::vector<std::string> DeskReports();
    void ForgetDeskReports();
    bool WaitForDeskReport(const std::string& line, std::chrono::milliseconds timeout = 5000ms);

    // The pointer, in logical output pixels; each returns once the compositor has handled it.
    void MovePointer(int x, int y);
    void Button(const std::string& button, bool press);
    Point2 PointerAt() const { return pointer_; }

    // Keys through wtype, e.g. {"-k", "Escape"} or {"a"} (on KWin: X key names through XTest).
    void Type(const std::vector<std::string>& args);

    // The whole output, in its own pixels (logical size times the scale). The compositor draws
    // the cursor into it, at and below-right of the pointer.
    Screenshot Capture();
    // A part of it, in logical pixels (at scale 1: one screenshot pixel each).
    Screenshot Capture(int x, int y, int width, int height);

    // Whether the about card (201 x 228, centred on the output, with its black frame) is shown in
    // the screenshot; and a wait of up to 5 s for it to be shown, or gone.
    bool CardShown(const Screenshot& shot) const;
    bool WaitForCard(bool shown);

    // Whether the notification host has registered with the bus's watcher.
    bool HostRegistered();
    // A method call on the session bus (dbus-send), and its printed reply; empty on an error.
    std::string BusCall(const std::vector<std::string>& args);
    // Ends the compositor, as when the session ends.
    void StopCompositor() { compositor_->Stop(); }
    bool IsKWin() const { return options_.compositor == Compositor::KWin; }
    // How many pixels of the cursor KWin shows on its outer X server now are not transparent
    // (the compositor's own cursor, or the one a client set); -1 in a sway session, whose cursor
    // is in its screenshots.
    int OuterCursorPixels() const;
    // A command to sway over its IPC socket (swaymsg), e.g. {"reload"}.
    void Sway(const std::vector<std::string>& command);

private:
    void StartSway();
    void StartKWin();
    std::vector<std::string> Environment() const;
    std::string Installed(const std::string& path);  // a copy the session's user can run
    std::vector<std::string> AsUser(const std::string& program, const std::vector<std::string>& args) const;
    ChildProcess& Start(const std::string& program, const std::vector<std::string>& args, int extraFd = -1);
    int RunToEnd(const std::string& program, const std::vector<std::string>& args,
                 std::string* out = nullptr);
    std::string Command(const std::string& line);
    [[noreturn]] void Fail(const std::string& what, ChildProcess* helper);

    WaylandOptions options_;
    std::string dir_;
    std::string runtime_;
    std::string busAddress_;
    std::string waylandDisplay_;
    bool root_ = false;
    std::list<ChildProcess> children_;
    ChildProcess* compositor_ = nullptr;
    std::unique_ptr<ChildProcess> xvfb_;  // KWin's outer X server, stopped after everything
    std::unique_ptr<XDriver> x_;
    std::string xDisplay_;
    int kwinLeft_ = 0;  // KWin's window on its X server
    int kwinTop_ = 0;
    ChildProcess* desk_ = nullptr;
    std::size_t forgotten_ = 0;
    int pointerFd_ = -1;
    std::string pointerBuffer_;
    Point2 pointer_{-1, -1};
};

// Where the viewable X window named `name` is on the root of X display `display`; nullopt when
// there is none, or no connection to the display (yet).
struct XWindowPlace {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};
std::optional<XWindowPlace> FindXWindow(const std::string& display, const std::string& name);

// The full path of `name` found on PATH; throws when it is not installed.
std::string FindOnPath(const std::string& name);

// The environment for a program run as nobody from `dir`: the sanitizers' suppression files
// named in ASAN_OPTIONS, LSAN_OPTIONS and UBSAN_OPTIONS copied there, where nobody can read them.
std::vector<std::string> ForNobody(std::vector<std::string> env, const std::string& dir);

// A copy of the program at `path` in `dir` that any user may run, and the path to it: a program
// with its backends' modules beside it goes to dir/bin/, they to the same place relative to it as
// in the build (dir/lib/...), each folder readable by all.
std::string CopyForAnyUser(const std::string& path, const std::string& dir);

}  // namespace e2e
