// The fly's figures on Wayland, beside the floor (wayland_floor.cpp), both in one headless sway
// (1024 x 768, swaybar as the notification host) in the same run. Both programs run with
// WAYLAND_DEBUG=client, which has libwayland write every request and event with the time of
// day to the microsecond: the times are read from there, the same way for both.
//
//   start   from just before the launch to the commit of the first buffer
//   jump    from just before the virtual pointer's move onto the shape to the commit that shows
//           the buffer at the new place (and, of that, the share from the pointer event's arrival
//           in the program to that commit)
//   idle    voluntary context switches of all threads over 5 s with the pointer still
//   peak    VmHWM after the jumps
//
// Usage: kulifa_bench_wayland [--program PATH] [--floor PATH] [--assets DIR] [--out FILE]
// Exits with 1 (and a message) only when a figure could not be taken.

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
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

constexpr int kStarts = 10;
constexpr int kJumps = 40;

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
    double Median() const {
        if (v.empty()) return 0;
        std::vector<double> s = v;
        std::sort(s.begin(), s.end());
        return s[s.size() / 2];
    }
    double Max() const { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }
};

[[noreturn]] void Fail(const std::string& why, e2e::ChildProcess* child = nullptr) {
    std::cerr << "kulifa_bench_wayland: " << why << "\n";
    if (child) std::cerr << "--- its stderr (end) ---\n" << child->Stderr().substr(0, 4000) << "\n";
    std::exit(1);
}

struct Subject {
    std::string name;
    std::string path;
    std::vector<std::string> args;
};

template <class F>
bool WaitUntil(F done, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

struct Figures {
    Series start, jump, share;
    long idle = -1;
    long peakKiB = -1;
};

std::string Fixed(double v, int digits = 2) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.*f", digits, v);
    return buf;
}

}  // namespace

int main(int argc, char** argv) {
    std::string program = KULIFA_BENCH_PROGRAM, floor = KULIFA_BENCH_WAYLAND_FLOOR,
                assets = KULIFA_BENCH_ASSETS, out = KULIFA_BENCH_WAYLAND_OUT;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--program")
            program = argv[i + 1];
        else if (a == "--floor")
            floor = argv[i + 1];
        else if (a == "--assets")
            assets = argv[i + 1];
        else if (a == "--out")
            out = argv[i + 1];
        else
            Fail("unknown option " + a);
    }
    const assetkit::Bytes blob = assetkit::ReadFile(assets + "/fly.rgn");
    std::size_t used = 0;
    const auto rects = region::Decode(blob.data(), blob.size(), used);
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
    const Subject subjects[] = {{"Kulifa2", program, {}}, {"floor", floor, {assets + "/fly.rgn"}}};
    Figures figures[2];
    const std::vector<std::string> debug{"WAYLAND_DEBUG=client"};
    session->MovePointer(5, 760);

    // Starts, alternating, after one unmeasured start of each.
    for (int run = -1; run < kStarts; ++run)
        for (int s = 0; s < 2; ++s) {
            const std::uint32_t t0 = NowUs();
            e2e::ChildProcess& child = session->Launch(subjects[s].path, subjects[s].args, debug);
            std::optional<std::uint32_t> shown;
            if (!WaitUntil(
                    [&] {
                        return (shown = BufferCommit(LinesSince(child.Stderr(), t0))) || !child.Running();
                    },
                    15s) ||
                !shown)
                Fail(subjects[s].name + " showed nothing", &child);
            if (run >= 0) figures[s].start.Add((*shown - t0) / 1000.0);
            child.Stop();
        }

    // Jumps, idle and memory, each program alone.
    for (int s = 0; s < 2; ++s) {
        const std::uint32_t t0 = NowUs();
        e2e::ChildProcess& child = session->Launch(subjects[s].path, subjects[s].args, debug);
        if (!WaitUntil([&] { return BufferCommit(LinesSince(child.Stderr(), t0)).has_value(); }, 15s))
            Fail(subjects[s].name + " showed nothing", &child);
        std::this_thread::sleep_for(300ms);
        std::pair<int, int> at{333, 216};
        for (int j = 0; j < kJumps; ++j) {
            session->MovePointer(at.first > 500 ? 5 : 1018, 760);
            std::this_thread::sleep_for(30ms);
            const std::uint32_t from = NowUs();
            session->MovePointer(at.first + cx, at.second + cy);
            std::optional<std::uint32_t> landed, touched;
            std::optional<std::pair<int, int>> margins;
            if (!WaitUntil(
                    [&] {
                        const auto lines = LinesSince(child.Stderr(), from);
                        touched = FirstEvent(lines, "wl_pointer@");
                        landed = BufferCommit(lines);
                        margins = LastMargins(lines);
                        return landed && margins;
                    },
                    5s))
                Fail(subjects[s].name + " did not escape (jump " + std::to_string(j + 1) + ")", &child);
            figures[s].jump.Add((*landed - from) / 1000.0);
            if (touched) figures[s].share.Add((*landed - *touched) / 1000.0);
            at = *margins;
        }
        session->MovePointer(at.first > 500 ? 5 : 1018, 760);
        std::this_thread::sleep_for(500ms);
        const auto before = bench::ReadThreadSwitches(child.Pid());
        std::this_thread::sleep_for(5s);
        const auto after = bench::ReadThreadSwitches(child.Pid());
        figures[s].idle = bench::Difference(child.Pid(), before, after).all;
        figures[s].peakKiB = bench::StatusNumber(child.Pid(), "VmHWM");
        child.Stop();
    }

    std::ostringstream t;
    const Figures& o = figures[0];
    const Figures& f = figures[1];
    t << "Kulifa 2 on Wayland (headless sway 1024x768, pixman), beside the layer-shell floor, one run\n\n";
    t << "| figure | Kulifa2 | floor | ratio |\n|---|---|---|---|\n";
    t << "| start to first buffer, median of " << kStarts << " (ms) | " << Fixed(o.start.Median(), 1) << " | "
      << Fixed(f.start.Median(), 1) << " | " << Fixed(o.start.Median() / f.start.Median(), 1) << " |\n";
    t << "| jump, move to commit at the new place, median of " << kJumps << " (ms) | "
      << Fixed(o.jump.Median()) << " | " << Fixed(f.jump.Median()) << " | "
      << Fixed(o.jump.Median() / f.jump.Median()) << " |\n";
    t << "| jump, maximum (ms) | " << Fixed(o.jump.Max()) << " | " << Fixed(f.jump.Max()) << " | - |\n";
    t << "| jump, pointer event to commit, median (ms) | " << Fixed(o.share.Median()) << " | "
      << Fixed(f.share.Median()) << " | " << Fixed(o.share.Median() / f.share.Median()) << " |\n";
    t << "| idle wake-ups over 5 s | " << o.idle << " | " << f.idle << " | - |\n";
    t << "| peak RSS (MiB) | " << Fixed(o.peakKiB / 1024.0, 1) << " | " << Fixed(f.peakKiB / 1024.0, 1)
      << " | " << Fixed(static_cast<double>(o.peakKiB) / f.peakKiB, 1) << " |\n";
    t << "\nstarts (ms): ours";
    for (double v : o.start.v) t << " " << Fixed(v, 1);
    t << "; floor";
    for (double v : f.start.v) t << " " << Fixed(v, 1);
    t << "\n";
    std::cout << t.str();
    std::ofstream(out) << t.str();
    return 0;
}
