/*
 * Sets up a complete desktop for one end-to-end test and takes it down again: Xvfb with a window
 * manager, or sway with its XWayland, plus the tray, StatusNotifier host, desk window and Wine
 * shell that the options ask for. The constructor starts the parts in order of dependence, and the
 * start steps wait for a sign of readiness before anything relies on them. Helpers are child
 * processes that share one temporary folder and learn the display and bus from an environment
 * built out of the session's own state. Launched programs belong to the session too. Shutdown ends
 * everything in a fixed order, also when construction fails halfway.
 */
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
#include <pwd.h>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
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

// No bar, no key bindings; the focus stays where the tests put it.
const char* const kI3Config = R"(# i3 config file (v4)
font pango:monospace 8
focus_follows_mouse no
)";

// One panel holding only the system tray, fixed at 24 x 24 in the top right corner: it never
// resizes or moves when icons come and go.
const char* const kTint2Config = R"(rounded = 0
border_width = 0
background_color = #404040 100
border_color = #000000 0
panel_items = S
panel_size = 24 24
panel_margin = 0 0
panel_padding = 0 0 0
panel_background_id = 1
panel_position = top right horizontal
panel_layer = top
panel_monitor = all
autohide = 0
strut_policy = none
panel_dock = 0
wm_menu = 0
panel_window_name = tint2
systray_padding = 0 0 0
systray_background_id = 1
systray_sort = ascending
systray_icon_size = 16
systray_icon_asb = 100 0 0
systray_monitor = 1
)";

// Keeps the end of a long text, where a failing helper tends to say why it stopped. With the
// default limit, 2500 characters become "..." and the last 2000.
std::string Tail(const std::string& text, std::size_t max = 2000) {
    return text.size() <= max ? text : "..." + text.substr(text.size() - max);
}

// Entries in `extra` have the form NAME=value. Each one first removes the variables of the same
// name and is then appended, so a name occurs once afterwards and the later of two equal names in
// `extra` wins.
std::vector<std::string> WithOverrides(std::vector<std::string> env, const std::vector<std::string>& extra) {
    for (const auto& e : extra) {
        // The key keeps its '=', so that overriding HOME= leaves a variable such as HOMEPAGE=
        // alone.
        const std::string key = e.substr(0, e.find('=') + 1);
        std::erase_if(env, [&](const std::string& v) { return v.rfind(key, 0) == 0; });
        env.push_back(e);
    }
    return env;
}

// Cuts only at the end, for the newline after a path that a script prints. Text of nothing but
// blanks and line ends becomes empty, which StartWine checks for.
std::string Trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

// Wine's loader for a Windows program: Debian's `wine` runs a 64-bit program through start.exe
// in a second process, so the process started would not be the program's own.
std::string WineLoaderFor(const std::string& exe) {
    // A file that cannot be opened or is too short throws nothing here: the stream goes bad, the
    // arrays stay zero, and the choice falls to plain `wine`.
    std::ifstream in(exe, std::ios::binary);
    unsigned char dos[64] = {};
    in.read(reinterpret_cast<char*>(dos), sizeof dos);
    // Bytes 60 to 63 of the DOS header give the offset of the PE header, lowest byte first: 80 00
    // 00 00 in hex is offset 128. The top byte is widened to unsigned before the shift so that it
    // cannot run into an int's sign bit.
    const std::uint32_t peAt =
        dos[60] | dos[61] << 8 | dos[62] << 16 | static_cast<std::uint32_t>(dos[63]) << 24;
    unsigned char pe[6] = {};
    in.seekg(peAt);
    in.read(reinterpret_cast<char*>(pe), sizeof pe);
    // Testing `in` as well rejects a short read. The machine field follows the four signature
    // bytes, again lowest byte first, so 64 86 in the file reads as 0x8664.
    const bool x64 = in && pe[0] == 'P' && pe[1] == 'E' && (pe[4] | pe[5] << 8) == 0x8664;
    if (x64) {
        try {
            return FindProgram("wine64");
        } catch (const std::exception&) {
        }
        // Reached when wine64 is not on PATH; this folder is normally not listed there. If the
        // loader is missing here too, plain `wine` has to do.
        if (access("/usr/lib/wine/wine64", X_OK) == 0) return "/usr/lib/wine/wine64";
    }
    return FindProgram("wine");
}

}  // namespace

