// Start-up, memory, escape latency, X traffic, idle wake-ups and the about card's first showing
// of the fly beside the raw Xlib floor and peers, all in one private X session (Xvfb 1024x768x24,
// openbox, trayer, a private session bus with a StatusNotifier watcher and host), in two
// conditions interleaved in every shuffled round: no session bus at all (none to find and none
// that can be started), and the session bus. Ratios against the floor come first. It reports; a
// slow figure is not an error. The exit code is non-zero only when a figure could not be taken.
// See README.md.

#include "CardShowing.h"
#include "XMeasure.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <chrono>
#include <cmath>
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

// The defaults are paths fixed at build time; each string can be replaced by the option that main
// pairs with it. An empty baseline, qtFloor or qtTrayFloor drops those columns, and an empty
// baseline also drops the card measurement.
struct Options : CommonOptions {
    std::string program = KULIFA_BENCH_PROGRAM;
    std::string baseline = KULIFA_BENCH_BASELINE;  // today's program, for the card; "" for none
    std::string floor = KULIFA_BENCH_FLOOR;
    std::string qtFloor = KULIFA_BENCH_QT_FLOOR;
    std::string qtTrayFloor = KULIFA_BENCH_QT_TRAY_FLOOR;
    std::string assets = KULIFA_BENCH_ASSETS;
    std::string fontsConf = KULIFA_BENCH_FONTS_CONF;
    std::string out = KULIFA_BENCH_OUT;
};

// The values index the per-condition arrays, and kConditions is their length. A condition added
// before it needs a name here and an environment in Run.
enum Condition { kNoBus, kBus, kConditions };
const char* const kConditionName[kConditions] = {"no bus", "SNI bus"};

// A column of the table: one program in one condition.
struct Column {
    // prog.who must equal the column's index in Figures::columns, because the jump and idle
    // results find their way back through it.
    Program prog;
    Starts starts;
    // Empty for a program that took no part in the jumps; its cells in the jump rows are then left
    // blank.
    std::optional<JumpStats> jump;
    IdleWakeups idle;
    // Filled for the fly and today's program when a baseline is given, otherwise left empty.
    Samples card;
};

// In root coordinates, as the pointer is moved.
struct Area {
    int left = 0, top = 0, width = 0, height = 0;
};

// All the programs at once, at rest, with the pointer away and on a square of the screen inside
// the fly's window and xeyes' but clear of both shapes. Returns the square.
Area MeasureAllIdle(e2e::XSession& s, std::vector<Column>& columns, int eyes, const Fly& fly, int seconds,
                    std::mt19937& rng) {
    e2e::XDriver& x = s.Driver();
    // The pointer leaves before the launch, so that no program starts under it and the fly and the
    // floors are still at their start place when the spot is sought.
    x.MovePointer(kRestX, kRestY);
    std::vector<const Program*> order;
    for (const Column& c : columns) order.push_back(&c.prog);
    // The launch order is shuffled too, so running does not follow the order of columns; who leads
    // back from one to the other.
    std::shuffle(order.begin(), order.end(), rng);
    const std::vector<Running> running = LaunchShown(s, order);

    // Points into running, which is const from here on, so the pointer stays good.
    const Running* eyesRunning = nullptr;
    for (const auto& r : running)
        if (r.prog->who == eyes) eyesRunning = &r;
    // xeyes is asked for its real place and shape, since its eyes are not known beforehand and the
    // window manager has a say in the place. The fly's come from kFlyStart and its region instead.
    const auto eyesGeometry = eyesRunning ? x.Geometry(eyesRunning->w) : std::nullopt;
    const auto eyesShape = eyesRunning ? x.Shape(eyesRunning->w, ShapeBounding) : std::nullopt;
    if (!eyesGeometry || !eyesShape) throw std::runtime_error("xeyes' window or shape cannot be read");
    // With the margin of 3 used below, a spot needs 12 x 12 pixels free of both shapes.
    const int size = 6;
    std::optional<std::pair<int, int>> spot;
    // Row by row from the top left, and the first fit wins: `!spot` in both conditions ends both
    // loops. The square stays wholly inside the fly's window, so its left runs from 333 to 431 and
    // its top from 216 to 329.
    for (int y = kFlyStart.top; y + size <= kFlyStart.top + kFlyStart.height && !spot; ++y)
        for (int x0 = kFlyStart.left; x0 + size <= kFlyStart.left + kFlyStart.width && !spot; ++x0) {
            const WindowGeometry& e = *eyesGeometry;
            // The square must also lie wholly inside xeyes' window. With that at 396,284 and 150 x
            // 100 in size, what remains is a left of 396 to 431 and a top of 284 to 329.
            if (x0 < e.left || y < e.top || x0 + size > e.left + e.width || y + size > e.top + e.height)
                continue;
            // SquareClear takes window coordinates, so each window's own origin comes off first: a
            // square at 400,300 is at 67,84 in the fly and, with xeyes at 396,284, at 4,16 there.
            if (SquareClear(fly.rects, x0 - kFlyStart.left, y - kFlyStart.top, size, 3) &&
                SquareClear(*eyesShape, x0 - e.left, y - e.top, size, 3))
                spot = {x0, y};
        }
    if (!spot) throw std::runtime_error("no spot of the screen is empty area of both the fly and xeyes");
    const std::vector<IdleWakeups> wakeups =
        MeasureIdle(s, running, spot->first, spot->second, size, seconds);
    // wakeups runs parallel to running, not to columns, hence the way through who.
    for (std::size_t i = 0; i < running.size(); ++i) columns[running[i].prog->who].idle = wakeups[i];
    for (auto& r : running) r.p->Stop();
    return {spot->first, spot->second, size, size};
}

