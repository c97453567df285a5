// The X benchmarks' measurements; see XMeasure.h.

// The program's headers before Xlib's, whose macros (None, Status) would break them.
#include "components/RegionData.h"
#include "assetkit/Bytes.h"

#include "XMeasure.h"

#include <poll.h>
#include <unistd.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "RequestRecorder.h"

#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>

namespace bench {

using namespace std::chrono_literals;

namespace {

constexpr auto kSettle = 300ms;  // after the first pixels, before the CPU time and memory are read

}  // namespace

// Needs at least one value. Sorts a copy, so the samples keep the order they were taken in. For 9,
// 1, 4, 3 the middle pair is 3 and 4 and the median 3.5.
double Samples::Median() const {
    std::vector<double> v = values;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Nearest rank, with no interpolation: for p = 90 and 25 values the rank is ceil(22.5) = 23, which
// is v[22]. The clamp turns rank 0, from p = 0, into the smallest value. Needs at least one value.
double Samples::Percentile(double p) const {
    std::vector<double> v = values;
    std::sort(v.begin(), v.end());
    const auto rank = static_cast<std::size_t>(std::ceil(p / 100 * v.size()));
    return v[std::clamp<std::size_t>(rank, 1, v.size()) - 1];
}

// Both extremes dereference an iterator, so they need at least one value.
double Samples::Min() const { return *std::min_element(values.begin(), values.end()); }
double Samples::Max() const { return *std::max_element(values.begin(), values.end()); }

// Right and bottom edges are exclusive: a rectangle from 0 to 10 covers pixels 0 to 9, so two that
// share an edge share no pixel.
bool Fly::Covers(int x, int y) const {
    return std::any_of(rects.begin(), rects.end(), [&](const ShapeRect& r) {
        return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
    });
}

Fly LoadFly(const std::string& assets) {
    const assetkit::Bytes blob = assetkit::ReadFile(assets + "/fly.rgn");
    std::size_t used = 0;
    Fly fly;
    for (const auto& r : region::Decode(blob.data(), blob.size(), used))
        fly.rects.push_back({r.left, r.top, r.right, r.bottom});
    if (fly.rects.empty()) throw std::runtime_error(assets + "/fly.rgn holds no shape");
    // A copy is sorted, so that fly.rects keeps the order of the file.
    std::vector<ShapeRect> bySize = fly.rects;
    auto area = [](const ShapeRect& r) { return (r.right - r.left) * (r.bottom - r.top); };
    // Largest first, so touchPoints.front() is the centre of the biggest rectangle, with the most
    // shape around it. The stable sort keeps equal areas in file order, which gives the same touch
    // points on every run.
    std::stable_sort(bySize.begin(), bySize.end(), [&](auto& a, auto& b) { return area(a) > area(b); });
    // Coordinates relative to the window's corner; users add the window's position. The centre
    // stays inside the rectangle even at one pixel wide: left 10 and right 11 give 10.
    for (const auto& r : bySize) fly.touchPoints.emplace_back((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    return fly;
}

// Keeps the last 1500 bytes, since a failing program's final messages are at the end.
std::string Tail(const std::string& text) {
    return text.size() <= 1500 ? text : "..." + text.substr(text.size() - 1500);
}

// Called inside the waiting loops as well, so that a crash ends the wait at once with its cause
// instead of running into a timeout.
void CheckRunning(e2e::ChildProcess& p, const std::string& what) {
    if (!p.Running())
        throw std::runtime_error(what + " ended: " + p.Result().Describe() + "\n" + Tail(p.Stderr()));
}

// Watches on a connection of its own, so its events do not mix with the driver's. The server
// assigns extension event codes at run time, hence the stored damageEvent that event types are
// compared with.
Watch::Watch(const std::string& display) {
    d = XOpenDisplay(display.c_str());
    if (!d) throw std::runtime_error("cannot open a second connection to " + display);
    int error = 0;
    if (!XDamageQueryExtension(d, &damageEvent, &error)) {
        // The destructor does not run for a constructor that throws, so the connection is closed
        // here.
        XCloseDisplay(d);
        throw std::runtime_error(display + " has no DAMAGE extension");
    }
}

// Closing the connection also makes the server drop the damage objects created on it.
Watch::~Watch() { XCloseDisplay(d); }

void Watch::Pump(const std::function<void(Window, std::chrono::steady_clock::time_point)>& mapped,
                 const std::function<void(Drawable, std::chrono::steady_clock::time_point)>& damaged) {
    // Handles everything queued and returns without waiting. An event is stamped when it is read,
    // not when the server made it, so callers must pump often for the times to be close.
    const Window root = DefaultRootWindow(d);
    while (XPending(d)) {
        XEvent e;
        XNextEvent(d, &e);
        const auto now = std::chrono::steady_clock::now();
        // Arrives only if the caller selected SubstructureNotify on the root. The selection made
        // on the window stays with it when a window manager moves it into a frame, so its
        // MapNotify still comes. A window can be reported mapped both through the root and through
        // itself, which is why callers keep the first report.
        if (e.type == CreateNotify && e.xcreatewindow.parent == root) {
            XSelectInput(d, e.xcreatewindow.window, StructureNotifyMask);
            XDamageCreate(d, e.xcreatewindow.window, XDamageReportNonEmpty);
            // Sent at once, because the selection has to reach the server before the window is
            // mapped.
            XFlush(d);
        } else if (e.type == MapNotify) {
            mapped(e.xmap.window, now);
        } else if (e.type == damageEvent + XDamageNotify) {
            const auto& de = reinterpret_cast<const XDamageNotifyEvent&>(e);
            // With XDamageReportNonEmpty an event comes when the region goes from empty to
            // non-empty; unless it is emptied here, later damage would bring no event.
            XDamageSubtract(d, de.damage, 0, 0);
            damaged(de.drawable, now);
        }
    }
}

bool Watch::WaitReadable(int timeoutMs) const {
    // Xlib may have read events into its own queue already, and poll on the socket would then wait
    // although there is work. A timeout and a failed poll both give false.
    if (XPending(d)) return true;
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    return poll(&p, 1, timeoutMs) > 0;
}

// --- start ---------------------------------------------------------------------------------

void Starts::Add(const StartSample& s) {
    // All seven series grow together, so one index means the same start in each of them.
    map.values.push_back(s.map);
    damage.values.push_back(s.damage);
    cpuAtDamage.values.push_back(s.cpuAtDamage);
    cpu.values.push_back(s.cpu);
    hwm.values.push_back(s.hwm);
    pss.values.push_back(s.pss);
    dirty.values.push_back(s.dirty);
}

// From just before the fork: the MapNotify of the program's window named `windowName` and the
// first damage to it, seen on a connection that selects StructureNotify and creates a damage
// object on every top-level window as soon as the root reports it created (long before the
// window manager can map it). Then, kSettle later, its CPU time and memory. Nothing when the
// MapNotify was missed.
std::optional<StartSample> MeasureStart(e2e::XSession& s, const Program& prog) {
    e2e::XDriver& x = s.Driver();
    Watch watch(s.DisplayName());
    const Window root = DefaultRootWindow(watch.d);
    // Must be in force before the launch: a window created earlier than the selection gets no
    // damage object. XSync waits until the server has handled it.
    XSelectInput(watch.d, root, SubstructureNotifyMask);
    XSync(watch.d, False);

    StartSample out;
    Window main = 0;
    bool damaged = false;
    const auto t0 = Clock::now();
    e2e::ChildProcess& p = s.Launch(prog.path, prog.args, prog.env);
    Clock::time_point damagedAt, lastLook = t0;
    while (!damaged) {
        watch.Pump(
            [&](Window w, Clock::time_point now) {
                // The name is read when the window is mapped, and the first window that bears it
                // stays the one measured.
                if (!main && x.Name(w) == prog.windowName) {
                    main = w;
                    out.map = Ms(now - t0);
                }
            },
            [&](Drawable drawable, Clock::time_point now) {
                if (main && drawable == main && !damaged) {
                    damaged = true;
                    damagedAt = now;
                    out.damage = Ms(now - t0);
                    // Read inside the callback, as close to the first damage as possible; any
                    // later reading would add the CPU time of further work.
                    out.cpuAtDamage = CpuMs(p.Pid());
                }
            });
        if (damaged) break;
        CheckRunning(p, prog.label);
        // Now and then the window manager maps a new window before the server has this
        // connection's StructureNotify on it, and its MapNotify goes by unseen: the start is
        // taken again.
        if (!main && Clock::now() - lastLook > 1s) {
            // At most one search a second, as looking through the window tree costs requests to
            // the server that is being timed.
            lastLook = Clock::now();
            const Window w = x.FindWindowByName(prog.windowName);
            const auto g = w ? x.Geometry(w) : std::nullopt;
            if (g && g->viewable) {
                // The arrival time is lost, so this start is ended and cleared away, and the empty
                // result tells MeasureStartRounds to take it again.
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
    // Counted from the first damage rather than from now, so that all starts are read at the same
    // age however long the loop took to notice.
    std::this_thread::sleep_until(damagedAt + kSettle);
    CheckRunning(p, prog.label);
    out.cpu = CpuMs(p.Pid());
    out.hwm = StatusNumber(p.Pid(), "VmHWM");
    out.pss = RollupNumber(p.Pid(), "Pss");
    out.dirty = RollupNumber(p.Pid(), "Private_Dirty");
    // The readers give -1 for a figure they cannot find; one such value would spoil the
    // statistics, so the whole start fails.
    if (out.cpuAtDamage < 0 || out.cpu < 0 || out.hwm < 0 || out.pss < 0 || out.dirty < 0)
        throw std::runtime_error(prog.label + ": no CPU time or memory figures in /proc for it");
    p.Stop();
    // The next start begins once the server has let go of this one's windows.
    x.WaitFor([&] { return !x.Geometry(main); }, 2s);
    x.TakeErrors();
    return out;
}

int MeasureStartRounds(e2e::XSession& s, std::vector<StartVariant>& variants, int rounds, std::mt19937& rng) {
    std::cerr << "start: 1 unmeasured and " << rounds << " measured rounds of " << variants.size()
              << " programs, each round shuffled\n";
    int unseen = 0;
    for (int round = -1; round < rounds; ++round) {
        // A new order each round spreads slow drift of the machine over the variants. The caller's
        // vector itself is reordered; `into` travels with its variant.
        std::shuffle(variants.begin(), variants.end(), rng);
        for (const StartVariant& v : variants) {
            std::optional<StartSample> sample;
            for (int attempt = 0; !sample; ++attempt) {
                // Attempts 0 to 4 are made; when all five return nothing the measurement gives up.
                // Each unseen start also counts in the returned total.
                if (attempt == 5) throw std::runtime_error(v.prog->label + ": five starts went unseen");
                if (!(sample = MeasureStart(s, *v.prog))) ++unseen;
            }
            // Round -1 runs like the others, but its sample is dropped.
            if (round >= 0) v.into->Add(*sample);
        }
    }
    return unseen;
}

// --- jumps ---------------------------------------------------------------------------------

namespace {

// Climbs until the parent is the root. Under a window manager that reparents, the result is the
// frame, which is also what TopLevelAt returns, so the two can be compared. Gives 0 when a query
// fails.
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
    // Translating from the root to itself leaves the point as it is; what matters is `child`, the
    // root's child at that point, or 0 over the bare root.
    XTranslateCoordinates(d, DefaultRootWindow(d), DefaultRootWindow(d), x, y, &rx, &ry, &child);
    return child;
}

std::optional<WindowGeometry> GeometryOn(Display* d, Window w) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d, w, &a)) return std::nullopt;
    WindowGeometry g;
    Window child = 0;
    // The position in the attributes is relative to the parent, which may be a frame, so the
    // window's own origin is translated to root coordinates.
    if (!XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &g.left, &g.top, &child))
        return std::nullopt;
    g.width = a.width;
    g.height = a.height;
    g.viewable = a.map_state == IsViewable;
    return g;
}

bool Near(const WindowGeometry& g, int x, int y, int margin) {
    // The window's bounding box grown by the margin, far edges exclusive: left 100, width 50 and
    // margin 2 accept x from 98 to 151.
    return x >= g.left - margin && x < g.left + g.width + margin && y >= g.top - margin &&
           y < g.top + g.height + margin;
}

void CollectNamed(e2e::XDriver& x, Window top, const std::string& name, std::vector<Window>& out) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(x.Raw(), top, &root, &parent, &children, &n)) return;
    // Unmapped windows are collected too; the caller tests viewability itself.
    if (top != x.Root() && x.Name(top) == name) out.push_back(top);
    for (unsigned i = 0; i < n; ++i) CollectNamed(x, children[i], name, out);
    if (children) XFree(children);
}

}  // namespace

