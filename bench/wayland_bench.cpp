// The fly's figures on Wayland, beside the raw layer-shell floor (wayland_floor.cpp), both in one
// headless sway (1024 x 768, swaybar as the notification host on the session's bus) in the same
// run. On Wayland the notification area is the bus's (StatusNotifier), so there is no
// condition without a bus here: without one the program has nowhere to put its icon and says so
// in a box. Every program runs with WAYLAND_DEBUG=client, which
// has libwayland write every request and event with the time of day to the microsecond: the
// times are read from there, the same way for all.
//
//   start   from just before the launch to the first commit of a surface with a buffer
//           attached; 0.3 s later VmHWM, private dirty memory and CPU time. Shuffled rounds of
//           both after one unmeasured round
//   jump    from just before the virtual pointer's move onto the shape to the first commit,
//           after new margins, of the surface with its buffer on (and, of that, the share from
//           the pointer event's arrival in the program to that commit); requests sent
//   idle    context switches of all threads over the idle time, pointer away, after the jumps
//
// Usage: kulifa_bench_wayland [--quick] [--rounds N] [--jumps N] [--idle SECONDS] [--seed N]
//                             [--program PATH] [--floor PATH] [--assets DIR] [--out FILE]
// Exits with 1 (and a message) only when a figure could not be taken.

#include <time.h>

#include <ctime>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ProcStatus.h"
#include "assetkit/Bytes.h"
#include "WaylandSession.h"
#include "components/RegionData.h"

namespace {

using namespace std::chrono_literals;

// libwayland's debug clock: microseconds of the time of day, kept in 32 bits.
std::uint32_t NowUs() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000);
}

struct Line {
    std::uint32_t us = 0;
    std::string text;
};

// The debug lines written since `from` (a microsecond count, compared modulo 2^32).
std::vector<Line> LinesSince(const std::string& log, std::uint32_t from) {
    std::vector<Line> out;
    std::istringstream in(log);
    for (std::string l; std::getline(in, l);) {
        unsigned ms = 0, frac = 0;
        if (std::sscanf(l.c_str(), "[%u.%u]", &ms, &frac) != 2) continue;
        const std::uint32_t us = ms * 1000u + frac;
        if (static_cast<std::int32_t>(us - from) < 0) continue;
        out.push_back({us, l});
    }
    return out;
}

// The time of the first commit of a surface after a buffer was attached to it.
std::optional<std::uint32_t> BufferCommit(const std::vector<Line>& lines) {
    std::string surface;
    for (const Line& l : lines) {
        const auto attach = l.text.find(".attach(wl_buffer@");
        if (attach != std::string::npos && l.text.find("-> wl_surface@") != std::string::npos) {
            const auto at = l.text.find("wl_surface@");
            surface = l.text.substr(at, attach - at);
            continue;
        }
        if (!surface.empty() && l.text.find("-> " + surface + ".commit()") != std::string::npos) return l.us;
    }
    return std::nullopt;
}

