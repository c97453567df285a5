// Start-up, escape latency, idle wake-ups and peak memory of the fly, each beside peers measured in
// the same run and the same private X session (Xvfb 1024x768, openbox, trayer). It reports; a slow
// figure is not an error. The exit code is non-zero only when a figure could not be taken.
//
//   kulifa_bench [--program PATH] [--floor PATH] [--assets DIR] [--out FILE]

// The program's headers before Xlib's, whose macros (None, Status) would break them.
#include "components/RegionData.h"

#include <poll.h>
#include <sys/utsname.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Bmp.h"
#include "ChildProcess.h"
#include "ProcStatus.h"
#include "XDriver.h"
#include "XSession.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using e2e::Screenshot;
using e2e::ShapeRect;
using e2e::WindowGeometry;

constexpr int kStartRuns = 20;
constexpr int kJumps = 100;
constexpr auto kIdle = 10s;
constexpr auto kQuiet = 1s;  // after the first pixels, before the idle count begins
constexpr auto kPoll = 500us;
constexpr WindowGeometry kFlyStart{333, 216, 104, 119, true};
constexpr const char* kFlyName = "MainForm";
constexpr const char* kFloorName = "kulifa bench floor";
// xeyes away from the fly's start place and the tray; the pointer rests away from all of them.
constexpr const char* kEyesGeometry = "150x100+600+420";
constexpr int kRestX = 40, kRestY = 700;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Options {
    std::string program = KULIFA_BENCH_PROGRAM;
    std::string floor = KULIFA_BENCH_FLOOR;
    std::string assets = KULIFA_BENCH_ASSETS;
    std::string out = KULIFA_BENCH_OUT;
};

struct Samples {
    std::vector<double> values;
    double Median() const {
        std::vector<double> v = values;
        std::sort(v.begin(), v.end());
        const std::size_t n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }
    double Min() const { return *std::min_element(values.begin(), values.end()); }
    double Max() const { return *std::max_element(values.begin(), values.end()); }
};