// --- report --------------------------------------------------------------------------------

int CountFonts(const std::string& conf) {
    // With no conf the variable is removed, not just left alone, so a FONTCONFIG_FILE in the
    // caller's environment cannot pass for the stock configuration.
    const std::string command =
        (conf.empty() ? std::string("env -u FONTCONFIG_FILE") : "env FONTCONFIG_FILE='" + conf + "'") +
        " fc-list : file 2>/dev/null";
    FILE* f = popen(command.c_str(), "r");
    if (!f) return -1;
    int n = 0;
    // One line per entry listed, so the newlines are the count. c is an int to keep EOF apart from
    // the byte 0xFF.
    for (int c; (c = std::fgetc(f)) != EOF;) n += c == '\n';
    // A failed fc-list gives -1 even when it printed some lines, so a partial count is not taken
    // for a real one.
    return pclose(f) == 0 ? n : -1;
}

// What Run gathers and Report prints. Report indexes columns with kulifa[kNoBus] and eyes
// unchecked, so both must be set before it is called.
struct Figures {
    std::vector<Column> columns;
    // Indices into columns, one per condition; -1 means there is no such column, and the rows then
    // print "-" for its ratio.
    int kulifa[kConditions] = {-1, -1}, raw[kConditions] = {-1, -1}, baseline[kConditions] = {-1, -1};
    int eyes = -1, neko = -1;
    // Two variants of programs that have columns, the fly and xeyes. They have start figures only
    // and appear in the notes, not in the table.
    Starts kulifaFonts, eyesNoPresent;
    JumpFigures jumpFigures;
    Area idleSpot;
    int fontsStock = 0, fontsMany = 0;
    int unseenStarts = 0;  // taken again: the watch missed their MapNotify
    std::string noBusRuntime;
};

