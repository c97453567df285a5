// The Windows program's figures under Wine: Kulifa2.exe of each Windows build beside a raw Win32
// floor of the same architecture (win32_floor.cpp), in one private X session with Wine's shell
// and a tint2 tray, as the Windows end-to-end tests run them. Start to the fly's first map, the
// jump, idle wake-ups of the program's own process, and the size of each exe. It reports; a
// slow figure is not an error. The exit code is non-zero only when a figure could not be taken.
// See README.md.

#include "XMeasure.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace bench;

// arches stays empty here and main fills in both architectures only after the options are read, so
// an --arch on the command line replaces the default pair instead of adding to it.
struct Options : CommonOptions {
    std::string windowsBuild = KULIFA_BENCH_WINDOWS_BUILD;
    std::vector<std::string> arches;
    std::string assets = KULIFA_BENCH_ASSETS;
    std::string out = KULIFA_BENCH_WINDOWS_OUT;
};

// "/a/b" as Wine names it for a Windows program: drive Z: is the Unix root.
std::string WinePath(std::string path) {
    // Expects an absolute path: "/tmp/fly.rgn" becomes "Z:\tmp\fly.rgn". A relative one would come
    // out as "Z:" with no root behind it, which is why Run passes its path through absolute()
    // first.
    for (char& c : path)
        if (c == '/') c = '\\';
    return "Z:" + path;
}

// A command's standard output, or nullopt when it failed.
std::optional<std::string> Output(const std::string& program, const std::vector<std::string>& args,
                                  const std::string& logDir) {
    e2e::ChildProcess p(e2e::FindProgram(program), args, e2e::CleanEnvironment(), logDir);
    // Taking longer than 60 s, not exiting normally and a non-zero code all count as the same
    // failure. The caller decides what it means: Examine throws, while the Wine version falls back
    // to a placeholder.
    if (!p.Wait(60s) || !p.Result().exited || p.Result().code != 0) return std::nullopt;
    return p.Stdout();
}

// Both sizes are in bytes; imports is one line of names joined by ", ", ready for the report's
// notes.
struct ExeFacts {
    std::uintmax_t bytes = 0, stripped = 0;
    std::string imports;  // the DLLs it imports, as objdump lists them
};

// The exe's size as built and stripped (a copy stripped with the cross toolchain's strip), and
// its imports.
ExeFacts Examine(const std::string& arch, const std::string& exe, const std::string& tempDir) {
    ExeFacts f;
    f.bytes = std::filesystem::file_size(exe);
    // strip writes to a copy, so the exe that is measured later stays as it was built. The name is
    // the same for every exe, and the copy is removed once its size is taken.
    const std::string copy = tempDir + "/stripped.exe";
    if (!Output(arch + "-w64-mingw32-strip", {"-o", copy, exe}, tempDir))
        throw std::runtime_error(arch + "-w64-mingw32-strip failed on " + exe +
                                 " (scripts/setup.sh --windows installs the cross toolchain)");
    f.stripped = std::filesystem::file_size(copy);
    std::filesystem::remove(copy);
    const auto dump = Output(arch + "-w64-mingw32-objdump", {"-p", exe}, tempDir);
    if (!dump) throw std::runtime_error(arch + "-w64-mingw32-objdump failed on " + exe);
    std::istringstream lines(*dump);
    // "DLL Name: " is 10 characters long, hence at + 10: a line holding "DLL Name: KERNEL32.dll"
    // adds "KERNEL32.dll". Other lines of the dump are passed over.
    for (std::string line; std::getline(lines, line);)
        if (const auto at = line.find("DLL Name: "); at != std::string::npos)
            f.imports += (f.imports.empty() ? "" : ", ") + line.substr(at + 10);
    return f;
}

// Per architecture: the fly, the floor that Wine hands to the window manager as it does the fly,
// and the bare floor, an override-redirect window Wine moves by itself.
enum Role { kFly, kFloor, kBare, kRoles };
// Indexed by Role, so the names must stay in the order of the enum.
const char* const kRoleName[kRoles] = {"Kulifa2.exe", "Win32 floor", "bare Win32 floor"};

