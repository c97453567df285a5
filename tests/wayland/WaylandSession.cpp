/*
 * Builds a private Wayland desktop in a temporary directory and drives it from outside for the
 * end-to-end tests. The constructor starts a session bus, then either headless sway or KWin in a
 * window on its own Xvfb, with a tray if asked for; programs are launched into that session
 * afterwards. When the tests run as root, the children other than Xvfb run as nobody, which needs
 * readable copies of programs and files. Input goes to sway through a helper that answers line by
 * line on a socket, and to KWin through the outer X server, shifted by the position of KWin's
 * window. Pictures come from grim or from that X server in the same way.
 */
#include "WaylandSession.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <X11/keysym.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "XDriver.h"
#include "XSession.h"

namespace e2e {

namespace fs = std::filesystem;

namespace {

// Used as both the user and the group number, so no lookup in the user database is needed.
constexpr uid_t kNobody = 65534;

// Keeps the end of a long log, where the reason for a failure usually stands: of 3500 bytes the
// last 3000 remain, after "...".
std::string Tail(const std::string& text, std::size_t max = 3000) {
    return text.size() <= max ? text : "..." + text.substr(text.size() - max);
}

// Gives an empty string when the file cannot be opened; Capture then rejects it as a picture.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

template <class F>
bool WaitUntil(F done, std::chrono::milliseconds timeout) {
    // The condition is tested before the clock, so it runs at least once even with a timeout of
    // zero. The timeout is only looked at between two tests, so a slow condition can outlast it.
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

}  // namespace

std::string FindOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    // Added because an ordinary user's PATH often lacks the sbin directories. They come last, so a
    // program found on the PATH itself wins.
    dirs += ":/usr/sbin:/sbin";
    // For "/bin:/sbin", 10 characters long, the entries end at 4 and 10, and start goes 0, 5, 11,
    // which ends the loop.
    for (std::size_t start = 0; start <= dirs.size();) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    throw std::runtime_error(name + " is not installed (scripts/setup.sh --tests installs it)");
}

std::optional<XWindowPlace> FindXWindow(const std::string& display, const std::string& name) {
    // Each call opens its own connection. An X server that cannot be reached gives the same empty
    // result as a window that is absent or not viewable, so a caller can simply ask again.
    try {
        XDriver x(display);
        const Window w = x.FindWindowByName(name, true);
        if (!w) return std::nullopt;
        const auto g = x.Geometry(w);
        if (!g || !g->viewable) return std::nullopt;
        return XWindowPlace{g->left, g->top, g->width, g->height};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::vector<std::string> ForNobody(std::vector<std::string> env, const std::string& dir) {
    // The sanitizers read their suppressions as the user the program runs as, and nobody may not
    // be able to open the original file. In "LSAN_OPTIONS=suppressions=/root/l.supp:x=1" only the
    // path is exchanged, for LSAN_OPTIONS.supp in dir; ":x=1" stays.
    for (std::string& e : env) {
        if (e.rfind("ASAN_OPTIONS=", 0) != 0 && e.rfind("LSAN_OPTIONS=", 0) != 0 &&
            e.rfind("UBSAN_OPTIONS=", 0) != 0)
            continue;
        const auto at = e.find("suppressions=");
        if (at == std::string::npos) continue;
        const auto start = at + std::strlen("suppressions=");
        const auto end = e.find(':', start);
        const std::string path = e.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Named after the variable, so the files of the three sanitizers do not overwrite one
        // another.
        const std::string copy = dir + "/" + e.substr(0, e.find('=')) + ".supp";
        std::error_code ec;
        fs::copy_file(path, copy, fs::copy_options::overwrite_existing, ec);
        // If the copy fails, the entry keeps its original path.
        if (ec) continue;
        chmod(copy.c_str(), 0644);
        e.replace(start, path.size(), copy);
    }
    return env;
}

WaylandSession::WaylandSession(const WaylandOptions& options) : options_(options) {
    root_ = geteuid() == 0;
    // mkdtemp writes the final name into this array, so it cannot be a string literal.
    char tmpl[] = "/tmp/kulifa-wl-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    dir_ = tmpl;
    runtime_ = dir_ + "/runtime";
    fs::create_directories(runtime_);
    // mkdtemp gives the directory to its owner alone; the wider mode lets other users reach the
    // copies put there. The runtime directory stays private, as XDG_RUNTIME_DIR is required to be.
    chmod(dir_.c_str(), 0755);
    chmod(runtime_.c_str(), 0700);
    if (root_ &&
        (chown(dir_.c_str(), kNobody, kNobody) != 0 || chown(runtime_.c_str(), kNobody, kNobody) != 0))
        throw std::runtime_error("cannot hand " + dir_ + " to nobody: " + std::strerror(errno));
    busAddress_ = "unix:path=" + runtime_ + "/bus";

    // The session bus first: swaybar's notification host and the program meet on it.
    ChildProcess& bus = Start(FindOnPath("dbus-daemon"),
                              {"--session", "--nofork", "--nopidfile", "--address=" + busAddress_});
    // The wait also ends when the daemon dies, so a failed start is reported at once and not after
    // 10 seconds. The second look at Running tells the two endings apart.
    if (!WaitUntil([&] { return fs::exists(runtime_ + "/bus") || !bus.Running(); }, 10s) || !bus.Running())
        Fail("dbus-daemon did not make its socket", &bus);
    if (IsKWin())
        StartKWin();
    else
        StartSway();
}

void WaylandSession::StartSway() {
    std::ostringstream config;
    // The mode is in physical pixels and the scale divides it again: a width of 1024 at scale 2
    // gives a mode of 2048, while clients still see 1024.
    config << "output HEADLESS-1 mode " << options_.width * options_.scale << "x"
           << options_.height * options_.scale << " position 0 0 scale " << options_.scale << "\n"
           << "xwayland disable\n"
           << "default_border none\n"
           << "focus_follows_mouse no\n";
    if (options_.tray)
        config << "bar {\n  position top\n  workspace_buttons no\n  tray_output *\n"
               << "  colors {\n    background #303030\n  }\n}\n";
    const std::string configPath = dir_ + "/sway.config";
    std::ofstream(configPath) << config.str();
    compositor_ = &Start(FindOnPath("sway"), {"-c", configPath});
    // sway picks the socket's name itself, so the directory is searched for it. Names with a dot
    // are passed over, because the lock file beside the socket is called "wayland-1.lock" or the
    // like.
    auto socket = [&] {
        for (const auto& e : fs::directory_iterator(runtime_)) {
            const std::string name = e.path().filename().string();
            if (name.rfind("wayland-", 0) == 0 && name.find('.') == std::string::npos) return name;
        }
        return std::string();
    };
    if (!WaitUntil([&] { return !(waylandDisplay_ = socket()).empty() || !compositor_->Running(); }, 15s) ||
        !compositor_->Running())
        Fail("sway did not come up", compositor_);

    int fds[2];
    // Both ends are close-on-exec, so other children do not inherit them; the helper's end is
    // handed to it explicitly as the extra descriptor.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        throw std::runtime_error(std::string("socketpair: ") + std::strerror(errno));
    pointerFd_ = fds[0];
    ChildProcess& pointer = Start(Installed(KULIFA_WL_HELPER), {"pointer", std::to_string(fds[1])}, fds[1]);
    // With this copy closed the helper holds the only other end, so its death shows up in Command
    // as the end of the stream.
    close(fds[1]);
    // An empty line sends nothing and just reads: the helper announces itself with "ready". That
    // has to be taken off the stream before the first real command, or it would be mistaken for
    // its answer.
    if (Command("") != "ready") Fail("the virtual pointer did not come up", &pointer);
    // Gives the helper the size in logical pixels, so that MovePointer can use the same
    // coordinates at every scale.
    Command("extent " + std::to_string(options_.width) + " " + std::to_string(options_.height));

    if (options_.tray && !WaitUntil([&] { return HostRegistered(); }, 15s)) {
        Fail("swaybar's notification host did not register", compositor_);
    }
}

void WaylandSession::StartKWin() {
    if (options_.scale != 1) throw std::runtime_error("the KWin session has scale 1 only");
    // Room below KWin's window for the tray, which must not cover any of it.
    constexpr int kTrayRoom = 64;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    // For an output of 1024 by 768 the X screen is "1024x832x24": the 64 extra rows hold the tray.
    const std::string screen =
        std::to_string(options_.width) + "x" + std::to_string(options_.height + kTrayRoom) + "x24";
    // Xvfb chooses a free display number itself and writes it to the descriptor, so sessions
    // running side by side do not compete for one. It is kept apart from children_ and runs as the
    // current user.
    xvfb_ = std::make_unique<ChildProcess>(
        FindOnPath("Xvfb"),
        std::vector<std::string>{"-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten",
                                 "tcp", "-noreset"},
        CleanEnvironment(), dir_, fds[1]);
    // The write end is closed here so that the reader can meet the end of the pipe if Xvfb exits
    // without reporting a number.
    close(fds[1]);
    const std::string number = ReadDisplayNumber(fds[0]);
    if (number.empty()) Fail("Xvfb did not report a display number", xvfb_.get());
    xDisplay_ = ":" + number;
    x_ = std::make_unique<XDriver>(xDisplay_);

    // The Debian binary carries a file capability, which an unprivileged container may refuse
    // to run: a plain copy runs anywhere. Its name must stay kwin_wayland, or its own Qt
    // platform plugin refuses to load.
    const std::string kwin = dir_ + "/kwin/kwin_wayland";
    fs::create_directories(dir_ + "/kwin");
    fs::copy_file(FindOnPath("kwin_wayland"), kwin);
    chmod((dir_ + "/kwin").c_str(), 0755);
    chmod(kwin.c_str(), 0755);
    // A fixed name is enough, because the runtime directory belongs to this session alone. It is
    // set before the start, since Environment hands it on.
    waylandDisplay_ = "wayland-kwin";
    compositor_ = &Start(kwin, {"--x11-display", xDisplay_, "--socket", waylandDisplay_, "--width",
                                std::to_string(options_.width), "--height", std::to_string(options_.height),
                                "--no-lockscreen", "--no-global-shortcuts", "--no-kactivities"});
    if (!WaitUntil([&] { return fs::exists(runtime_ + "/" + waylandDisplay_) || !compositor_->Running(); },
                   20s) ||
        !compositor_->Running())
        Fail("kwin_wayland did not come up", compositor_);
    // Its output: the window it opened on the X server.
    auto output = [&]() -> std::optional<WindowGeometry> {
        // Goes through the children of the root window and takes the first that is viewable, has
        // exactly the output's size and carries KWin's title. Nothing matches until KWin has
        // mapped its window, so the caller polls.
        Window rootReturn = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        std::optional<WindowGeometry> found;
        if (!XQueryTree(x_->Raw(), x_->Root(), &rootReturn, &parent, &children, &count)) return found;
        for (unsigned i = 0; i < count && !found; ++i) {
            auto g = x_->Geometry(children[i]);
            if (g && g->viewable && g->width == options_.width && g->height == options_.height &&
                x_->Name(children[i]).find("KDE Wayland Compositor") != std::string::npos) {
                found = g;
                // This session starts no window manager on the X server, so KWin's window is given
                // the keyboard focus here; the keys sent by Type depend on it.
                x_->SetFocus(children[i]);
            }
        }
        if (children) XFree(children);
        return found;
    };
    std::optional<WindowGeometry> window;
    if (!WaitUntil([&] { return (window = output()) || !compositor_->Running(); }, 20s) || !window)
        Fail("kwin_wayland opened no window of the output's size", compositor_);
    // The window's place on the X screen, added to every pointer position and to the corner of
    // every picture, so that tests count from the output's own corner.
    kwinLeft_ = window->left;
    kwinTop_ = window->top;
    // KWin draws its first frame a moment after it maps its window.
    std::this_thread::sleep_for(300ms);

    if (!options_.tray) return;
    // Its own watcher, and the host on the outer X server below KWin's window. Now and then the
    // host asks the watcher before it is on the bus: it is started again then.
    for (int attempt = 0;; ++attempt) {
        std::vector<std::string> args{"--watcher", "--bottom", "--end", "--size", "30"};
        ChildProcess& tray = Start(FindOnPath("gtk-sni-tray-standalone"), args);
        if (WaitUntil([&] { return HostRegistered() || !tray.Running(); }, 10s) && tray.Running()) return;
        // Attempts 0, 1 and 2 are made; Fail throws after the third.
        if (attempt == 2) Fail("the standalone tray's host did not register", &tray);
        tray.Stop();
        // Found by address, as the list has no other key. The loop is left right after the erase
        // because the iterator and the reference to the tray are no longer valid then.
        for (auto it = children_.begin(); it != children_.end(); ++it)
            if (&*it == &tray) {
                children_.erase(it);
                break;
            }
    }
}

WaylandSession::~WaylandSession() {
    // Closing the socket tells the helper that no more commands will come. Xvfb is a member
    // outside the list and goes after this body, so it outlives the KWin and tray processes that
    // use it.
    if (pointerFd_ >= 0) close(pointerFd_);
    // The programs first, then the helpers, the compositor and the bus.
    while (!children_.empty()) children_.pop_back();
    std::error_code ignored;
    // The form with an error code is used so that a file that cannot be removed does not make the
    // destructor throw.
    fs::remove_all(dir_, ignored);
}

std::vector<std::string> WaylandSession::Environment() const {
    std::vector<std::string> env = CleanEnvironment();
    // Entries without "=" drop a whole family by prefix, such as every WLR_ variable; those with
    // "=" match one exact name. Settings of the desktop the tests are run from would otherwise
    // leak into the session.
    std::erase_if(env, [](const std::string& e) {
        for (const char* drop : {"DBUS_SESSION_BUS_ADDRESS=", "HOME=", "KULIFA_BACKEND=", "WLR_",
                                 "SWAYSOCK=", "XCURSOR_", "LANG=", "LC_ALL="})
            if (e.rfind(drop, 0) == 0) return true;
        return false;
    });
    env.push_back("XDG_RUNTIME_DIR=" + runtime_);
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + busAddress_);
    env.push_back("HOME=" + dir_);
    env.push_back("LANG=C.UTF-8");
    // The cursor the compositor draws into every screenshot is its built-in one, of a known size
    // (see UnderCursor in the tests): no cursor theme is found where it looks, whatever theme the
    // machine's desktops installed as the default (Breeze's is larger and covers the fly).
    env.push_back("XCURSOR_PATH=" + dir_ + "/no-cursor-themes");
    // sway draws without a screen or a graphics card: a headless output, software rendering, and
    // no complaint about missing input devices.
    env.push_back("WLR_BACKENDS=headless");
    env.push_back("WLR_RENDERER=pixman");
    env.push_back("WLR_LIBINPUT_NO_DEVICES=1");
    // Still empty while the bus and sway start, so neither is given a display of this session;
    // what is started later gets it.
    if (!waylandDisplay_.empty()) env.push_back("WAYLAND_DISPLAY=" + waylandDisplay_);
    // KWin and the tray reach the outer X server; the Wayland clients have no X display.
    if (!xDisplay_.empty()) {
        env.push_back("DISPLAY=" + xDisplay_);
        env.push_back("GDK_BACKEND=x11");
    }
    return root_ ? ForNobody(std::move(env), dir_) : env;
}

std::string WaylandSession::Installed(const std::string& path) {
    if (!root_) return path;
    // nobody may not be able to reach the build tree (under /root, say): it runs a copy.
    return CopyForAnyUser(path, dir_);
}

std::string CopyForAnyUser(const std::string& path, const std::string& dir) {
    const fs::path from(path);
    const fs::path modules = from.parent_path() / KULIFA_WL_MODULE_DIR;
    const bool withModules = fs::exists(modules);
    // A program with modules goes into a bin directory of its own, and the modules are put at the
    // same relative path from the copy as from the original, so that it still finds them.
    // Otherwise the copy lies directly in dir.
    const fs::path copy = fs::path(dir) / (withModules ? "bin" : "") / from.filename();
    // A second request for the same program reuses the first copy, which may be running already.
    if (fs::exists(copy)) return copy.string();
    fs::create_directories(copy.parent_path());
    chmod(copy.parent_path().c_str(), 0755);
    fs::copy_file(path, copy);
    chmod(copy.c_str(), 0755);
    if (withModules) {
        // Any ".." is resolved in the text of the path, so that the loop below can climb from it
        // to dir by parent directories.
        const fs::path to = (copy.parent_path() / KULIFA_WL_MODULE_DIR).lexically_normal();
        fs::create_directories(to);
        fs::copy(modules, to, fs::copy_options::overwrite_existing | fs::copy_options::recursive);
        // Opens each directory between the modules and dir, since nobody has to pass through all
        // of them. The second condition stops the climb at the root if dir is not on the way.
        for (fs::path p = to; p != fs::path(dir) && p.has_relative_path(); p = p.parent_path())
            chmod(p.c_str(), 0755);
    }
    return copy.string();
}

std::vector<std::string> WaylandSession::AsUser(const std::string& program,
                                                const std::vector<std::string>& args) const {
    std::vector<std::string> all;
    // These are arguments for setpriv, which changes the user and then runs the program. The "--"
    // keeps it from reading the program's own options as its own.
    if (root_) {
        // The parent-death signal is cleared by the change of user: set it again.
        all = {"--reuid=" + std::to_string(kNobody),
               "--regid=" + std::to_string(kNobody),
               "--clear-groups",
               "--pdeathsig=KILL",
               "--",
               program};
    } else {
        all = {program};
    }
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

ChildProcess& WaylandSession::Start(const std::string& program, const std::vector<std::string>& args,
                                    int extraFd) {
    std::vector<std::string> all = AsUser(program, args);
    const std::string path = root_ ? FindOnPath("setpriv") : program;
    // Without setpriv the first element is the program itself, which is already passed as the
    // path, so it must not appear among the arguments as well.
    if (!root_) all.erase(all.begin());
    return children_.emplace_back(path, all, Environment(), dir_, extraFd);
}

ChildProcess& WaylandSession::Launch(const std::string& path, const std::vector<std::string>& args,
                                     const std::vector<std::string>& extraEnv) {
    std::vector<std::string> env = Environment();
    // The program under test knows only the Wayland session, not KWin's outer X server.
    std::erase_if(env, [](const std::string& e) { return e.rfind("DISPLAY=", 0) == 0; });
    // An extra variable replaces one of the same name. The key includes the "=", so "LANG=" does
    // not also remove "LANGUAGE=".
    for (const auto& e : extraEnv) {
        const std::string key = e.substr(0, e.find('=') + 1);
        std::erase_if(env, [&](const std::string& v) { return v.rfind(key, 0) == 0; });
        env.push_back(e);
    }
    // Unlike Start, this goes through Installed, because a program from the build tree may be out
    // of nobody's reach.
    std::vector<std::string> all = AsUser(Installed(path), args);
    const std::string program = root_ ? FindOnPath("setpriv") : all.front();
    if (!root_) all.erase(all.begin());
    return children_.emplace_back(program, all, env, dir_);
}

int WaylandSession::RunToEnd(const std::string& program, const std::vector<std::string>& args,
                             std::string* out) {
    ChildProcess& child = Start(program, args);
    if (!child.Wait(20s)) Fail(program + " did not finish", &child);
    if (out) *out = child.Stdout();
    // Follows the shell's convention: an ordinary exit gives its code, and a signal gives 128 plus
    // its number, so 9 becomes 137.
    const int code = child.Result().exited ? child.Result().code : 128 + child.Result().signal;
    // A caller that asks for the output also gets the failure code to judge for itself; without
    // out, a failure throws. Running out of time throws in both cases.
    if (code != 0 && !out) Fail(program + " failed (" + child.Result().Describe() + ")", &child);
    // The child's output and result have been read by now, since the erase destroys it.
    for (auto it = children_.begin(); it != children_.end(); ++it)
        if (&*it == &child) {
            children_.erase(it);
            break;
        }
    return code;
}

std::string WaylandSession::Command(const std::string& line) {
    if (!line.empty()) {
        const std::string msg = line + "\n";
        if (write(pointerFd_, msg.data(), msg.size()) != static_cast<ssize_t>(msg.size()))
            throw std::runtime_error("the virtual pointer is gone");
    }
    // One limit for the whole answer, however many pieces it arrives in.
    const auto end = std::chrono::steady_clock::now() + 10s;
    for (;;) {
        const auto nl = pointerBuffer_.find('\n');
        if (nl != std::string::npos) {
            std::string reply = pointerBuffer_.substr(0, nl);
            // Only the first line is taken; bytes that came after it stay in the buffer for the
            // next call.
            pointerBuffer_.erase(0, nl + 1);
            return reply;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left <= 0ms) throw std::runtime_error("the virtual pointer did not answer \"" + line + "\"");
        pollfd p{pointerFd_, POLLIN, 0};
        // A timeout or an interrupted poll goes round again, and the time check above decides
        // whether to give up.
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[256];
        const ssize_t n = read(pointerFd_, buf, sizeof buf);
        if (n <= 0) throw std::runtime_error("the virtual pointer is gone");
        pointerBuffer_.append(buf, static_cast<std::size_t>(n));
    }
}

namespace {
// XTest goes to the outer X server at once; KWin reads it from there on its own time. There is
// no answer to wait for: a moment is left for it.
void LetKWinSee() { std::this_thread::sleep_for(30ms); }
}  // namespace

void WaylandSession::MovePointer(int x, int y) {
    if (IsKWin()) {
        x_->MovePointer(kwinLeft_ + x, kwinTop_ + y);
        // Remembered in the output's own coordinates, without the window's offset, as on the sway
        // path.
        pointer_ = {x, y};
        LetKWinSee();
        return;
    }
    if (Command("move " + std::to_string(x) + " " + std::to_string(y)) != "ok")
        throw std::runtime_error("the virtual pointer refused to move");
    pointer_ = {x, y};
}

void WaylandSession::Button(const std::string& button, bool press) {
    if (IsKWin()) {
        // X numbers the buttons 1, 2 and 3 from left to right; 0 marks an unknown name, which is
        // refused.
        const unsigned code = button == "left" ? 1 : button == "middle" ? 2 : button == "right" ? 3 : 0;
        if (!code) throw std::runtime_error("no button \"" + button + "\"");
        x_->PointerButton(code, press);
        LetKWinSee();
        return;
    }
    if (Command(std::string(press ? "press " : "release ") + button) != "ok")
        throw std::runtime_error("the virtual pointer refused the button");
}

void WaylandSession::Type(const std::vector<std::string>& args) {
    if (IsKWin()) {
        // "-k NAME" or a plain letter: each is one key, pressed and released.
        for (std::size_t i = 0; i < args.size(); ++i) {
            // {"-k", "Return", "a"} gives Return and then a. A "-k" with nothing after it is taken
            // as a name itself and refused below, as X knows no such key.
            const std::string name = args[i] == "-k" && i + 1 < args.size() ? args[++i] : args[i];
            const KeySym sym = XStringToKeysym(name.c_str());
            if (sym == NoSymbol) throw std::runtime_error("no X key named \"" + name + "\"");
            x_->Key(sym, true);
            x_->Key(sym, false);
        }
        LetKWinSee();
        return;
    }
    // A new virtual keyboard each time: the pause lets the clients bind it before the keys come.
    std::vector<std::string> all{"-s", "300"};
    all.insert(all.end(), args.begin(), args.end());
    RunToEnd(FindOnPath("wtype"), all);
}

void WaylandSession::StartDesk(std::uint32_t rgb) {
    char color[16];
    // Padded to six digits, so 0x30 is passed as "000030"; bits above the 24 of the colour are
    // dropped.
    std::snprintf(color, sizeof color, "%06X", rgb & 0xFFFFFF);
    desk_ = &Start(Installed(KULIFA_WL_HELPER), {"desk", color});
    if (!WaitUntil([&] { return desk_->Stdout().find("ready") != std::string::npos || !desk_->Running(); },
                   10s) ||
        !desk_->Running())
        Fail("the fullscreen desk did not come up", desk_);
    // Its first frame on the screen.
    std::this_thread::sleep_for(100ms);
}

std::vector<std::string> WaylandSession::DeskReports() {
    std::vector<std::string> lines;
    if (!desk_) return lines;
    const std::string all = desk_->Stdout();
    // Only what was written after the last ForgetDeskReports is read. The smaller of the two
    // lengths is used because substr throws for a start beyond the end.
    std::istringstream in(all.substr(std::min(forgotten_, all.size())));
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

void WaylandSession::ForgetDeskReports() {
    // The desk's reports are a file it appends to: what is in it now is old.
    if (desk_) forgotten_ = desk_->Stdout().size();
}

bool WaylandSession::WaitForDeskReport(const std::string& line, std::chrono::milliseconds timeout) {
    return WaitUntil(
        [&] {
            // The whole line has to match, and a report that came before the call counts too: call
            // ForgetDeskReports before the action whose report is awaited.
            for (const auto& l : DeskReports())
                if (l == line) return true;
            return false;
        },
        timeout);
}

// Counts the cursor's pixels that are not fully transparent, from the alpha in the top byte of
// each 32-bit value. In a sway session there is no outer server and the result is -1; a cursor
// that cannot be fetched gives 0.
int WaylandSession::OuterCursorPixels() const {
    if (!IsKWin()) return -1;
    x_->Sync();
    XFixesCursorImage* image = XFixesGetCursorImage(x_->Raw());
    if (!image) return 0;
    int opaque = 0;
    for (int i = 0; i < image->width * image->height; ++i)
        if ((image->pixels[i] >> 24) & 0xFF) ++opaque;
    XFree(image);
    return opaque;
}

Screenshot WaylandSession::Capture() { return Capture(0, 0, 0, 0); }

bool WaylandSession::CardShown(const Screenshot& shot) const {
    // The card is 201 by 228 and centred. On 1024 by 768 its corner is (411, 270): the pixels at
    // (411, 270) and (611, 497) must be black, and those 3 further in, at (414, 273) and (608,
    // 494), white.
    const int l = (options_.width - 201) / 2, t = (options_.height - 228) / 2;
    return shot.At(l, t) == 0x000000 && shot.At(l + 200, t + 227) == 0x000000 &&
           shot.At(l + 3, t + 3) == 0xFFFFFF && shot.At(l + 197, t + 224) == 0xFFFFFF;
}

bool WaylandSession::WaitForCard(bool shown) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end) {
        // Works in both directions: with shown false it waits for the card to be gone. Each round
        // takes a whole new picture.
        if (CardShown(Capture()) == shown) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    return false;
}

Screenshot WaylandSession::Capture(int x, int y, int width, int height) {
    if (IsKWin()) {
        // A width or height of zero or less means the whole output, which is how the call without
        // arguments asks for it.
        if (width <= 0 || height <= 0) x = 0, y = 0, width = options_.width, height = options_.height;
        const Screenshot outer = x_->Capture(kwinLeft_ + x, kwinTop_ + y, width, height);
        Screenshot shot(0, 0, width, height);
        for (int j = 0; j < height; ++j)
            for (int i = 0; i < width; ++i) shot.Set(i, j, outer.At(i, j));
        return shot;
    }
    const std::string file = dir_ + "/shot.ppm";
    std::error_code ignored;
    // An old picture is removed first, so that it cannot be read in place of one grim did not
    // write.
    fs::remove(file, ignored);
    std::vector<std::string> args{"-t", "ppm"};
    if (width > 0 && height > 0) {
        args.push_back("-g");
        // grim takes a region as "x,y WxH", for instance "10,20 200x100", in a single argument.
        args.push_back(std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(width) + "x" +
                       std::to_string(height));
    }
    args.push_back(file);
    RunToEnd(FindOnPath("grim"), args);
    const std::string data = ReadAll(file);
    // P6, width, height, 255, then RGB bytes.
    std::istringstream in(data);
    std::string magic;
    int w = 0, h = 0, max = 0;
    in >> magic >> w >> h >> max;
    // Exactly one whitespace byte separates the header from the pixels. Skipping more would lose
    // pixel bytes that happen to look like whitespace.
    in.get();
    const std::size_t start = static_cast<std::size_t>(in.tellg());
    // Also makes sure that all w * h * 3 bytes are there, because the loop below reads them
    // through a bare pointer.
    if (magic != "P6" || w <= 0 || h <= 0 || max != 255 ||
        data.size() < start + static_cast<std::size_t>(w) * h * 3)
        throw std::runtime_error("grim wrote no picture the test can read");
    Screenshot shot(0, 0, w, h);
    const auto* px = reinterpret_cast<const unsigned char*>(data.data() + start);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x, px += 3) shot.Set(x, y, (px[0] << 16) | (px[1] << 8) | px[2]);
    return shot;
}

std::string WaylandSession::BusCall(const std::vector<std::string>& args) {
    std::vector<std::string> all{"--session", "--print-reply"};
    all.insert(all.end(), args.begin(), args.end());
    std::string out;
    // Passing out makes RunToEnd return a failure code and not throw, so an unanswered call
    // becomes an empty string.
    return RunToEnd(FindOnPath("dbus-send"), all, &out) == 0 ? out : std::string();
}

bool WaylandSession::HostRegistered() {
    // An empty reply contains no "boolean true", so a watcher that is not on the bus yet reads as
    // false and the waits at startup just ask again.
    return BusCall({"--dest=org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                    "org.freedesktop.DBus.Properties.Get", "string:org.kde.StatusNotifierWatcher",
                    "string:IsStatusNotifierHostRegistered"})
               .find("boolean true") != std::string::npos;
}

void WaylandSession::Sway(const std::vector<std::string>& command) {
    if (IsKWin()) throw std::runtime_error("no sway in a KWin session");
    std::string socket;
    // sway puts changing numbers into the name of its socket, so it is found by its prefix.
    for (const auto& e : fs::directory_iterator(runtime_))
        if (e.path().filename().string().rfind("sway-ipc.", 0) == 0) socket = e.path().string();
    if (socket.empty()) Fail("sway has no IPC socket", compositor_);
    std::vector<std::string> args{"-s", socket};
    args.insert(args.end(), command.begin(), command.end());
    RunToEnd(FindOnPath("swaymsg"), args);
}

// Throws on every path, so callers rely on not continuing after it. The way the helper ended is
// added only when it has stopped, as there is no result before that.
void WaylandSession::Fail(const std::string& what, ChildProcess* helper) {
    std::string message = what;
    if (helper) {
        if (!helper->Running()) message += " (" + helper->Result().Describe() + ")";
        message += "\n--- its stderr ---\n" + Tail(helper->Stderr()) + "\n--- its stdout ---\n" +
                   Tail(helper->Stdout());
    }
    throw std::runtime_error(message);
}

}  // namespace e2e
