#include "XSession.h"

#include <X11/Xatom.h>

#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace e2e {
namespace {

// No key or mouse bindings (so openbox grabs nothing), new windows get the focus if they take
// it, and windows that ask for no decorations get no border either.
const char* const kOpenboxConfig = R"(<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <resistance><strength>0</strength><screen_edge_strength>0</screen_edge_strength></resistance>
  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>
  <placement><policy>Smart</policy><center>yes</center></placement>
  <theme><keepBorder>no</keepBorder><animateIconify>no</animateIconify></theme>
  <desktops><number>1</number><firstdesk>1</firstdesk></desktops>
  <margins><top>0</top><bottom>0</bottom><left>0</left><right>0</right></margins>
  <dock><noStrut>yes</noStrut></dock>
  <keyboard></keyboard>
  <mouse></mouse>
  <menu></menu>
  <applications></applications>
</openbox_config>
)";

std::string Tail(const std::string& text, std::size_t max = 2000) {
    return text.size() <= max ? text : "..." + text.substr(text.size() - max);
}

std::vector<std::string> WithOverrides(std::vector<std::string> env, const std::vector<std::string>& extra) {
    for (const auto& e : extra) {
        const std::string key = e.substr(0, e.find('=') + 1);
        std::erase_if(env, [&](const std::string& v) { return v.rfind(key, 0) == 0; });
        env.push_back(e);
    }
    return env;
}

}  // namespace

std::string FindProgram(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    for (std::size_t start = 0; start <= dirs.size();) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    throw std::runtime_error(name + " is not installed (not found on PATH)");
}

XSession::XSession(const SessionOptions& options) {
    char tmpl[] = "/tmp/kulifa-e2e-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    tempDir_ = tmpl;
    std::filesystem::create_directories(tempDir_ + "/runtime");
    chmod((tempDir_ + "/runtime").c_str(), 0700);
    try {
        StartXvfb(options);
        StartOpenbox();
        if (options.tray) StartTray();
        try {
            desk_ = driver_->CreateWindow("e2e desk", 0, 0, options.width, options.height, options.deskColor,
                                          "_NET_WM_WINDOW_TYPE_DESKTOP");
        } catch (const std::exception& e) {
            Fail(e.what(), openbox_.get());
        }
        XSelectInput(driver_->Raw(), desk_, PointerMotionMask);
        // The desk must cover the screen exactly, or "shows the desk colour" means nothing.
        if (!driver_->WaitFor([&] {
                auto g = driver_->Geometry(desk_);
                return g && *g == WindowGeometry{0, 0, options.width, options.height, true};
            }))
            Fail("the desk window is not at (0, 0) full screen", openbox_.get());
    } catch (...) {
        Shutdown();
        throw;
    }
}

XSession::~XSession() { Shutdown(); }

void XSession::Shutdown() {
    programs_.clear();  // stops them, newest last is fine: they are independent
    tray_.reset();
    openbox_.reset();
    driver_.reset();
    xvfb_.reset();
    if (!tempDir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(tempDir_, ec);
        tempDir_.clear();
    }
}

void XSession::Fail(const std::string& what, const ChildProcess* helper) const {
    std::string message = "X session on " + (displayName_.empty() ? "?" : displayName_) + ": " + what;
    if (helper) message += "\n--- helper output ---\n" + Tail(helper->Stdout() + helper->Stderr());
    throw std::runtime_error(message);
}

std::vector<std::string> XSession::HelperEnvironment() const {
    return WithOverrides(
        CleanEnvironment(),
        {"DISPLAY=" + displayName_, "XDG_RUNTIME_DIR=" + tempDir_ + "/runtime",
         "XDG_CONFIG_HOME=" + tempDir_ + "/config", "XDG_CACHE_HOME=" + tempDir_ + "/cache"});
}

void XSession::StartXvfb(const SessionOptions& options) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    startWidth_ = options.width;
    startHeight_ = options.height;
    const std::string screen = std::to_string(options.width) + "x" + std::to_string(options.height) + "x24";
    xvfb_ = std::make_unique<ChildProcess>(
        FindProgram("Xvfb"),
        std::vector<std::string>{"-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten",
                                 "tcp", "-noreset"},
        CleanEnvironment(), tempDir_, fds[1]);
    close(fds[1]);
    // Xvfb writes the display number it took once it accepts connections.
    std::string number;
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (number.empty() || number.back() != '\n') {
        pollfd p{fds[0], POLLIN, 0};
        if (std::chrono::steady_clock::now() >= end || poll(&p, 1, 100) < 0) break;
        char c;
        if (p.revents & (POLLIN | POLLHUP)) {
            if (read(fds[0], &c, 1) != 1) break;
            number += c;
        }
    }
    close(fds[0]);
    if (number.empty() || number.back() != '\n') Fail("Xvfb did not report a display number", xvfb_.get());
    number.pop_back();
    displayName_ = ":" + number;
    driver_ = std::make_unique<XDriver>(displayName_);
}

