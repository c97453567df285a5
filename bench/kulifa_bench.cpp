// Start-up, memory, escape latency, X traffic and idle wake-ups of the fly beside peers, all in
// one private X session (Xvfb 1024x768x24, openbox, trayer), rounds shuffled between the fly and
// every peer. It reports; a slow figure is not an error. The exit code is non-zero only when a
// figure could not be taken. See README.md.

#include "XMeasure.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <X11/extensions/shape.h>

namespace {

using namespace std::chrono_literals;
using namespace bench;

// oneko runs after the pointer and sits this far from it, on bare desk in every idle case.
constexpr const char* kNekoOffset = "+600+0";
// xeyes' top-left corner lies over the empty lower right of the fly's window, so one spot of
// the screen is empty area of both (and of the floors, which share the fly's place and shape).
constexpr int kEyesLeft = 396, kEyesTop = 284;

// The path defaults are macros the build must define; main lets the command line replace each of
// them. The run counts and the seed come from CommonOptions.
struct Options : CommonOptions {
    std::string program = KULIFA_BENCH_PROGRAM;
    std::string floor = KULIFA_BENCH_FLOOR;
    std::string qtFloor = KULIFA_BENCH_QT_FLOOR;
    std::string qtTrayFloor = KULIFA_BENCH_QT_TRAY_FLOOR;
    std::string assets = KULIFA_BENCH_ASSETS;
    std::string fontsConf = KULIFA_BENCH_FONTS_CONF;
    std::string out = KULIFA_BENCH_OUT;
};

// Indexes the per-program arrays of this file and is stored in Program::who, which is how results
// taken in shuffled order find their way back to a column. kWhoCount has to stay last, since it
// sizes those arrays, and kColumn has to list its names in this same order.
enum Who { kKulifa, kQtTray, kQt, kEyes, kNeko, kRaw, kWhoCount };
const char* const kColumn[kWhoCount] = {"Kulifa2",      "Qt+tray floor", "Qt floor",
                                        "xeyes -shape", "oneko",         "raw Xlib floor"};

struct Area {
    int left = 0, top = 0, width = 0, height = 0;
};

// The wake-ups are indexed by Who, not by the order in which the programs were launched.
struct IdleFigures {
    std::array<IdleWakeups, kWhoCount> wakeups;
    Area spot;  // root coordinates of the common empty spot
};

// All the programs at once, at rest, with the pointer away and on a square of the screen inside
// the fly's window and xeyes' but clear of both shapes.
IdleFigures MeasureAllIdle(e2e::XSession& s, const std::vector<Program>& programs, const Fly& fly,
                           int seconds, std::mt19937& rng) {
    // The pointer is parked before anything is launched, so that no window comes up underneath it
    // at the fly's place.
    e2e::XDriver& x = s.Driver();
    x.MovePointer(kRestX, kRestY);
    // The order holds pointers into the caller's vector, and the Running entries point on to the
    // same programs, so that vector must outlive this call.
    std::vector<const Program*> order;
    for (const Program& p : programs) order.push_back(&p);
    std::shuffle(order.begin(), order.end(), rng);
    const std::vector<Running> running = LaunchShown(s, order);

    IdleFigures out;
    const Running* eyes = nullptr;
    for (const auto& r : running)
        if (r.prog->who == kEyes) eyes = &r;
    // The place of xeyes is read back from the server, whereas the fly is taken to stand at
    // kFlyStart. Both the geometry and the shape are needed for the search below, so failing to
    // read either ends the run.
    const auto eyesGeometry = eyes ? x.Geometry(eyes->w) : std::nullopt;
    const auto eyesShape = eyes ? x.Shape(eyes->w, ShapeBounding) : std::nullopt;
    if (!eyesGeometry || !eyesShape) throw std::runtime_error("xeyes' window or shape cannot be read");
    const int size = 6;
    std::optional<std::pair<int, int>> spot;
    // Scans the fly's window row by row from the top left and keeps the first square that fits;
    // testing spot in both loop conditions ends the scan at once. With a size of 6 the corner runs
    // over x 333 to 431 and y 216 to 329, both included, so the square stays within the 104 by 119
    // window.
    for (int y = kFlyStart.top; y + size <= kFlyStart.top + kFlyStart.height && !spot; ++y)
        for (int x0 = kFlyStart.left; x0 + size <= kFlyStart.left + kFlyStart.width && !spot; ++x0) {
            const WindowGeometry& e = *eyesGeometry;
            // The whole square must lie inside xeyes' window too; otherwise it would be bare desk
            // for xeyes rather than an empty part of its window.
            if (x0 < e.left || y < e.top || x0 + size > e.left + e.width || y + size > e.top + e.height)
                continue;
            // SquareClear wants window coordinates, so each window's own corner is subtracted: a
            // root corner of (400, 290) is (67, 74) in the fly's window. The 3 pixel margin keeps
            // the pointer off both shapes while it moves round the edge of the square.
            if (SquareClear(fly.rects, x0 - kFlyStart.left, y - kFlyStart.top, size, 3) &&
                SquareClear(*eyesShape, x0 - e.left, y - e.top, size, 3))
                spot = {x0, y};
        }
    if (!spot) throw std::runtime_error("no spot of the screen is empty area of both the fly and xeyes");
    out.spot = {spot->first, spot->second, size, size};
    const std::vector<IdleWakeups> wakeups = MeasureIdle(s, running, spot->first, spot->second, size, seconds);
    // The results come in the order of running, which was shuffled; who puts each one back under
    // its own column.
    for (std::size_t i = 0; i < running.size(); ++i) out.wakeups[running[i].prog->who] = wakeups[i];
    for (auto& r : running) r.p->Stop();
    return out;
}

// --- report --------------------------------------------------------------------------------

int CountFonts(const std::string& conf) {
    // Without a file the variable is removed from the environment, so that one inherited from the
    // caller's shell cannot change the stock count. With a file, the single quotes keep a path
    // with spaces in one piece.
    const std::string command =
        (conf.empty() ? std::string("env -u FONTCONFIG_FILE") : "env FONTCONFIG_FILE='" + conf + "'") +
        " fc-list : file 2>/dev/null";
    FILE* f = popen(command.c_str(), "r");
    if (!f) return -1;
    int n = 0;
    // One font is counted per line of output. The character is held in an int because EOF must
    // stay distinct from each byte value.
    for (int c; (c = std::fgetc(f)) != EOF;) n += c == '\n';
    // A non-zero status, such as the shell's when fc-list is not installed, gives -1 instead of a
    // partial count. Run refuses that value.
    return pclose(f) == 0 ? n : -1;
}

// Run hands out pointers to the Starts in here before the rounds begin, so the object must stay in
// place until they are over. The entries of jumps for programs that do not take part in the jumps
// stay empty, and the report leaves their cells blank.
struct Figures {
    std::array<Starts, kWhoCount> starts;
    Starts kulifaFonts, qtTrayFonts, eyesNoPresent;
    std::array<std::optional<JumpStats>, kWhoCount> jumps;
    JumpFigures jumpFigures;
    IdleFigures idle;
    int fontsStock = 0, fontsMany = 0;
    int unseenStarts = 0;  // taken again: the watch missed their MapNotify
};

// Works from the finished figures alone and touches neither the X session nor the programs. The
// table comes first, then the notes with the spreads and the breakdowns behind its medians.
std::string Report(const Options& o, const Figures& f) {
    std::ostringstream r;
    r << "Kulifa2 bench, " << MachineLine()
      << "; seed " << o.seed << (o.quick ? ", quick" : "") << "\n"
      << "program: " << o.program << "\n"
      << "session: Xvfb 1024x768x24, openbox, trayer; " << o.rounds << " shuffled start rounds, " << o.jumps
      << " jumps each (shuffled), idle " << o.idleSeconds << " s per case, all peers at once\n\n";

    using Cells = std::array<std::string, kWhoCount>;
    r << "| figure |";
    for (const char* c : kColumn) r << " " << c << " |";
    r << " ratio | target |\n|---|";
    // The separator row needs as many cells as the heading: the figure, one per program, the ratio
    // and the target. A new column has to be added to the heading, here and in row.
    for (int i = 0; i < kWhoCount; ++i) r << "---:|";
    r << "---|---|\n";
    auto row = [&](const std::string& figure, const Cells& cells, const std::string& ratio,
                   const std::string& target) {
        r << "| " << figure << " |";
        for (const auto& c : cells) r << " " << c << " |";
        r << " " << ratio << " | " << target << " |\n";
    };
    // A peer's median of zero gives a dash rather than a division by zero. For 30 ms against 20 ms
    // the result reads 1.50× and the peer's name.
    auto ratio = [](double a, double b, const char* peer) {
        return b > 0 ? Fixed(a / b) + "× " + peer : std::string("-");
    };
    // The member pointer picks which figure of Starts the row shows. The scale is applied to the
    // cells but not to the ratio, where it would cancel out: 2048 kB is shown as 2.00 MiB, while
    // the ratio divides the kB medians.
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
        // Each program is compared with itself under the stock fonts, so a difference between the
        // two programs does not enter the figure: 105 ms against 100 ms gives 1.05×. The other
        // columns stay blank, as those programs were not started with many fonts.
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
        // The same cells are used again; both filled ones are overwritten, so nothing of the row
        // above is left.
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
        // The fly, the Qt floor and the raw floor are read without a check here, so Run must have
        // measured the jumps of all three before a report is made.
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
        // A case without a measurement leaves a blank cell, which keeps it apart from a measured
        // count of 0.
        for (int i = 0; i < kWhoCount; ++i)
            cells[i] = f.idle.wakeups[i][c] ? std::to_string(f.idle.wakeups[i][c]->all) : "";
        row("wake-ups in " + std::to_string(o.idleSeconds) + " s, " + kIdleName[c], cells, "", "0");
    }