// Two copies of one program (two conditions, or two builds) name their windows alike: the new
// one's window is the one of that name that no earlier start took.
Window WaitForNewWindow(e2e::XDriver& x, const std::string& name, const std::vector<Window>& taken) {
    Window found = 0;
    // Polls the whole tree for up to 10 s and gives 0 if nothing new appears. Windows must
    // therefore be started one at a time, with the earlier ones listed in `taken`, to match a
    // window to its process.
    x.WaitFor(
        [&] {
            std::vector<Window> all;
            CollectNamed(x, x.Root(), name, all);
            for (Window w : all)
                if (std::find(taken.begin(), taken.end(), w) == taken.end()) {
                    const auto g = x.Geometry(w);
                    if (g && g->viewable) found = w;
                }
            return found != 0;
        },
        10s);
    return found;
}

namespace {

void StartJumper(e2e::XSession& s, Jumper& j, const std::vector<Window>& taken) {
    e2e::XDriver& x = s.Driver();
    // The jumper keeps a pointer to the session's process object, which must stay in place until
    // MeasureJumps stops it.
    j.p = &s.Launch(j.prog.path, j.prog.args, j.prog.env);
    j.w = WaitForNewWindow(x, j.prog.windowName, taken);
    CheckRunning(*j.p, j.prog.label);
    if (!j.w) throw std::runtime_error(j.prog.label + ": its window did not show");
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
    // Three connections share the work: this one moves the pointer, `watch` hears what the window
    // does, and `mark` puts dividers into the recorded request stream.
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
    // Tried from the largest rectangle down; the first point that is on screen, clear of the
    // others and truly on top is used. For a window at left 400 the point 30 becomes px 430.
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
        // Leaves before a mark is sent, so markedFor needs no entry. Kept apart from misses,
        // because the caller answers a skip with Unblock and too many misses with an error.
        ++j.stats.skipped;
        return false;
    }
    // The resting place must be clear of `j` as well, otherwise the pointer would touch it before
    // the clock starts.
    others.push_back(*g0);
    const std::pair<int, int> rests[] = {{kRestX, kRestY},
                                         {x.ScreenWidth() - 40, kRestY},
                                         {kRestX, 300},
                                         {x.ScreenWidth() - 40, 300},
                                         {x.ScreenWidth() / 2, x.ScreenHeight() - 10}};
    // The first place serves as a fallback when none of the five is clear of all windows.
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
    // Old events are thrown away so that they cannot pass for this jump's. Damage must still be
    // subtracted, or the next painting would raise no event.
    while (XPending(watch.d)) {
        XEvent e;
        XNextEvent(watch.d, &e);
        if (e.type == watch.damageEvent + XDamageNotify)
            XDamageSubtract(watch.d, reinterpret_cast<XDamageNotifyEvent&>(e).damage, 0, 0);
    }
    // What the server handles from here to the next mark belongs to this jump.
    XNoOp(mark);
    // The round trip makes the server handle the mark before the motion goes out on another
    // connection; otherwise their order in the record would be open.
    XSync(mark, False);
    // One entry per mark, in the same order: the record is later divided by counting marks, and
    // entry n names the jumper that mark n opened.
    markedFor.push_back(&j);