void XSession::StartOpenbox() {
    const std::string config = tempDir_ + "/rc.xml";
    std::ofstream(config) << kOpenboxConfig;
    openbox_ = std::make_unique<ChildProcess>(
        FindProgram("openbox"), std::vector<std::string>{"--config-file", config, "--sm-disable"},
        HelperEnvironment(), tempDir_);
    // Openbox announces itself on the root window once it manages the screen.
    Display* d = driver_->Raw();
    Atom check = driver_->Intern("_NET_SUPPORTING_WM_CHECK");
    auto managed = [&] {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        bool ok = XGetWindowProperty(d, driver_->Root(), check, 0, 1, False, XA_WINDOW, &type, &format,
                                     &count, &after, &data) == Success &&
                  data && count == 1;
        if (data) XFree(data);
        return ok;
    };
    if (!driver_->WaitFor(managed, 10s)) Fail("openbox did not start", openbox_.get());
    // It announces itself before its event loop runs, and a map request sent in between stays
    // unanswered: map probe windows until one gets mapped.
    const auto end = std::chrono::steady_clock::now() + 10s;
    for (bool mapped = false; !mapped;) {
        if (std::chrono::steady_clock::now() >= end) Fail("openbox does not map windows", openbox_.get());
        Window probe = XCreateSimpleWindow(d, driver_->Root(), 0, 0, 1, 1, 0, 0, 0);
        XMapWindow(d, probe);
        mapped = driver_->WaitFor(
            [&] {
                auto g = driver_->Geometry(probe);
                return g && g->viewable;
            },
            500ms);
        XDestroyWindow(d, probe);
    }
    driver_->Sync();
}

void XSession::StartTray() {
    tray_ = std::make_unique<ChildProcess>(
        FindProgram("trayer"),
        std::vector<std::string>{
            "--edge",        "top",     "--align",           "right", "--widthtype",   "pixel",
            "--width",       "120",     "--heighttype",      "pixel", "--height",      "24",
            "--SetDockType", "true",    "--SetPartialStrut", "false", "--transparent", "false",
            "--tint",        "0x404040"},
        HelperEnvironment(), tempDir_);
    Atom selection = driver_->Intern("_NET_SYSTEM_TRAY_S0");
    if (!driver_->WaitFor([&] { return XGetSelectionOwner(driver_->Raw(), selection) != None; }, 10s))
        Fail("trayer did not take the system tray selection", tray_.get());
}

void XSession::StopTray() {
    tray_.reset();
    Atom selection = driver_->Intern("_NET_SYSTEM_TRAY_S0");
    if (!driver_->WaitFor([&] { return XGetSelectionOwner(driver_->Raw(), selection) == None; }))
        throw std::runtime_error("the tray host did not let go of the system tray selection");
}

ChildProcess& XSession::Launch(const std::string& path, const std::vector<std::string>& args,
                               const std::vector<std::string>& extraEnv) {
    return programs_.emplace_back(path, args, WithOverrides(HelperEnvironment(), extraEnv), tempDir_);
}

void XSession::SetScreenSize(int width, int height) {
    const std::string name = std::to_string(width) + "x" + std::to_string(height);
    auto xrandr = [&](std::vector<std::string> args) {
        ChildProcess run(FindProgram("xrandr"), args, HelperEnvironment(), tempDir_);
        if (!run.Wait(10s) || !run.Result().exited || run.Result().code != 0)
            Fail("xrandr " + args.front() + " " + name + " failed", &run);
    };
    const bool known = std::find(modes_.begin(), modes_.end(), name) != modes_.end();
    const bool startSize = width == startWidth_ && height == startHeight_;
    if (!known && !startSize) {
        // Xvfb takes any timing; only the size matters here.
        const auto n = [](int v) { return std::to_string(v); };
        xrandr({"--newmode", name, "60", n(width), n(width + 8), n(width + 16), n(width + 24), n(height),
                n(height + 1), n(height + 2), n(height + 3)});
        xrandr({"--addmode", "screen", name});
        modes_.push_back(name);
    }
    // Xvfb names the start mode by its size as well.
    xrandr({"--output", "screen", "--mode", name});
    auto rootSize = [&] {
        Window root = 0;
        int x = 0, y = 0;
        unsigned w = 0, h = 0, border = 0, depth = 0;
        XGetGeometry(driver_->Raw(), driver_->Root(), &root, &x, &y, &w, &h, &border, &depth);
        return std::pair{static_cast<int>(w), static_cast<int>(h)};
    };
    if (!driver_->WaitFor([&] { return rootSize() == std::pair{width, height}; }))
        Fail("the screen did not become " + name, nullptr);
}

void XSession::DrainDeskMotion() {
    driver_->Sync();
    XEvent e;
    while (XCheckTypedWindowEvent(driver_->Raw(), desk_, MotionNotify, &e)) {
    }
}

bool XSession::WaitForDeskMotion(int x, int y, std::chrono::milliseconds timeout) {
    return driver_->WaitFor(
        [&] {
            XEvent e;
            while (XCheckTypedWindowEvent(driver_->Raw(), desk_, MotionNotify, &e))
                if (e.xmotion.x_root == x && e.xmotion.y_root == y) return true;
            return false;
        },
        timeout);
}

}  // namespace e2e