// Formats finished figures and measures no program. The table comes from row and countRow, which
// take a function that reads one value from a column; an empty value means not measured and never
// counts as 0.
std::string Report(const Options& o, const Figures& f) {
    const auto& cols = f.columns;
    std::ostringstream r;
    r << "Kulifa2 bench, " << MachineLine() << "; seed " << o.seed << (o.quick ? ", quick" : "") << "\n"
      << "program: " << o.program << "\n"
      << "today's program (--baseline-program): " << (o.baseline.empty() ? "none" : o.baseline) << "\n"
      << "session: Xvfb 1024x768x24, openbox, trayer, a private session bus with gtk-sni-tray-standalone as "
         "the StatusNotifier watcher and host; "
      << o.rounds << " shuffled start rounds, " << o.jumps << " jumps each (shuffled), idle " << o.idleSeconds
      << " s per case, all programs at once\n"
      << "conditions, interleaved in every round: no bus (DBUS_SESSION_BUS_ADDRESS=disabled: and an empty "
         "XDG_RUNTIME_DIR, "
      << f.noBusRuntime << "), SNI bus (the session's bus)\n\n";

    // Ratio columns first (the fly over the raw floor, each condition), then every program's figures.
    r << "| figure | ÷ raw floor, " << kConditionName[kNoBus] << " | ÷ raw floor, " << kConditionName[kBus]
      << " | target | met |";
    for (const Column& c : cols) r << " " << c.prog.label << " |";
    r << "\n|---|---:|---:|---|---|";
    // One cell per program after the five fixed ones; the header, this line and each row must
    // agree on that number or the table breaks.
    for (std::size_t i = 0; i < cols.size(); ++i) r << "---:|";
    r << "\n";
    using Value = std::function<std::optional<double>(const Column&)>;
    // bound > 0: the ratio must be at most bound; "met" says so for each condition.
    auto row = [&](const std::string& figure, const Value& value, int digits, const std::string& target,
                   double bound, const int* peer = nullptr, const char* peerName = "×") {
        // The raw floor is the usual divisor; the card row passes today's program instead.
        if (!peer) peer = f.raw;
        std::string ratio[kConditions], met;
        for (int c = 0; c < kConditions; ++c) {
            const auto k = f.kulifa[c] >= 0 ? value(cols[f.kulifa[c]]) : std::nullopt;
            const auto b = peer[c] >= 0 ? value(cols[peer[c]]) : std::nullopt;
            // A ratio needs both figures and a divisor above 0.
            if (k && b && *b > 0) {
                // Rounded before it is compared, so the verdict cannot contradict the printed
                // ratio: 1.504 prints as 1.50 and meets a bound of 1.5, 1.506 prints as 1.51 and
                // does not.
                const double q = std::round(*k / *b * 100) / 100;  // met or not as printed
                ratio[c] = Fixed(q) + peerName;
                // Verdicts are joined in the order of the conditions, as in "yes / no". A
                // condition without a ratio adds none, so a single word can stand here.
                if (bound > 0) met += std::string(met.empty() ? "" : " / ") + (q <= bound ? "yes" : "no");
            } else {
                ratio[c] = "-";
            }
        }
        r << "| " << figure << " | " << ratio[kNoBus] << " | " << ratio[kBus] << " | " << target << " | "
          << met << " |";
        for (const Column& c : cols) {
            const auto v = value(c);
            r << " " << (v ? Fixed(*v, digits) : "") << " |";
        }
        r << "\n";
    };
    // Counts compared as they are (a floor's 0 makes no ratio), against the floor's count or 0.
    enum Bound { kNone, kFloors, kZero };
    auto countRow = [&](const std::string& figure, const Value& value, const std::string& target,
                        Bound bound) {
        std::string cell[kConditions], met;
        for (int c = 0; c < kConditions; ++c) {
            const auto k = f.kulifa[c] >= 0 ? value(cols[f.kulifa[c]]) : std::nullopt;
            const auto b = f.raw[c] >= 0 ? value(cols[f.raw[c]]) : std::nullopt;
            // -1 stands for not measured, which works because a count is never negative; a
            // measured 0 stays a 0.
            const double kv = k.value_or(-1), bv = b.value_or(-1);
            cell[c] = (kv >= 0 ? Fixed(kv, 0) : "-") + " vs " + (bv >= 0 ? Fixed(bv, 0) : "-");
            // Both counts must be there for a verdict, even with kZero, where the floor's count is
            // not used. With 4 against the floor's 4, kFloors says yes and kZero says no. The
            // comparison takes the unrounded values, while the cell shows no decimals.
            if (bound != kNone && kv >= 0 && bv >= 0)
                met += std::string(met.empty() ? "" : " / ") +
                       (kv <= (bound == kFloors ? bv : 0) ? "yes" : "no");
        }
        r << "| " << figure << " | " << cell[kNoBus] << " | " << cell[kBus] << " | " << target << " | " << met
          << " |";
        for (const Column& c : cols) {
            const auto v = value(c);
            r << " " << (v ? Fixed(*v, 0) : "") << " |";
        }
        r << "\n";
    };
    // Makes a reader for one field of Starts: its median times scale, or nothing without samples.
    // The field is a pointer to member captured by value, as the returned function outlives this
    // call.
    auto start = [](Samples Starts::*field, double scale) -> Value {
        return [=](const Column& c) -> std::optional<double> {
            const Samples& s = c.starts.*field;
            if (s.Empty()) return std::nullopt;
            return s.Median() * scale;
        };
    };
    // The same for the jump figures. [=] copies v, so the returned function owns its callable and
    // does not hang on the argument.
    auto jump = [](const std::function<double(const JumpStats&)>& v) -> Value {
        return [=](const Column& c) -> std::optional<double> {
            if (!c.jump) return std::nullopt;
            return v(*c.jump);
        };
    };
    // The memory samples are in kB: 2048 of them print as 2.00.
    const double mib = 1.0 / 1024;
    // The target's text and the bound are separate arguments and must be changed together; a bound
    // of 0 leaves "met" empty.
    row("fork to first pixels, damage (ms)", start(&Starts::damage, 1), 1, "≤ 1.5×", 1.5);
    row("fork to MapNotify (ms)", start(&Starts::map, 1), 1, "", 0);
    row("CPU to first pixels (ms)", start(&Starts::cpuAtDamage, 1), 1, "", 0);
    row("CPU to start, first pixels + 0.3 s (ms)", start(&Starts::cpu, 1), 1, "", 0);
    row("VmHWM (MiB)", start(&Starts::hwm, mib), 2, "≤ 2.0×", 2.0);
    row("private dirty (MiB)", start(&Starts::dirty, mib), 2, "≤ 2.0×", 2.0);
    row("PSS (MiB)", start(&Starts::pss, mib), 2, "", 0);
    row("jump, touch to landing, median (ms)", jump([](auto& j) { return j.map.Median(); }), 2, "≤ 1.1×",
        1.1);
    row("jump, touch to landing, p95 (ms)", jump([](auto& j) { return j.map.Percentile(95); }), 2, "", 0);
    row("jump, touch to landing, max (ms)", jump([](auto& j) { return j.map.Max(); }), 2, "", 0);
    row("jump, touch to damage, median (ms)", jump([](auto& j) { return j.damage.Median(); }), 2, "", 0);
    // Compared as counts, because a floor that waits for no reply has a median of 0, which cannot
    // divide anything.
    countRow("X round trips (replies) per jump, median", jump([](auto& j) { return j.replies.Median(); }),
             "≤ the floor's", kFloors);
    countRow("X requests per jump, median", jump([](auto& j) { return j.requests.Median(); }), "", kNone);
    for (int c = 0; c < kIdleCases; ++c)
        countRow(
            "wake-ups in " + std::to_string(o.idleSeconds) + " s, " + kIdleName[c],
            [c](const Column& col) -> std::optional<double> {
                // Each idle case is optional by itself, so one that could not be read leaves its
                // own cell blank and not the others.
                if (!col.idle[c]) return std::nullopt;
                return static_cast<double>(col.idle[c]->all);
            },
            "0", kZero);
    if (!o.baseline.empty())
        row(
            "the card's first showing, request to first pixels, median (ms); ratio × today's program",
            [](const Column& c) -> std::optional<double> {
                if (c.card.Empty()) return std::nullopt;
                return c.card.Median();
            },
            1, "≤ 1.0× today's", 1.0, f.baseline, "× today's");

    r << "\nNotes\n";
    if (o.baseline.empty()) r << "- the card's first showing: not measured (no --baseline-program)\n";
    // Both medians are of the same program without a bus; the two variants differ in
    // FONTCONFIG_FILE alone, so the ratio is the price of the added fonts.
    r << "- many fonts: Kulifa2 (no bus) first pixels with " << f.fontsMany << " fonts over those with "
      << f.fontsStock << ": "
      << Fixed(f.kulifaFonts.damage.Median() / cols[f.kulifa[kNoBus]].starts.damage.Median())
      << "×, CPU to start " << Fixed(f.kulifaFonts.cpu.Median() / cols[f.kulifa[kNoBus]].starts.cpu.Median())
      << "× (a FONTCONFIG_FILE that adds the unpacked font packages to the stock configuration, "
      << o.fontsConf << ")\n";
    // The gaps below are differences of two medians, not medians of each start's own gap: medians
    // of 20 ms to the map and 30 ms to the damage give 10 ms.
    const Column& eyes = cols[f.eyes];
    r << "- xeyes without Present (`+present`): fork to MapNotify " << Fixed(f.eyesNoPresent.map.Median(), 1)
      << " ms, to first pixels " << Fixed(f.eyesNoPresent.damage.Median(), 1)
      << " ms; with Present the first pixels come "
      << Fixed(eyes.starts.damage.Median() - eyes.starts.map.Median(), 1)
      << " ms after the MapNotify (median), without "
      << Fixed(f.eyesNoPresent.damage.Median() - f.eyesNoPresent.map.Median(), 1) << " ms.\n";
    auto spread = [](const Samples& s) {
        return Fixed(s.Min(), 1) + " / " + Fixed(s.Median(), 1) + " / " + Fixed(s.Max(), 1);
    };
    r << "- fork to first pixels, min / median / max (ms):";
    for (const Column& c : cols) r << " " << c.prog.label << " " << spread(c.starts.damage) << ";";
    r << " Kulifa2 with many fonts " << spread(f.kulifaFonts.damage) << ".\n";
    if (!o.baseline.empty()) {
        r << "- the card's first showing, min / median / max (ms):";
        for (const Column& c : cols)
            if (!c.card.Empty()) r << " " << c.prog.label << " " << spread(c.card) << ";";
        r << "\n";
    }
    r << "- starts taken again because the watch missed their MapNotify: " << f.unseenStarts << "\n";
    for (const Column& c : cols) {
        if (!c.jump) continue;
        const JumpStats& j = *c.jump;
        // The count comes first in the pair so that the pairs sort by it; sorting through reverse
        // iterators puts the largest first, and equal counts in reverse order of name.
        std::vector<std::pair<long, std::string>> top;
        for (const auto& [name, n] : j.byRequest) top.emplace_back(n, name);
        std::sort(top.rbegin(), top.rend());
        r << "- " << c.prog.label << " jumps: requests per jump min/max " << j.requests.Min() << "/"
          << j.requests.Max() << ", replies min/max " << j.replies.Min() << "/" << j.replies.Max()
          << ", errors " << j.errors << "; skipped (covered) " << j.skipped << ", misses " << j.misses
          << ", moves after landing " << j.extraMoves << "; requests per jump by kind:";
        // byRequest holds totals over the measured jumps, so each is divided by their number: 250
        // requests of a kind in 100 jumps print as 2.5. At most the 12 most frequent kinds are
        // listed.
        const double n = static_cast<double>(j.map.values.size());
        for (std::size_t k = 0; k < top.size() && k < 12; ++k)
            r << (k ? ", " : " ") << top[k].second << " " << Fixed(top[k].first / n, 1);
        r << "\n";
    }
    r << "- requests of the other jumpers during a jump (their repaints when the jumper uncovers or covers "
         "them): "
      << f.jumpFigures.othersRequests << "\n";
    r << "- idle spot: " << f.idleSpot.width << "x" << f.idleSpot.height << " at " << f.idleSpot.left << ","
      << f.idleSpot.top << "; wake-ups by thread:\n";
    for (const Column& col : cols) {
        r << "  - " << col.prog.label << ":";
        for (int c = 0; c < kIdleCases; ++c) {
            const auto& w = col.idle[c];
            // "none" means measured without a wake-up, "-" that there is no measurement.
            r << (c ? "; " : " ") << kIdleName[c] << ": "
              << (w ? (w->byThread.empty() ? "none" : w->byThread) + " (" + std::to_string(w->threads) +
                          " threads)"
                    : "-");
        }
        r << "\n";
    }
    return r.str();
}