    const auto t0 = Clock::now();
    XTestFakeMotionEvent(d, -1, touch->first, touch->second, CurrentTime);
    XFlush(d);
    // Two courses are followed: unmap, then map elsewhere, or a single move while mapped. In the
    // second unmapMs stays 0 and moveMs is set. `mapped` holds the time of the arrival event in
    // both.
    bool unmapped = false, firstCheck = true;
    double unmapMs = 0;
    std::optional<double> moveMs;
    std::optional<Clock::time_point> mapped;
    std::optional<double> mapMs, damageMs;
    std::optional<WindowGeometry> landed;
    // A move needs no new pixels (the server copies the window's), so damage may never come.
    auto settled = [&] { return mapMs && (damageMs || (moveMs && mapped && Clock::now() - *mapped > 50ms)); };
    // Ends when arrival and damage are known, when a move has gone 50 ms without damage, or after
    // 2 s, which counts as a miss.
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
                // A ConfigureNotify may also report something other than a move; the position test
                // below decides whether the window has really gone elsewhere.
                if (!moveMs) moveMs = Ms(now - t0);
                mapped = now;
            }
            if (e.type == watch.damageEvent + XDamageNotify) {
                const auto& de = reinterpret_cast<const XDamageNotifyEvent&>(e);
                XDamageSubtract(watch.d, de.damage, 0, 0);
                // Damage before the arrival belongs to the old place and is not counted.
                if (de.drawable == j.w && mapped && !damageMs) damageMs = Ms(now - t0);
            }
        }
        if (mapped && !mapMs) {
            // Asked on the watching connection after the event. If the map came at 12 ms with the
            // window elsewhere already, 12 is recorded; if a later pass is the first to find it
            // moved, the time of that pass is.
            landed = GeometryOn(watch.d, j.w);
            if (landed && landed->viewable && (landed->left != g0->left || landed->top != g0->top))
                mapMs = Ms((firstCheck ? *mapped : Clock::now()) - t0);
            firstCheck = false;
        }
        if (!settled()) {
            pollfd pfd{ConnectionNumber(watch.d), POLLIN, 0};
            const timespec wait{0, 250'000};
            // ppoll takes its timeout in nanoseconds, here 0.25 ms; poll could not wait for less
            // than 1 ms. An event ends the wait early.
            ppoll(&pfd, 1, &wait, nullptr);
        }
    }
    // A move that needed no painting has its pixels on arrival, so the arrival time stands for the
    // damage too.
    if (mapMs && !damageMs && moveMs) damageMs = mapMs;
    if (!mapMs || !damageMs) {
        ++j.stats.misses;
        // The mark is already in the record, so its entry stays and is emptied; removing it would
        // shift all later jumps by one.
        markedFor.back() = nullptr;
        return false;
    }
    // Pushed together for a successful jump; the size of the map series is how MeasureJumps counts
    // the jumps taken.
    j.stats.map.values.push_back(*mapMs);
    j.stats.damage.values.push_back(*damageMs);
    j.stats.toUnmap.values.push_back(unmapMs);

    // Let the program finish with the escape (paint, late requests) before the next touch.
    WindowGeometry last = *landed;
    // Waits until the window has kept its place for 30 ms, for 1 s at most; a change of geometry
    // starts the 30 ms again. Requests sent meanwhile still count for this jump, as the next mark
    // comes later.
    auto stillSince = Clock::now();
    const auto end = stillSince + 1s;
    while (Clock::now() - stillSince < 30ms && Clock::now() < end) {
        std::this_thread::sleep_for(3ms);
        const auto g = x.Geometry(j.w);
        if (g && !(*g == last)) last = *g, stillSince = Clock::now();
    }
    // Counts the jump once if the window ended somewhere other than where it landed, however many
    // moves it made.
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
        // Skips windows that lie wholly to one side, with 2 pixels to spare: beside a `j` that
        // spans 100 to 150, a window at left 152 stays and one at 151 is moved.
        if (!g0 || !g0->viewable || g0->left >= gj->left + gj->width + 2 ||
            gj->left >= g0->left + g0->width + 2 || g0->top >= gj->top + gj->height + 2 ||
            gj->top >= g0->top + g0->height + 2)
            continue;
        const Window top = TopLevelOf(x.Raw(), o.w);
        for (const auto& [cx, cy] : fly.touchPoints) {
            const int px = g0->left + cx, py = g0->top + cy;
            if (px < 0 || py < 0 || px >= x.ScreenWidth() || py >= x.ScreenHeight()) continue;
            // A point where `o` is itself covered would touch another window, so the next point is
            // tried.
            if (TopLevelAt(x.Raw(), px, py) != top) continue;
            XNoOp(mark);
            XSync(mark, False);
            // The empty entry keeps marks and list in step while leaving these requests out of the
            // figures.
            markedFor.push_back(nullptr);
            x.MovePointer(px, py);
            // The result is not used: a window that stays put gets another chance when `j` is
            // skipped again in a later round.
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

}  // namespace

