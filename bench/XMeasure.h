#pragma once
// What the X benchmarks measure, whichever programs they compare: a program's start to its
// window's MapNotify and first damage, its escapes from XTest touches with the X requests each
// costs, and the wake-ups of programs left alone. Everything runs in one private X session
// (tests/e2e's XSession); a program is found by its window's name. See README.md.

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "ProcStatus.h"
#include "XDriver.h"
#include "XSession.h"

#include <X11/Xlib.h>

namespace bench {

using Clock = std::chrono::steady_clock;
using e2e::ShapeRect;
using e2e::WindowGeometry;

// Where the fly starts (its form's place and size); the floors start there too.
inline constexpr WindowGeometry kFlyStart{333, 216, 104, 119, true};
// Where the pointer rests between touches: off every window at the start.
inline constexpr int kRestX = 40, kRestY = 700;

inline double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Samples {
    std::vector<double> values;
    bool Empty() const { return values.empty(); }
    double Median() const;
    double Percentile(double p) const;  // nearest rank
    double Min() const;
    double Max() const;
};

// A program the bench starts. `who` is the caller's own index for it (its column in a table).
struct Program {
    int who = 0;
    std::string label;
    std::string path;
    std::vector<std::string> args;
    std::string windowName;
    std::vector<std::string> env;
};

// The fly's shape, from the region asset the program embeds.
struct Fly {
    std::vector<ShapeRect> rects;
    std::vector<std::pair<int, int>> touchPoints;  // window coordinates, largest rectangle's centre first
    bool Covers(int x, int y) const;
};
Fly LoadFly(const std::string& assets);

// The last 1,500 characters of a program's output, for a message.
std::string Tail(const std::string& text);
// Throws, with the program's output, if it ended.
void CheckRunning(e2e::ChildProcess& p, const std::string& what);

// A connection of the bench's own that watches windows; closing it frees its damage objects.
struct Watch {
    Display* d = nullptr;
    int damageEvent = 0;
    explicit Watch(const std::string& display);
    ~Watch();
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    bool WaitReadable(int timeoutMs) const;
    // Reads what the server has reported so far. Every new top-level window is watched the
    // moment the root reports it created (StructureNotify and a damage object, long before a
    // window manager can map it); each MapNotify then goes to `mapped(window, when)`, each
    // damage to `damaged(drawable, when)`. Watches the root's children from the first call on.
    void Pump(const std::function<void(Window, std::chrono::steady_clock::time_point)>& mapped,
              const std::function<void(Drawable, std::chrono::steady_clock::time_point)>& damaged);
};

// --- start ---------------------------------------------------------------------------------

struct StartSample {
    double map = 0, damage = 0, cpuAtDamage = 0, cpu = 0;
    long hwm = 0, pss = 0, dirty = 0;  // kB
};

struct Starts {
    Samples map, damage, cpuAtDamage, cpu, hwm, pss, dirty;
    void Add(const StartSample& s);
};

// From just before the fork: the MapNotify of the program's window and the first damage to it,
// then, 0.3 s later, its CPU time and memory; the program is stopped and its windows gone when
// this returns. Nothing when the MapNotify went by unseen (the start is to be taken again).
std::optional<StartSample> MeasureStart(e2e::XSession& s, const Program& prog);

// Where each start of a program goes.
struct StartVariant {
    const Program* prog;
    Starts* into;
};
// One unmeasured round first (the page cache, font caches), then `rounds` rounds, each starting
// every variant once in a new shuffled order. A start whose MapNotify went by unseen is taken
// again (five times at most); returns how many were.
int MeasureStartRounds(e2e::XSession& s, std::vector<StartVariant>& variants, int rounds, std::mt19937& rng);

// --- jumps ---------------------------------------------------------------------------------

struct JumpStats {
    Samples map, damage, toUnmap, requests, replies;  // map: touch to landing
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

struct JumpFigures {
    long othersRequests = 0;  // requests of the other jumpers while one jumped
};

// Starts the jumpers one by one at the start place, moves each off it with an unmeasured touch,
// then touches them in shuffled rounds until each has `perJumper` escapes, and stops them.
JumpFigures MeasureJumps(e2e::XSession& s, std::vector<Jumper>& jumpers, const Fly& fly, int perJumper,
                         std::mt19937& rng);

// --- idle ----------------------------------------------------------------------------------

enum IdleCase { kAway, kResting, kMoving, kIdleCases };
inline constexpr const char* kIdleName[kIdleCases] = {"pointer away", "pointer resting on the empty area",
                                                      "pointer moving over the empty area"};

// Everything of `rects` (window coordinates) kept `margin` pixels away from the square.
bool SquareClear(const std::vector<ShapeRect>& rects, int left, int top, int size, int margin);

struct Running {
    const Program* prog;
    e2e::ChildProcess* p;
    Window w;
};
// The viewable window named `name` that is none of `taken`, waited for up to 10 s; 0 if none came.
Window WaitForNewWindow(e2e::XDriver& x, const std::string& name, const std::vector<Window>& taken);
// Starts the programs in this order, each once its window shows.
std::vector<Running> LaunchShown(e2e::XSession& s, const std::vector<const Program*>& order);

using IdleWakeups = std::array<std::optional<SwitchDelta>, kIdleCases>;
// The context switches of every thread of each program, one entry per program of `running`,
// over `seconds` of each case after 2 s to settle: the pointer away, resting in the middle of the
// `size` x `size` square at root (left, top), and moving round its edge a pixel every 10 ms.
std::vector<IdleWakeups> MeasureIdle(e2e::XSession& s, const std::vector<Running>& running, int left, int top,
                                     int size, int seconds);

// --- the command line ------------------------------------------------------------------------

// What every X bench is told: --quick (5 rounds, 20 jumps, 3 s idle cases), --rounds N,
// --jumps N, --idle SECONDS, --seed N (the shuffles; every report names its seed).
struct CommonOptions {
    int rounds = 20;
    int jumps = 100;
    int idleSeconds = 30;
    unsigned seed = std::random_device{}();
    bool quick = false;
};

// Reads the common options, the options with a text value named in `texts` ("--out" -> its
// string), and any other option with a value that `other` takes (it returns false for one it
// does not know). Returns 0 when everything was understood; otherwise the exit code, 2, after
// saying what was wrong (`usage` for an unknown option).
int ReadOptions(int argc, char** argv, CommonOptions& o, const std::map<std::string, std::string*>& texts,
                const std::function<bool(const std::string& option, const std::string& value)>& other,
                const std::string& usage);

// Runs `measure`, prints the report it returns with the bench's own time and writes it to
// `out`. The exit code: 0, or 1 when a figure could not be taken (with the reason).
int ReportRun(const char* bench, const std::string& out, const std::function<std::string()>& measure);

// --- report --------------------------------------------------------------------------------

std::string Fixed(double v, int digits = 2);
std::string LoadAverage();  // the machine's, as /proc/loadavg gives it
// "UTC date and time, system, CPUs, load average": the first line of a report.
std::string MachineLine();

}  // namespace bench