// Checks what it can before the X session starts, so a missing font configuration or program ends
// the run early. Then it builds the columns and measures starts, jumps, idle and the card in that
// order, with all columns added before pointers to them are handed out.
Figures Run(Options& o) {
    const Fly fly = LoadFly(o.assets);
    // Opened just to see that it can be read; fontconfig reads it later by its path.
    std::ifstream fontsConf(o.fontsConf);
    if (!fontsConf)
        throw std::runtime_error("no many-fonts configuration at " + o.fontsConf +
                                 " (build the kulifa_bench_fonts target, or pass --fonts-conf)");
    Figures f;
    f.fontsStock = CountFonts("");
    f.fontsMany = CountFonts(o.fontsConf);
    // The many-fonts set must be larger than the stock one, or the comparison in the notes would
    // say nothing. A count of -1 ends here too.
    if (f.fontsStock <= 0 || f.fontsMany <= f.fontsStock)
        throw std::runtime_error("fc-list cannot count the fonts (stock " + std::to_string(f.fontsStock) +
                                 ", many " + std::to_string(f.fontsMany) + ")");

    std::string neko;
    try {
        neko = e2e::FindProgram("oneko");
    } catch (const std::exception&) {
        // /usr/games is often not on the PATH of a build or service account. If this fails as
        // well, the exception ends the run.
        neko = e2e::FindProgram("/usr/games/oneko");
    }
    const std::string xeyes = e2e::FindProgram("xeyes");
    const std::string bmp = o.assets + "/fly.bmp", rgn = o.assets + "/fly.rgn";
    const std::string eyesGeometry = "150x100+" + std::to_string(kEyesLeft) + "+" + std::to_string(kEyesTop);

    std::cerr << "starting the X session\n";
    e2e::SessionOptions sessionOptions;
    // The bus condition needs a watcher and host for the fly's tray icon to register with.
    sessionOptions.statusNotifier = true;
    e2e::XSession s(sessionOptions);
    e2e::XDriver& x = s.Driver();
    x.MovePointer(kRestX, kRestY);

    // No bus: an address no library can connect to (none autolaunches for it) and a runtime
    // folder without a bus socket, so neither libdbus nor sd-bus finds or starts a bus.
    f.noBusRuntime = s.TempDir() + "/no-bus-runtime";
    std::filesystem::create_directories(f.noBusRuntime);
    // The XDG base directory rules ask for a runtime directory that its owner alone can access.
    std::filesystem::permissions(f.noBusRuntime, std::filesystem::perms::owner_all);
    // Indexed by Condition. The bus condition adds nothing, so its programs keep the environment
    // the session gives them.
    const std::vector<std::string> conditionEnv[kConditions] = {
        {"DBUS_SESSION_BUS_ADDRESS=disabled:", "XDG_RUNTIME_DIR=" + f.noBusRuntime}, {}};

    auto& cols = f.columns;
    auto add = [&](const std::string& label, const std::string& path, std::vector<std::string> args,
                   const std::string& window, int condition) {
        Column c;
        // The size before the push is the new column's index: the first call stores 0 in who and
        // returns 0 after the push.
        c.prog = {static_cast<int>(cols.size()), label, path, std::move(args), window,
                  conditionEnv[condition]};
        cols.push_back(std::move(c));
        return static_cast<int>(cols.size()) - 1;
    };
    // The order of the add calls is the order of the table: the fly takes 0 and 1, the floor 2 and
    // 3, and today's program, if given, 4 and 5.
    for (int c = 0; c < kConditions; ++c)
        f.kulifa[c] = add(std::string("Kulifa2, ") + kConditionName[c], o.program, {}, "MainForm", c);
    for (int c = 0; c < kConditions; ++c)
        f.raw[c] =
            add(std::string("raw Xlib floor, ") + kConditionName[c], o.floor, {rgn}, "kulifa bench floor", c);
    if (!o.baseline.empty())
        for (int c = 0; c < kConditions; ++c)
            f.baseline[c] =
                add(std::string("today's program, ") + kConditionName[c], o.baseline, {}, "MainForm", c);
    int qtTray = -1, qt = -1;
    if (!o.qtTrayFloor.empty())
        qtTray =
            add("Qt+tray floor, no bus", o.qtTrayFloor, {rgn, bmp}, "kulifa bench qt tray floor", kNoBus);
    if (!o.qtFloor.empty())
        qt = add("Qt floor, no bus", o.qtFloor, {rgn, bmp}, "kulifa bench qt floor", kNoBus);
    f.eyes = add("xeyes -shape", xeyes, {"-shape", "-geometry", eyesGeometry}, "xeyes", kNoBus);
    // The string oneko is started by is also the window name it is looked up under, so both change
    // together when the fallback path is used.
    f.neko = add("oneko", neko, {"-speed", "40", "-position", kNekoOffset}, neko, kNoBus);

    // Copies, so the changes below leave the columns' own programs as they are. They keep the who
    // of their source, but their starts go where the variant's `into` points.
    Program kulifaFonts = cols[f.kulifa[kNoBus]].prog, eyesNoPresent = cols[f.eyes].prog;
    kulifaFonts.label += " with many fonts";
    kulifaFonts.env.push_back("FONTCONFIG_FILE=" + o.fontsConf);
    eyesNoPresent.label += " +present";
    eyesNoPresent.args.push_back("+present");

    std::vector<StartVariant> variants;
    // Pointers into cols: it must not grow from here on, as a reallocation would leave them, and
    // those in the card cases, dangling.
    for (Column& c : cols) variants.push_back({&c.prog, &c.starts});
    variants.push_back({&kulifaFonts, &f.kulifaFonts});
    variants.push_back({&eyesNoPresent, &f.eyesNoPresent});

    // One generator serves all the phases in turn, so the seed fixes every shuffle, and a draw
    // added to an early phase changes the orders of the later ones.
    std::mt19937 rng(o.seed);
    f.unseenStarts = MeasureStartRounds(s, variants, o.rounds, rng);

    std::cerr << "jumps: " << o.jumps << " each, shuffled\n";
    {
        std::vector<Jumper> jumpers;
        // The fly and the raw floor jump in both conditions, today's program and the Qt floor
        // without a bus only. Programs left out here keep an empty jump.
        for (int c = 0; c < kConditions; ++c) {
            jumpers.emplace_back(cols[f.kulifa[c]].prog);
            jumpers.emplace_back(cols[f.raw[c]].prog);
        }
        if (f.baseline[kNoBus] >= 0) jumpers.emplace_back(cols[f.baseline[kNoBus]].prog);
        if (qt >= 0) jumpers.emplace_back(cols[qt].prog);
        f.jumpFigures = MeasureJumps(s, jumpers, fly, o.jumps, rng);
        // A Jumper holds its own copy of the Program, and who in that copy names the column that
        // gets the result.
        for (const Jumper& j : jumpers) cols[j.prog.who].jump = j.stats;
    }
    (void)qtTray;

    std::cerr << "idle: all " << cols.size() << " programs at once\n";
    f.idleSpot = MeasureAllIdle(s, cols, f.eyes, fly, o.idleSeconds, rng);

    if (!o.baseline.empty()) {
        std::vector<CardCase> cases;
        // The fly and today's program are paired in each condition, as the card row divides one by
        // the other condition by condition.
        for (int c = 0; c < kConditions; ++c)
            for (int i : {f.kulifa[c], f.baseline[c]})
                cases.push_back({&cols[i].prog, c == kBus, &cols[i].card});
        // Half the start rounds, but at least 3: the default 20 gives 10, while the 5 of --quick
        // would give 2 and is raised to 3.
        MeasureCardRounds(s, cases, std::max(3, o.rounds / 2), rng);
    }
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before any other Xlib call in the process.
    XInitThreads();  // the X request recorder reads its connection on a thread of its own
    Options o;
    // An option added to this map belongs in the usage text below as well. The callback takes
    // nothing, so whatever is neither common nor in the map counts as unknown.
    const int bad = ReadOptions(
        argc, argv, o,
        {{"--program", &o.program},
         {"--baseline-program", &o.baseline},
         {"--floor", &o.floor},
         {"--qt-floor", &o.qtFloor},
         {"--qt-tray-floor", &o.qtTrayFloor},
         {"--assets", &o.assets},
         {"--fonts-conf", &o.fontsConf},
         {"--out", &o.out}},
        [](const std::string&, const std::string&) { return false; },
        "[--quick] [--rounds N] [--jumps N] [--idle SECONDS] [--seed N] [--program PATH]\n"
        "       [--baseline-program PATH] [--floor PATH] [--qt-floor PATH] [--qt-tray-floor PATH] [--assets "
        "DIR]\n"
        "       [--fonts-conf FILE] [--out FILE]");
    if (bad) return bad;
    // Run has finished, and its X session is gone, before Report starts to format the figures.
    return ReportRun("kulifa_bench", o.out, [&] { return Report(o, Run(o)); });
}