JumpFigures MeasureJumps(e2e::XSession& s, std::vector<Jumper>& jumpers, const Fly& fly, int perJumper,
                         std::mt19937& rng) {
    // Works in three stages: the programs are started and moved apart, jumps are taken while the
    // requests are recorded, and the record is then divided among the jumps by its marks.
    e2e::XDriver& x = s.Driver();
    // One at a time at the start place; each leaves it with an unmeasured jump before the next comes.
    std::shuffle(jumpers.begin(), jumpers.end(), rng);
    auto overStart = [&](const Jumper& o) {
        const auto g = x.Geometry(o.w);
        return g && g->left < kFlyStart.left + kFlyStart.width + 2 &&
               kFlyStart.left < g->left + g->width + 2 && g->top < kFlyStart.top + kFlyStart.height + 2 &&
               kFlyStart.top < g->top + g->height + 2;
    };
    for (Jumper& j : jumpers) {
        // One that landed over the start place is sent off again, so the next starts uncovered.
        for (Jumper& o : jumpers) {
            // Looks at the jumpers started before `j`; those after it have no window yet.
            if (&o == &j) break;
            // Five touches at most for one that keeps landing there, after which the start goes
            // ahead.
            for (int attempt = 0; attempt < 5 && overStart(o); ++attempt) {
                const auto g = x.Geometry(o.w);
                const auto [cx, cy] = fly.touchPoints.front();
                x.MovePointer(g->left + cx, g->top + cy);
                x.WaitFor(
                    [&] {
                        const auto now = x.Geometry(o.w);
                        return now && (now->left != g->left || now->top != g->top);
                    },
                    1s);
                x.MovePointer(kRestX, kRestY);
                std::this_thread::sleep_for(50ms);
            }
        }
        std::cerr << "  starting " << j.prog.label << "\n";
        // Windows of the earlier jumpers, so that one of the same name is not taken for the new
        // one.
        std::vector<Window> taken;
        for (const Jumper& o : jumpers)
            if (o.w) taken.push_back(o.w);
        StartJumper(s, j, taken);
        x.MovePointer(kRestX, kRestY);
        std::this_thread::sleep_for(100ms);
        const auto g0 = x.Geometry(j.w);
        const auto [cx, cy] = fly.touchPoints.front();
        auto escaped = [&] {
            const auto g = x.Geometry(j.w);
            return g && g->viewable && (g->left != g0->left || g->top != g0->top);
        };
        bool away = false;
        // Each attempt aims one pixel further right, because putting the pointer where it already
        // stands makes no motion for the program to see.
        for (int attempt = 0; attempt < 3 && !away; ++attempt) {
            x.MovePointer(g0->left + cx + attempt, g0->top + cy);
            away = x.WaitFor(escaped, 1s);
            if (!away)
                std::cerr << "  (" << j.prog.label << ": touch " << attempt + 1 << " brought no escape)\n";
        }
        if (!away) {
            // Names the window that really was under the pointer, which shows whether another one
            // covered the touch point.
            const Window under = TopLevelAt(x.Raw(), g0->left + cx, g0->top + cy);
            throw std::runtime_error(j.prog.label + ": a touch brought no escape (the pointer at " +
                                     std::to_string(g0->left + cx) + "," + std::to_string(g0->top + cy) +
                                     " was over top-level " + std::to_string(under) + ", its window's is " +
                                     std::to_string(TopLevelOf(x.Raw(), j.w)) + ")\n" + Tail(j.p->Stderr()));
        }
        x.MovePointer(kRestX, kRestY);
        std::this_thread::sleep_for(100ms);
    }

    Watch watch(s.DisplayName());
    for (Jumper& j : jumpers) {
        // These windows existed before the watch, so no CreateNotify will set them up; selection
        // and damage object are made here by hand. Jump reads this connection itself, since it
        // needs unmap and move events that Pump does not pass on.
        XSelectInput(watch.d, j.w, StructureNotifyMask);
        XDamageCreate(watch.d, j.w, XDamageReportNonEmpty);
        j.client = RequestRecorder::ClientOf(watch.d, j.w);
    }
    XSync(watch.d, False);
    Display* mark = XOpenDisplay(s.DisplayName().c_str());
    if (!mark) throw std::runtime_error("cannot open a marking connection to " + s.DisplayName());
    // RECORD finds a client by a resource it owns; the one-pixel pixmap serves as that for the
    // marking connection.
    const Pixmap markResource = XCreatePixmap(mark, DefaultRootWindow(mark), 1, 1, 1);
    // The pixmap must exist on the server before the recorder, on connections of its own, refers
    // to it.
    XSync(mark, False);
    const XID markClient = RequestRecorder::ClientOf(mark, markResource);
    std::vector<XID> followed{markResource};
    for (const Jumper& j : jumpers) followed.push_back(j.w);
    RequestRecorder recorder(s.DisplayName(), followed);

    std::vector<Jumper*> markedFor;
    // Pointers are shuffled from here on, not the jumpers: markedFor holds addresses of elements
    // in `jumpers`, which must keep their places until the record is evaluated.
    std::vector<Jumper*> order;
    for (Jumper& j : jumpers) order.push_back(&j);
    // Three times the rounds needed, to leave room for skips and misses: 20 jumps each allow up to
    // 60 rounds.
    for (int round = 0; round < perJumper * 3; ++round) {
        std::shuffle(order.begin(), order.end(), rng);
        bool more = false;
        for (Jumper* j : order) {
            if (static_cast<int>(j->stats.map.values.size()) >= perJumper) continue;
            if (j->stats.misses > 10) throw std::runtime_error(j->prog.label + ": touches brought no escape");
            // Compared after the jump, to tell a covered window, which calls for Unblock, from a
            // touch without escape.
            const int skipped = j->stats.skipped;
            Jump(s, watch, mark, jumpers, *j, fly, markedFor);
            if (j->stats.skipped > skipped) Unblock(s, mark, jumpers, *j, fly, markedFor);
            more = more || static_cast<int>(j->stats.map.values.size()) < perJumper;
        }
        if (!more) break;
    }
    // A closing mark ends the last jump's stretch. It has no entry in markedFor, so the record
    // holds one mark more than the list has entries.
    XNoOp(mark);
    XSync(mark, False);
    const std::vector<RecordedItem> items = recorder.Stop();
    XFreePixmap(mark, markResource);
    XCloseDisplay(mark);
    for (const Jumper& j : jumpers)
        if (static_cast<int>(j.stats.map.values.size()) < perJumper)
            throw std::runtime_error(j.prog.label + ": only " + std::to_string(j.stats.map.values.size()) +
                                     " of " + std::to_string(perJumper) + " jumps could be taken");

    // Between two marks: the jump they enclose. X_NoOperation is 127.
    const RequestNames names(x.Raw());
    JumpFigures figures;
    std::vector<long> requests(markedFor.size()), replies(markedFor.size());
    // Stays -1 until the first mark, so that whatever was recorded before it is left out.
    long index = -1;
    for (const auto& item : items) {
        if (item.client == markClient) {
            // XSync sends a request of its own on the marking connection; testing the opcode keeps
            // it from counting as a mark.
            if (item.kind == RecordedItem::Request && item.major == 127) ++index;
            continue;
        }
        // Leaves out what follows the closing mark and the stretches of missed jumps and
        // unblocking touches.
        if (index < 0 || index >= static_cast<long>(markedFor.size()) || !markedFor[index]) continue;
        Jumper& j = *markedFor[index];
        if (item.client != j.client) {
            // What the other jumpers sent during this jump; their replies and errors are not
            // counted.
            figures.othersRequests += item.kind == RecordedItem::Request;
            continue;
        }
        if (item.kind == RecordedItem::Request) {
            ++requests[index];
            ++j.stats.byRequest[names.Name(item.major, item.minor)];
        } else if (item.kind == RecordedItem::Reply) {
            ++replies[index];
        } else {
            ++j.stats.errors;
        }
    }
    // Counting from 0, the closing mark brings the index to the size of the list: 40 entries have
    // 41 marks and end at 40. Any other value means the stretches cannot be matched to jumps.
    if (index != static_cast<long>(markedFor.size()))
        throw std::runtime_error("the X request record lost marks: " + std::to_string(index) + " of " +
                                 std::to_string(markedFor.size() + 1));
    // Goes through the marks in order, so a jumper's request counts line up with the times Jump
    // stored for the same jumps.
    for (std::size_t i = 0; i < markedFor.size(); ++i)
        if (markedFor[i]) {
            markedFor[i]->stats.requests.values.push_back(requests[i]);
            markedFor[i]->stats.replies.values.push_back(replies[i]);
        }
    for (Jumper& j : jumpers) j.p->Stop();
    return figures;
}

