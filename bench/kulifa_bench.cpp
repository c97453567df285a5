// Start-up, memory, escape latency, X traffic and idle wake-ups of the fly beside peers, all in
// one private X session (Xvfb 1024x768x24, openbox, trayer), rounds shuffled between the fly and
// every peer. It reports; a slow figure is not an error. The exit code is non-zero only when a
// figure could not be taken. See README.md.

// The program's headers before Xlib's, whose macros (None, Status) would break them.
#include "components/RegionData.h"

#include <poll.h>
#include <sys/utsname.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "ProcStatus.h"
#include "RequestRecorder.h"
#include "XDriver.h"
#include "XSession.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/shape.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using e2e::ShapeRect;
using e2e::WindowGeometry;

constexpr WindowGeometry kFlyStart{333, 216, 104, 119, true};
constexpr auto kSettle = 300ms;  // after the first pixels, before the CPU time and memory are read
constexpr int kRestX = 40, kRestY = 700;
// oneko runs after the pointer and sits this far from it, on bare desk in every idle case.
constexpr const char* kNekoOffset = "+600+0";
// xeyes' top-left corner lies over the empty lower right of the fly's window, so one spot of
// the screen is empty area of both (and of the floors, which share the fly's place and shape).
constexpr int kEyesLeft = 396, kEyesTop = 284;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Options {
    std::string program = KULIFA_BENCH_PROGRAM;
    std::string floor = KULIFA_BENCH_FLOOR;
    std::string qtFloor = KULIFA_BENCH_QT_FLOOR;
    std::string qtTrayFloor = KULIFA_BENCH_QT_TRAY_FLOOR;
    std::string assets = KULIFA_BENCH_ASSETS;
    std::string fontsConf = KULIFA_BENCH_FONTS_CONF;
    std::string out = KULIFA_BENCH_OUT;
    int rounds = 20;
    int jumps = 100;
    int idleSeconds = 30;
    unsigned seed = std::random_device{}();
    bool quick = false;
};

struct Samples {
    std::vector<double> values;
    bool Empty() const { return values.empty(); }
    double Median() const {
        std::vector<double> v = values;
        std::sort(v.begin(), v.end());
        const std::size_t n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }
    // Nearest rank.
    double Percentile(double p) const {
        std::vector<double> v = values;
        std::sort(v.begin(), v.end());
        const auto rank = static_cast<std::size_t>(std::ceil(p / 100 * v.size()));
        return v[std::clamp<std::size_t>(rank, 1, v.size()) - 1];
    }
    double Min() const { return *std::min_element(values.begin(), values.end()); }
    double Max() const { return *std::max_element(values.begin(), values.end()); }
};

// The table's columns.
enum Who { kKulifa, kQtTray, kQt, kEyes, kNeko, kRaw, kWhoCount };
const char* const kColumn[kWhoCount] = {"Kulifa2",      "Qt+tray floor", "Qt floor",
                                        "xeyes -shape", "oneko",         "raw Xlib floor"};

struct Program {
    Who who;
    std::string label;
    std::string path;
    std::vector<std::string> args;
    std::string windowName;
    std::vector<std::string> env;
};

struct Area {
    int left = 0, top = 0, width = 0, height = 0;
};

struct Fly {
    std::vector<ShapeRect> rects;
    std::vector<std::pair<int, int>> touchPoints;  // window coordinates, largest rectangle's centre first
    bool Covers(int x, int y) const {
        return std::any_of(rects.begin(), rects.end(), [&](const ShapeRect& r) {
            return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
        });
    }
};