struct Area {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

// What the fly must show on screen: the stored picture inside the stored shape.
struct FlyLook {
    struct Pixel {
        int x, y;  // in the shape's bounding box
        std::uint32_t rgb;
    };
    ShapeRect box;
    std::vector<Pixel> pixels;
    std::vector<std::pair<int, int>> touchPoints;  // window coordinates, largest rectangle's centre first
};

FlyLook LoadFly(const std::string& assets) {
    std::ifstream in(assets + "/fly.rgn", std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + assets + "/fly.rgn");
    const std::vector<std::uint8_t> blob((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
    std::size_t used = 0;
    std::vector<ShapeRect> rects;
    for (const auto& r : region::Decode(blob.data(), blob.size(), used))
        rects.push_back({r.left, r.top, r.right, r.bottom});
    if (rects.empty()) throw std::runtime_error(assets + "/fly.rgn holds no shape");
    const Screenshot bmp = e2e::LoadBmp24(assets + "/fly.bmp");

    FlyLook fly;
    fly.box = rects.front();
    for (const auto& r : rects) {
        fly.box.left = std::min(fly.box.left, r.left);
        fly.box.top = std::min(fly.box.top, r.top);
        fly.box.right = std::max(fly.box.right, r.right);
        fly.box.bottom = std::max(fly.box.bottom, r.bottom);
    }
    for (const auto& r : rects)
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x)
                if (x < bmp.Width() && y < bmp.Height())
                    fly.pixels.push_back({x - fly.box.left, y - fly.box.top, bmp.At(x, y)});
    auto area = [](const ShapeRect& r) { return (r.right - r.left) * (r.bottom - r.top); };
    std::stable_sort(rects.begin(), rects.end(), [&](auto& a, auto& b) { return area(a) > area(b); });
    for (const auto& r : rects) fly.touchPoints.emplace_back((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    return fly;
}

Area FlyArea(const FlyLook& fly, int left, int top) {
    return {left + fly.box.left, top + fly.box.top, fly.box.right - fly.box.left,
            fly.box.bottom - fly.box.top};
}

bool FlyShows(const FlyLook& fly, const Screenshot& shot) {
    return std::all_of(fly.pixels.begin(), fly.pixels.end(),
                       [&](const FlyLook::Pixel& p) { return shot.At(p.x, p.y) == p.rgb; });
}

int CountColor(const Screenshot& shot, std::uint32_t rgb) {
    int n = 0;
    for (int y = 0; y < shot.Height(); ++y)
        for (int x = 0; x < shot.Width(); ++x) n += shot.At(x, y) == rgb;
    return n;
}

Screenshot Capture(const e2e::XDriver& x, const Area& a) {
    return x.Capture(a.left, a.top, a.width, a.height);
}

std::string Tail(const std::string& text) {
    return text.size() <= 1500 ? text : "..." + text.substr(text.size() - 1500);
}

void CheckRunning(e2e::ChildProcess& p, const std::string& what) {
    if (!p.Running())
        throw std::runtime_error(what + " ended: " + p.Result().Describe() + "\n" + Tail(p.Stderr()));
}

// Where a start's time went, read from the root's SubstructureNotify on a second connection
// between captures (so to within a capture, about a millisecond): the program's first X window,
// its named top-level window, and the window manager reparenting that one (the map request).
struct StartPhases {
    Samples firstWindow, namedWindow, managed;
};

// From just before the fork to the first capture of `area` that `drawn` accepts. The area must
// show only the desk before, so a previous instance's pixels do not count.
double TimeToPixels(e2e::XSession& s, const std::string& what, const std::string& path,
                    const std::vector<std::string>& args, const std::string& windowName, const Area& area,
                    const std::function<bool(const Screenshot&)>& drawn, StartPhases* phases = nullptr,
                    e2e::ChildProcess** keep = nullptr) {
    const e2e::XDriver& x = s.Driver();
    const int all = area.width * area.height;
    if (!x.WaitFor([&] { return CountColor(Capture(x, area), e2e::XSession::kDeskColor) == all; }, 5s))
        throw std::runtime_error(what + ": its place does not show the bare desk before the start");
    Display* watch = XOpenDisplay(s.DisplayName().c_str());
    if (!watch) throw std::runtime_error("cannot open a second connection to " + s.DisplayName());
    XSelectInput(watch, DefaultRootWindow(watch), SubstructureNotifyMask);
    XSync(watch, False);
    std::vector<std::pair<Window, double>> created, reparented;
    auto readEvents = [&](Clock::time_point t0) {
        while (XPending(watch)) {
            XEvent e;
            XNextEvent(watch, &e);
            const double at = Ms(Clock::now() - t0);
            if (e.type == CreateNotify) created.emplace_back(e.xcreatewindow.window, at);
            if (e.type == ReparentNotify) reparented.emplace_back(e.xreparent.window, at);
        }
    };

    const auto t0 = Clock::now();
    e2e::ChildProcess& p = s.Launch(path, args);
    while (!drawn(Capture(x, area))) {
        readEvents(t0);
        CheckRunning(p, what);
        if (Clock::now() - t0 > 15s) {
            XCloseDisplay(watch);
            throw std::runtime_error(what + ": its pixels did not show within 15 s");
        }
        std::this_thread::sleep_for(kPoll);
    }
    const double ms = Ms(Clock::now() - t0);
    readEvents(t0);
    XCloseDisplay(watch);
    if (phases) {
        const Window named = x.FindWindowByName(windowName);
        auto at = [&](const std::vector<std::pair<Window, double>>& list, Samples& into) {
            for (const auto& [w, t] : list)
                if (w == named) return into.values.push_back(t);
        };
        if (!created.empty()) phases->firstWindow.values.push_back(created.front().second);
        at(created, phases->namedWindow);
        at(reparented, phases->managed);
    }
    if (keep)
        *keep = &p;
    else
        p.Stop();
    return ms;
}

struct Idle {
    bench::SwitchDelta voluntary;
};

Idle MeasureIdle(e2e::ChildProcess& p, const std::string& what) {
    std::this_thread::sleep_for(kQuiet);
    CheckRunning(p, what);
    const auto before = bench::ReadThreadSwitches(p.Pid());
    std::this_thread::sleep_for(kIdle);
    const auto after = bench::ReadThreadSwitches(p.Pid());
    CheckRunning(p, what);
    if (before.empty() || after.empty()) throw std::runtime_error(what + ": no thread list in /proc");
    return {bench::Difference(p.Pid(), before, after)};
}

struct Memory {
    long peak = 0;  // VmHWM, kB
    long anon = 0;  // resident now, kB
    long file = 0;
    std::vector<std::pair<long, std::string>> byMapping;
};

Memory ReadMemory(e2e::ChildProcess& p, const std::string& what) {
    CheckRunning(p, what);
    Memory m;
    m.peak = bench::StatusNumber(p.Pid(), "VmHWM");
    if (m.peak < 0)
        throw std::runtime_error(what + ": no VmHWM in /proc/" + std::to_string(p.Pid()) + "/status");
    m.anon = bench::StatusNumber(p.Pid(), "RssAnon");
    m.file = bench::StatusNumber(p.Pid(), "RssFile");
    m.byMapping = bench::ResidentByMapping(p.Pid());
    return m;
}

Window TopLevelOf(Display* d, Window w) {
    for (;;) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(d, w, &root, &parent, &children, &n)) return 0;
        if (children) XFree(children);
        if (parent == root) return w;
        w = parent;
    }
}

// The top-level window the pointer would be over at root (x, y), shapes considered.
Window TopLevelAt(Display* d, int x, int y) {
    int rx = 0, ry = 0;
    Window child = 0;
    XTranslateCoordinates(d, DefaultRootWindow(d), DefaultRootWindow(d), x, y, &rx, &ry, &child);
    return child;
}

std::optional<WindowGeometry> GeometryOn(Display* d, Window w) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d, w, &a)) return std::nullopt;
    WindowGeometry g;
    Window child = 0;
    if (!XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &g.left, &g.top, &child))
        return std::nullopt;
    g.width = a.width;
    g.height = a.height;
    g.viewable = a.map_state == IsViewable;
    return g;
}