// --- idle ----------------------------------------------------------------------------------

bool SquareClear(const std::vector<ShapeRect>& rects, int left, int top, int size, int margin) {
    // True if no rectangle reaches into the square grown by the margin. With left 100, size 40 and
    // margin 5, a rectangle must end by 95 or begin at 145 or later; edges that just meet are
    // clear.
    return std::none_of(rects.begin(), rects.end(), [&](const ShapeRect& r) {
        return r.left < left + size + margin && r.right > left - margin && r.top < top + size + margin &&
               r.bottom > top - margin;
    });
}

std::vector<Running> LaunchShown(e2e::XSession& s, const std::vector<const Program*>& order) {
    e2e::XDriver& x = s.Driver();
    std::vector<Running> running;
    std::vector<Window> taken;
    // One at a time, each window awaited before the next launch, so that programs with equal
    // window names are matched to the right process. The result keeps the given order.
    for (const Program* prog : order) {
        e2e::ChildProcess& p = s.Launch(prog->path, prog->args, prog->env);
        const Window w = WaitForNewWindow(x, prog->windowName, taken);
        CheckRunning(p, prog->label);
        if (!w) throw std::runtime_error(prog->label + ": its window did not show");
        running.push_back({prog, &p, w});
        taken.push_back(w);
    }
    return running;
}