// The first commit of the surface that got new margins, after them, with a buffer on it (none
// taken off since, or one attached again): where an escape lands. Also counts the requests sent
// up to it.
std::optional<std::uint32_t> Landing(const std::vector<Line>& lines, int& requests) {
    bool margins = false, bufferOff = false;
    std::string surface;
    requests = 0;
    for (const Line& l : lines) {
        if (l.text.find("-> ") == std::string::npos) continue;
        ++requests;
        if (l.text.find(".set_margin(") != std::string::npos) margins = true;
        const auto attach = l.text.find(".attach(");
        if (attach != std::string::npos && l.text.find("wl_surface@") != std::string::npos) {
            const auto at = l.text.find("wl_surface@");
            surface = l.text.substr(at, attach - at);
            bufferOff = l.text.find(".attach(nil") != std::string::npos;
        }
        if (margins && !bufferOff && l.text.find(".commit()") != std::string::npos &&
            (surface.empty() || l.text.find(surface + ".commit()") != std::string::npos))
            return l.us;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> FirstEvent(const std::vector<Line>& lines, const char* what) {
    for (const Line& l : lines)
        if (l.text.find(what) != std::string::npos && l.text.find("-> ") == std::string::npos) return l.us;
    return std::nullopt;
}

// The last margins set on a layer surface: (left, top).
std::optional<std::pair<int, int>> LastMargins(const std::vector<Line>& lines) {
    std::optional<std::pair<int, int>> found;
    for (const Line& l : lines) {
        const auto at = l.text.find(".set_margin(");
        if (at == std::string::npos) continue;
        int top = 0, right = 0, bottom = 0, left = 0;
        if (std::sscanf(l.text.c_str() + at, ".set_margin(%d, %d, %d, %d)", &top, &right, &bottom, &left) ==
            4)
            found = std::make_pair(left, top);
    }
    return found;
}

struct Series {
    std::vector<double> v;
    void Add(double x) { v.push_back(x); }
    bool Empty() const { return v.empty(); }
    double Median() const {
        if (v.empty()) return 0;
        std::vector<double> s = v;
        std::sort(s.begin(), s.end());
        const std::size_t n = s.size();
        return n % 2 ? s[n / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
    }
    double Max() const { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }
};

[[noreturn]] void Fail(const std::string& why, e2e::ChildProcess* child = nullptr) {
    std::cerr << "kulifa_bench_wayland: could not measure: " << why << "\n";
    if (child) {
        const std::string err = child->Stderr();
        std::cerr << "--- its stderr (end) ---\n"
                  << (err.size() > 4000 ? err.substr(err.size() - 4000) : err) << "\n";
    }
    std::exit(1);
}

template <class F>
bool WaitUntil(F done, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

struct Subject {
    Subject(std::string l, std::string p, std::vector<std::string> a, std::vector<std::string> e)
        : label(std::move(l)), path(std::move(p)), args(std::move(a)), env(std::move(e)) {}
    std::string label;
    std::string path;
    std::vector<std::string> args;
    std::vector<std::string> env;
    Series start, hwm, dirty, cpu, jump, share, requests;
    long idle = -1;
};

std::string Fixed(double v, int digits = 2) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.*f", digits, v);
    return buf;
}

std::string MachineLine() {
    const std::time_t now = std::time(nullptr);
    char when[64];
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", std::gmtime(&now));
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return std::string(when) + ", " + std::to_string(std::thread::hardware_concurrency()) +
           " CPUs, load average at the end " + one + " " + five + " " + fifteen;
}

}  // namespace

int main(int argc, char** argv) {
    std::string program = KULIFA_BENCH_PROGRAM, floor = KULIFA_BENCH_WAYLAND_FLOOR,
                assets = KULIFA_BENCH_ASSETS, out = KULIFA_BENCH_WAYLAND_OUT;
    int rounds = 10, jumps = 40, idleSeconds = 30;
    unsigned seed = std::random_device{}();
    bool quick = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--quick") {
            quick = true, rounds = 3, jumps = 10, idleSeconds = 3;
            continue;
        }
        if (i + 1 >= argc) Fail("option " + a + " wants a value");
        const std::string v = argv[++i];
        auto number = [&](int& n) {
            char* end = nullptr;
            const long x = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || *end || x < 1 || x > 1000000)
                Fail(a + " wants a whole number from 1, not \"" + v + "\"");
            n = static_cast<int>(x);
        };
        if (a == "--program")
            program = v;
        else if (a == "--floor")
            floor = v;
        else if (a == "--assets")
            assets = v;
        else if (a == "--out")
            out = v;
        else if (a == "--rounds")
            number(rounds);
        else if (a == "--jumps")
            number(jumps);
        else if (a == "--idle")
            number(idleSeconds);
        else if (a == "--seed")
            seed = static_cast<unsigned>(std::strtoul(v.c_str(), nullptr, 10));
        else
            Fail("unknown option " + a);
    }
    const auto began = std::chrono::steady_clock::now();
    std::vector<platform::Rect> rects;
    try {
        const assetkit::Bytes blob = assetkit::ReadFile(assets + "/fly.rgn");
        std::size_t used = 0;
        rects = region::Decode(blob.data(), blob.size(), used);
    } catch (const std::exception& e) {
        Fail(assets + "/fly.rgn: " + e.what());
    }
    if (rects.empty()) Fail(assets + "/fly.rgn holds no shape");
    const auto big = *std::max_element(rects.begin(), rects.end(), [](const auto& p, const auto& q) {
        return p.Width() * p.Height() < q.Width() * q.Height();
    });
    const int cx = (big.left + big.right) / 2, cy = (big.top + big.bottom) / 2;

    std::unique_ptr<e2e::WaylandSession> session;
    try {
        session = std::make_unique<e2e::WaylandSession>();
    } catch (const std::exception& e) {
        Fail(std::string("no session: ") + e.what());
    }
    std::vector<Subject> subjects;
    subjects.emplace_back("Kulifa2", program, std::vector<std::string>{}, std::vector<std::string>{});
    subjects.emplace_back("raw layer-shell floor", floor, std::vector<std::string>{assets + "/fly.rgn"},
                          std::vector<std::string>{});
    auto launch = [&](Subject& s) -> e2e::ChildProcess& {
        std::vector<std::string> env = s.env;
        env.push_back("WAYLAND_DEBUG=client");
        return session->Launch(s.path, s.args, env);
    };
    session->MovePointer(5, 760);
    std::mt19937 rng(seed);

    // Starts: one unmeasured round, then shuffled rounds of all four.
    std::cerr << "start: 1 unmeasured and " << rounds << " measured rounds of " << subjects.size()
              << ", shuffled\n";
    std::vector<Subject*> order;
    for (Subject& s : subjects) order.push_back(&s);
    for (int round = -1; round < rounds; ++round) {
        std::shuffle(order.begin(), order.end(), rng);
        for (Subject* s : order) {
            const std::uint32_t t0 = NowUs();
            e2e::ChildProcess& child = launch(*s);
            std::optional<std::uint32_t> shown;
            if (!WaitUntil(
                    [&] {
                        return (shown = BufferCommit(LinesSince(child.Stderr(), t0))) || !child.Running();
                    },
                    15s) ||
                !shown)
                Fail(s->label + " showed nothing", &child);
            std::this_thread::sleep_for(300ms);
            const long hwm = bench::StatusNumber(child.Pid(), "VmHWM");
            const long dirty = bench::RollupNumber(child.Pid(), "Private_Dirty");
            const double cpu = bench::CpuMs(child.Pid());
            if (hwm < 0 || dirty < 0 || cpu < 0)
                Fail(s->label + ": no memory or CPU figures in /proc", &child);
            if (round >= 0) {
                s->start.Add((*shown - t0) / 1000.0);
                s->hwm.Add(hwm / 1024.0);
                s->dirty.Add(dirty / 1024.0);
                s->cpu.Add(cpu);
            }
            child.Stop();
        }
    }

    // Jumps, then idle: each alone (they start at one place), in shuffled order.
    std::cerr << "jumps: " << jumps << " each, then " << idleSeconds << " s idle, one program at a time\n";
    std::shuffle(order.begin(), order.end(), rng);
    for (Subject* s : order) {
        const std::uint32_t t0 = NowUs();
        e2e::ChildProcess& child = launch(*s);
        if (!WaitUntil([&] { return BufferCommit(LinesSince(child.Stderr(), t0)).has_value(); }, 15s))
            Fail(s->label + " showed nothing", &child);
        std::this_thread::sleep_for(300ms);
        std::pair<int, int> at{333, 216};
        for (int j = 0; j < jumps; ++j) {
            session->MovePointer(at.first > 500 ? 5 : 1018, 760);
            std::this_thread::sleep_for(30ms);
            const std::uint32_t from = NowUs();
            session->MovePointer(at.first + cx, at.second + cy);
            std::optional<std::uint32_t> landed, touched;
            std::optional<std::pair<int, int>> margins;
            int requests = 0;
            if (!WaitUntil(
                    [&] {
                        const auto lines = LinesSince(child.Stderr(), from);
                        touched = FirstEvent(lines, "wl_pointer@");
                        landed = Landing(lines, requests);
                        margins = LastMargins(lines);
                        return landed && margins;
                    },
                    5s))
                Fail(s->label + " did not escape (jump " + std::to_string(j + 1) + ")", &child);
            s->jump.Add((*landed - from) / 1000.0);
            if (touched) s->share.Add((*landed - *touched) / 1000.0);
            s->requests.Add(requests);
            at = *margins;
            std::this_thread::sleep_for(20ms);  // what the program does after the landing
        }
        session->MovePointer(at.first > 500 ? 5 : 1018, 760);
        std::this_thread::sleep_for(2s);
        const auto before = bench::ReadThreadSwitches(child.Pid());
        std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
        const auto after = bench::ReadThreadSwitches(child.Pid());
        if (!child.Running()) Fail(s->label + " ended", &child);
        s->idle = bench::Difference(child.Pid(), before, after).all;
        child.Stop();
    }

    // The ratio against the floor first, then the figures.
    std::ostringstream t;
    const Subject& k = subjects[0];
    const Subject& f = subjects[1];
    t << "Kulifa 2 on Wayland, " << MachineLine() << "; seed " << seed << (quick ? ", quick" : "") << "\n"
      << "program: " << program << "\n"
      << "session: headless sway 1024x768 (pixman), swaybar as the notification host on the session's bus; "
      << rounds << " shuffled start rounds, " << jumps << " jumps each, idle " << idleSeconds << " s\n\n";
    t << "| figure | ÷ raw layer-shell floor | target | met | Kulifa2 | raw layer-shell floor |\n"
      << "|---|---:|---|---|---:|---:|\n";
    auto row = [&](const std::string& figure, double (*value)(const Subject&), int digits,
                   const std::string& target, double bound) {
        const double a = value(k), b = value(f);
        const double q = b > 0 ? std::round(a / b * 100) / 100 : 0;  // met or not as printed
        t << "| " << figure << " | " << (b > 0 ? Fixed(a / b) + "×" : Fixed(a, 0) + " vs " + Fixed(b, 0))
          << " | " << target << " | " << (bound > 0 && b > 0 ? (q <= bound ? "yes" : "no") : "") << " | "
          << Fixed(a, digits) << " | " << Fixed(b, digits) << " |\n";
    };
    row(
        "start to first committed buffer, median (ms)", [](const Subject& s) { return s.start.Median(); }, 1,
        "≤ 1.5×", 1.5);
    row(
        "VmHWM, first buffer + 0.3 s (MiB)", [](const Subject& s) { return s.hwm.Median(); }, 2, "≤ 2.0×",
        2.0);
    row(
        "private dirty (MiB)", [](const Subject& s) { return s.dirty.Median(); }, 2, "", 0);
    row(
        "CPU to start, first buffer + 0.3 s (ms)", [](const Subject& s) { return s.cpu.Median(); }, 1, "", 0);
    row(
        "jump, move to landing commit, median (ms)", [](const Subject& s) { return s.jump.Median(); }, 2, "",
        0);
    row(
        "jump, maximum (ms)", [](const Subject& s) { return s.jump.Max(); }, 2, "", 0);
    row(
        "jump, pointer event to landing commit, median (ms)",
        [](const Subject& s) { return s.share.Median(); }, 2, "", 0);
    row(
        "requests sent per jump, median", [](const Subject& s) { return s.requests.Median(); }, 0, "", 0);
    t << "| wake-ups in " << idleSeconds << " s at rest, pointer away | " << k.idle << " vs " << f.idle
      << " | 0 | " << (k.idle == 0 ? "yes" : "no") << " | " << k.idle << " | " << f.idle << " |";
    t << "\n\nstarts (ms):";
    for (const Subject& s : subjects) {
        t << " " << s.label << ":";
        for (double v : s.start.v) t << " " << Fixed(v, 1);
        t << ";";
    }
    t << "\nbench time: "
      << Fixed(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(), 1) << " s\n";
    std::cout << t.str();
    std::ofstream file(out);
    file << t.str();
    if (!file) Fail("cannot write " + out);
    std::cout << "written to " << out << "\n";
    return 0;
}
