/*
 * Runs a private X desktop for tests: a virtual display, a session bus and the programs started on
 * them, with home and runtime directories under one temporary directory. The constructor brings up
 * the display, the driver connection and the bus in that order, each step filling a field that
 * Environment() hands to the programs started later. Start keeps a program for the life of the
 * session, while Run waits for one to end. The remaining queries look at the desktop from outside,
 * through the driver or gdbus, and the destructor takes everything down again.
 */
#include "DesktopSession.h"

#include <X11/Xatom.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "XSession.h"

namespace e2e {
namespace fs = std::filesystem;

namespace {

// Keeps the end, where the last messages are. The dots come on top of max: 2000 characters cut to
// 1500 give 1503.
std::string Tail(const std::string& text, std::size_t max) {
    return text.size() <= max ? text : "..." + text.substr(text.size() - max);
}

// A line a child writes to `fd` (an address, a display number), within `timeout`.
std::string ReadLine(int fd, std::chrono::milliseconds timeout) {
    std::string line;
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (line.empty() || line.back() != '\n') {
        // Polls in slices of 100 ms so that the deadline is checked even when the child stays
        // silent.
        pollfd p{fd, POLLIN, 0};
        if (std::chrono::steady_clock::now() >= end || poll(&p, 1, 100) < 0) break;
        char c;
        // A hang-up is read too: once the buffered bytes are used up, read returns 0 and the wait
        // ends before the timeout.
        if (p.revents & (POLLIN | POLLHUP)) {
            if (read(fd, &c, 1) != 1) break;
            line += c;
        }
    }
    close(fd);
    // A line cut off by the timeout or by the child's end counts as none, so callers only have to
    // test for empty.
    if (line.empty() || line.back() != '\n') return {};
    line.pop_back();
    return line;
}

}  // namespace

DesktopSession::DesktopSession(const std::string& desktop, int width, int height) : desktop_(desktop) {
    char tmpl[] = "/tmp/kulifa-desktop-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    dir_ = tmpl;
    home_ = dir_ + "/home";
    runtime_ = dir_ + "/runtime";
    fs::create_directories(home_);
    fs::create_directories(runtime_);
    // The XDG rules want the runtime directory open to its owner alone.
    chmod(runtime_.c_str(), 0700);

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    // With -displayfd the server picks a free display number itself and writes it to the pipe, so
    // sessions running side by side need not agree on one.
    xvfb_ = std::make_unique<ChildProcess>(
        FindProgram("Xvfb"),
        std::vector<std::string>{"-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten",
                                 "tcp", "-noreset", "+extension", "GLX"},
        CleanEnvironment(), dir_, fds[1]);
    close(fds[1]);
    const std::string number = ReadDisplayNumber(fds[0]);
    if (number.empty())
        throw std::runtime_error("Xvfb did not report a display number: " + Tail(xvfb_->Stderr(), 1500));
    displayName_ = ":" + number;
    driver_ = std::make_unique<XDriver>(displayName_);

    // The bus after the display: the services it activates inherit its environment, as they
    // do from a login's bus once the session has told it the display.
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    bus_ =
        std::make_unique<ChildProcess>(FindProgram("dbus-daemon"),
                                       std::vector<std::string>{"--session", "--nofork", "--nopidfile",
                                                                "--address=unix:path=" + runtime_ + "/bus",
                                                                "--print-address=" + std::to_string(fds[1])},
                                       Environment(), dir_, fds[1]);
    // With this copy of the write end closed, a daemon that dies leaves the pipe at end of file,
    // and ReadLine need not wait out its ten seconds.
    close(fds[1]);
    busAddress_ = ReadLine(fds[0], std::chrono::seconds(10));
    if (busAddress_.empty())
        throw std::runtime_error("dbus-daemon did not report its address: " + Tail(bus_->Stderr(), 1500));
}

void DesktopSession::StartSystemBus() {
    // A bus daemon of the session's kind, on a socket of its own: what matters is that it
    // answers (a service that is not there is an error reply, not a failed connection).
    const std::string socket = runtime_ + "/system_bus";
    systemBus_ = std::make_unique<ChildProcess>(
        FindProgram("dbus-daemon"),
        std::vector<std::string>{"--session", "--nofork", "--nopidfile", "--address=unix:path=" + socket},
        CleanEnvironment(), dir_);
    // Stops waiting as soon as the daemon dies. The second test of Running tells that case from a
    // socket that appeared.
    if (!driver_->WaitFor([&] { return fs::exists(socket) || !systemBus_->Running(); }, 10s) ||
        !systemBus_->Running())
        throw std::runtime_error("the stand-in system bus did not come up: " +
                                 Tail(systemBus_->Stderr(), 1500));
    // Environment() passes the address on only from here, so programs that need this bus must be
    // started after this call.
    systemBusAddress_ = "unix:path=" + socket;
}

DesktopSession::~DesktopSession() {
    // The user's programs and the desktop's, newest first; then the bus and the display.
    while (!started_.empty()) started_.pop_back();
    bus_.reset();
    systemBus_.reset();
    // The connection closes before its server goes: Xlib's default handler ends the whole process
    // when a server vanishes under an open connection.
    driver_.reset();
    xvfb_.reset();
    // The overload with an error code does not throw on a failed removal, which a destructor could
    // not let out.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
}

std::vector<std::string> DesktopSession::Environment() const {
    std::vector<std::string> env = CleanEnvironment();
    // Prefixes ending in '=' drop one variable, the others a whole family: "LC_" takes both LC_ALL
    // and LC_CTYPE. The host's own desktop settings thus stay out of the session.
    std::erase_if(env, [](const std::string& e) {
        for (const char* drop : {"HOME=", "DBUS_", "XDG_", "LANG=", "LANGUAGE=", "LC_", "KULIFA_", "XCURSOR_",
                                 "GTK_", "QT_", "GSETTINGS_", "DESKTOP_SESSION=", "GNOME_", "KDE_"})
            if (e.rfind(drop, 0) == 0) return true;
        return false;
    });
    // What a display manager's login sets. The tests may run without any locale: the session
    // has the one every Debian system has.
    for (const std::string& e : std::vector<std::string>{
             "HOME=" + home_, "XDG_RUNTIME_DIR=" + runtime_, "DISPLAY=" + displayName_,
             "XDG_SESSION_TYPE=x11", "XDG_CURRENT_DESKTOP=" + desktop_, "XDG_SESSION_DESKTOP=" + desktop_,
             "DESKTOP_SESSION=" + desktop_, "LANG=C.UTF-8", "USER=root", "LOGNAME=root", "SHELL=/bin/sh",
             // No accessibility bus: nothing here would listen to it, and each toolkit waits for it.
             "NO_AT_BRIDGE=1"})
        env.push_back(e);
    // Left out while empty, as when the constructor starts the bus daemon itself with this
    // environment.
    if (!busAddress_.empty()) env.push_back("DBUS_SESSION_BUS_ADDRESS=" + busAddress_);
    if (!systemBusAddress_.empty()) env.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + systemBusAddress_);
    return env;
}