std::vector<IdleWakeups> MeasureIdle(e2e::XSession& s, const std::vector<Running>& running, int left, int top,
                                     int size, int seconds) {
    e2e::XDriver& x = s.Driver();
    // Outer index as in `running`, inner index the idle case.
    std::vector<IdleWakeups> out(running.size());
    for (int c = 0; c < kIdleCases; ++c) {
        std::cerr << "  idle " << seconds << " s, " << kIdleName[c] << "\n";
        if (c == kAway)
            x.MovePointer(kRestX, kRestY);
        else
            x.MovePointer(left + size / 2, top + size / 2);
        std::this_thread::sleep_for(2s);  // oneko's run to its place, the windows' reaction if any
        // Taken after the settling time, so the switches caused by moving the pointer into place
        // are not counted.
        std::vector<std::vector<ThreadSwitches>> before;
        for (auto& r : running) {
            CheckRunning(*r.p, r.prog->label);
            before.push_back(ReadThreadSwitches(r.p->Pid()));
        }
        const auto end = Clock::now() + std::chrono::seconds(seconds);
        if (c == kMoving) {
            // Round the square's edge, one pixel every 10 ms, as a hand moves a mouse.
            std::vector<std::pair<int, int>> path;
            // Four sides of size - 1 points with no corner twice: size 4 gives 12 points. The size
            // must be at least 2, or the path would be empty and the index below would divide by
            // zero.
            for (int i = 0; i < size - 1; ++i) path.emplace_back(i, 0);
            for (int i = 0; i < size - 1; ++i) path.emplace_back(size - 1, i);
            for (int i = size - 1; i > 0; --i) path.emplace_back(i, size - 1);
            for (int i = size - 1; i > 0; --i) path.emplace_back(0, i);
            auto next = Clock::now();
            for (std::size_t i = 0; Clock::now() < end; ++i) {
                const auto& [dx, dy] = path[i % path.size()];
                XTestFakeMotionEvent(x.Raw(), -1, left + dx, top + dy, CurrentTime);
                XFlush(x.Raw());
                // The steps follow a fixed timetable, so a late wake-up does not slow the whole
                // round; overdue steps follow without a pause.
                next += 10ms;
                std::this_thread::sleep_until(next);
            }
        } else {
            std::this_thread::sleep_until(end);
        }
        for (std::size_t i = 0; i < running.size(); ++i) {
            // A program that ended would have no threads to list and could pass for a quiet one.
            CheckRunning(*running[i].p, running[i].prog->label);
            const auto after = ReadThreadSwitches(running[i].p->Pid());
            out[i][c] = Difference(running[i].p->Pid(), before[i], after);
        }
    }
    x.MovePointer(kRestX, kRestY);
    return out;
}