struct Jumps {
    Samples ms;
    Samples toUnmap;     // touch to UnmapNotify: the program's reaction
    int misses = 0;      // touches after which no escape was seen within 2 s
    int extraMoves = 0;  // escapes after which the window moved again without a touch
};

// Each jump: the pointer rests off the window, then one XTest motion onto a shape pixel; the
// clock runs from just before that request to the MapNotify after the UnmapNotify, read on a
// second connection, provided the window is then viewable away from where it was (if not yet,
// to the first check, every 0.25 ms, that finds it so).
Jumps MeasureJumps(e2e::XSession& s, Window w, const FlyLook& fly, const std::string& what,
                   e2e::ChildProcess& p) {
    const e2e::XDriver& x = s.Driver();
    Display* d = x.Raw();
    Display* watch = XOpenDisplay(s.DisplayName().c_str());
    if (!watch) throw std::runtime_error("cannot open a second connection to " + s.DisplayName());
    XSelectInput(watch, w, StructureNotifyMask);
    XSync(watch, False);
    const int fd = ConnectionNumber(watch);
    const int screenW = x.ScreenWidth(), screenH = x.ScreenHeight();

    Jumps out;
    while (static_cast<int>(out.ms.values.size()) < kJumps) {
        CheckRunning(p, what);
        if (out.misses > 10) break;
        const auto g0 = x.Geometry(w);
        if (!g0 || !g0->viewable) throw std::runtime_error(what + ": its window is gone or unmapped");
        const Window top = TopLevelOf(d, w);
        std::optional<std::pair<int, int>> touch;
        for (const auto& [cx, cy] : fly.touchPoints) {
            const int px = g0->left + cx, py = g0->top + cy;
            if (px >= 0 && py >= 0 && px < screenW && py < screenH && TopLevelAt(d, px, py) == top) {
                touch = {px, py};
                break;
            }
        }
        if (!touch) throw std::runtime_error(what + ": no pixel of its shape is uncovered on screen");
        // Rest the pointer in a corner the window does not reach into, below the tray.
        const std::pair<int, int> rests[] = {
            {kRestX, kRestY}, {screenW - 40, kRestY}, {kRestX, 300}, {screenW - 40, 300}};
        for (const auto& [rx, ry] : rests) {
            if (rx >= g0->left - 8 && rx < g0->left + g0->width + 8 && ry >= g0->top - 8 &&
                ry < g0->top + g0->height + 8)
                continue;
            x.MovePointer(rx, ry);
            break;
        }
        std::this_thread::sleep_for(5ms);
        XSync(watch, False);
        while (XPending(watch)) {
            XEvent e;
            XNextEvent(watch, &e);
        }

        const auto t0 = Clock::now();
        XTestFakeMotionEvent(d, -1, touch->first, touch->second, CurrentTime);
        XFlush(d);
        bool unmapped = false, firstCheck = true;
        double unmapMs = 0;
        std::optional<Clock::time_point> mapped;
        std::optional<double> ms;
        std::optional<WindowGeometry> landed;
        while (Clock::now() - t0 < 2s) {
            while (XPending(watch)) {
                XEvent e;
                XNextEvent(watch, &e);
                if (e.type == UnmapNotify && e.xunmap.window == w && !unmapped) {
                    unmapped = true;
                    unmapMs = Ms(Clock::now() - t0);
                }
                if (e.type == MapNotify && e.xmap.window == w && unmapped && !mapped) mapped = Clock::now();
            }
            if (mapped) {
                landed = GeometryOn(watch, w);
                if (landed && landed->viewable && (landed->left != g0->left || landed->top != g0->top)) {
                    ms = Ms((firstCheck ? *mapped : Clock::now()) - t0);
                    break;
                }
                firstCheck = false;
            }
            pollfd pfd{fd, POLLIN, 0};
            const timespec wait{0, 250'000};
            ppoll(&pfd, 1, &wait, nullptr);
        }
        if (!ms) {
            ++out.misses;
            continue;
        }
        out.ms.values.push_back(*ms);
        out.toUnmap.values.push_back(unmapMs);

        // Let the program finish with the escape (paint, late requests) before the next one.
        WindowGeometry last = *landed;
        auto stillSince = Clock::now();
        const auto end = stillSince + 1s;
        while (Clock::now() - stillSince < 30ms && Clock::now() < end) {
            std::this_thread::sleep_for(3ms);
            const auto g = x.Geometry(w);
            if (g && !(*g == last)) last = *g, stillSince = Clock::now();
        }
        if (!(last == *landed)) ++out.extraMoves;
    }
    XCloseDisplay(watch);
    if (static_cast<int>(out.ms.values.size()) < kJumps)
        throw std::runtime_error(what + ": " + std::to_string(out.misses) + " touches brought no escape");
    return out;
}

struct Figures {
    Samples startOurs, startEyes;
    StartPhases phasesOurs, phasesEyes;
    Jumps jumpOurs, jumpFloor;
    Idle idleOurs, idleEyes, idleFloor;
    Memory memOurs, memEyes, memFloor;
    long peakOursAtStart = 0;
    double eyesBlack = 0;
};

std::string Fixed(double v, int digits = 2) {
    std::ostringstream s;
    s << std::fixed << std::setprecision(digits) << v;
    return s.str();
}

std::string Mb(long kb) { return Fixed(kb / 1024.0, 1); }

std::string Report(const Options& o, const Figures& f) {
    std::ostringstream r;
    utsname u{};
    uname(&u);
    const std::time_t now = std::time(nullptr);
    char when[64];
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", std::gmtime(&now));
    r << "Kulifa2 bench, " << when << ", " << u.sysname << " " << u.release << " " << u.machine << ", "
      << std::thread::hardware_concurrency() << " CPUs\n"
      << "program: " << o.program << "\n"
      << "session: Xvfb 1024x768x24, openbox, trayer; peers: xeyes -shape -geometry " << kEyesGeometry
      << ", floor = " << o.floor << "\n\n";

    auto row = [&](const std::string& figure, const std::string& ours, const std::string& eyes,
                   const std::string& floor, const std::string& ratio, const std::string& target, bool met) {
        r << std::left << std::setw(34) << figure << std::right << std::setw(10) << ours << std::setw(10)
          << eyes << std::setw(10) << floor << std::setw(10) << ratio << "   " << std::left << std::setw(22)
          << target << (met ? "met" : "MISSED") << "\n";
    };
    r << std::left << std::setw(34) << "figure" << std::right << std::setw(10) << "Kulifa2" << std::setw(10)
      << "xeyes" << std::setw(10) << "floor" << std::setw(10) << "ratio"
      << "   " << std::left << std::setw(22) << "target"
      << "\n"
      << std::string(104, '-') << "\n";

    const double startRatio = f.startOurs.Median() / f.startEyes.Median();
    row("start to pixels, median (ms)", Fixed(f.startOurs.Median(), 1), Fixed(f.startEyes.Median(), 1), "-",
        Fixed(startRatio) + "x", "<= 2x xeyes", startRatio <= 2.0);
    const double jumpRatio = f.jumpOurs.ms.Median() / f.jumpFloor.ms.Median();
    row("jump to mapped, median (ms)", Fixed(f.jumpOurs.ms.Median()), "-", Fixed(f.jumpFloor.ms.Median()),
        Fixed(jumpRatio) + "x", "<= 1.5x floor", jumpRatio <= 1.5);
    row("jump to mapped, max (ms)", Fixed(f.jumpOurs.ms.Max()), "-", Fixed(f.jumpFloor.ms.Max()),
        Fixed(f.jumpOurs.ms.Max() / f.jumpFloor.ms.Max()) + "x", "< 16 ms", f.jumpOurs.ms.Max() < 16.0);
    row("idle wake-ups in 10 s", std::to_string(f.idleOurs.voluntary.all),
        std::to_string(f.idleEyes.voluntary.all), std::to_string(f.idleFloor.voluntary.all), "-", "0",
        f.idleOurs.voluntary.all == 0);
    row("peak RSS, VmHWM (MiB)", Mb(f.memOurs.peak), Mb(f.memEyes.peak), Mb(f.memFloor.peak),
        Fixed(static_cast<double>(f.memOurs.peak) / f.memEyes.peak) + "x", "< 25 MiB",
        f.memOurs.peak < 25 * 1024);
    r << std::string(104, '-') << "\n"
      << "ratio: Kulifa2 / xeyes for the start and memory, Kulifa2 / floor for the jumps\n\n";

    auto spread = [](const Samples& s) {
        return "min " + Fixed(s.Min()) + ", median " + Fixed(s.Median()) + ", max " + Fixed(s.Max()) +
               " ms over " + std::to_string(s.values.size());
    };
    auto list = [](const Samples& s) {
        std::string t;
        for (double v : s.values) t += (t.empty() ? "" : " ") + Fixed(v, 1);
        return t;
    };
    r << "start, from the fork to the expected pixels at the start place (XGetImage every ~0.5 ms):\n"
      << "  Kulifa2  " << spread(f.startOurs) << " runs: " << list(f.startOurs) << "\n"
      << "  xeyes    " << spread(f.startEyes) << " runs: " << list(f.startEyes)
      << " (drawn = 90% of its settled " << static_cast<int>(f.eyesBlack) << " black pixels)\n"
      << "  medians of the phases (ms from the fork): first X window, its named window, taken by the window"
         " manager, pixels\n";
    auto phases = [&](const char* name, const StartPhases& p, const Samples& total) {
        auto m = [](const Samples& s) { return s.values.empty() ? std::string("?") : Fixed(s.Median(), 1); };
        r << "  " << std::left << std::setw(8) << name << std::right << " " << m(p.firstWindow) << ", "
          << m(p.namedWindow) << ", " << m(p.managed) << ", " << m(total) << "\n";
    };
    phases("Kulifa2", f.phasesOurs, f.startOurs);
    phases("xeyes", f.phasesEyes, f.startEyes);
    r << "jump, from the XTest motion to MapNotify at the new place (second connection):\n"
      << "  Kulifa2  " << spread(f.jumpOurs.ms) << "; touch to UnmapNotify median "
      << Fixed(f.jumpOurs.toUnmap.Median()) << "; misses " << f.jumpOurs.misses << ", moves after landing "
      << f.jumpOurs.extraMoves << "\n"
      << "  floor    " << spread(f.jumpFloor.ms) << "; touch to UnmapNotify median "
      << Fixed(f.jumpFloor.toUnmap.Median()) << "; misses " << f.jumpFloor.misses << ", moves after landing "
      << f.jumpFloor.extraMoves << "\n"
      << "idle, voluntary context switches of all threads in " << kIdle.count() << " s, pointer still:\n";
    auto idle = [&](const char* name, const Idle& i) {
        r << "  " << std::left << std::setw(8) << name << std::right << " " << i.voluntary.all << " ("
          << i.voluntary.threads << " threads, main thread " << i.voluntary.main << ")"
          << (i.voluntary.byThread.empty() ? "" : ": " + i.voluntary.byThread) << "\n";
    };
    idle("Kulifa2", f.idleOurs);
    idle("xeyes", f.idleEyes);
    idle("floor", f.idleFloor);
    r << "peak RSS (VmHWM, kB; then resident now: anonymous + file-backed):\n";
    auto memory = [&](const char* name, const Memory& m, const char* when) {
        r << "  " << std::left << std::setw(8) << name << std::right << " " << m.peak << " " << when << "; "
          << m.anon << " + " << m.file << "\n";
    };
    memory("Kulifa2", f.memOurs, "after the jumps");
    r << "           (" << f.peakOursAtStart << " right after its start)\n";
    memory("xeyes", f.memEyes, "after its idle");
    memory("floor", f.memFloor, "after the jumps");
    r << "  Kulifa2 resident by mapping (kB), largest first:\n   ";
    long rest = 0;
    for (std::size_t i = 0; i < f.memOurs.byMapping.size(); ++i) {
        const auto& [kb, name] = f.memOurs.byMapping[i];
        if (i < 12)
            r << " " << name << " " << kb << (i % 4 == 3 ? "\n   " : ",");
        else
            rest += kb;
    }
    r << " " << f.memOurs.byMapping.size() - std::min<std::size_t>(12, f.memOurs.byMapping.size())
      << " others " << rest << "\n";
    return r.str();
}

Figures Run(const Options& o) {
    const FlyLook fly = LoadFly(o.assets);
    const std::string xeyes = e2e::FindProgram("xeyes");
    const std::vector<std::string> eyesArgs{"-shape", "-geometry", kEyesGeometry};
    std::cerr << "starting the X session\n";
    e2e::XSession s({1024, 768, true});
    const e2e::XDriver& x = s.Driver();
    x.MovePointer(kRestX, kRestY);
    Figures f;

    // Start. One unmeasured run of each first: it fills the page cache and tells where xeyes' window
    // lands and what it looks like when drawn.
    const Area flyArea = FlyArea(fly, kFlyStart.left, kFlyStart.top);
    auto flyDrawn = [&](const Screenshot& shot) { return FlyShows(fly, shot); };
    TimeToPixels(s, "Kulifa2", o.program, {}, kFlyName, flyArea, flyDrawn);
    Area eyesArea;
    {
        e2e::ChildProcess& p = s.Launch(xeyes, eyesArgs);
        const Window w = x.WaitForWindow("xeyes", 10s);
        CheckRunning(p, "xeyes");
        if (!w) throw std::runtime_error("no xeyes window appeared");
        std::optional<WindowGeometry> g;
        x.WaitFor([&] { return (g = x.Geometry(w)) && g->viewable; });
        if (!g || !g->viewable) throw std::runtime_error("the xeyes window did not map");
        eyesArea = {g->left, g->top, g->width, g->height};
        std::this_thread::sleep_for(1s);
        f.eyesBlack = CountColor(Capture(x, eyesArea), 0x000000);
        if (f.eyesBlack < 100)
            throw std::runtime_error("xeyes shows almost no black; cannot tell when it is drawn");
        p.Stop();
    }
    auto eyesDrawn = [&](const Screenshot& shot) { return CountColor(shot, 0x000000) >= 0.9 * f.eyesBlack; };
    std::cerr << "start: " << kStartRuns << " runs each, alternating\n";
    for (int i = 0; i < kStartRuns; ++i) {
        f.startOurs.values.push_back(
            TimeToPixels(s, "Kulifa2", o.program, {}, kFlyName, flyArea, flyDrawn, &f.phasesOurs));
        f.startEyes.values.push_back(
            TimeToPixels(s, "xeyes", xeyes, eyesArgs, "xeyes", eyesArea, eyesDrawn, &f.phasesEyes));
    }

    // Each program alone on the screen from here: idle right after its start, then its jumps.
    {
        std::cerr << "Kulifa2: idle " << kIdle.count() << " s, then " << kJumps << " jumps\n";
        e2e::ChildProcess* p = nullptr;
        TimeToPixels(s, "Kulifa2", o.program, {}, kFlyName, flyArea, flyDrawn, nullptr, &p);
        const Window w = x.WaitForWindow(kFlyName, 5s);
        if (!w) throw std::runtime_error("no window named " + std::string(kFlyName));
        f.peakOursAtStart = ReadMemory(*p, "Kulifa2").peak;
        f.idleOurs = MeasureIdle(*p, "Kulifa2");
        f.jumpOurs = MeasureJumps(s, w, fly, "Kulifa2", *p);
        f.memOurs = ReadMemory(*p, "Kulifa2");
        p->Stop();
    }
    {
        std::cerr << "floor: idle " << kIdle.count() << " s, then " << kJumps << " jumps\n";
        if (!x.WaitFor([&] {
                return CountColor(Capture(x, flyArea), e2e::XSession::kDeskColor) ==
                       flyArea.width * flyArea.height;
            }))
            throw std::runtime_error("the fly's place does not show the bare desk before the floor starts");
        e2e::ChildProcess& p = s.Launch(o.floor, {o.assets + "/fly.rgn"});
        const Window w = x.WaitForWindow(kFloorName, 10s);
        CheckRunning(p, "floor");
        if (!w || !x.WaitFor([&] {
                const auto g = x.Geometry(w);
                return g && g->viewable && g->left == kFlyStart.left && g->top == kFlyStart.top;
            }))
            throw std::runtime_error("the floor window did not map at the fly's start place");
        f.idleFloor = MeasureIdle(p, "floor");
        f.jumpFloor = MeasureJumps(s, w, fly, "floor", p);
        f.memFloor = ReadMemory(p, "floor");
        p.Stop();
    }
    {
        std::cerr << "xeyes: idle " << kIdle.count() << " s\n";
        e2e::ChildProcess* p = nullptr;
        TimeToPixels(s, "xeyes", xeyes, eyesArgs, "xeyes", eyesArea, eyesDrawn, nullptr, &p);
        f.idleEyes = MeasureIdle(*p, "xeyes");
        f.memEyes = ReadMemory(*p, "xeyes");
        p->Stop();
    }
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        std::string* target = a == "--program"  ? &o.program
                              : a == "--floor"  ? &o.floor
                              : a == "--assets" ? &o.assets
                              : a == "--out"    ? &o.out
                                                : nullptr;
        if (!target || i + 1 >= argc) {
            std::cerr << "usage: " << argv[0]
                      << " [--program PATH] [--floor PATH] [--assets DIR] [--out FILE]\n";
            return 2;
        }
        *target = argv[++i];
    }
    try {
        const auto t0 = Clock::now();
        const Figures f = Run(o);
        std::string report = Report(o, f);
        report += "bench time: " + Fixed(Ms(Clock::now() - t0) / 1000, 1) + " s\n";
        std::cout << "\n" << report;
        std::ofstream out(o.out);
        out << report;
        if (!out) throw std::runtime_error("cannot write " + o.out);
        std::cout << "written to " << o.out << "\n";
    } catch (const std::exception& e) {
        std::cerr << "kulifa_bench: could not measure: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