// Every array here is indexed by Role. Run fills them in stages (programs, exe, starts, then jumps
// and idle), and Report reads them only when all stages are done.
struct ArchFigures {
    std::string arch;
    Program programs[kRoles];
    Starts starts[kRoles];
    JumpStats jumps[kRoles];
    JumpFigures jumpFigures;
    IdleWakeups idle[kRoles];
    int threads[kRoles] = {};
    ExeFacts exe[kRoles];
};

struct Figures {
    std::vector<ArchFigures> arches;
    int unseenStarts = 0;
    std::string wine;
    int spotLeft = 0, spotTop = 0, spotSize = 0;
};

// Formats finished figures and measures nothing. The table rows all go through row(), with start()
// and jump() as shorthands for a median or other statistic of one sample set; the details that do
// not fit a table follow as notes.
std::string Report(const Options& o, const Figures& f) {
    std::ostringstream r;
    r << "Kulifa2 Windows bench, " << MachineLine() << "; seed " << o.seed << (o.quick ? ", quick" : "") << "\n"
      << "programs: " << o.windowsBuild << "/<arch>/src/app/Kulifa2.exe beside "
      << "<arch>/bench/kulifa_bench_win32_floor.exe (with --managed, and bare); " << f.wine << "\n"
      << "session: Xvfb 1024x768x24, openbox, Wine's shell, tint2; " << o.rounds
      << " shuffled start rounds of every program, " << o.jumps << " jumps each (shuffled, per architecture), idle "
      << o.idleSeconds << " s per case (per architecture, the three programs at once)\n\n";

    // Each architecture takes four columns, three programs and a ratio, between the figure and
    // target columns. Two architectures make 1 + 8 + 1 = 10, and the separator line below has to
    // give the same number.
    r << "| figure |";
    for (const auto& a : f.arches) {
        for (const char* name : kRoleName) r << " " << name << " " << a.arch << " |";
        r << " ratio " << a.arch << " |";
    }
    r << " target |\n|---|";
    for (std::size_t i = 0; i < f.arches.size(); ++i) r << "---:|---:|---:|---|";
    r << "---|\n";
    // The ratio is Kulifa2.exe's figure over the floor's, and over the bare floor's.
    auto row = [&](const std::string& figure, auto value, int digits, bool ratio, const std::string& target) {
        r << "| " << figure << " |";
        for (const auto& a : f.arches) {
            for (int k = 0; k < kRoles; ++k) r << " " << Fixed(value(a, k), digits) << " |";
            const double fly = value(a, kFly), floor = value(a, kFloor), bare = value(a, kBare);
            // The ratio cell stays blank if either floor is zero, which avoids a division by zero.
            // With 30 for the fly, 20 for the floor and 15 for the bare one, the ratios are 1.5
            // and 2.
            r << " " << (ratio && floor > 0 && bare > 0 ? Fixed(fly / floor) + "×; " + Fixed(fly / bare) + "× bare" : "")
              << " |";
        }
        r << " " << target << " |\n";
    };
    // The memory samples are in KiB, so a sample of 2048 is shown as 2 MiB.
    const double mib = 1.0 / 1024;
    // field is a pointer to a member of Starts, so one lambda serves each kind of start sample;
    // the median is taken first and then scaled.
    auto start = [&](const std::string& figure, Samples Starts::*field, double scale, int digits,
                     const std::string& target) {
        row(
            figure, [&](const ArchFigures& a, int k) { return (a.starts[k].*field).Median() * scale; }, digits, true,
            target);
    };
    start("start: fork to MapNotify (ms)", &Starts::map, 1, 1, "≤ 1.2× floor");
    start("start: fork to first pixels, damage (ms)", &Starts::damage, 1, 1, "");
    start("CPU to first pixels (ms)", &Starts::cpuAtDamage, 1, 1, "");
    start("CPU to start, first pixels + 0.3 s (ms)", &Starts::cpu, 1, 1, "");
    start("VmHWM (MiB)", &Starts::hwm, mib, 2, "");
    start("private dirty (MiB)", &Starts::dirty, mib, 2, "");
    auto jump = [&](const std::string& figure, auto value, int digits, bool ratio, const std::string& target) {
        row(
            figure, [&](const ArchFigures& a, int k) { return value(a.jumps[k]); }, digits, ratio, target);
    };
    jump(
        "jump, touch to landing, median (ms)", [](const JumpStats& j) { return j.map.Median(); }, 2, true,
        "≤ 1.5× floor");
    jump(
        "jump, touch to landing, p95 (ms)", [](const JumpStats& j) { return j.map.Percentile(95); }, 2, true, "");
    jump(
        "jump, touch to landing, max (ms)", [](const JumpStats& j) { return j.map.Max(); }, 2, false, "< 16 ms");
    jump(
        "jump, touch to damage, median (ms)", [](const JumpStats& j) { return j.damage.Median(); }, 2, true, "");
    jump(
        "X requests per jump (median)", [](const JumpStats& j) { return j.requests.Median(); }, 0, true, "");
    jump(
        "X replies (round trips) per jump (median)", [](const JumpStats& j) { return j.replies.Median(); }, 0, false,
        "");
    // Each idle case must hold a figure for every role by now, because it is dereferenced here and
    // again in the notes.
    for (int c = 0; c < kIdleCases; ++c)
        row(
            "wake-ups in " + std::to_string(o.idleSeconds) + " s, " + kIdleName[c],
            [&](const ArchFigures& a, int k) { return static_cast<double>(a.idle[k][c]->all); }, 0, false, "0");
    row(
        "exe size as built (bytes)", [](const ArchFigures& a, int k) { return static_cast<double>(a.exe[k].bytes); },
        0, true, "");
    row(
        "exe size stripped (bytes)",
        [](const ArchFigures& a, int k) { return static_cast<double>(a.exe[k].stripped); }, 0, true,
        "≤ 1,572,864 (1.5 MiB)");

    r << "\nNotes\n";
    auto spread = [](const Samples& s) {
        return Fixed(s.Min(), 1) + " / " + Fixed(s.Median(), 1) + " / " + Fixed(s.Max(), 1);
    };
    for (const auto& a : f.arches) {
        r << "- " << a.arch << ": fork to MapNotify, min / median / max (ms):";
        for (int k = 0; k < kRoles; ++k) r << (k ? "; " : " ") << kRoleName[k] << " " << spread(a.starts[k].map);
        r << ".\n";
        for (int k = 0; k < kRoles; ++k) {
            const JumpStats& j = a.jumps[k];
            // The count comes first in the pair so that sorting orders by count; sorting through
            // reverse iterators puts the largest first. At most eight kinds are printed.
            std::vector<std::pair<long, std::string>> top;
            for (const auto& [name, n] : j.byRequest) top.emplace_back(n, name);
            std::sort(top.rbegin(), top.rend());
            r << "- " << a.arch << " " << kRoleName[k] << " jumps: requests per jump min/max " << j.requests.Min()
              << "/" << j.requests.Max() << ", replies min/max " << j.replies.Min() << "/" << j.replies.Max()
              << ", errors " << j.errors << "; skipped (covered) " << j.skipped << ", misses " << j.misses
              << ", moves after landing " << j.extraMoves << "; requests per jump by kind:";
            // byRequest holds totals for the whole run, so they are divided by the number of
            // landing samples: 300 requests of a kind over 100 samples print as 3.0 per jump.
            const double n = static_cast<double>(j.map.values.size());
            for (std::size_t i = 0; i < top.size() && i < 8; ++i)
                r << (i ? ", " : " ") << top[i].second << " " << Fixed(top[i].first / n, 1);
            r << "\n";
        }
        for (int k = 0; k < kRoles; ++k) {
            r << "- " << a.arch << " " << kRoleName[k] << " wake-ups by thread:";
            for (int c = 0; c < kIdleCases; ++c) {
                const auto& w = *a.idle[k][c];
                r << (c ? "; " : " ") << kIdleName[c] << ": " << (w.byThread.empty() ? "none" : w.byThread) << " ("
                  << w.threads << " threads)";
            }
            r << "\n";
        }
        for (int k = 0; k < kRoles; ++k)
            r << "- " << a.arch << " " << kRoleName[k] << " imports: " << a.exe[k].imports << "\n";
    }
    r << "- idle spot: " << f.spotSize << "x" << f.spotSize << " at " << f.spotLeft << "," << f.spotTop
      << ", inside the window of all three programs (they start at the same place) and clear of their shape\n";
    r << "- starts taken again because the watch missed their MapNotify: " << f.unseenStarts << "\n";
    return r.str();
}