// --- the command line ------------------------------------------------------------------------

int ReadOptions(int argc, char** argv, CommonOptions& o, const std::map<std::string, std::string*>& texts,
                const std::function<bool(const std::string& option, const std::string& value)>& other,
                const std::string& usage) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // The one option without a value. Options apply in the order given: "--quick --rounds 8"
        // leaves 8 rounds, "--rounds 8 --quick" leaves 5.
        if (a == "--quick") {
            o.quick = true;
            o.rounds = 5;
            o.jumps = 20;
            o.idleSeconds = 3;
            continue;
        }
        if (i + 1 >= argc) {
            std::cerr << "usage: " << argv[0] << " " << usage << "\n";
            return 2;
        }
        const std::string value = argv[++i];
        // Names are looked up in turn: the bench's text options, the common numbers, and last the
        // `other` callback, which returns false for an option it does not know.
        if (const auto text = texts.find(a); text != texts.end()) {
            *text->second = value;
            continue;
        }
        int* number = a == "--rounds"  ? &o.rounds
                      : a == "--jumps" ? &o.jumps
                      : a == "--idle"  ? &o.idleSeconds
                                       : nullptr;
        if (!number && a != "--seed") {
            if (other(a, value)) continue;
            std::cerr << "usage: " << argv[0] << " " << usage << "\n";
            return 2;
        }
        char* end = nullptr;
        const unsigned long n = std::strtoul(value.c_str(), &end, 10);
        // Rejects an empty value and trailing characters such as "12x". Counts run from 1 to
        // 1,000,000 and so fit an int; the seed may be 0 and anything up to 32 bits.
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
    return 0;
}