// A variable that is set but empty counts as unset and gives the fallback.
std::string EnvOr(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

// Goes by the name alone, and case matters: "a.exe" is one, "a.EXE" and a bare ".exe" are not.
bool IsWindowsProgram(const std::string& path) {
    return path.size() > 4 && path.compare(path.size() - 4, 4, ".exe") == 0;
}

// Searches PATH as a shell would for a plain name and throws if nothing executable is found. A
// name with a slash is returned as it is, without a look at whether it exists.
std::string FindProgram(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    // For "/usr/bin:/bin" (13 characters) the pieces start at 0 and 9; the next start is 14, past
    // the size, which ends the loop.
    for (std::size_t start = 0; start <= dirs.size();) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    throw std::runtime_error(name + " is not installed (not found on PATH)");
}

// Used in failure messages. The "?" is only for a value that none of the cases covers.
const char* Name(WindowManager wm) {
    switch (wm) {
        case WindowManager::Openbox:
            return "openbox";
        case WindowManager::I3:
            return "i3";
        case WindowManager::Xfwm4:
            return "xfwm4";
        case WindowManager::Sway:
            return "sway";
        case WindowManager::Stubborn:
            return "stubborn";
    }
    return "?";
}

// Reads one line from the pipe and returns it without its newline, so "99\n" gives "99". Timeout,
// a poll error or an early end of the pipe gives an empty string. It takes over `fd` and closes it
// on every one of these paths.
std::string ReadDisplayNumber(int fd) {
    std::string number;
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (number.empty() || number.back() != '\n') {
        pollfd p{fd, POLLIN, 0};
        // Polling in slices of 100 ms keeps the 20 s deadline in force even when nothing is ever
        // written.
        if (std::chrono::steady_clock::now() >= end || poll(&p, 1, 100) < 0) break;
        char c;
        // A hang-up has to lead to the read as well: what is left in the pipe is still taken, and
        // then read returns 0 and ends the loop. Without it, a dead writer would keep the loop
        // spinning until the deadline.
        if (p.revents & (POLLIN | POLLHUP)) {
            if (read(fd, &c, 1) != 1) break;
            number += c;
        }
    }
    close(fd);
    // Only a complete line counts. Of "10\n" cut after the first byte, "1" would name another
    // display.
    if (number.empty() || number.back() != '\n') return {};
    number.pop_back();
    return number;
}

XSession::XSession(const SessionOptions& options) {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/kulifa-e2e-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    tempDir_ = tmpl;
    std::filesystem::create_directories(tempDir_ + "/runtime");
    // A runtime directory must be open to its owner alone. The mode is set explicitly because
    // create_directories leaves it to the umask.
    chmod((tempDir_ + "/runtime").c_str(), 0700);
    // The destructor does not run for an object whose constructor throws, so the catch below calls
    // Shutdown itself before passing the exception on.
    try {
        if (options.windowManager == WindowManager::Sway) {
            StartSway(options);
        } else {
            StartXvfb(options);
            StartWindowManager(options);
        }
        // Sessions with Wine get tint2 as their tray, the others trayer. StartTray reads this
        // flag, so it is set before that call.
        tint2_ = !options.wineTemplate.empty();
        if (options.tray) {
            // tint2 loses icons that dock while the window manager is still settling.
            if (tint2_) std::this_thread::sleep_for(500ms);
            StartTray();
        }
        if (options.statusNotifier) {
            StartSessionBus();
            StartStatusNotifierHost();
        }
        // Without a desk the constructor is finished here; the steps below, StartWine among them,
        // belong to sessions that have one.
        if (!options.desk) return;
        // The window manager decides whether the desk gets mapped, so a failure is reported again
        // through Fail with that process's output attached.
        try {
            desk_ = driver_->CreateWindow("e2e desk", 0, 0, options.width, options.height, options.deskColor,
                                          "_NET_WM_WINDOW_TYPE_DESKTOP");
        } catch (const std::exception& e) {
            Fail(e.what(), windowManager_.get());
        }
        // DrainDeskMotion and WaitForDeskMotion live on these events; without the selection the
        // server would send none for the desk.
        XSelectInput(driver_->Raw(), desk_, PointerMotionMask);
        // The desk must cover the screen exactly, or "shows the desk colour" means nothing.
        if (!driver_->WaitFor([&] {
                auto g = driver_->Geometry(desk_);
                return g && *g == WindowGeometry{0, 0, options.width, options.height, true};
            }))
            Fail("the desk window is not at (0, 0) full screen", windowManager_.get());
        if (!options.wineTemplate.empty()) StartWine(options.wineTemplate);
    } catch (...) {
        Shutdown();
        throw;
    }
}

XSession::~XSession() { Shutdown(); }

// Works on a session in any state of completion, since parts that were never started are null and
// StopWine returns when there is no prefix. Launched programs go first, while display, tray and
// bus still exist. Wine comes next because its script still needs the display name and the
// temporary folder. The StatusNotifier host goes before the bus it talks over.
void XSession::Shutdown() {
    programs_.clear();  // stops them, newest last is fine: they are independent
    StopWine();
    tray_.reset();
    sniHost_.reset();
    bus_.reset();
    // Before the server goes: sway takes its XWayland along.
    driver_.reset();
    // In a sway session this process is also the X server's parent and xvfb_ is null. By default
    // Xlib ends the whole process when its connection breaks, which is why the driver had to be
    // closed first.
    windowManager_.reset();
    xvfb_.reset();
    if (!tempDir_.empty()) {
        // The overload with an error code reports failures without throwing, as this may run
        // inside the destructor. Clearing the path makes a second Shutdown skip the removal.
        std::error_code ec;
        std::filesystem::remove_all(tempDir_, ec);
        tempDir_.clear();
    }
}

// Never returns: it throws with the display's name and, given a helper, the end of that helper's
// output. Standard output comes before standard error, so a long standard error pushes the other
// out of the 2000 characters kept. Pass nullptr when no process is to blame.
void XSession::Fail(const std::string& what, const ChildProcess* helper) const {
    std::string message = "X session on " + (displayName_.empty() ? "?" : displayName_) + ": " + what;
    if (helper) message += "\n--- helper output ---\n" + Tail(helper->Stdout() + helper->Stderr());
    throw std::runtime_error(message);
}

// Built afresh on each call because its inputs become known one by one. A helper started before
// StartSessionBus therefore gets no bus address from here, and one started after it does.
std::vector<std::string> XSession::HelperEnvironment() const {
    std::vector<std::string> env =
        WithOverrides(CleanEnvironment(),
                      {"DISPLAY=" + displayName_, "XDG_RUNTIME_DIR=" + tempDir_ + "/runtime",
                       "XDG_CONFIG_HOME=" + tempDir_ + "/config", "XDG_CACHE_HOME=" + tempDir_ + "/cache"});
    if (!busAddress_.empty()) env.push_back("DBUS_SESSION_BUS_ADDRESS=" + busAddress_);
    return env;
}

// Lets Xvfb choose a free display number itself and report it through a pipe, so that sessions
// running side by side need not agree on numbers.
void XSession::StartXvfb(const SessionOptions& options) {
    int fds[2];
    // Close-on-exec keeps both ends out of unrelated children. Xvfb is told the write end by its
    // number, so that descriptor is also handed to its ChildProcess.
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    // SetScreenSize needs the start size later, as Xvfb already has a mode for it.
    startWidth_ = options.width;
    startHeight_ = options.height;
    const std::string screen = std::to_string(options.width) + "x" + std::to_string(options.height) + "x" +
                               std::to_string(options.depth);
    // The screen argument reads like 1280x800x24. -noreset matters because an X server otherwise
    // resets itself when its last client disconnects.
    xvfb_ = std::make_unique<ChildProcess>(
        FindProgram("Xvfb"),
        std::vector<std::string>{"-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten",
                                 "tcp", "-noreset"},
        CleanEnvironment(), tempDir_, fds[1]);
    // Our copy of the write end must go, or the pipe would stay open after Xvfb's death and
    // ReadDisplayNumber would see no end of file.
    close(fds[1]);
    // Xvfb writes the display number it took once it accepts connections.
    const std::string number = ReadDisplayNumber(fds[0]);
    if (number.empty()) Fail("Xvfb did not report a display number", xvfb_.get());
    displayName_ = ":" + number;
    driver_ = std::make_unique<XDriver>(displayName_);
}

// Starts the chosen window manager and returns only when it has announced itself and has really
// mapped a window. Needs driver_, so StartXvfb comes first.
void XSession::StartWindowManager(const SessionOptions& options) {
    std::vector<std::string> command;
    switch (options.windowManager) {
        case WindowManager::Openbox: {
            const std::string config = tempDir_ + "/rc.xml";
            // The temporary stream is closed at the end of this statement, so the file is complete
            // before openbox is started.
            std::ofstream(config) << kOpenboxConfig;
            command = {FindProgram("openbox"), "--config-file", config, "--sm-disable"};
            break;
        }
        case WindowManager::I3: {
            const std::string config = tempDir_ + "/i3.config";
            std::ofstream(config) << kI3Config;
            command = {FindProgram("i3"), "-c", config};
            break;
        }
        case WindowManager::Xfwm4:
            // Its settings live in xfconfd, which it reaches over a session bus of its own.
            command = {FindProgram("dbus-run-session"), "--", FindProgram("xfwm4"), "--compositor=on",
                       "--sm-client-disable"};
            break;
        case WindowManager::Sway:
            // The constructor sends sway sessions to StartSway, which brings its own X server.
            throw std::logic_error("sway is not a window manager on Xvfb");
        case WindowManager::Stubborn:
            // The caller supplies the path of this program; it gets no arguments.
            command = {options.stubbornWindowManager};
            break;
    }
    windowManager_ = std::make_unique<ChildProcess>(
        command.front(), std::vector<std::string>(command.begin() + 1, command.end()), HelperEnvironment(),
        tempDir_);
    const std::string name = Name(options.windowManager);
    // A window manager announces itself on the root window once it manages the screen.
    Display* d = driver_->Raw();
    Atom check = driver_->Intern("_NET_SUPPORTING_WM_CHECK");
    // Asks for the property on the root window and accepts exactly one value of type WINDOW.
    auto managed = [&] {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        // The call returns Success for a missing property too, only with a count of 0, so the data
        // and the count decide.
        bool ok = XGetWindowProperty(d, driver_->Root(), check, 0, 1, False, XA_WINDOW, &type, &format,
                                     &count, &after, &data) == Success &&
                  data && count == 1;
        if (data) XFree(data);
        return ok;
    };
    if (!driver_->WaitFor(managed, 10s)) Fail(name + " did not start", windowManager_.get());
    if (options.windowManager == WindowManager::Xfwm4) {
        // A compositing manager for screen 0 owns this selection while it runs, so an owner means
        // that compositing is on.
        Atom compositor = driver_->Intern("_NET_WM_CM_S0");
        if (!driver_->WaitFor([&] { return XGetSelectionOwner(d, compositor) != None; }, 10s))
            Fail("xfwm4 did not start its compositor", windowManager_.get());
    }
    // It may announce itself before its event loop runs, and a map request sent in between stays
    // unanswered: map probe windows until one gets mapped.
    const auto end = std::chrono::steady_clock::now() + 10s;
    // Each round creates a new window, since a map request that was lost is not answered later. At
    // up to 500 ms a round, about 20 probes fit into the 10 s.
    for (bool mapped = false; !mapped;) {
        if (std::chrono::steady_clock::now() >= end)
            Fail(name + " does not map windows", windowManager_.get());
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
    // Makes sure the server has handled the last probe's destruction before the tray or the desk
    // is created.
    driver_->Sync();
}

// Stands in for both StartXvfb and StartWindowManager: it sets displayName_ and driver_, with sway
// held in windowManager_. Must run as root, since it gives folders away and changes the user.
void XSession::StartSway(const SessionOptions& options) {
    // Sway will not run as root: it runs as nobody, in folders of its own that nobody may enter.
    const passwd* user = getpwnam("nobody");
    if (!user) Fail("there is no user nobody to run sway as", nullptr);
    const std::string home = tempDir_ + "/sway", runtime = home + "/runtime";
    std::filesystem::create_directories(runtime);
    // mkdtemp made the folder 0700. With 0711 nobody can pass through to its own folders but still
    // cannot list this one.
    chmod(tempDir_.c_str(), 0711);
    for (const std::string& dir : {home, runtime}) {
        chmod(dir.c_str(), 0700);
        if (chown(dir.c_str(), user->pw_uid, user->pw_gid) != 0)
            Fail("cannot hand " + dir + " to nobody: " + std::strerror(errno), nullptr);
    }
    // The config may lie in our folder because sway only reads it. The display file must be in
    // `home`, where the shell that sway starts can write as nobody. That shell writes the file
    // only after xhost has succeeded, so a name in it means that root may already connect.
    const std::string config = tempDir_ + "/sway.config", displayFile = home + "/display";
    // Its XWayland lets in only its own user until told otherwise; the tests run as root.
    std::ofstream(config) << "xwayland force\n"
                          << "output HEADLESS-1 resolution " << options.width << "x" << options.height
                          << " position 0 0\n"
                          << "exec sh -c 'xhost +si:localuser:root >/dev/null && echo \"$DISPLAY\" > "
                          << displayFile << "'\n";
    chmod(config.c_str(), 0644);
    // The headless backend with the pixman renderer draws in software and needs neither a graphics
    // card nor input devices.
    std::vector<std::string> env = WithOverrides(
        CleanEnvironment(), {"HOME=" + home, "XDG_RUNTIME_DIR=" + runtime, "XDG_CONFIG_HOME=" + home,
                             "WLR_BACKENDS=headless", "WLR_RENDERER=pixman", "WLR_LIBINPUT_NO_DEVICES=1"});
    // Arguments for setpriv, ending in the "--" after which the command follows. They are kept
    // because CaptureCompositor must run grim as the same user.
    swayUser_ = {"--reuid=" + std::to_string(user->pw_uid), "--regid=" + std::to_string(user->pw_gid),
                 "--clear-groups", "--"};
    std::vector<std::string> args = swayUser_;
    args.insert(args.end(), {FindProgram("sway"), "-c", config});
    windowManager_ = std::make_unique<ChildProcess>(FindProgram("setpriv"), args, env, tempDir_);
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (displayName_.empty()) {
        std::ifstream in(displayFile);
        std::string line;
        // The shell creates the file before it writes the name, so an empty file just means
        // another round.
        if (in && std::getline(in, line) && !line.empty()) displayName_ = line;
        if (!displayName_.empty()) break;
        // Stops early when sway has died instead of waiting out the 20 s.
        if (std::chrono::steady_clock::now() >= end || !windowManager_->Running())
            Fail("sway did not bring up its XWayland", windowManager_.get());
        std::this_thread::sleep_for(20ms);
    }
    // Set only once the display is up; CaptureCompositor takes a non-empty value as the mark of a
    // sway session.
    swayRuntime_ = runtime;
    driver_ = std::make_unique<XDriver>(displayName_);
}

// Starts tint2 or trayer, as tint2_ says, and returns when icons can dock. For tint2 that also
// means that the panel has come to rest.
void XSession::StartTray() {
    if (tint2_) {
        const std::string config = tempDir_ + "/tint2rc";
        std::ofstream(config) << kTint2Config;
        tray_ = std::make_unique<ChildProcess>(FindProgram("tint2"), std::vector<std::string>{"-c", config},
                                               HelperEnvironment(), tempDir_);
    } else {
        tray_ = std::make_unique<ChildProcess>(
            FindProgram("trayer"),
            std::vector<std::string>{
                "--edge",        "top",     "--align",           "right", "--widthtype",   "pixel",
                "--width",       "120",     "--heighttype",      "pixel", "--height",      "24",
                "--SetDockType", "true",    "--SetPartialStrut", "false", "--transparent", "false",
                "--tint",        "0x404040"},
            HelperEnvironment(), tempDir_);
    }
    // The tray of screen 0 is whoever owns this selection, and programs look for the owner to dock
    // their icons.
    Atom selection = driver_->Intern("_NET_SYSTEM_TRAY_S0");
    if (!driver_->WaitFor([&] { return XGetSelectionOwner(driver_->Raw(), selection) != None; }, 10s))
        Fail(std::string(tint2_ ? "tint2" : "trayer") + " did not take the system tray selection",
             tray_.get());
    if (!tint2_) return;
    // Wine loses track of an icon whose tray window moves after the icon docked, and then drops
    // every click on it: the panel must be in its corner, and stay there, before any icon comes.
    const WindowGeometry corner{driver_->ScreenWidth() - 24, 0, 24, 24, true};
    // Looks the panel up by name each time, so a missing window simply counts as not there yet. On
    // a screen 1280 wide the panel must sit at (1256, 0), measure 24 x 24 and be viewable.
    auto inCorner = [&] {
        const Window panel = driver_->FindWindowByName("tint2");
        const auto g = panel ? driver_->Geometry(panel) : std::nullopt;
        return g && *g == corner;
    };
    bool settled = false;
    // Settled means that the panel reached the corner and then did not leave it for 300 ms: the
    // second wait watches for it to leave and has to time out. If it does move, the check starts
    // over until the 10 s are up.
    for (auto end = std::chrono::steady_clock::now() + 10s;
         !settled && std::chrono::steady_clock::now() < end;)
        settled = driver_->WaitFor(inCorner, 10s) && !driver_->WaitFor([&] { return !inCorner(); }, 300ms);
    if (!settled) Fail("the tint2 panel did not settle in the top right corner", tray_.get());
}

// A session bus that starts no services: nothing runs on it but what the test starts.
void XSession::StartSessionBus() {
    // The socket lies in the session's own temporary folder, so each session has a separate bus
    // and the socket goes away with the folder.
    const std::string config = tempDir_ + "/session-bus.conf";
    std::ofstream(config)
        << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)"
        << tempDir_ << R"(/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
    int fds[2];
    // The same arrangement as for Xvfb's display number: the daemon writes its address to the
    // pipe, and our write end is closed so that its death shows as end of file.
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    bus_ =
        std::make_unique<ChildProcess>(FindProgram("dbus-daemon"),
                                       std::vector<std::string>{"--config-file=" + config, "--nofork",
                                                                "--print-address=" + std::to_string(fds[1])},
                                       CleanEnvironment(), tempDir_, fds[1]);
    close(fds[1]);
    std::string address;
    const auto end = std::chrono::steady_clock::now() + 10s;
    // Collects bytes up to the newline, for at most 10 s. As with the display number, an address
    // without its newline is treated as a failure.
    while (address.empty() || address.back() != '\n') {
        pollfd p{fds[0], POLLIN, 0};
        if (std::chrono::steady_clock::now() >= end || poll(&p, 1, 100) < 0) break;
        char c;
        if (p.revents & (POLLIN | POLLHUP)) {
            if (read(fds[0], &c, 1) != 1) break;
            address += c;
        }
    }
    close(fds[0]);
    if (address.empty() || address.back() != '\n') Fail("dbus-daemon did not report its address", bus_.get());
    address.pop_back();
    // From now on HelperEnvironment passes the address to whatever is started.
    busAddress_ = address;
}

// Runs one gdbus command on the session's bus and returns what it printed. A timeout, a crash or
// an error reply all give nullopt, which the polling callers read as "not yet". `args` must not be
// empty, as its first entry is the subcommand.
std::optional<std::string> XSession::Bus(const std::vector<std::string>& args) const {
    // The address goes between subcommand and the rest: {"call", "--dest", ...} becomes call
    // --address ADDRESS --dest and so on.
    std::vector<std::string> all{"--address", busAddress_};
    all.insert(all.end(), args.begin() + 1, args.end());
    all.insert(all.begin(), args.front());
    // gdbus prints strings in the locale's charset: in the C locale (none set, as in a bare
    // container) every non-ASCII letter would read as "?".
    ChildProcess gdbus(FindProgram("gdbus"), all, WithOverrides(CleanEnvironment(), {"LC_ALL=C.UTF-8"}),
                       tempDir_);
    if (!gdbus.Wait(10s) || !gdbus.Result().exited || gdbus.Result().code != 0) return std::nullopt;
    return gdbus.Stdout();
}

void XSession::StartStatusNotifierHost() {
    // Its own watcher, in the same process: both go and come back together, as with a panel.
    std::vector<std::string> env = HelperEnvironment();
    // Keeps GTK from looking for the accessibility service, which this bus does not offer.
    env.push_back("NO_AT_BRIDGE=1");
    // True only if the watcher answers and says that a host is registered. While the watcher is
    // absent the call fails and this is false.
    auto hostRegistered = [&] {
        const auto out = Bus({"call", "--dest", "org.kde.StatusNotifierWatcher", "--object-path",
                              "/StatusNotifierWatcher", "--method", "org.freedesktop.DBus.Properties.Get",
                              "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"});
        return out && out->find("true") != std::string::npos;
    };
    // Now and then its host asks its watcher before the watcher has put its object on the bus, and
    // the program gives up: start it again then.
    for (int attempt = 1;; ++attempt) {
        sniHost_ = std::make_unique<ChildProcess>(
            FindProgram("gtk-sni-tray-standalone"),
            std::vector<std::string>{"--watcher", "--bottom", "--end", "--size", "30", "--color", "#404040"},
            env, tempDir_);
        // Waits for either outcome, so a host that dies ends the wait at once. The second test of
        // Running tells which of the two it was.
        if (driver_->WaitFor([&] { return hostRegistered() || !sniHost_->Running(); }, 10s) &&
            sniHost_->Running())
            return;
        // Only a host that has exited is started again, three times in all. One that still runs
        // after 10 s without registering is a failure straight away.
        if (attempt == 3 || sniHost_->Running())
            Fail("the StatusNotifier watcher and host did not come up", sniHost_.get());
    }
}

// Ends host and watcher while the bus stays up, and returns only when the watcher's name has no
// owner any more. A program under test then sees the watcher vanish as it would with a panel.
void XSession::StopStatusNotifierHost() {
    sniHost_.reset();
    const bool gone = driver_->WaitFor([&] {
        const auto out =
            Bus({"call", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
                 "--method", "org.freedesktop.DBus.NameHasOwner", "org.kde.StatusNotifierWatcher"});
        // Needs a real "false" from the bus: a call that failed gives nullopt and does not count
        // as gone.
        return out && out->find("false") != std::string::npos;
    });
    if (!gone) throw std::runtime_error("the StatusNotifier watcher did not leave the bus");
}

// The server clears the selection when its owner's connection ends, so waiting for no owner
// ensures that a program asking afterwards finds no tray.
void XSession::StopTray() {
    tray_.reset();
    Atom selection = driver_->Intern("_NET_SYSTEM_TRAY_S0");
    if (!driver_->WaitFor([&] { return XGetSelectionOwner(driver_->Raw(), selection) == None; }))
        throw std::runtime_error("the tray host did not let go of the system tray selection");
}

// Starts a program in the session's environment, a Windows one through Wine's loader. `extraEnv`
// is applied last and so overrides the session's own variables. The session owns the process and
// ends it in Shutdown; the caller gets a reference to it.
ChildProcess& XSession::Launch(const std::string& path, const std::vector<std::string>& args,
                               const std::vector<std::string>& extraEnv) {
    if (!IsWindowsProgram(path))
        return programs_.emplace_back(path, args, WithOverrides(HelperEnvironment(), extraEnv), tempDir_);
    if (!UnderWine()) throw std::runtime_error(path + " is a Windows program, and this session has no Wine");
    if (!std::filesystem::exists(path))
        throw std::runtime_error(path + " does not exist: scripts/build-windows.sh builds it");
    // The loader is the process that is started, so the program's path becomes its first argument,
    // ahead of the caller's.
    std::vector<std::string> wineArgs{path};
    wineArgs.insert(wineArgs.end(), args.begin(), args.end());
    return programs_.emplace_back(WineLoaderFor(path), wineArgs, WithOverrides(WineEnvironment(), extraEnv),
                                  tempDir_);
}

std::vector<std::string> XSession::WineEnvironment() const {
    // Wine's own messages cut down to what explains a failed start (a missing DLL is named), no
    // offers to download .NET or an HTML engine, no menu entries written.
    return WithOverrides(HelperEnvironment(), {"WINEPREFIX=" + winePrefix_, "WINEDEBUG=-all,err+module",
                                               "WINEDLLOVERRIDES=mscoree,mshtml=;winemenubuilder.exe=d"});
}

// Makes a private prefix, starts Wine's shell in it and waits until that shell is ready. The order
// is fixed: WineEnvironment needs the prefix, and programs need the shell.
void XSession::StartWine(const std::string& templateDir) {
    // The environment variable wins over the path built in at compile time; StopWine chooses the
    // script the same way.
    const std::string script = EnvOr("KULIFA_E2E_WINE_RUN", KULIFA_E2E_WINE_RUN);
    {
        // A private copy of the prepared prefix (hard links, a fraction of a second; the first
        // run of a build prepares the template itself).
        ChildProcess copy(script, {"--template", templateDir, "--new-prefix"}, HelperEnvironment(), tempDir_);
        if (!copy.Wait(180s)) Fail("wine-run.sh --new-prefix did not finish", &copy);
        if (!copy.Result().exited || copy.Result().code != 0)
            Fail("wine-run.sh --new-prefix failed: " + copy.Result().Describe(), &copy);
        // The script prints the new prefix's path. It is stored before the shell is started, so
        // that StopWine can clean up if a later step fails.
        winePrefix_ = Trim(copy.Stdout());
    }
    if (winePrefix_.empty()) Fail("wine-run.sh --new-prefix gave no prefix", nullptr);
    // Stays running for the whole session as the Windows desktop.
    wineShell_ = std::make_unique<ChildProcess>(FindProgram("wine"),
                                                std::vector<std::string>{"explorer.exe", "/desktop"},
                                                WineEnvironment(), tempDir_);
    // The shell's notification area must be up before a program adds its icon.
    const std::string helper = EnvOr("KULIFA_E2E_WIN_HELPER");
    if (helper.empty()) Fail("KULIFA_E2E_WIN_HELPER does not name the Windows helper program", nullptr);
    // Runs inside the same prefix and is expected to exit with 0 once the shell is up. On failure
    // the output shown is the shell's, as that is what did not come up; the helper's own errors go
    // into the message.
    ChildProcess wait(FindProgram("wine"), {helper, "wait-for-shell"}, WineEnvironment(), tempDir_);
    if (!wait.Wait(30s)) Fail("Wine's shell did not come up within 30 s", wineShell_.get());
    if (!wait.Result().exited || wait.Result().code != 0)
        Fail("waiting for Wine's shell failed: " + wait.Result().Describe() + "\n" + wait.Stderr(),
             wineShell_.get());
}

// Does nothing without a prefix, so it can run for sessions without Wine and a second time.
void XSession::StopWine() {
    if (winePrefix_.empty()) return;
    // Every process of this prefix and its wineserver, and the prefix itself; no other's.
    const std::string script = EnvOr("KULIFA_E2E_WINE_RUN", KULIFA_E2E_WINE_RUN);
    ChildProcess end(script, {"--end-prefix", winePrefix_}, HelperEnvironment(), tempDir_);
    // The wait is bounded and its result is not used: teardown goes on either way.
    end.Wait(30s);
    // Dropped after the script, which has by then been asked to end every process of the prefix,
    // the shell included.
    wineShell_.reset();
    winePrefix_.clear();
}

// Switches the Xvfb screen to another size, defining a mode for it if need be, and returns when
// the root window has that size. The output name "screen" is Xvfb's.
void XSession::SetScreenSize(int width, int height) {
    const std::string name = std::to_string(width) + "x" + std::to_string(height);
    auto xrandr = [&](std::vector<std::string> args) {
        ChildProcess run(FindProgram("xrandr"), args, HelperEnvironment(), tempDir_);
        if (!run.Wait(10s) || !run.Result().exited || run.Result().code != 0)
            Fail("xrandr " + args.front() + " " + name + " failed", &run);
    };
    // Each new size is defined once and remembered in modes_, because xrandr refuses a second mode
    // of the same name. The start size needs no definition.
    const bool known = std::find(modes_.begin(), modes_.end(), name) != modes_.end();
    const bool startSize = width == startWidth_ && height == startHeight_;
    if (!known && !startSize) {
        // Xvfb takes any timing; only the size matters here.
        const auto n = [](int v) { return std::to_string(v); };
        // After the name and the clock come four horizontal and four vertical values that must not
        // decrease: 1024x768 gives 1024 1032 1040 1048 and 768 769 770 771.
        xrandr({"--newmode", name, "60", n(width), n(width + 8), n(width + 16), n(width + 24), n(height),
                n(height + 1), n(height + 2), n(height + 3)});
        xrandr({"--addmode", "screen", name});
        // Recorded only when both calls have succeeded, since a failure in either one throws.
        modes_.push_back(name);
    }
    // Xvfb names the start mode by its size as well.
    xrandr({"--output", "screen", "--mode", name});
    // Asks the server each time. The size that Xlib keeps for the display dates from the
    // connection's start and does not follow the change by itself.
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

// Takes the picture from sway itself through grim, not from the X root window as XDriver's Capture
// does. Only for sway sessions; in others it throws.
Screenshot XSession::CaptureCompositor() {
    if (swayRuntime_.empty()) throw std::logic_error("no compositor in this session");
    std::string socket;
    for (const auto& entry : std::filesystem::directory_iterator(swayRuntime_)) {
        const std::string name = entry.path().filename().string();
        // Sway picks the socket's number, so it is found by its prefix. The test for a dot passes
        // over the lock file beside it, such as wayland-1.lock.
        if (name.rfind("wayland-", 0) == 0 && name.find('.') == std::string::npos) socket = name;
    }
    if (socket.empty()) Fail("sway has no Wayland socket in " + swayRuntime_, windowManager_.get());
    // grim runs as nobody and can write in this folder. Each capture overwrites the one before.
    const std::string file = swayRuntime_ + "/shot.ppm";
    std::vector<std::string> args = swayUser_;
    args.insert(args.end(), {FindProgram("grim"), "-t", "ppm", file});
    {
        ChildProcess grim(FindProgram("setpriv"), args,
                          WithOverrides(CleanEnvironment(),
                                        {"XDG_RUNTIME_DIR=" + swayRuntime_, "WAYLAND_DISPLAY=" + socket}),
                          tempDir_);
        if (!grim.Wait(10s) || !grim.Result().exited || grim.Result().code != 0) Fail("grim failed", &grim);
    }
    // Binary PPM: "P6", width, height, maximum value, one whitespace byte, then RGB triples.
    std::ifstream in(file, std::ios::binary);
    std::string magic;
    int width = 0, height = 0, max = 0;
    in >> magic >> width >> height >> max;
    // Takes exactly one byte. Skipping all whitespace could swallow the first pixels, whose bytes
    // may happen to be 10 or 32.
    in.get();
    // A maximum of 255 means one byte per colour value, which the row size below counts on.
    if (!in || magic != "P6" || width <= 0 || height <= 0 || max != 255) Fail("grim wrote no PPM", nullptr);
    Screenshot shot(0, 0, width, height);
    // Rows follow each other without padding: a width of 1280 takes 3840 bytes.
    std::vector<unsigned char> row(static_cast<std::size_t>(width) * 3);
    for (int y = 0; y < height; ++y) {
        if (!in.read(reinterpret_cast<char*>(row.data()), static_cast<std::streamsize>(row.size())))
            Fail("grim's PPM is cut short", nullptr);
        // Three bytes make one 0xRRGGBB value: 64, 128, 255 become 0x4080FF.
        for (int x = 0; x < width; ++x)
            shot.Set(x, y,
                     static_cast<std::uint32_t>(row[3 * x] << 16 | row[3 * x + 1] << 8 | row[3 * x + 2]));
    }
    return shot;
}

// Throws away motion already reported for the desk, so that a following WaitForDeskMotion sees
// only what comes later. The sync first brings in events still on their way; other kinds of event
// stay in the queue.
void XSession::DrainDeskMotion() {
    driver_->Sync();
    XEvent e;
    while (XCheckTypedWindowEvent(driver_->Raw(), desk_, MotionNotify, &e)) {
    }
}

// Waits until the desk reports the pointer at exactly (x, y) in root coordinates, and gives false
// on timeout. Motion over another top-level window is not reported for the desk, so true means
// that the pointer reached it there. Needs a session with a desk.
bool XSession::WaitForDeskMotion(int x, int y, std::chrono::milliseconds timeout) {
    return driver_->WaitFor(
        [&] {
            XEvent e;
            // Events for other positions are consumed on the way, while those after the match stay
            // queued for the next call.
            while (XCheckTypedWindowEvent(driver_->Raw(), desk_, MotionNotify, &e))
                if (e.xmotion.x_root == x && e.xmotion.y_root == y) return true;
            return false;
        },
        timeout);
}

}  // namespace e2e