Fly LoadFly(const std::string& assets) {
    std::ifstream in(assets + "/fly.rgn", std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + assets + "/fly.rgn");
    const std::vector<std::uint8_t> blob((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
    std::size_t used = 0;
    Fly fly;
    for (const auto& r : region::Decode(blob.data(), blob.size(), used))
        fly.rects.push_back({r.left, r.top, r.right, r.bottom});
    if (fly.rects.empty()) throw std::runtime_error(assets + "/fly.rgn holds no shape");
    std::vector<ShapeRect> bySize = fly.rects;
    auto area = [](const ShapeRect& r) { return (r.right - r.left) * (r.bottom - r.top); };
    std::stable_sort(bySize.begin(), bySize.end(), [&](auto& a, auto& b) { return area(a) > area(b); });
    for (const auto& r : bySize) fly.touchPoints.emplace_back((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    return fly;
}

std::string Tail(const std::string& text) {
    return text.size() <= 1500 ? text : "..." + text.substr(text.size() - 1500);
}

void CheckRunning(e2e::ChildProcess& p, const std::string& what) {
    if (!p.Running())
        throw std::runtime_error(what + " ended: " + p.Result().Describe() + "\n" + Tail(p.Stderr()));
}

// A connection of the bench's own that watches windows; closing it frees its damage objects.
struct Watch {
    Display* d = nullptr;
    int damageEvent = 0;
    explicit Watch(const std::string& display) {
        d = XOpenDisplay(display.c_str());
        if (!d) throw std::runtime_error("cannot open a second connection to " + display);
        int error = 0;
        if (!XDamageQueryExtension(d, &damageEvent, &error)) {
            XCloseDisplay(d);
            throw std::runtime_error(display + " has no DAMAGE extension");
        }
    }
    ~Watch() { XCloseDisplay(d); }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    bool WaitReadable(int timeoutMs) const {
        if (XPending(d)) return true;
        pollfd p{ConnectionNumber(d), POLLIN, 0};
        return poll(&p, 1, timeoutMs) > 0;
    }
};

// --- start ---------------------------------------------------------------------------------

struct StartSample {
    double map = 0, damage = 0, cpuAtDamage = 0, cpu = 0;
    long hwm = 0, pss = 0, dirty = 0;  // kB
};

struct Starts {
    Samples map, damage, cpuAtDamage, cpu, hwm, pss, dirty;
    void Add(const StartSample& s) {
        map.values.push_back(s.map);
        damage.values.push_back(s.damage);
        cpuAtDamage.values.push_back(s.cpuAtDamage);
        cpu.values.push_back(s.cpu);
        hwm.values.push_back(s.hwm);
        pss.values.push_back(s.pss);
        dirty.values.push_back(s.dirty);
    }
};

// From just before the fork: the MapNotify of the program's window named `windowName` and the
// first damage to it, seen on a connection that selects StructureNotify and creates a damage
// object on every top-level window as soon as the root reports it created (long before the
// window manager can map it). Then, kSettle later, its CPU time and memory. Nothing when the
// MapNotify was missed.
std::optional<StartSample> MeasureStart(e2e::XSession& s, const Program& prog) {
    e2e::XDriver& x = s.Driver();
    Watch watch(s.DisplayName());
    const Window root = DefaultRootWindow(watch.d);
    XSelectInput(watch.d, root, SubstructureNotifyMask);
    XSync(watch.d, False);

    StartSample out;
    Window main = 0;
    bool damaged = false;
    const auto t0 = Clock::now();
    e2e::ChildProcess& p = s.Launch(prog.path, prog.args, prog.env);
    Clock::time_point damagedAt, lastLook = t0;
    while (!damaged) {
        while (XPending(watch.d)) {
            XEvent e;
            XNextEvent(watch.d, &e);
            const auto now = Clock::now();
            if (e.type == CreateNotify && e.xcreatewindow.parent == root) {
                XSelectInput(watch.d, e.xcreatewindow.window, StructureNotifyMask);
                XDamageCreate(watch.d, e.xcreatewindow.window, XDamageReportNonEmpty);
                XFlush(watch.d);
            } else if (e.type == MapNotify && !main && x.Name(e.xmap.window) == prog.windowName) {
                main = e.xmap.window;
                out.map = Ms(now - t0);
            } else if (e.type == watch.damageEvent + XDamageNotify) {
                const auto& de = reinterpret_cast<const XDamageNotifyEvent&>(e);
                XDamageSubtract(watch.d, de.damage, 0, 0);
                if (main && de.drawable == main && !damaged) {
                    damaged = true;
                    damagedAt = now;
                    out.damage = Ms(now - t0);
                    out.cpuAtDamage = bench::CpuMs(p.Pid());
                }
            }
        }
        if (damaged) break;
        CheckRunning(p, prog.label);
        // Now and then the window manager maps a new window before the server has this
        // connection's StructureNotify on it, and its MapNotify goes by unseen: the start is
        // taken again.
        if (!main && Clock::now() - lastLook > 1s) {
            lastLook = Clock::now();
            const Window w = x.FindWindowByName(prog.windowName);
            const auto g = w ? x.Geometry(w) : std::nullopt;
            if (g && g->viewable) {
                p.Stop();
                x.WaitFor([&] { return !x.Geometry(w); }, 2s);
                x.TakeErrors();
                return std::nullopt;
            }
        }
        if (Clock::now() - t0 > 15s)
            throw std::runtime_error(
                prog.label +
                (main ? ": no damage to its window" : ": no window named \"" + prog.windowName + "\"") +
                " within 15 s");
        watch.WaitReadable(1);
    }
    std::this_thread::sleep_until(damagedAt + kSettle);
    CheckRunning(p, prog.label);
    out.cpu = bench::CpuMs(p.Pid());
    out.hwm = bench::StatusNumber(p.Pid(), "VmHWM");
    out.pss = bench::RollupNumber(p.Pid(), "Pss");
    out.dirty = bench::RollupNumber(p.Pid(), "Private_Dirty");
    if (out.cpuAtDamage < 0 || out.cpu < 0 || out.hwm < 0 || out.pss < 0 || out.dirty < 0)
        throw std::runtime_error(prog.label + ": no CPU time or memory figures in /proc for it");
    p.Stop();
    // The next start begins once the server has let go of this one's windows.
    x.WaitFor([&] { return !x.Geometry(main); }, 2s);
    x.TakeErrors();
    return out;
}

// --- jumps ---------------------------------------------------------------------------------

struct JumpStats {
    Samples map, damage, toUnmap, requests, replies;
    int misses = 0, skipped = 0, extraMoves = 0;
    long errors = 0;
    std::map<std::string, long> byRequest;  // over the measured jumps
};

struct Jumper {
    explicit Jumper(const Program& p) : prog(p) {}
    Program prog;
    e2e::ChildProcess* p = nullptr;
    Window w = 0;
    XID client = 0;
    JumpStats stats;
};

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

bool Near(const WindowGeometry& g, int x, int y, int margin) {
    return x >= g.left - margin && x < g.left + g.width + margin && y >= g.top - margin &&
           y < g.top + g.height + margin;
}

void StartJumper(e2e::XSession& s, Jumper& j) {
    e2e::XDriver& x = s.Driver();
    j.p = &s.Launch(j.prog.path, j.prog.args, j.prog.env);
    j.w = x.WaitForWindow(j.prog.windowName, 10s);
    CheckRunning(*j.p, j.prog.label);
    if (!j.w || !x.WaitFor([&] {
            const auto g = x.Geometry(j.w);
            return g && g->viewable;
        }))
        throw std::runtime_error(j.prog.label + ": its window did not show");
}

// One touch of `j`, then the escape: the clock runs from just before the XTest motion to the
// MapNotify after the UnmapNotify (read on `watch`, which selects StructureNotify on the window),
// provided the window is then viewable away from where it was (if not yet, to the first check,
// every 0.25 ms, that finds it so), and to the first damage after that MapNotify. A touch point
// is a shape pixel of `j` that is uncovered and outside every other jumper, so the pointer left
// there wakes nobody else. Returns false when there was no such point or no escape.
bool Jump(e2e::XSession& s, Watch& watch, Display* mark, std::vector<Jumper>& all, Jumper& j, const Fly& fly,
          std::vector<Jumper*>& markedFor) {
    e2e::XDriver& x = s.Driver();
    Display* d = x.Raw();
    CheckRunning(*j.p, j.prog.label);
    const auto g0 = x.Geometry(j.w);
    if (!g0 || !g0->viewable) throw std::runtime_error(j.prog.label + ": its window is gone or unmapped");
    std::vector<WindowGeometry> others;
    for (const Jumper& o : all)
        if (&o != &j)
            if (const auto g = x.Geometry(o.w)) others.push_back(*g);
    const Window top = TopLevelOf(d, j.w);
    std::optional<std::pair<int, int>> touch;
    for (const auto& [cx, cy] : fly.touchPoints) {
        const int px = g0->left + cx, py = g0->top + cy;
        if (px < 0 || py < 0 || px >= x.ScreenWidth() || py >= x.ScreenHeight()) continue;
        if (std::any_of(others.begin(), others.end(), [&](auto& g) { return Near(g, px, py, 2); })) continue;
        if (TopLevelAt(d, px, py) == top) {
            touch = {px, py};
            break;
        }
    }
    if (!touch) {
        ++j.stats.skipped;
        return false;
    }
    others.push_back(*g0);
    const std::pair<int, int> rests[] = {{kRestX, kRestY},
                                         {x.ScreenWidth() - 40, kRestY},
                                         {kRestX, 300},
                                         {x.ScreenWidth() - 40, 300},
                                         {x.ScreenWidth() / 2, x.ScreenHeight() - 10}};
    auto rest = rests[0];
    for (const auto& r : rests)
        if (std::none_of(others.begin(), others.end(),
                         [&](auto& g) { return Near(g, r.first, r.second, 8); })) {
            rest = r;
            break;
        }
    x.MovePointer(rest.first, rest.second);
    std::this_thread::sleep_for(5ms);
    XSync(watch.d, False);
    while (XPending(watch.d)) {
        XEvent e;
        XNextEvent(watch.d, &e);
        if (e.type == watch.damageEvent + XDamageNotify)
            XDamageSubtract(watch.d, reinterpret_cast<XDamageNotifyEvent&>(e).damage, 0, 0);
    }
    // What the server handles from here to the next mark belongs to this jump.
    XNoOp(mark);
    XSync(mark, False);
    markedFor.push_back(&j);

    const auto t0 = Clock::now();
    XTestFakeMotionEvent(d, -1, touch->first, touch->second, CurrentTime);
    XFlush(d);
    bool unmapped = false, firstCheck = true;
    double unmapMs = 0;
    std::optional<double> moveMs;
    std::optional<Clock::time_point> mapped;
    std::optional<double> mapMs, damageMs;
    std::optional<WindowGeometry> landed;
    // A move needs no new pixels (the server copies the window's), so damage may never come.
    auto settled = [&] {
        return mapMs && (damageMs || (moveMs && mapped && Clock::now() - *mapped > 50ms));
    };
    while (Clock::now() - t0 < 2s && !settled()) {
        while (XPending(watch.d)) {
            XEvent e;
            XNextEvent(watch.d, &e);
            const auto now = Clock::now();
            if (e.type == UnmapNotify && e.xunmap.window == j.w && !unmapped) {
                unmapped = true;
                unmapMs = Ms(now - t0);
            }
            if (e.type == MapNotify && e.xmap.window == j.w && unmapped && !mapped) mapped = now;
            // A program may carry its escape out as one move of the mapped window: then the
            // ConfigureNotify that moves it is the arrival.
            if (e.type == ConfigureNotify && e.xconfigure.window == j.w && !unmapped && !mapped) {
                if (!moveMs) moveMs = Ms(now - t0);
                mapped = now;
            }
            if (e.type == watch.damageEvent + XDamageNotify) {
                const auto& de = reinterpret_cast<const XDamageNotifyEvent&>(e);
                XDamageSubtract(watch.d, de.damage, 0, 0);
                if (de.drawable == j.w && mapped && !damageMs) damageMs = Ms(now - t0);
            }
        }
        if (mapped && !mapMs) {
            landed = GeometryOn(watch.d, j.w);
            if (landed && landed->viewable && (landed->left != g0->left || landed->top != g0->top))
                mapMs = Ms((firstCheck ? *mapped : Clock::now()) - t0);
            firstCheck = false;
        }
        if (!settled()) {
            pollfd pfd{ConnectionNumber(watch.d), POLLIN, 0};
            const timespec wait{0, 250'000};
            ppoll(&pfd, 1, &wait, nullptr);
        }
    }
    if (mapMs && !damageMs && moveMs) damageMs = mapMs;
    if (!mapMs || !damageMs) {
        ++j.stats.misses;
        markedFor.back() = nullptr;
        return false;
    }
    j.stats.map.values.push_back(*mapMs);
    j.stats.damage.values.push_back(*damageMs);
    j.stats.toUnmap.values.push_back(unmapMs);

    // Let the program finish with the escape (paint, late requests) before the next touch.
    WindowGeometry last = *landed;
    auto stillSince = Clock::now();
    const auto end = stillSince + 1s;
    while (Clock::now() - stillSince < 30ms && Clock::now() < end) {
        std::this_thread::sleep_for(3ms);
        const auto g = x.Geometry(j.w);
        if (g && !(*g == last)) last = *g, stillSince = Clock::now();
    }
    if (!(last == *landed)) ++j.stats.extraMoves;
    return true;
}

// When `j` had no touch point, the jumpers over or beside it are moved off with unmeasured
// touches (between marks of their own, so their requests count nowhere): one that has all its
// jumps stays where it is otherwise, and could keep `j` covered to the end.
void Unblock(e2e::XSession& s, Display* mark, std::vector<Jumper>& all, const Jumper& j, const Fly& fly,
             std::vector<Jumper*>& markedFor) {
    e2e::XDriver& x = s.Driver();
    const auto gj = x.Geometry(j.w);
    if (!gj) return;
    for (Jumper& o : all) {
        if (&o == &j) continue;
        const auto g0 = x.Geometry(o.w);
        if (!g0 || !g0->viewable || g0->left >= gj->left + gj->width + 2 ||
            gj->left >= g0->left + g0->width + 2 || g0->top >= gj->top + gj->height + 2 ||
            gj->top >= g0->top + g0->height + 2)
            continue;
        const Window top = TopLevelOf(x.Raw(), o.w);
        for (const auto& [cx, cy] : fly.touchPoints) {
            const int px = g0->left + cx, py = g0->top + cy;
            if (px < 0 || py < 0 || px >= x.ScreenWidth() || py >= x.ScreenHeight()) continue;
            if (TopLevelAt(x.Raw(), px, py) != top) continue;
            XNoOp(mark);
            XSync(mark, False);
            markedFor.push_back(nullptr);
            x.MovePointer(px, py);
            x.WaitFor(
                [&] {
                    const auto g = x.Geometry(o.w);
                    return g && g->viewable && (g->left != g0->left || g->top != g0->top);
                },
                1s);
            x.MovePointer(kRestX, kRestY);
            std::this_thread::sleep_for(50ms);
            break;
        }
    }
}

struct JumpFigures {
    long othersRequests = 0;  // requests of the other jumpers while one jumped
};

JumpFigures MeasureJumps(e2e::XSession& s, std::vector<Jumper>& jumpers, const Fly& fly, int perJumper,
                         std::mt19937& rng) {
    e2e::XDriver& x = s.Driver();
    // One at a time at the start place; each leaves it with an unmeasured jump before the next comes.
    std::shuffle(jumpers.begin(), jumpers.end(), rng);
    for (Jumper& j : jumpers) {
        std::cerr << "  starting " << j.prog.label << "\n";
        StartJumper(s, j);
        x.MovePointer(kRestX, kRestY);
        std::this_thread::sleep_for(100ms);
        const auto g0 = x.Geometry(j.w);
        const auto [cx, cy] = fly.touchPoints.front();
        x.MovePointer(g0->left + cx, g0->top + cy);
        if (!x.WaitFor(
                [&] {
                    const auto g = x.Geometry(j.w);
                    return g && g->viewable && (g->left != g0->left || g->top != g0->top);
                },
                3s))
            throw std::runtime_error(j.prog.label + ": a touch brought no escape");
        x.MovePointer(kRestX, kRestY);
        std::this_thread::sleep_for(100ms);
    }

    Watch watch(s.DisplayName());
    for (Jumper& j : jumpers) {
        XSelectInput(watch.d, j.w, StructureNotifyMask);
        XDamageCreate(watch.d, j.w, XDamageReportNonEmpty);
        j.client = bench::RequestRecorder::ClientOf(watch.d, j.w);
    }
    XSync(watch.d, False);
    Display* mark = XOpenDisplay(s.DisplayName().c_str());
    if (!mark) throw std::runtime_error("cannot open a marking connection to " + s.DisplayName());
    const Pixmap markResource = XCreatePixmap(mark, DefaultRootWindow(mark), 1, 1, 1);
    XSync(mark, False);
    const XID markClient = bench::RequestRecorder::ClientOf(mark, markResource);
    std::vector<XID> followed{markResource};
    for (const Jumper& j : jumpers) followed.push_back(j.w);
    bench::RequestRecorder recorder(s.DisplayName(), followed);

    std::vector<Jumper*> markedFor;
    std::vector<Jumper*> order;
    for (Jumper& j : jumpers) order.push_back(&j);
    for (int round = 0; round < perJumper * 3; ++round) {
        std::shuffle(order.begin(), order.end(), rng);
        bool more = false;
        for (Jumper* j : order) {
            if (static_cast<int>(j->stats.map.values.size()) >= perJumper) continue;
            if (j->stats.misses > 10) throw std::runtime_error(j->prog.label + ": touches brought no escape");
            const int skipped = j->stats.skipped;
            Jump(s, watch, mark, jumpers, *j, fly, markedFor);
            if (j->stats.skipped > skipped) Unblock(s, mark, jumpers, *j, fly, markedFor);
            more = more || static_cast<int>(j->stats.map.values.size()) < perJumper;
        }
        if (!more) break;
    }
    XNoOp(mark);
    XSync(mark, False);
    const std::vector<bench::RecordedItem> items = recorder.Stop();
    XFreePixmap(mark, markResource);
    XCloseDisplay(mark);
    for (const Jumper& j : jumpers)
        if (static_cast<int>(j.stats.map.values.size()) < perJumper)
            throw std::runtime_error(j.prog.label + ": only " + std::to_string(j.stats.map.values.size()) +
                                     " of " + std::to_string(perJumper) + " jumps could be taken");

    // Between two marks: the jump they enclose. X_NoOperation is 127.
    const bench::RequestNames names(x.Raw());
    JumpFigures figures;
    std::vector<long> requests(markedFor.size()), replies(markedFor.size());
    long index = -1;
    for (const auto& item : items) {
        if (item.client == markClient) {
            if (item.kind == bench::RecordedItem::Request && item.major == 127) ++index;
            continue;
        }
        if (index < 0 || index >= static_cast<long>(markedFor.size()) || !markedFor[index]) continue;
        Jumper& j = *markedFor[index];
        if (item.client != j.client) {
            figures.othersRequests += item.kind == bench::RecordedItem::Request;
            continue;
        }
        if (item.kind == bench::RecordedItem::Request) {
            ++requests[index];
            ++j.stats.byRequest[names.Name(item.major, item.minor)];
        } else if (item.kind == bench::RecordedItem::Reply) {
            ++replies[index];
        } else {
            ++j.stats.errors;
        }
    }
    if (index != static_cast<long>(markedFor.size()))
        throw std::runtime_error("the X request record lost marks: " + std::to_string(index) + " of " +
                                 std::to_string(markedFor.size() + 1));
    for (std::size_t i = 0; i < markedFor.size(); ++i)
        if (markedFor[i]) {
            markedFor[i]->stats.requests.values.push_back(requests[i]);
            markedFor[i]->stats.replies.values.push_back(replies[i]);
        }
    for (Jumper& j : jumpers) j.p->Stop();
    return figures;
}

// --- idle ----------------------------------------------------------------------------------

enum IdleCase { kAway, kResting, kMoving, kIdleCases };
const char* const kIdleName[kIdleCases] = {"pointer away", "pointer resting on the empty area",
                                           "pointer moving over the empty area"};

struct IdleFigures {
    std::array<std::array<std::optional<bench::SwitchDelta>, kIdleCases>, kWhoCount> wakeups;
    Area spot;  // root coordinates of the common empty spot
};

// Everything of `rects` (window coordinates) kept `margin` pixels away from the square.
bool SquareClear(const std::vector<ShapeRect>& rects, int left, int top, int size, int margin) {
    return std::none_of(rects.begin(), rects.end(), [&](const ShapeRect& r) {
        return r.left < left + size + margin && r.right > left - margin && r.top < top + size + margin &&
               r.bottom > top - margin;
    });
}

IdleFigures MeasureIdle(e2e::XSession& s, const std::vector<Program>& programs, const Fly& fly, int seconds,
                        std::mt19937& rng) {
    e2e::XDriver& x = s.Driver();
    x.MovePointer(kRestX, kRestY);
    struct Running {
        const Program* prog;
        e2e::ChildProcess* p;
        Window w;
    };
    std::vector<const Program*> order;
    for (const Program& p : programs) order.push_back(&p);
    std::shuffle(order.begin(), order.end(), rng);
    std::vector<Running> running;
    for (const Program* prog : order) {
        e2e::ChildProcess& p = s.Launch(prog->path, prog->args, prog->env);
        const Window w = x.WaitForWindow(prog->windowName, 10s);
        CheckRunning(p, prog->label);
        if (!w || !x.WaitFor([&] {
                const auto g = x.Geometry(w);
                return g && g->viewable;
            }))
            throw std::runtime_error(prog->label + ": its window did not show");
        running.push_back({prog, &p, w});
    }

    // A square of the screen inside the fly's window and xeyes' but clear of both shapes.
    IdleFigures out;
    const Running* eyes = nullptr;
    for (const auto& r : running)
        if (r.prog->who == kEyes) eyes = &r;
    const auto eyesGeometry = eyes ? x.Geometry(eyes->w) : std::nullopt;
    const auto eyesShape = eyes ? x.Shape(eyes->w, ShapeBounding) : std::nullopt;
    if (!eyesGeometry || !eyesShape) throw std::runtime_error("xeyes' window or shape cannot be read");
    const int size = 6;
    std::optional<std::pair<int, int>> spot;
    for (int y = kFlyStart.top; y + size <= kFlyStart.top + kFlyStart.height && !spot; ++y)
        for (int x0 = kFlyStart.left; x0 + size <= kFlyStart.left + kFlyStart.width && !spot; ++x0) {
            const WindowGeometry& e = *eyesGeometry;
            if (x0 < e.left || y < e.top || x0 + size > e.left + e.width || y + size > e.top + e.height)
                continue;
            if (SquareClear(fly.rects, x0 - kFlyStart.left, y - kFlyStart.top, size, 3) &&
                SquareClear(*eyesShape, x0 - e.left, y - e.top, size, 3))
                spot = {x0, y};
        }
    if (!spot) throw std::runtime_error("no spot of the screen is empty area of both the fly and xeyes");
    out.spot = {spot->first, spot->second, size, size};

    for (int c = 0; c < kIdleCases; ++c) {
        std::cerr << "  idle " << seconds << " s, " << kIdleName[c] << "\n";
        if (c == kAway)
            x.MovePointer(kRestX, kRestY);
        else
            x.MovePointer(spot->first + size / 2, spot->second + size / 2);
        std::this_thread::sleep_for(2s);  // oneko's run to its place, the windows' reaction if any
        std::vector<std::vector<bench::ThreadSwitches>> before;
        for (auto& r : running) {
            CheckRunning(*r.p, r.prog->label);
            before.push_back(bench::ReadThreadSwitches(r.p->Pid()));
        }
        const auto end = Clock::now() + std::chrono::seconds(seconds);
        if (c == kMoving) {
            // Round the square's edge, one pixel every 10 ms, as a hand moves a mouse.
            std::vector<std::pair<int, int>> path;
            for (int i = 0; i < size - 1; ++i) path.emplace_back(i, 0);
            for (int i = 0; i < size - 1; ++i) path.emplace_back(size - 1, i);
            for (int i = size - 1; i > 0; --i) path.emplace_back(i, size - 1);
            for (int i = size - 1; i > 0; --i) path.emplace_back(0, i);
            auto next = Clock::now();
            for (std::size_t i = 0; Clock::now() < end; ++i) {
                const auto& [dx, dy] = path[i % path.size()];
                XTestFakeMotionEvent(x.Raw(), -1, spot->first + dx, spot->second + dy, CurrentTime);
                XFlush(x.Raw());
                next += 10ms;
                std::this_thread::sleep_until(next);
            }
        } else {
            std::this_thread::sleep_until(end);
        }
        for (std::size_t i = 0; i < running.size(); ++i) {
            CheckRunning(*running[i].p, running[i].prog->label);
            const auto after = bench::ReadThreadSwitches(running[i].p->Pid());
            out.wakeups[running[i].prog->who][c] = bench::Difference(running[i].p->Pid(), before[i], after);
        }
    }
    x.MovePointer(kRestX, kRestY);
    for (auto& r : running) r.p->Stop();
    return out;
}

// --- report --------------------------------------------------------------------------------

int CountFonts(const std::string& conf) {
    const std::string command =
        (conf.empty() ? std::string("env -u FONTCONFIG_FILE") : "env FONTCONFIG_FILE='" + conf + "'") +
        " fc-list : file 2>/dev/null";
    FILE* f = popen(command.c_str(), "r");
    if (!f) return -1;
    int n = 0;
    for (int c; (c = std::fgetc(f)) != EOF;) n += c == '\n';
    return pclose(f) == 0 ? n : -1;
}

std::string Fixed(double v, int digits = 2) {
    std::ostringstream s;
    s << std::fixed << std::setprecision(digits) << v;
    return s.str();
}

struct Figures {
    std::array<Starts, kWhoCount> starts;
    Starts kulifaFonts, qtTrayFonts, eyesNoPresent;
    std::array<std::optional<JumpStats>, kWhoCount> jumps;
    JumpFigures jumpFigures;
    IdleFigures idle;
    int fontsStock = 0, fontsMany = 0;
    int unseenStarts = 0;  // taken again: the watch missed their MapNotify
};

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

std::string Report(const Options& o, const Figures& f) {
    std::ostringstream r;
    utsname u{};
    uname(&u);
    const std::time_t now = std::time(nullptr);
    char when[64];
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", std::gmtime(&now));
    r << "Kulifa2 bench, " << when << ", " << u.sysname << " " << u.release << " " << u.machine << ", "
      << std::thread::hardware_concurrency() << " CPUs, load average at the end " << LoadAverage()
      << "; seed " << o.seed << (o.quick ? ", quick" : "") << "\n"
      << "program: " << o.program << "\n"
      << "session: Xvfb 1024x768x24, openbox, trayer; " << o.rounds << " shuffled start rounds, " << o.jumps
      << " jumps each (shuffled), idle " << o.idleSeconds << " s per case, all peers at once\n\n";

    using Cells = std::array<std::string, kWhoCount>;
    r << "| figure |";
    for (const char* c : kColumn) r << " " << c << " |";
    r << " ratio | target |\n|---|";
    for (int i = 0; i < kWhoCount; ++i) r << "---:|";
    r << "---|---|\n";
    auto row = [&](const std::string& figure, const Cells& cells, const std::string& ratio,
                   const std::string& target) {
        r << "| " << figure << " |";
        for (const auto& c : cells) r << " " << c << " |";
        r << " " << ratio << " | " << target << " |\n";
    };
    auto ratio = [](double a, double b, const char* peer) {
        return b > 0 ? Fixed(a / b) + "× " + peer : std::string("-");
    };
    auto startRow = [&](const std::string& figure, Samples Starts::*field, double scale, int digits,
                        const std::string& target) {
        Cells cells;
        for (int i = 0; i < kWhoCount; ++i) cells[i] = Fixed((f.starts[i].*field).Median() * scale, digits);
        row(figure, cells,
            ratio((f.starts[kKulifa].*field).Median(), (f.starts[kQtTray].*field).Median(), "Qt+tray"),
            target);
    };
    const double mib = 1.0 / 1024;
    startRow("fork to MapNotify (ms)", &Starts::map, 1, 1, "≤ 1.05× Qt+tray floor");
    startRow("fork to first pixels, damage (ms)", &Starts::damage, 1, 1, "≤ 1.05× Qt+tray floor");
    startRow("CPU to first pixels (ms)", &Starts::cpuAtDamage, 1, 1, "");
    startRow("CPU to start, first pixels + 0.3 s (ms)", &Starts::cpu, 1, 1, "");
    startRow("VmHWM (MiB)", &Starts::hwm, mib, 2, "");
    startRow("PSS (MiB)", &Starts::pss, mib, 2, "");
    startRow("private dirty (MiB)", &Starts::dirty, mib, 2, "≤ 1.1× Qt+tray floor");
    {
        const double k = f.kulifaFonts.damage.Median() / f.starts[kKulifa].damage.Median();
        const double q = f.qtTrayFonts.damage.Median() / f.starts[kQtTray].damage.Median();
        Cells cells;
        cells[kKulifa] = Fixed(k) + "×";
        cells[kQtTray] = Fixed(q) + "×";
        row("first pixels with " + std::to_string(f.fontsMany) + " fonts / with " +
                std::to_string(f.fontsStock),
            cells, Fixed(k) + "× stock fonts", "≤ 1.05×");
        const double kc = f.kulifaFonts.cpu.Median() / f.starts[kKulifa].cpu.Median();
        const double qc = f.qtTrayFonts.cpu.Median() / f.starts[kQtTray].cpu.Median();
        cells[kKulifa] = Fixed(kc) + "×";
        cells[kQtTray] = Fixed(qc) + "×";
        row("CPU to start with " + std::to_string(f.fontsMany) + " fonts / with " +
                std::to_string(f.fontsStock),
            cells, Fixed(kc) + "× stock fonts", "");
    }
    auto jumpRow = [&](const std::string& figure, const std::function<double(const JumpStats&)>& value,
                       int digits, bool withRatio, const std::string& target) {
        Cells cells;
        for (int i = 0; i < kWhoCount; ++i) cells[i] = f.jumps[i] ? Fixed(value(*f.jumps[i]), digits) : "";
        std::string rt;
        if (withRatio) {
            const double k = value(*f.jumps[kKulifa]);
            rt = ratio(k, value(*f.jumps[kQt]), "Qt") + ", " + ratio(k, value(*f.jumps[kRaw]), "raw");
        }
        row(figure, cells, rt, target);
    };
    jumpRow(
        "jump, touch to landing, median (ms)", [](auto& j) { return j.map.Median(); }, 2, true,
        "≤ 1.0× Qt floor, ≤ 1.25× raw floor");
    jumpRow(
        "jump, touch to landing, p95 (ms)", [](auto& j) { return j.map.Percentile(95); }, 2, true, "");
    jumpRow(
        "jump, touch to landing, max (ms)", [](auto& j) { return j.map.Max(); }, 2, false, "< 16 ms");
    jumpRow(
        "jump, touch to damage, median (ms)", [](auto& j) { return j.damage.Median(); }, 2, true, "");
    jumpRow(
        "jump, touch to damage, p95 (ms)", [](auto& j) { return j.damage.Percentile(95); }, 2, true, "");
    jumpRow(
        "jump, touch to damage, max (ms)", [](auto& j) { return j.damage.Max(); }, 2, false, "");
    jumpRow(
        "X requests per jump (median)", [](auto& j) { return j.requests.Median(); }, 0, true, "");
    jumpRow(
        "X replies (round trips) per jump (median)", [](auto& j) { return j.replies.Median(); }, 0, false,
        "");
    for (int c = 0; c < kIdleCases; ++c) {
        Cells cells;
        for (int i = 0; i < kWhoCount; ++i)
            cells[i] = f.idle.wakeups[i][c] ? std::to_string(f.idle.wakeups[i][c]->all) : "";
        row("wake-ups in " + std::to_string(o.idleSeconds) + " s, " + kIdleName[c], cells, "", "0");
    }

    r << "\nNotes\n";
    r << "- xeyes without Present (`+present`): fork to MapNotify " << Fixed(f.eyesNoPresent.map.Median(), 1)
      << " ms, to first pixels " << Fixed(f.eyesNoPresent.damage.Median(), 1)
      << " ms; with Present the first pixels come "
      << Fixed(f.starts[kEyes].damage.Median() - f.starts[kEyes].map.Median(), 1)
      << " ms after the MapNotify (median), without "
      << Fixed(f.eyesNoPresent.damage.Median() - f.eyesNoPresent.map.Median(), 1) << " ms.\n";
    auto spread = [](const Samples& s) {
        return Fixed(s.Min(), 1) + " / " + Fixed(s.Median(), 1) + " / " + Fixed(s.Max(), 1);
    };
    r << "- fork to first pixels, min / median / max (ms):";
    for (int i = 0; i < kWhoCount; ++i) r << " " << kColumn[i] << " " << spread(f.starts[i].damage) << ";";
    r << " Kulifa2 with many fonts " << spread(f.kulifaFonts.damage) << "; Qt+tray floor with many fonts "
      << spread(f.qtTrayFonts.damage) << ".\n";
    r << "- starts taken again because the watch missed their MapNotify: " << f.unseenStarts << "\n";
    r << "- many fonts: a FONTCONFIG_FILE that adds the unpacked font packages to the stock configuration ("
      << f.fontsMany << " fonts as fc-list counts them, against " << f.fontsStock << "); " << o.fontsConf
      << ".\n";
    for (int i = 0; i < kWhoCount; ++i) {
        if (!f.jumps[i]) continue;
        const JumpStats& j = *f.jumps[i];
        std::vector<std::pair<long, std::string>> top;
        for (const auto& [name, n] : j.byRequest) top.emplace_back(n, name);
        std::sort(top.rbegin(), top.rend());
        r << "- " << kColumn[i] << " jumps: touch to UnmapNotify median " << Fixed(j.toUnmap.Median())
          << " ms; requests per jump min/max " << j.requests.Min() << "/" << j.requests.Max()
          << ", replies min/max " << j.replies.Min() << "/" << j.replies.Max() << ", errors " << j.errors
          << "; skipped (covered) " << j.skipped << ", misses " << j.misses << ", moves after landing "
          << j.extraMoves << "; requests per jump by kind:";
        const double n = static_cast<double>(j.map.values.size());
        for (std::size_t k = 0; k < top.size() && k < 12; ++k)
            r << (k ? ", " : " ") << top[k].second << " " << Fixed(top[k].first / n, 1);
        r << "\n";
    }
    r << "- requests of the other jumpers during a jump (their repaints when the jumper uncovers or covers "
         "them): "
      << f.jumpFigures.othersRequests << "\n";
    r << "- idle spot: " << f.idle.spot.width << "x" << f.idle.spot.height << " at " << f.idle.spot.left
      << "," << f.idle.spot.top << "; wake-ups by thread:\n";
    for (int i = 0; i < kWhoCount; ++i) {
        r << "  - " << kColumn[i] << ":";
        for (int c = 0; c < kIdleCases; ++c) {
            const auto& w = f.idle.wakeups[i][c];
            r << (c ? "; " : " ") << kIdleName[c] << ": "
              << (w ? (w->byThread.empty() ? "none" : w->byThread) + " (" + std::to_string(w->threads) +
                          " threads)"
                    : "-");
        }
        r << "\n";
    }
    return r.str();
}

Figures Run(Options& o) {
    const Fly fly = LoadFly(o.assets);
    std::ifstream fontsConf(o.fontsConf);
    if (!fontsConf)
        throw std::runtime_error("no many-fonts configuration at " + o.fontsConf +
                                 " (build the kulifa_bench_fonts target, or pass --fonts-conf)");
    Figures f;
    f.fontsStock = CountFonts("");
    f.fontsMany = CountFonts(o.fontsConf);
    if (f.fontsStock <= 0 || f.fontsMany <= f.fontsStock)
        throw std::runtime_error("fc-list cannot count the fonts (stock " + std::to_string(f.fontsStock) +
                                 ", many " + std::to_string(f.fontsMany) + ")");

    std::string neko;
    try {
        neko = e2e::FindProgram("oneko");
    } catch (const std::exception&) {
        neko = e2e::FindProgram("/usr/games/oneko");
    }
    const std::string xeyes = e2e::FindProgram("xeyes");
    const std::string bmp = o.assets + "/fly.bmp", rgn = o.assets + "/fly.rgn";
    const std::string eyesGeometry = "150x100+" + std::to_string(kEyesLeft) + "+" + std::to_string(kEyesTop);
    const std::vector<std::string> manyFonts{"FONTCONFIG_FILE=" + o.fontsConf};
    const Program kulifa{kKulifa, "Kulifa2", o.program, {}, "MainForm", {}};
    const Program qtTray{kQtTray, "Qt+tray floor", o.qtTrayFloor, {rgn, bmp}, "kulifa bench qt tray floor",
                         {}};
    const Program qt{kQt, "Qt floor", o.qtFloor, {rgn, bmp}, "kulifa bench qt floor", {}};
    const Program eyes{kEyes, "xeyes", xeyes, {"-shape", "-geometry", eyesGeometry}, "xeyes", {}};
    const Program nekoProg{kNeko, "oneko", neko, {"-speed", "40", "-position", kNekoOffset}, neko, {}};
    const Program raw{kRaw, "raw floor", o.floor, {rgn}, "kulifa bench floor", {}};
    Program kulifaFonts = kulifa, qtTrayFonts = qtTray, eyesNoPresent = eyes;
    kulifaFonts.label += " with many fonts";
    kulifaFonts.env = manyFonts;
    qtTrayFonts.label += " with many fonts";
    qtTrayFonts.env = manyFonts;
    eyesNoPresent.label += " +present";
    eyesNoPresent.args.push_back("+present");

    struct Variant {
        const Program* prog;
        Starts* into;
    };
    std::vector<Variant> variants{
        {&kulifa, &f.starts[kKulifa]},  {&qtTray, &f.starts[kQtTray]},  {&qt, &f.starts[kQt]},
        {&eyes, &f.starts[kEyes]},      {&nekoProg, &f.starts[kNeko]},  {&raw, &f.starts[kRaw]},
        {&kulifaFonts, &f.kulifaFonts}, {&qtTrayFonts, &f.qtTrayFonts}, {&eyesNoPresent, &f.eyesNoPresent}};

    std::mt19937 rng(o.seed);
    std::cerr << "starting the X session\n";
    e2e::XSession s({1024, 768, true});
    e2e::XDriver& x = s.Driver();
    x.MovePointer(kRestX, kRestY);

    // One unmeasured round first: page cache, font caches.
    std::cerr << "start: 1 unmeasured and " << o.rounds << " measured rounds of " << variants.size()
              << " programs, each round shuffled\n";
    for (int round = -1; round < o.rounds; ++round) {
        std::shuffle(variants.begin(), variants.end(), rng);
        for (const Variant& v : variants) {
            std::optional<StartSample> sample;
            for (int attempt = 0; !sample; ++attempt) {
                if (attempt == 5) throw std::runtime_error(v.prog->label + ": five starts went unseen");
                if (!(sample = MeasureStart(s, *v.prog))) ++f.unseenStarts;
            }
            if (round >= 0) v.into->Add(*sample);
        }
    }

    std::cerr << "jumps: " << o.jumps << " each, shuffled\n";
    {
        std::vector<Jumper> jumpers{Jumper(kulifa), Jumper(qtTray), Jumper(qt), Jumper(raw)};
        f.jumpFigures = MeasureJumps(s, jumpers, fly, o.jumps, rng);
        for (const Jumper& j : jumpers) f.jumps[j.prog.who] = j.stats;
    }

    std::cerr << "idle: all " << kWhoCount << " programs at once\n";
    f.idle = MeasureIdle(s, {kulifa, qtTray, qt, eyes, nekoProg, raw}, fly, o.idleSeconds, rng);
    return f;
}

int Usage(const char* argv0) {
    std::cerr << "usage: " << argv0
              << " [--quick] [--rounds N] [--jumps N] [--idle SECONDS] [--seed N] [--program PATH]\n"
                 "       [--floor PATH] [--qt-floor PATH] [--qt-tray-floor PATH] [--assets DIR]\n"
                 "       [--fonts-conf FILE] [--out FILE]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    XInitThreads();  // the X request recorder reads its connection on a thread of its own
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--quick") {
            o.quick = true;
            o.rounds = 5;
            o.jumps = 20;
            o.idleSeconds = 3;
            continue;
        }
        std::string* text = a == "--program"         ? &o.program
                            : a == "--floor"         ? &o.floor
                            : a == "--qt-floor"      ? &o.qtFloor
                            : a == "--qt-tray-floor" ? &o.qtTrayFloor
                            : a == "--assets"        ? &o.assets
                            : a == "--fonts-conf"    ? &o.fontsConf
                            : a == "--out"           ? &o.out
                                                     : nullptr;
        int* number = a == "--rounds"  ? &o.rounds
                      : a == "--jumps" ? &o.jumps
                      : a == "--idle"  ? &o.idleSeconds
                                       : nullptr;
        if ((!text && !number && a != "--seed") || i + 1 >= argc) return Usage(argv[0]);
        const std::string value = argv[++i];
        if (text) {
            *text = value;
            continue;
        }
        char* end = nullptr;
        const unsigned long n = std::strtoul(value.c_str(), &end, 10);
        if (value.empty() || *end || n > (number ? 1'000'000ul : 0xFFFFFFFFul) || (number && n < 1)) {
            std::cerr << argv[0] << ": " << a << " wants a whole number" << (number ? " from 1" : "")
                      << ", not \"" << value << "\"\n";
            return 2;
        }
        if (number)
            *number = static_cast<int>(n);
        else
            o.seed = static_cast<unsigned>(n);
    }
    try {
        const auto t0 = Clock::now();
        const Figures f = Run(o);
        std::string report = Report(o, f);
        report += "\nbench time: " + Fixed(Ms(Clock::now() - t0) / 1000, 1) + " s\n";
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