int ReportRun(const char* bench, const std::string& out, const std::function<std::string()>& measure) {
    // Anything thrown while measuring or writing ends here as a message and exit status 1.
    try {
        const auto t0 = Clock::now();
        // The pages of a program linked a moment ago are still dirty in the page cache, and
        // /proc counts them as its private dirty memory until they are written out.
        sync();
        std::string report = measure();
        report += "\nbench time: " + Fixed(Ms(Clock::now() - t0) / 1000, 1) + " s\n";
        // Printed before the file is opened, so that a path that cannot be written does not cost
        // the results.
        std::cout << "\n" << report;
        std::ofstream file(out);
        file << report;
        // A stream that failed to open fails this test too.
        if (!file) throw std::runtime_error("cannot write " + out);
        std::cout << "written to " << out << "\n";
    } catch (const std::exception& e) {
        std::cerr << bench << ": could not measure: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

// --- report --------------------------------------------------------------------------------

std::string Fixed(double v, int digits) {
    std::ostringstream s;
    s << std::fixed << std::setprecision(digits) << v;
    return s.str();
}

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    // If the file cannot be read the three stay empty, and the line has just the blanks between
    // them.
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

std::string MachineLine() {
    utsname u{};
    uname(&u);
    const std::time_t now = std::time(nullptr);
    char when[64];
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", std::gmtime(&now));
    // The load is read at the moment of the call, so the text holds only if this is called once
    // measuring is over.
    return std::string(when) + ", " + u.sysname + " " + u.release + " " + u.machine + ", " +
           std::to_string(std::thread::hardware_concurrency()) + " CPUs, load average at the end " +
           LoadAverage();
}

}  // namespace bench