    r << "\nNotes\n";
    // Each delay after the MapNotify is a difference of two medians, not the median of the
    // differences within single starts.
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
        // The count goes first in the pair, so sorting through the reverse iterators puts the most
        // frequent request at the front; equal counts fall back on the name, in reverse
        // alphabetical order.
        for (const auto& [name, n] : j.byRequest) top.emplace_back(n, name);
        std::sort(top.rbegin(), top.rend());
        r << "- " << kColumn[i] << " jumps: touch to UnmapNotify median " << Fixed(j.toUnmap.Median())
          << " ms; requests per jump min/max " << j.requests.Min() << "/" << j.requests.Max()
          << ", replies min/max " << j.replies.Min() << "/" << j.replies.Max() << ", errors " << j.errors
          << "; skipped (covered) " << j.skipped << ", misses " << j.misses << ", moves after landing "
          << j.extraMoves << "; requests per jump by kind:";
        // byRequest holds totals over the measured jumps, so they are divided by the number of
        // landing samples: 250 requests in 100 jumps print as 2.5. At most twelve kinds are
        // listed.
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
            // A dash means the case has no measurement, while "none" means it was measured but has
            // no thread to name.
            r << (c ? "; " : " ") << kIdleName[c] << ": "
              << (w ? (w->byThread.empty() ? "none" : w->byThread) + " (" + std::to_string(w->threads) +
                          " threads)"
                    : "-");
        }
        r << "\n";
    }
    return r.str();
}