void DesktopSession::WriteHomeFile(const std::string& relative, const std::string& text) const {
    const fs::path path = fs::path(home_) / relative;
    fs::create_directories(path.parent_path());
    // Replaces a file that is already there.
    std::ofstream(path) << text;
}

ChildProcess& DesktopSession::Start(const std::string& path, const std::vector<std::string>& args,
                                    const std::vector<std::string>& extraEnv) {
    std::vector<std::string> env = Environment();
    for (const auto& e : extraEnv) {
        // The key keeps its '=', so LANG=pl_PL replaces LANG but leaves LANGUAGE alone. Entries
        // must have the form NAME=value.
        const std::string key = e.substr(0, e.find('=') + 1);
        std::erase_if(env, [&](const std::string& v) { return v.rfind(key, 0) == 0; });
        env.push_back(e);
    }
    const std::string program = FindProgram(path);
    // Built in place inside started_, which owns the child. The returned reference must not be
    // used after the session is gone.
    auto& entry = started_.emplace_back(std::piecewise_construct, std::forward_as_tuple(program),
                                        std::forward_as_tuple(program, args, env, dir_));
    return entry.second;
}

int DesktopSession::Run(const std::string& path, const std::vector<std::string>& args, std::string* out,
                        std::chrono::milliseconds timeout) {
    ChildProcess child(FindProgram(path), args, Environment(), dir_);
    // The result is -1 both for a timeout and for a program that ended other than by exiting.
    // After a timeout, out is left untouched; after a nonzero exit it is still filled.
    if (!child.Wait(timeout)) return -1;
    if (out) *out = child.Stdout();
    return child.Result().exited ? child.Result().code : -1;
}

