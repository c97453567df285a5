#pragma once
// A private X session for one test binary: Xvfb on a display number of its own with a window
// manager (openbox with our own minimal configuration unless asked otherwise), optionally a
// system tray, and a full-screen "desk" window of a known colour at the bottom, so that any pixel
// no window of the program covers shows that colour. Or, instead of Xvfb, a headless sway whose
// XWayland is the X server. Everything it started is stopped, process group and all, when it goes.

#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "XDriver.h"

namespace e2e {

enum class WindowManager {
    Openbox,   // stacking, the one the suite is written against
    I3,        // tiling, X11
    Xfwm4,     // stacking, with its compositor on
    Sway,      // tiling Wayland compositor; the X server is its XWayland
    Stubborn,  // the tests' own (stubborn_wm): centres a shown window on every move it asks for
};

const char* Name(WindowManager wm);

// The value of an environment variable, or `fallback` when it is unset or empty.
std::string EnvOr(const char* name, const std::string& fallback = "");

struct SessionOptions {
    int width = 1024;
    int height = 768;
    int depth = 24;  // the screen's bits per pixel: 8, 15 and 16 give screens of fewer colours
    // trayer, a freedesktop system tray on the top edge: the program will not start without a
    // notification area to put its icon in.
    bool tray = true;
    // A private session bus with a StatusNotifierWatcher and a host showing its items, in a bar
    // of their own at the bottom edge (gtk-sni-tray-standalone).
    bool statusNotifier = false;
    std::uint32_t deskColor = 0xFF00FF;  // the tests' kDeskColor; the demo picks a calmer one
    WindowManager windowManager = WindowManager::Openbox;
    // The desk window; tiling managers would tile it like any other.
    bool desk = true;
    // The program that is WindowManager::Stubborn.
    std::string stubbornWindowManager = {};
    // A prepared Wine prefix (scripts/wine-run.sh --prepare). With one, the session is one for
    // Windows programs: each .exe runs under Wine in the session's private copy of the prefix,
    // Wine's shell is started before any program (as a Windows shell runs before programs
    // start), and the tray host is a fixed 24 x 24 tint2 panel, since Wine's icons are blank in
    // trayer and Wine drops clicks on an icon once the tray's window moves.
    // KULIFA_E2E_WINE_TEMPLATE gives it, KULIFA_E2E_WINE_RUN the script, KULIFA_E2E_WIN_HELPER
    // the helper program that waits for the shell.
    std::string wineTemplate = EnvOr("KULIFA_E2E_WINE_TEMPLATE");
};

class XSession {
public:
    static constexpr std::uint32_t kDeskColor = 0xFF00FF;

    // Throws std::runtime_error with the helpers' output when something does not come up.
    explicit XSession(const SessionOptions& options = {});
    ~XSession();
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    const std::string& DisplayName() const { return displayName_; }
    XDriver& Driver() { return *driver_; }
    Window Desk() const { return desk_; }
    const std::string& TempDir() const { return tempDir_; }

    // Starts a program on this display: the clean environment plus DISPLAY, a private
    // XDG_RUNTIME_DIR and `extraEnv` ("NAME=value", overriding). The session stops it at the end.
    // A Windows program (a path ending in .exe) runs under Wine; the process started is the
    // program's own (Wine keeps the PID) and passes its exit code through.
    ChildProcess& Launch(const std::string& path, const std::vector<std::string>& args = {},
                         const std::vector<std::string>& extraEnv = {});

    // Ends the tray host, as when it crashes or the panel is restarted; StartTray brings a new
    // one up and waits until it owns the tray selection.
    void StopTray();
    void StartTray();

    // The same for the StatusNotifier watcher and its host (one process); the bus stays.
    void StopStatusNotifierHost();
    void StartStatusNotifierHost();
    // The session bus of this session ("" without one); programs launched get it.
    const std::string& BusAddress() const { return busAddress_; }
    // gdbus with these arguments on this session's bus; its output, or nullopt when it failed.
    std::optional<std::string> Bus(const std::vector<std::string>& args) const;

    // Switches the screen to another size through RandR, as a resolution change or an unplugged
    // monitor does, and waits until the root window has it. Xvfb lets the screen shrink from the
    // size it was started with and grow back up to it, not beyond. Throws if it does not happen.
    void SetScreenSize(int width, int height);

    // What a Wayland compositor shows (sway's sessions only, through grim): XWayland's own root
    // window holds no pixels of the windows on it.
    Screenshot CaptureCompositor();

    // Forgets pointer motion the desk has reported so far.
    void DrainDeskMotion();
    bool UnderWine() const { return !winePrefix_.empty(); }
    // The session's private copy of the Wine prefix ("" without Wine).
    const std::string& WinePrefix() const { return winePrefix_; }
    // True once the desk reports pointer motion at root (x, y): the pointer there reached the
    // desk, not a window above it.
    bool WaitForDeskMotion(int x, int y, std::chrono::milliseconds timeout = 5000ms);

private:
    void Shutdown();
    std::vector<std::string> HelperEnvironment() const;
    void StartXvfb(const SessionOptions& options);
    void StartWindowManager(const SessionOptions& options);
    void StartSway(const SessionOptions& options);
    void StartSessionBus();

    void StartWine(const std::string& templateDir);
    void StopWine();
    std::vector<std::string> WineEnvironment() const;
    [[noreturn]] void Fail(const std::string& what, const ChildProcess* helper) const;

    std::string tempDir_;
    std::string displayName_;
    std::unique_ptr<ChildProcess> xvfb_;
    std::unique_ptr<XDriver> driver_;
    std::unique_ptr<ChildProcess> windowManager_;
    std::unique_ptr<ChildProcess> tray_;
    std::unique_ptr<ChildProcess> bus_;
    std::unique_ptr<ChildProcess> sniHost_;
    std::string busAddress_;
    bool tint2_ = false;
    std::string winePrefix_;
    std::unique_ptr<ChildProcess> wineShell_;
    std::list<ChildProcess> programs_;
    std::vector<std::string> modes_;     // RandR modes added so far
    std::string swayRuntime_;            // sway's XDG_RUNTIME_DIR; empty without sway
    std::vector<std::string> swayUser_;  // setpriv's arguments for running as sway's user
    int startWidth_ = 0;
    int startHeight_ = 0;
    Window desk_ = 0;
};

// The full path of `name` found on PATH (or `name` itself if it already has a slash); throws.
std::string FindProgram(const std::string& name);

// The display number an X server started with -displayfd writes to fd once it accepts
// connections, read within 20 s; "" when it wrote none. Closes fd.
std::string ReadDisplayNumber(int fd);
bool IsWindowsProgram(const std::string& path);

}  // namespace e2e
