#pragma once
// A private desktop session, started as a user's login starts one: Xvfb as the display, a home
// folder and a runtime folder of its own, a session bus (dbus-daemon with the standard session
// configuration, so it activates services as a login's bus does, in the session's environment),
// and then whatever the desktop runs: its window manager, its panel, the daemons the panel needs.
// Programs started in it get the environment a login gives them. Everything it started goes
// when it goes, process groups and all.

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "PanelPixels.h"
#include "Screenshot.h"
#include "XDriver.h"

namespace e2e {

class DesktopSession {
public:
    // `desktop` is what XDG_CURRENT_DESKTOP says ("XFCE", "LXQt", "GNOME", "KDE"). Throws
    // std::runtime_error when the display or the bus does not come up.
    explicit DesktopSession(const std::string& desktop, int width = 1024, int height = 768);
    ~DesktopSession();
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    XDriver& X() { return *driver_; }
    const std::string& Home() const { return home_; }
    const std::string& Dir() const { return dir_; }

    // Writes `text` to a file under the home folder, making its folders.
    void WriteHomeFile(const std::string& relative, const std::string& text) const;

    // Starts a program of the desktop or the user with the session's environment plus
    // `extraEnv` ("NAME=value", overriding). `path` without a slash is looked up on PATH.
    ChildProcess& Start(const std::string& path, const std::vector<std::string>& args = {},
                        const std::vector<std::string>& extraEnv = {});
    // Runs a program to its end (at most `timeout`); its exit code, or -1.
    int Run(const std::string& path, const std::vector<std::string>& args, std::string* out = nullptr,
            std::chrono::milliseconds timeout = std::chrono::milliseconds(20000));

    // A stand-in for the machine's system bus, with none of its services, for a desktop that will
    // not start without reaching one (the tests may run where no system bus runs, as in a
    // container). Programs started after this get it as their system bus.
    void StartSystemBus();

    // Waits until a window manager announces itself on the root window.
    bool WaitForWindowManager(std::chrono::milliseconds timeout);
    // Whether `name` has an owner on the session bus.
    bool BusNameOwned(const std::string& name);

    // The viewable top-level windows (children of the root) now, bottom first.
    std::vector<Window> TopLevels() const;
    // The first viewable window anywhere whose _NET_WM_WINDOW_TYPE holds `type`.
    std::optional<WindowGeometry> WindowOfType(const char* type) const;

    // The output of every helper started so far, newest last, for failure messages.
    std::string HelperLogs(std::size_t perHelper = 1500) const;

private:
    std::vector<std::string> Environment() const;

    std::string desktop_;
    std::string dir_;
    std::string home_;
    std::string runtime_;
    std::string displayName_;
    std::string busAddress_;
    std::unique_ptr<ChildProcess> xvfb_;
    std::unique_ptr<ChildProcess> bus_;
    std::unique_ptr<ChildProcess> systemBus_;
    std::string systemBusAddress_;
    std::unique_ptr<XDriver> driver_;
    std::list<std::pair<std::string, ChildProcess>> started_;
};

}  // namespace e2e