bool DesktopSession::WaitForWindowManager(std::chrono::milliseconds timeout) {
    Display* d = driver_->Raw();
    const Atom check = driver_->Intern("_NET_SUPPORTING_WM_CHECK");
    return driver_->WaitFor(
        [&] {
            Atom type = 0;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            // A missing property, or one of another type, also returns Success but with no items,
            // so the count decides. Only the property's presence on the root is tested, not the
            // window it names.
            const bool ok = XGetWindowProperty(d, driver_->Root(), check, 0, 1, False, XA_WINDOW, &type,
                                               &format, &count, &after, &data) == Success &&
                            data && count == 1;
            if (data) XFree(data);
            return ok;
        },
        timeout);
}

// NameHasOwner does not start an activatable service, so asking does not change the answer. A
// failed or timed-out call counts as not owned.
bool DesktopSession::BusNameOwned(const std::string& name) {
    std::string out;
    // gdbus prints in the locale's charset; the session's environment has a UTF-8 one.
    const int code = Run("gdbus",
                         {"call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                          "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", name},
                         &out, std::chrono::seconds(5));
    return code == 0 && out.find("true") != std::string::npos;
}

// Lists the root's direct children in the server's stacking order, bottom first. Under a window
// manager that reparents, these are the frames and not the programs' own windows.
std::vector<Window> DesktopSession::TopLevels() const {
    driver_->Sync();
    std::vector<Window> out;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(driver_->Raw(), driver_->Root(), &root, &parent, &children, &n)) return out;
    for (unsigned i = 0; i < n; ++i) {
        const auto g = driver_->Geometry(children[i]);
        if (g && g->viewable) out.push_back(children[i]);
    }
    if (children) XFree(children);
    return out;
}

std::optional<WindowGeometry> DesktopSession::WindowOfType(const char* type) const {
    // Searches depth first through the whole tree, since a window manager may have put the typed
    // window inside a frame. The geometry returned is that of the typed window itself.
    std::function<std::optional<WindowGeometry>(Window)> search =
        [&](Window w) -> std::optional<WindowGeometry> {
        const auto g = driver_->Geometry(w);
        // Nothing below an unviewable window can be viewable, so its subtree is skipped. A window
        // that is gone by now ends up here as well.
        if (!g || !g->viewable) return std::nullopt;
        for (const auto& t : driver_->NetWmWindowType(w))
            if (t == type) return g;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        std::optional<WindowGeometry> found;
        if (XQueryTree(driver_->Raw(), w, &root, &parent, &children, &n))
            for (unsigned i = 0; i < n && !found; ++i) found = search(children[i]);
        if (children) XFree(children);
        return found;
    };
    driver_->Sync();
    return search(driver_->Root());
}

std::string DesktopSession::HelperLogs(std::size_t perHelper) const {
    std::string out;
    // The limit applies to both streams joined, so a long stderr pushes stdout out first. The
    // display server and the buses are not in started_ and do not appear.
    for (const auto& [name, child] : started_)
        out += "--- " + name + " ---\n" + Tail(child.Stdout() + child.Stderr(), perHelper) + "\n";
    return out;
}

}  // namespace e2e