// The files, font counts and peer programs are checked before the X session starts, so a missing
// one ends the run before any measuring. The starts come first, then the jumps, then the idle
// cases, all in the same session.
Figures Run(Options& o) {
    const Fly fly = LoadFly(o.assets);
    // Opened just to find out now whether it can be read; the contents are left to fontconfig in
    // the programs that are started with it.
    std::ifstream fontsConf(o.fontsConf);
    if (!fontsConf)
        throw std::runtime_error("no many-fonts configuration at " + o.fontsConf +
                                 " (build the kulifa_bench_fonts target, or pass --fonts-conf)");
    Figures f;
    f.fontsStock = CountFonts("");
    f.fontsMany = CountFonts(o.fontsConf);
    // The second test also catches a failed many-fonts count: -1 cannot exceed a positive stock
    // count. Equal counts are refused too, because the comparison would then have no added fonts
    // to show.
    if (f.fontsStock <= 0 || f.fontsMany <= f.fontsStock)
        throw std::runtime_error("fc-list cannot count the fonts (stock " + std::to_string(f.fontsStock) +
                                 ", many " + std::to_string(f.fontsMany) + ")");

    std::string neko;
    try {
        neko = e2e::FindProgram("oneko");
    } catch (const std::exception&) {
        // If this second lookup fails as well, its exception leaves Run and ends the measurement.
        neko = e2e::FindProgram("/usr/games/oneko");
    }
    const std::string xeyes = e2e::FindProgram("xeyes");
    const std::string bmp = o.assets + "/fly.bmp", rgn = o.assets + "/fly.rgn";
    // Gives 150x100+396+284. The fly's window reaches to x 437 and y 335, so the two overlap in a
    // piece 41 pixels wide and 51 high, where MeasureAllIdle looks for its spot.
    const std::string eyesGeometry = "150x100+" + std::to_string(kEyesLeft) + "+" + std::to_string(kEyesTop);
    const std::vector<std::string> manyFonts{"FONTCONFIG_FILE=" + o.fontsConf};
    const Program kulifa{kKulifa, "Kulifa2", o.program, {}, "MainForm", {}};
    const Program qtTray{kQtTray, "Qt+tray floor", o.qtTrayFloor, {rgn, bmp}, "kulifa bench qt tray floor",
                         {}};
    const Program qt{kQt, "Qt floor", o.qtFloor, {rgn, bmp}, "kulifa bench qt floor", {}};
    const Program eyes{kEyes, "xeyes", xeyes, {"-shape", "-geometry", eyesGeometry}, "xeyes", {}};
    // The window is looked for under the path that oneko is started with, so the lookup above
    // decides the window name as well.
    const Program nekoProg{kNeko, "oneko", neko, {"-speed", "40", "-position", kNekoOffset}, neko, {}};
    const Program raw{kRaw, "raw floor", o.floor, {rgn}, "kulifa bench floor", {}};
    // The copies keep the who of their originals. Their start figures are held apart by the target
    // in StartVariant, not by who, and they must not go into the idle list, where two programs
    // with one who would overwrite each other.
    Program kulifaFonts = kulifa, qtTrayFonts = qtTray, eyesNoPresent = eyes;
    kulifaFonts.label += " with many fonts";
    kulifaFonts.env = manyFonts;
    qtTrayFonts.label += " with many fonts";
    qtTrayFonts.env = manyFonts;
    eyesNoPresent.label += " +present";
    eyesNoPresent.args.push_back("+present");

    // These are pointers to the local programs and into f, so all of them must stay alive and
    // unmoved until MeasureStartRounds returns.
    std::vector<StartVariant> variants{
        {&kulifa, &f.starts[kKulifa]},  {&qtTray, &f.starts[kQtTray]},  {&qt, &f.starts[kQt]},
        {&eyes, &f.starts[kEyes]},      {&nekoProg, &f.starts[kNeko]},  {&raw, &f.starts[kRaw]},
        {&kulifaFonts, &f.kulifaFonts}, {&qtTrayFonts, &f.qtTrayFonts}, {&eyesNoPresent, &f.eyesNoPresent}};

    // One generator serves the starts, the jumps and the idle launch in turn. The same seed and
    // options repeat the shuffles, but adding a draw to one stage changes the order in the later
    // ones.
    std::mt19937 rng(o.seed);
    std::cerr << "starting the X session\n";
    e2e::XSession s({1024, 768, true});
    e2e::XDriver& x = s.Driver();
    x.MovePointer(kRestX, kRestY);

    f.unseenStarts = MeasureStartRounds(s, variants, o.rounds, rng);

    std::cerr << "jumps: " << o.jumps << " each, shuffled\n";
    {
        // Only the programs that move away when touched take part; xeyes and oneko have no jumps.
        // MeasureJumps stops the programs it starts, so the desk is free again for the idle stage,
        // and the statistics are copied out before the jumpers go.
        std::vector<Jumper> jumpers{Jumper(kulifa), Jumper(qtTray), Jumper(qt), Jumper(raw)};
        f.jumpFigures = MeasureJumps(s, jumpers, fly, o.jumps, rng);
        for (const Jumper& j : jumpers) f.jumps[j.prog.who] = j.stats;
    }

    std::cerr << "idle: all " << kWhoCount << " programs at once\n";
    f.idle = MeasureAllIdle(s, {kulifa, qtTray, qt, eyes, nekoProg, raw}, fly, o.idleSeconds, rng);
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    // Xlib requires this before any other Xlib call in the process, so it has to stay ahead of
    // everything that opens a display.
    XInitThreads();  // the X request recorder reads its connection on a thread of its own
    Options o;
    // The map points at the strings in o, so an option that is not given leaves its built-in path
    // as it was. The callback takes nothing because this bench has no valued options beyond the
    // common ones and these paths.
    const int bad = ReadOptions(argc, argv, o,
                                {{"--program", &o.program},
                                 {"--floor", &o.floor},
                                 {"--qt-floor", &o.qtFloor},
                                 {"--qt-tray-floor", &o.qtTrayFloor},
                                 {"--assets", &o.assets},
                                 {"--fonts-conf", &o.fontsConf},
                                 {"--out", &o.out}},
                                [](const std::string&, const std::string&) { return false; },
                                "[--quick] [--rounds N] [--jumps N] [--idle SECONDS] [--seed N] [--program PATH]\n"
                                "       [--floor PATH] [--qt-floor PATH] [--qt-tray-floor PATH] [--assets DIR]\n"
                                "       [--fonts-conf FILE] [--out FILE]");
    if (bad) return bad;
    // The report is built after Run has finished completely, so a figure that cannot be taken
    // yields an error exit and no partial table.
    return ReportRun("kulifa_bench", o.out, [&] { return Report(o, Run(o)); });
}