// Checks that all programs exist, starts one session, then takes sizes, starts, jumps and idle
// wake-ups in that order. Whatever cannot be taken is thrown as an exception, so a returned
// Figures is complete.
Figures Run(const Options& o) {
    const Fly fly = LoadFly(o.assets);
    const std::string rgn = WinePath(std::filesystem::absolute(o.assets + "/fly.rgn").string());
    const std::string wineTemplate = o.windowsBuild + "/wineprefix";
    Figures f;
    for (const std::string& arch : o.arches) {
        const std::string dir = o.windowsBuild + "/" + arch;
        ArchFigures a;
        a.arch = arch;
        // The first value, the Role, is stored as who and later used as the index under which this
        // program's jump and idle results are filed.
        a.programs[kFly] = {kFly, "Kulifa2.exe " + arch, dir + "/src/app/Kulifa2.exe", {}, "MainForm", {}};
        const std::string floor = dir + "/bench/kulifa_bench_win32_floor.exe";
        // The window titles must match those win32_floor.cpp gives its window with and without
        // --managed. They differ because both floors are on screen together in the idle
        // measurement.
        a.programs[kFloor] = {kFloor, "Win32 floor " + arch, floor, {"--managed", rgn}, "kulifa bench win32 floor", {}};
        a.programs[kBare] = {kBare, "bare Win32 floor " + arch, floor, {rgn}, "kulifa bench bare win32 floor", {}};
        // Done before the session starts, so a missing build is reported at once and not after
        // Wine has come up.
        for (const Program& p : a.programs)
            if (!std::filesystem::exists(p.path))
                throw std::runtime_error(p.path + " does not exist: scripts/build-windows.sh builds it");
        f.arches.push_back(std::move(a));
    }
    // Wine's shell is started by the session with the first architecture's helper; either does.
    const std::string helper = o.windowsBuild + "/" + o.arches.front() + "/tests/e2e/windows/kulifa_win_helper.exe";
    // Has to be set before the XSession below is constructed, since the session starts Wine's
    // shell with this helper. The last argument replaces a value already in the environment.
    setenv("KULIFA_E2E_WIN_HELPER", helper.c_str(), 1);

    // The report prints the seed, so a run's shuffles can be asked for again with --seed.
    std::mt19937 rng(o.seed);
    std::cerr << "starting the X session with Wine\n";
    e2e::SessionOptions session;
    session.wineTemplate = wineTemplate;
    e2e::XSession s(session);
    // The pointer is parked before the first program starts, because the fly and both floors jump
    // on any mouse move they receive.
    s.Driver().MovePointer(kRestX, kRestY);
    f.wine = Output("wine", {"--version"}, s.TempDir()).value_or("wine ?\n");
    // Drops the newline that ends Wine's version line; the fallback text above carries one of its
    // own so that nothing else is cut off.
    f.wine.pop_back();
    for (ArchFigures& a : f.arches) {
        a.exe[kFly] = Examine(a.arch, a.programs[kFly].path, s.TempDir());
        a.exe[kFloor] = a.exe[kBare] = Examine(a.arch, a.programs[kFloor].path, s.TempDir());  // one exe
    }

    // The variants point into the elements of f.arches, so that vector must not grow or be
    // reordered from here on. The starts of all architectures share the same shuffled rounds.
    std::vector<StartVariant> variants;
    for (ArchFigures& a : f.arches)
        for (int k = 0; k < kRoles; ++k) variants.push_back({&a.programs[k], &a.starts[k]});
    f.unseenStarts = MeasureStartRounds(s, variants, o.rounds, rng);

    // Jumps and idle one architecture at a time: the two builds' windows have the same names.
    const int size = 6;
    std::optional<std::pair<int, int>> spot;
    // Scans row by row from the window's top left and stops at the first square that fits. In a
    // window 104 wide at 333, x goes up to 431, as 431 + 6 = 437 is the right edge.
    for (int y = kFlyStart.top; y + size <= kFlyStart.top + kFlyStart.height && !spot; ++y)
        for (int x = kFlyStart.left; x + size <= kFlyStart.left + kFlyStart.width && !spot; ++x)
            if (SquareClear(fly.rects, x - kFlyStart.left, y - kFlyStart.top, size, 3)) spot = {x, y};
    if (!spot) throw std::runtime_error("no spot of the fly's window is clear of its shape");
    f.spotLeft = spot->first, f.spotTop = spot->second, f.spotSize = size;
    for (ArchFigures& a : f.arches) {
        std::cerr << a.arch << " jumps: " << o.jumps << " each, shuffled\n";
        std::vector<Jumper> jumpers{Jumper(a.programs[kFly]), Jumper(a.programs[kFloor]), Jumper(a.programs[kBare])};
        a.jumpFigures = MeasureJumps(s, jumpers, fly, o.jumps, rng);
        // jumpers lives only for this pass, so its statistics are copied out, each to the slot of
        // its own role.
        for (const Jumper& j : jumpers) a.jumps[j.prog.who] = j.stats;

        std::cerr << a.arch << " idle: all three at once\n";
        std::vector<const Program*> order{&a.programs[kFly], &a.programs[kFloor], &a.programs[kBare]};
        // Shuffled so that no program is always launched first or last.
        std::shuffle(order.begin(), order.end(), rng);
        const std::vector<Running> running = LaunchShown(s, order);
        const std::vector<IdleWakeups> wakeups =
            MeasureIdle(s, running, spot->first, spot->second, size, o.idleSeconds);
        // wakeups is in launch order, not role order, so who finds the slot: if the bare floor was
        // launched first, wakeups[0] goes to idle[kBare].
        for (std::size_t i = 0; i < running.size(); ++i) a.idle[running[i].prog->who] = wakeups[i];
        // All three must be gone before the next architecture starts, as its windows carry the
        // same titles.
        for (auto& r : running) r.p->Stop();
    }
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    // Must stay ahead of every other Xlib call in the process.
    XInitThreads();  // the X request recorder reads its connection on a thread of its own
    Options o;
    bool badArch = false;
    const int bad = ReadOptions(
        argc, argv, o, {{"--windows-build", &o.windowsBuild}, {"--assets", &o.assets}, {"--out", &o.out}},
        [&](const std::string& option, const std::string& value) {
            // Returning false leaves the option unrecognised. A wrong architecture still returns
            // true and is only remembered, so that "--arch arm" gets the specific message below
            // and exit code 2. Repeated options accumulate in the order given.
            if (option != "--arch") return false;
            badArch = badArch || (value != "i686" && value != "x86_64");
            o.arches.push_back(value);
            return true;
        },
        "[--quick] [--rounds N] [--jumps N] [--idle SECONDS] [--seed N] [--arch i686|x86_64]...\n"
        "       [--windows-build DIR] [--assets DIR] [--out FILE]");
    if (bad) return bad;
    if (badArch) {
        std::cerr << argv[0] << ": --arch is i686 or x86_64\n";
        return 2;
    }
    if (o.arches.empty()) o.arches = {"i686", "x86_64"};
    // The measuring happens inside the callback, so an exception from Run or Report surfaces
    // within ReportRun.
    return ReportRun("kulifa_bench_windows", o.out, [&] { return Report(o, Run(o)); });
}
