// The fly, run as a user would run it: a private X session, the real executable, the pointer and
// buttons moved through XTest, and the results read back from the X server.

// Xlib's macros (None, Bool, Status) break other headers: those come first, Xlib last.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>
#include <thread>
#include <tuple>

#include "Bmp.h"
#include "assetkit/Bytes.h"
#include "ChildProcess.h"
#include "app/placement.h"
#include "components/RegionData.h"

#include "XDriver.h"
#include "XSession.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>

namespace {

using namespace e2e;

constexpr const char* kWindowName = "MainForm";
constexpr WindowGeometry kStart{333, 216, 104, 119, true};
constexpr std::uint32_t kKeyGreen = 0x00FF00;
constexpr long kDayMs = 86400000;
// Far from UTC, so a program that reads the local time of day instead shows up.
constexpr const char* kZone = "TZ=<+0530>-05:30";
constexpr long kZoneOffsetMs = (5 * 60 + 30) * 60 * 1000;

std::string FromEnv(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}
std::string ProgramPath() { return FromEnv("KULIFA_E2E_PROGRAM", KULIFA_E2E_PROGRAM); }
std::string AssetsDir() { return FromEnv("KULIFA_E2E_ASSETS", KULIFA_E2E_ASSETS); }
std::string OutPath(const std::string& file) {
    return std::string(KULIFA_E2E_OUT) + "/" + FromEnv("KULIFA_E2E_OUT_PREFIX", "") + file;
}

struct Assets {
    std::vector<ShapeRect> rects;
    Screenshot bmp;
    bool InShape(int x, int y) const {
        return std::any_of(rects.begin(), rects.end(), [&](const ShapeRect& r) {
            return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
        });
    }
};

const Assets& LoadAssets() {
    static const Assets assets = [] {
        Assets a;
        const assetkit::Bytes blob = assetkit::ReadFile(AssetsDir() + "/fly.rgn");
        std::size_t used = 0;
        for (const auto& r : region::Decode(blob.data(), blob.size(), used))
            a.rects.push_back({r.left, r.top, r.right, r.bottom});
        std::sort(a.rects.begin(), a.rects.end());
        a.bmp = LoadBmp24(AssetsDir() + "/fly.bmp");
        return a;
    }();
    return assets;
}

std::string Describe(const WindowGeometry& g) {
    std::ostringstream s;
    s << "(" << g.left << ", " << g.top << ") " << g.width << " x " << g.height
      << (g.viewable ? " viewable" : " not viewable");
    return s.str();
}

std::string Describe(const std::vector<ShapeRect>& rects) {
    std::ostringstream s;
    for (const auto& r : rects)
        s << "[" << r.left << "," << r.top << "-" << r.right << "," << r.bottom << ") ";
    return s.str();
}

long Area(const std::vector<ShapeRect>& rects) {
    long area = 0;
    for (const auto& r : rects) area += static_cast<long>(r.right - r.left) * (r.bottom - r.top);
    return area;
}

long UtcMsOfDay() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<long>(ts.tv_sec % 86400) * 1000 + ts.tv_nsec / 1000000;
}

struct ScreenSize {
    int width = 1024;
    int height = 768;
};

// A millisecond of the day in [from - 5, to + 5] (shifted by `offset`) at which the placement
// rule puts the fly at `at` on a screen of that size.
std::optional<long> ClockTimeFor(int left, int top, long from, long to, long offset = 0,
                                 ScreenSize screen = {}) {
    if (to < from) to += kDayMs;  // across midnight
    for (long t = from - 5; t <= to + 5; ++t) {
        const auto p = placement::NextPosition(platform::TimeOfDayFromMilliseconds(t + offset), screen.width,
                                               screen.height);
        if (p.left == left && p.top == top) return t;
    }
    return std::nullopt;
}

struct Jump {
    WindowGeometry before;
    WindowGeometry after;
    long from = 0;  // UTC ms of day just before the pointer moved
    long to = 0;    // UTC ms of day when the last move of the window was seen
};

// An XWD file as xwd writes it (a big-endian header, the colour map, then the rows of pixels in
// the byte order the header names), for a true-colour screen of 24 or 32 bits a pixel.
std::optional<Screenshot> ReadXwd(const std::string& path) {
    const assetkit::Bytes data = assetkit::ReadFile(path);
    auto card = [&](std::size_t i) -> std::uint32_t {
        const std::size_t at = i * 4;
        if (at + 4 > data.size()) return 0;
        return std::uint32_t(data[at]) << 24 | std::uint32_t(data[at + 1]) << 16 |
               std::uint32_t(data[at + 2]) << 8 | data[at + 3];
    };
    const std::uint32_t headerSize = card(0), width = card(4), height = card(5), byteOrder = card(7),
                        bitsPerPixel = card(11), bytesPerLine = card(12), colours = card(19);
    const std::size_t pixels = headerSize + std::size_t(colours) * 12;
    const std::size_t step = bitsPerPixel / 8;
    if (data.size() < 100 || (step != 3 && step != 4) ||
        pixels + std::size_t(bytesPerLine) * height > data.size())
        return std::nullopt;
    Screenshot shot(0, 0, static_cast<int>(width), static_cast<int>(height));
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint8_t* p = data.data() + pixels + std::size_t(y) * bytesPerLine + x * step;
            std::uint32_t v = 0;
            for (std::size_t b = 0; b < step; ++b)
                v |= std::uint32_t(p[byteOrder == 0 ? b : step - 1 - b]) << (8 * b);
            shot.Set(static_cast<int>(x), static_cast<int>(y), v & 0xFFFFFF);
        }
    return shot;
}

class FlyTest : public ::testing::Test {
protected:
    void SetUp() override {
        SessionOptions options;
        options.width = screen_.width;
        options.height = screen_.height;
        options.depth = depth_;
        session_ = std::make_unique<XSession>(options);
    }

    void TearDown() override {
        if (!session_) return;
        if (program_ && !program_->Running())
            ADD_FAILURE() << "the program ended during the test: " << program_->Result().Describe();
        if (HasFailure()) {
            const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
            std::string name = std::string(info->test_suite_name()) + "." + info->name();
            std::replace(name.begin(), name.end(), '/', '_');
            const std::string png = OutPath("e2e-fail-" + name + ".png");
            try {
                X().CaptureScreen().SavePng(png);
                std::cerr << "screen at the failure: " << png << "\n";
            } catch (const std::exception& e) {
                std::cerr << "no failure screenshot: " << e.what() << "\n";
            }
            if (program_) std::cerr << "--- program stderr ---\n" << program_->Stderr() << "--- end ---\n";
        }
        program_ = nullptr;
        session_.reset();
    }

    XDriver& X() { return session_->Driver(); }

    // Starts the program and waits for its window at the start place; fails the test if it
    // does not come.
    void StartFly() {
        program_ = &session_->Launch(ProgramPath(), {}, {kZone});
        fly_ = X().WaitForWindow(kWindowName, 10s);
        ASSERT_NE(fly_, 0u) << "no window named " << kWindowName << " appeared; program "
                            << (program_->Running() ? "still running" : program_->Result().Describe())
                            << "\nstderr:\n"
                            << program_->Stderr();
        std::optional<WindowGeometry> g;
        X().WaitFor([&] { return (g = X().Geometry(fly_)) && *g == kStart; });
        ASSERT_TRUE(g) << "the window vanished";
        ASSERT_EQ(*g, kStart) << "window at " << Describe(*g);
    }

    WindowGeometry Now() {
        auto g = X().Geometry(fly_);
        return g ? *g : WindowGeometry{};
    }

    // Waits for the window to be viewable somewhere other than `before` and to stay put for a
    // moment (a drag moves it twice). nullopt if it does not leave `before` within the timeout.
    std::optional<Jump> WaitForJump(const WindowGeometry& before, long from) {
        Jump jump{before, before, from, from};
        auto moved = [&](const WindowGeometry& g) {
            return g.viewable && (g.left != before.left || g.top != before.top);
        };
        if (!X().WaitFor([&] { return moved(jump.after = Now()); })) return std::nullopt;
        jump.to = UtcMsOfDay();
        auto stillSince = std::chrono::steady_clock::now();
        const auto end = stillSince + 5s;
        while (std::chrono::steady_clock::now() - stillSince < 300ms &&
               std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(5ms);
            const WindowGeometry g = Now();
            if (!(g == jump.after)) {
                jump.after = g;
                jump.to = UtcMsOfDay();
                stillSince = std::chrono::steady_clock::now();
            }
        }
        return jump;
    }

    // Moves the pointer from wherever it is onto window pixel (x, y) and waits for the escape.
    std::optional<Jump> Touch(int x, int y) {
        const WindowGeometry before = Now();
        const long from = UtcMsOfDay();
        X().MovePointer(before.left + x, before.top + y);
        return WaitForJump(before, from);
    }

    // The landing place must be the placement rule's answer for a time inside the jump.
    void ExpectPlacedByClock(const Jump& jump, int dx = 0, int dy = 0) {
        const WindowGeometry& g = jump.after;
        const ScreenSize screen = screen_;
        EXPECT_TRUE(g.viewable) << "the fly is left unmapped (invisible) at " << Describe(g);
        EXPECT_EQ(g.width, kStart.width);
        EXPECT_EQ(g.height, kStart.height);
        const int left = g.left - dx, top = g.top - dy;
        const int maxLeft = screen.width - 51, maxTop = screen.height - 51;
        EXPECT_TRUE(left >= 0 && left <= maxLeft && top >= 0 && top <= maxTop)
            << "escape position (" << left << ", " << top << ") outside [0, " << maxLeft << "] x [0, "
            << maxTop << "]";
        if (ClockTimeFor(left, top, jump.from, jump.to, 0, screen)) return;
        std::ostringstream why;
        if (ClockTimeFor(left, top, jump.from, jump.to, kZoneOffsetMs, screen))
            why << "; it matches the LOCAL time of day";
        if ((dx || dy) && ClockTimeFor(g.left, g.top, jump.from, jump.to, 0, screen))
            why << "; it matches without the offset";
        ADD_FAILURE() << "window landed at " << Describe(g) << ": no UTC time of day in [" << jump.from - 5
                      << ", " << jump.to + 5 << "] ms gives NextPosition(" << screen.width << ", "
                      << screen.height << ") + (" << dx << ", " << dy << ")" << why.str();
    }

    ScreenSize screen_;  // the session starts at this size; escapes are checked against it
    int depth_ = 24;     // and with this many bits a pixel
    std::unique_ptr<XSession> session_;
    ChildProcess* program_ = nullptr;
    Window fly_ = 0;
};

// Points of the shape where an off-by-one in the window's shape or position would show.
struct Sample {
    const char* what;
    int x;
    int y;
};

std::vector<Sample> ShapeSamples(const Assets& a) {
    const auto& r = a.rects;
    auto byTop = std::min_element(r.begin(), r.end(), [](auto& p, auto& q) {
        return std::tie(p.top, p.left) < std::tie(q.top, q.left);
    });
    auto byBottom = std::max_element(r.begin(), r.end(), [](auto& p, auto& q) {
        return std::tie(p.bottom, p.right) < std::tie(q.bottom, q.right);
    });
    auto byLeft = std::min_element(r.begin(), r.end(), [](auto& p, auto& q) { return p.left < q.left; });
    auto byRight = std::max_element(r.begin(), r.end(), [](auto& p, auto& q) { return p.right < q.right; });
    auto big = std::max_element(r.begin(), r.end(), [](auto& p, auto& q) { return Area({p}) < Area({q}); });
    return {
        {"first pixel of the top row", byTop->left, byTop->top},
        {"last pixel of the bottom row", byBottom->right - 1, byBottom->bottom - 1},
        {"leftmost column", byLeft->left, byLeft->bottom - 1},
        {"rightmost column", byRight->right - 1, byRight->top},
        {"middle of the largest rectangle", (big->left + big->right) / 2, (big->top + big->bottom) / 2},
    };
}

// Points of the window the pointer must pass through to the desk below.
std::vector<Sample> PassThroughSamples(const Assets& a) {
    std::vector<Sample> s;
    // Key-coloured pixels right beside the shape on a middle row, and the first one of the top row.
    const ShapeRect& mid = a.rects[a.rects.size() / 2];
    int y = mid.top, first = -1, last = -1;
    for (int x = 0; x < 48; ++x)
        if (a.InShape(x, y)) last = x, first = first < 0 ? x : first;
    if (first > 0) s.push_back({"green pixel left of the shape", first - 1, y});
    if (last + 1 < 47) s.push_back({"green pixel right of the shape", last + 1, y});
    for (int x = 0; x < 47; ++x)
        if (!a.InShape(x, 0) && a.bmp.At(x, 0) == kKeyGreen) {
            s.push_back({"green pixel on the top row", x, 0});
            break;
        }
    s.push_back({"stray pixel in column 47", 47, 31});
    s.push_back({"below the picture's shape", 20, 100});
    s.push_back({"right of the picture", 80, 40});
    s.push_back({"bottom right corner of the window", 103, 118});
    return s;
}

// The pixels of a window's shape (window coordinates), as a set.
std::set<std::pair<int, int>> Pixels(const std::vector<ShapeRect>& rects) {
    std::set<std::pair<int, int>> out;
    for (const auto& r : rects)
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x) out.insert({x, y});
    return out;
}

TEST_F(FlyTest, MapsAtItsPlaceShapedByTheStoredRegion) {
    const Assets& a = LoadAssets();
    ASSERT_NO_FATAL_FAILURE(StartFly());
    auto bounding = X().Shape(fly_, ShapeBounding);
    ASSERT_TRUE(bounding);
    std::sort(bounding->begin(), bounding->end());
    EXPECT_EQ(bounding->size(), 74u);
    EXPECT_EQ(Area(*bounding), 669);
    EXPECT_EQ(*bounding, a.rects) << "server: " << Describe(*bounding) << "\nstored: " << Describe(a.rects);
    // The server takes input where both shapes are. The X11 backend sets the input shape to the
    // region too; Wine sets only the bounding shape and leaves the input shape the whole window.
    auto input = X().Shape(fly_, ShapeInput);
    ASSERT_TRUE(input);
    std::set<std::pair<int, int>> takesInput;
    const auto in = Pixels(*input);
    for (const auto& p : Pixels(*bounding))
        if (in.count(p)) takesInput.insert(p);
    EXPECT_EQ(takesInput, Pixels(a.rects)) << "input shape: " << Describe(*input);
}

TEST_F(FlyTest, ShowsThePictureInsideTheShapeAndTheDeskElsewhere) {
    const Assets& a = LoadAssets();
    ASSERT_NO_FATAL_FAILURE(StartFly());
    auto mismatches = [&](const Screenshot& shot, std::string* first) {
        int bad = 0;
        for (int y = 0; y < kStart.height; ++y)
            for (int x = 0; x < kStart.width; ++x) {
                const bool inShape = a.InShape(x, y);
                const std::uint32_t want = inShape ? a.bmp.At(x, y) : XSession::kDeskColor;
                const std::uint32_t got = shot.At(kStart.left + x, kStart.top + y);
                if (got == want) continue;
                if (first && bad < 10) {
                    std::ostringstream s;
                    s << std::hex << "(" << std::dec << x << "," << y << std::hex << ") "
                      << (inShape ? "fly" : "desk") << " want " << want << " got " << got << "; ";
                    *first += s.str();
                }
                ++bad;
            }
        return bad;
    };
    // Nothing says when the first paint is done: look until it is right, for a while.
    Screenshot shot;
    X().WaitFor([&] { return mismatches(shot = X().CaptureScreen(), nullptr) == 0; });
    shot.SavePng(OutPath("e2e-fly-start.png"));
    Screenshot zoom(0, 0, kStart.width, kStart.height);
    for (int y = 0; y < kStart.height; ++y)
        for (int x = 0; x < kStart.width; ++x) zoom.Set(x, y, shot.At(kStart.left + x, kStart.top + y));
    zoom.Scaled(4).SavePng(OutPath("e2e-fly-start-zoom.png"));
    std::string first;
    EXPECT_EQ(mismatches(shot, &first), 0) << first << "\nsee " << OutPath("e2e-fly-start.png");
}

// What the screen shows around the fly, and what a screenshot tool shows there that reads every
// window in its own depth and lays them over each other (xwd -root, when windows of several
// depths are shown): the desk. Such a tool shows a window's whole rectangle, its shape or not,
// and a window with an alpha channel holds transparent black there; without a compositing manager
// the fly's window has the screen's depth, and the tool reads the screen as it is. Not run for the
// Windows build: there the window's depth is Wine's choice.
TEST_F(FlyTest, ShowsTheDeskAroundTheFlyInAScreenshotOfTheScreen) {
    const Assets& a = LoadAssets();
    ASSERT_NO_FATAL_FAILURE(StartFly());
    struct Around {
        int pixels = 0;
        int desk = 0;
        int black = 0;
    };
    auto around = [&](const Screenshot& shot) {
        Around seen;
        for (int y = 0; y < kStart.height; ++y)
            for (int x = 0; x < kStart.width; ++x) {
                if (a.InShape(x, y)) continue;
                const std::uint32_t got = shot.At(kStart.left + x, kStart.top + y);
                ++seen.pixels;
                seen.desk += got == XSession::kDeskColor;
                seen.black += got == 0;
            }
        return seen;
    };
    Around screen;
    X().WaitFor([&] {
        screen = around(X().CaptureScreen());
        return screen.desk == screen.pixels;
    });
    EXPECT_EQ(screen.desk, screen.pixels)
        << "on the screen " << screen.black << " black pixels around the fly";
    const std::string file = session_->TempDir() + "/screen.xwd";
    ChildProcess& xwd = session_->Launch(FindProgram("xwd"), {"-root", "-silent", "-out", file});
    ASSERT_TRUE(xwd.Wait(20s) && xwd.Result().exited && xwd.Result().code == 0) << xwd.Stderr();
    const auto shot = ReadXwd(file);
    ASSERT_TRUE(shot) << "xwd wrote no picture of a true-colour screen";
    const Around tool = around(*shot);
    shot->SavePng(OutPath("e2e-fly-xwd.png"));
    EXPECT_EQ(tool.desk, tool.pixels)
        << "in xwd's picture " << tool.black << " of the " << tool.pixels
        << " pixels around the fly are black; see " << OutPath("e2e-fly-xwd.png");
}

TEST_F(FlyTest, EscapesFromEveryPartOfTheShape) {
    const Assets& a = LoadAssets();
    ASSERT_NO_FATAL_FAILURE(StartFly());
    for (const Sample& s : ShapeSamples(a)) {
        SCOPED_TRACE(std::string(s.what) + " (" + std::to_string(s.x) + ", " + std::to_string(s.y) + ")");
        ASSERT_TRUE(a.InShape(s.x, s.y));
        auto jump = Touch(s.x, s.y);
        if (!jump) {
            ADD_FAILURE() << "no visible escape; window now at " << Describe(Now());
            continue;
        }
        ExpectPlacedByClock(*jump);
    }
}

TEST_F(FlyTest, LetsThePointerThroughOutsideTheShape) {
    const Assets& a = LoadAssets();
    ASSERT_NO_FATAL_FAILURE(StartFly());
    for (const Sample& s : PassThroughSamples(a)) {
        SCOPED_TRACE(std::string(s.what) + " (" + std::to_string(s.x) + ", " + std::to_string(s.y) + ")");
        ASSERT_FALSE(a.InShape(s.x, s.y));
        session_->DrainDeskMotion();
        const int x = kStart.left + s.x, y = kStart.top + s.y;
        X().MovePointer(x, y);
        EXPECT_TRUE(session_->WaitForDeskMotion(x, y)) << "the desk below did not get the motion";
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(Now(), kStart) << "the fly moved to " << Describe(Now());
        X().MovePointer(kStart.left + kStart.width + 20, kStart.top + kStart.height + 20);
    }
    // The fly was listening all along: a shape pixel still makes it go.
    const ShapeRect& r = a.rects.front();
    EXPECT_TRUE(Touch(r.left, r.top)) << "no escape from a shape pixel after the pass-through checks";
}

TEST_F(FlyTest, TwentyEscapesLandByTheClockAndKeepTheWindowStates) {
    const Assets& a = LoadAssets();
    ASSERT_NO_FATAL_FAILURE(StartFly());
    auto expectStates = [&](const char* when) {
        const auto states = X().NetWmState(fly_);
        std::string all;
        for (const auto& s : states) all += s + " ";
        for (const char* want : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR"})
            EXPECT_TRUE(std::find(states.begin(), states.end(), want) != states.end())
                << when << ": missing " << want << "; _NET_WM_STATE = " << all;
    };
    expectStates("at the start");
    const ShapeRect& r = a.rects[a.rects.size() / 2];
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE("escape " + std::to_string(i + 1));
        auto jump = Touch(r.left, r.top);
        ASSERT_TRUE(jump) << "no visible escape; window now at " << Describe(Now());
        ExpectPlacedByClock(*jump);
    }
    expectStates("after 20 escapes");
}

// A fast hand to and fro across the fly (a 1,000 Hz mouse, a drawing tablet): thousands of motion
// events a second, each sweep across the fly wherever it was last seen, so that new touches keep
// coming while the window manager is still busy with the last escapes. After each round the fly
// must be on screen, managed, with its states, where one of the storm's escapes put it, and
// still alive to the next touch.
TEST_F(FlyTest, SurvivesPointerStorms) {
    const Assets& a = LoadAssets();
    ASSERT_NO_FATAL_FAILURE(StartFly());
    constexpr int kRounds = 3;
    constexpr int kPerSecond = 6000;
    constexpr auto kLength = 3s;
    // The row of the shape that spans the most columns: every sweep along it crosses the fly.
    int row = 0, widest = 0;
    for (int y = 0; y < 45; ++y) {
        int n = 0;
        for (int x = 0; x < 47; ++x) n += a.InShape(x, y);
        if (n > widest) widest = n, row = y;
    }
    Display* d = X().Raw();
    auto flyAt = [&] {
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(d, fly_, X().Root(), 0, 0, &x, &y, &child);
        return std::pair{x, y};
    };
    for (int round = 1; round <= kRounds; ++round) {
        SCOPED_TRACE("storm round " + std::to_string(round));
        const long from = UtcMsOfDay();
        const auto start = std::chrono::steady_clock::now();
        long sent = 0;
        int step = 0;
        std::set<std::pair<int, int>> places;
        for (auto now = start; now - start < kLength; now = std::chrono::steady_clock::now()) {
            const auto [left, top] = flyAt();
            places.insert({left, top});
            const long due = std::chrono::duration_cast<std::chrono::microseconds>(now - start).count() *
                             kPerSecond / 1000000;
            for (; sent < due; ++sent, ++step) {
                // To and fro from 4 pixels left of the picture to 4 right of it, 3 pixels a step.
                const int phase = step % 38, x = phase < 19 ? -4 + 3 * phase : 50 - 3 * (phase - 19);
                XTestFakeMotionEvent(d, -1, left + x, top + row, CurrentTime);
            }
            XFlush(d);
            std::this_thread::sleep_for(100us);
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ASSERT_GE(sent / seconds, 5000.0) << "the storm was too slow to mean anything";
        // Rest the pointer away from the fly, and give the window manager time to catch up.
        const auto [left, top] = flyAt();
        X().MovePointer(left > 512 ? 100 : 900, top > 384 ? 100 : 650);
        std::optional<WindowGeometry> g;
        auto fine = [&] {
            g = X().Geometry(fly_);
            return g && g->viewable && X().WmState(fly_) == 1 && X().Parent(fly_) != X().Root();
        };
        const bool ok = X().WaitFor(fine, 5s);
        auto settled = WaitForJump({}, from);
        std::ostringstream state;
        state << sent << " motion events in " << seconds << " s, " << places.size()
              << " places seen; the fly " << (g ? Describe(*g) : "gone") << ", WM_STATE " << X().WmState(fly_)
              << ", parent " << (X().Parent(fly_) == X().Root() ? "the root" : "a frame");
        ASSERT_TRUE(ok) << "the fly did not come back: " << state.str();
        ASSERT_TRUE(settled) << state.str();
        const auto states = X().NetWmState(fly_);
        for (const char* want : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR"})
            EXPECT_TRUE(std::find(states.begin(), states.end(), want) != states.end())
                << "missing " << want << "; " << state.str();
        ExpectPlacedByClock(*settled);
        const ShapeRect& r = a.rects[a.rects.size() / 2];
        auto jump = Touch(r.left, r.top);
        ASSERT_TRUE(jump) << "no escape on the next touch; " << state.str();
        ExpectPlacedByClock(*jump);
        std::cerr << "round " << round << ": " << state.str() << "\n";
    }
}

// The screen shrinks under the fly (a resolution change, a monitor unplugged) and grows back.
class FlyScreenTest : public FlyTest {
protected:
    FlyScreenTest() { screen_ = {1600, 1200}; }
    void Resize(int width, int height) {
        session_->SetScreenSize(width, height);
        screen_ = {width, height};
    }
};

// Not run for the Windows build: Wine 8 tells a program nothing when the X screen changes its
// size through RandR (no WM_DISPLAYCHANGE, and GetSystemMetrics keeps the old size); the Win32
// backend's answer to WM_DISPLAYCHANGE is a unit test of the Windows build.
TEST_F(FlyScreenTest, APrimaryDisplayThatLosesTheFlyGetsItBackByTheRule) {
    const Assets& a = LoadAssets();
    ASSERT_NO_FATAL_FAILURE(StartFly());
    constexpr int kSmallW = 640, kSmallH = 480;
    // The fly's own pixels: its shape's bounding box.
    const int shapeW = std::max_element(a.rects.begin(), a.rects.end(), [](auto& p, auto& q) {
                           return p.right < q.right;
                       })->right;
    const int shapeH = std::max_element(a.rects.begin(), a.rects.end(), [](auto& p, auto& q) {
                           return p.bottom < q.bottom;
                       })->bottom;
    auto heldBySmall = [&] { return Now().left + shapeW <= kSmallW && Now().top + shapeH <= kSmallH; };
    const ShapeRect& r = a.rects[a.rects.size() / 2];
    // Escape on the large screen until the fly is somewhere the small one does not reach.
    for (int i = 0; i < 30 && heldBySmall(); ++i) {
        auto jump = Touch(r.left, r.top);
        ASSERT_TRUE(jump) << "no escape; window now at " << Describe(Now());
        ExpectPlacedByClock(*jump);
        X().MovePointer(5, 5);
    }
    ASSERT_FALSE(heldBySmall()) << "every escape landed inside " << kSmallW << " x " << kSmallH;
    X().MovePointer(1, 1);
    const WindowGeometry before = Now();
    const long from = UtcMsOfDay();
    ASSERT_NO_FATAL_FAILURE(Resize(kSmallW, kSmallH));
    auto jump = WaitForJump(before, from);
    ASSERT_TRUE(jump) << "the fly stayed at " << Describe(Now()) << ", outside the " << kSmallW << " x "
                      << kSmallH << " screen";
    ExpectPlacedByClock(*jump);
    EXPECT_TRUE(heldBySmall()) << Describe(Now());
    // Growing loses nothing: the fly stays where it is.
    const WindowGeometry small = Now();
    ASSERT_NO_FATAL_FAILURE(Resize(1600, 1200));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(Now(), small) << "the fly moved when the screen grew";
    // The next escape uses the whole screen again.
    auto next = Touch(r.left, r.top);
    ASSERT_TRUE(next) << "no escape after the screen grew; window now at " << Describe(Now());
    ExpectPlacedByClock(*next);
}

TEST_F(FlyTest, NeverTakesTheKeyboardFocus) {
    const Assets& a = LoadAssets();
    Display* d = X().Raw();
    const Window mine = X().CreateWindow("e2e focus", 600, 450, 300, 200, 0x3060C0);
    XSelectInput(d, mine, KeyPressMask);
    X().SetFocus(mine);
    ASSERT_TRUE(X().WaitFor([&] { return X().Focus() == mine; })) << "could not focus our own window";
    ASSERT_NO_FATAL_FAILURE(StartFly());
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(X().Focus(), mine) << "focus moved when the fly appeared";
    const ShapeRect& r = a.rects.back();
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE("escape " + std::to_string(i + 1));
        auto jump = Touch(r.right - 1, r.bottom - 1);
        ASSERT_TRUE(jump) << "no visible escape; window now at " << Describe(Now());
        EXPECT_EQ(X().Focus(), mine) << "focus is on window " << X().Focus() << " (fly " << fly_ << ")";
    }
    // Typing still reaches our window.
    X().Key(XK_a, true);
    X().Key(XK_a, false);
    XEvent e;
    EXPECT_TRUE(X().WaitFor([&] { return XCheckTypedWindowEvent(d, mine, KeyPress, &e); }))
        << "a key press did not reach the focused window";
}

// A drag that starts with the fly at rest under the pointer: grabbed on the move (the press and
// the motion together) or pressed first and moved a moment later.
struct DragCase {
    const char* name;
    std::chrono::milliseconds pause;  // between the press and the motion
};

void PrintTo(const DragCase& c, std::ostream* os) { *os << c.name; }

class FlyDragTest : public FlyTest, public ::testing::WithParamInterface<DragCase> {};

TEST_P(FlyDragTest, EscapesThenFollowsThePointer) {
    const Assets& a = LoadAssets();
    const ShapeRect& big = *std::max_element(a.rects.begin(), a.rects.end(),
                                             [](auto& p, auto& q) { return Area({p}) < Area({q}); });
    const int px = kStart.left + (big.left + big.right) / 2, py = kStart.top + (big.top + big.bottom) / 2;
    X().MovePointer(px, py);
    ASSERT_NO_FATAL_FAILURE(StartFly());
    // Mapped under a pointer that did not move: no reason to escape.
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(Now(), kStart) << "the fly moved without pointer motion, to " << Describe(Now());
    const long pressed = UtcMsOfDay();
    X().PointerButton(Button1, true);
    if (GetParam().pause > 0ms) {
        std::this_thread::sleep_for(GetParam().pause);
        if (!(Now() == kStart)) {
            std::ostringstream why;
            if (ClockTimeFor(Now().left, Now().top, pressed, UtcMsOfDay()))
                why << " (NextPosition at the press)";
            ADD_FAILURE() << "the press alone, without motion, moved the fly to " << Describe(Now())
                          << why.str();
        }
    }
    const long from = UtcMsOfDay();
    X().MovePointer(px + 9, py + 6);
    auto jump = WaitForJump(kStart, from);
    X().PointerButton(Button1, false);
    ASSERT_TRUE(jump) << "no visible escape when dragged; window now at " << Describe(Now());
    jump->from = pressed;  // the press may be what set it off
    ExpectPlacedByClock(*jump, 9, 6);
}

INSTANTIATE_TEST_SUITE_P(FromRest, FlyDragTest,
                         ::testing::Values(DragCase{"GrabbedOnTheMove", 0ms},
                                           DragCase{"PressedThenMoved", 300ms}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace e2e {
void PrintTo(WindowManager wm, std::ostream* os) { *os << Name(wm); }
}  // namespace e2e

namespace {

// The fly under window managers of other kinds than openbox: tiling ones on X11 (i3) and on
// Wayland through XWayland (sway), and a stacking one with a compositor (xfwm4). A normal window
// covers the screen first; the fly must float over it at its own place, shaped, and escape to the
// rule's places.
class FlyWindowManagerTest : public FlyTest, public ::testing::WithParamInterface<WindowManager> {
protected:
    static constexpr std::uint32_t kCoverColor = 0x2040A0;
    void SetUp() override {
        SessionOptions options;
        options.windowManager = GetParam();
        options.desk = false;
        session_ = std::make_unique<XSession>(options);
    }
    bool Sway() const { return GetParam() == WindowManager::Sway; }
    Screenshot Shot() { return Sway() ? session_->CaptureCompositor() : X().CaptureScreen(); }
    // The window's place once the window manager has stopped moving it.
    WindowGeometry Settled() {
        WindowGeometry g = Now();
        auto since = std::chrono::steady_clock::now();
        const auto end = since + 5s;
        while (std::chrono::steady_clock::now() - since < 300ms && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(10ms);
            if (const WindowGeometry now = Now(); !(now == g))
                g = now, since = std::chrono::steady_clock::now();
        }
        return g;
    }

    struct Seen {
        int fly = 0;      // pixels of the shape that show the fly's picture
        int leaks = 0;    // pixels of the window outside the shape that show its own paint
        int through = 0;  // pixels around the fly that show the normal window below
        int around = 0;   // of those that could: in the cover, not under the tray host
        std::string Describe() const {
            return std::to_string(fly) + " of 669 fly pixels shown, " + std::to_string(leaks) +
                   " pixels of the window's own paint outside the shape, " + std::to_string(through) +
                   " of " + std::to_string(around) + " pixels around the fly show the window below";
        }
    };
    Seen Look(const Screenshot& shot, const WindowGeometry& g, const WindowGeometry& cover,
              const std::vector<WindowGeometry>& others) {
        const Assets& a = LoadAssets();
        constexpr std::uint32_t kFormColor = 0xF0F0F0;
        auto inside = [](const WindowGeometry& w, int x, int y) {
            return x >= w.left && x < w.left + w.width && y >= w.top && y < w.top + w.height;
        };
        Seen seen;
        for (int y = 0; y < g.height; ++y)
            for (int x = 0; x < g.width; ++x) {
                const int sx = g.left + x, sy = g.top + y;
                if (sx < 0 || sy < 0 || sx >= shot.Width() || sy >= shot.Height()) continue;
                const std::uint32_t got = shot.At(sx, sy);
                if (a.InShape(x, y)) {
                    seen.fly += got == a.bmp.At(x, y);
                    continue;
                }
                seen.leaks += got == (x < a.bmp.Width() ? a.bmp.At(x, y) : kFormColor);
                // Around the fly: the rest of its window's rectangle, where the cover must show.
                if (!inside(cover, sx, sy)) continue;
                if (std::any_of(others.begin(), others.end(), [&](auto& o) { return inside(o, sx, sy); }))
                    continue;
                ++seen.around;
                seen.through += got == kCoverColor;
            }
        return seen;
    }
};

TEST_P(FlyWindowManagerTest, FloatsShapedAtItsPlaceAboveANormalWindowAndEscapesByTheRule) {
    const Assets& a = LoadAssets();
    const Window cover = X().CreateWindow("e2e cover", 0, 0, 1024, 768, kCoverColor);
    ASSERT_NE(cover, 0u);
    X().MovePointer(1000, 700);
    program_ = &session_->Launch(ProgramPath(), {}, {kZone});
    fly_ = X().WaitForWindow(kWindowName, 10s, true);
    ASSERT_NE(fly_, 0u) << "no fly; stderr:\n" << program_->Stderr();
    const WindowGeometry start = Settled();
    // Floating, not tiled: its own size.
    ASSERT_EQ(start.width, kStart.width) << Describe(start);
    ASSERT_EQ(start.height, kStart.height) << Describe(start);
    if (Sway()) {
        // Sway centres every floating X11 window, on the map and on every move it is asked for.
        std::cerr << "sway put the fly at " << Describe(start) << "\n";
    } else {
        EXPECT_EQ(start, kStart) << "not at its place: " << Describe(start);
    }
    auto rects = X().Shape(fly_, ShapeBounding);
    ASSERT_TRUE(rects);
    std::sort(rects->begin(), rects->end());
    EXPECT_EQ(Area(*rects), 669);
    EXPECT_EQ(*rects, a.rects);
    // The tray host's panel may lie over the fly's place (sway centres it too).
    // A compositing manager (xfwm4) draws a drop shadow around it, too: leave a margin for that.
    std::vector<WindowGeometry> panels;
    if (Window panel = X().FindWindowByName("panel", true))
        if (auto g = X().Geometry(panel)) {
            const int kShadow = GetParam() == WindowManager::Xfwm4 ? 40 : 0;
            g->left -= kShadow;
            g->top -= kShadow;
            g->width += 2 * kShadow;
            g->height += 2 * kShadow;
            panels.push_back(*g);
        }
    int lookedAround = 0;
    auto expectShownAbove = [&](const char* when) {
        const WindowGeometry now = Settled();
        // The cover's place is read with each look: one read that fails (the window manager
        // busy with it) must not leave the check with no cover at all.
        WindowGeometry coverAt;
        Seen seen;
        auto right = [&] { return seen.fly == 669 && seen.leaks == 0 && seen.through == seen.around; };
        X().WaitFor(
            [&] {
                coverAt = X().Geometry(cover).value_or(WindowGeometry{});
                return seen = Look(Shot(), now, coverAt, panels), right();
            },
            3s);
        EXPECT_TRUE(right()) << when << ", the fly at " << Describe(now) << ", the cover at "
                             << Describe(coverAt) << ": " << seen.Describe();
        // A place next to the tray host's panel may leave nothing around the fly to compare; the
        // start place always has some, and so must the run as a whole.
        if (std::string_view(when) == "at the start") {
            EXPECT_GT(seen.around, 0) << when << ": nothing around the fly to look at";
        }
        lookedAround += seen.around;
    };
    expectShownAbove("at the start");
    if (Sway()) {
        // Every touch asks for the rule's place and is centred again: the fly must stay there,
        // whole, for each part of it that the pointer meets.
        for (const Sample& s : ShapeSamples(a)) {
            SCOPED_TRACE(s.what);
            X().MovePointer(start.left + s.x, start.top + s.y);
            std::this_thread::sleep_for(100ms);
            EXPECT_EQ(Settled(), start) << "sway moved the fly after all";
            X().MovePointer(1000, 700);
        }
        expectShownAbove("after the touches");
        // Whatever sway does with the fly's requests, the program does not loop against it: at
        // most one line says that it let sway have its way.
        const std::string err = program_->Stderr();
        std::size_t said = 0;
        for (auto at = err.find("keeps undoing"); at != std::string::npos;
             at = err.find("keeps undoing", at + 1))
            ++said;
        EXPECT_LE(said, 1u) << err;
        return;
    }
    const ShapeRect& r = a.rects[a.rects.size() / 2];
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE("escape " + std::to_string(i + 1));
        auto jump = Touch(r.left, r.top);
        ASSERT_TRUE(jump) << "no visible escape; window now at " << Describe(Now());
        ExpectPlacedByClock(*jump);
        expectShownAbove("after the escape");
        X().MovePointer(jump->after.left > 512 ? 10 : 1000, 700);
    }
    EXPECT_GT(lookedAround, 0) << "never anything around the fly to look at";
}

INSTANTIATE_TEST_SUITE_P(, FlyWindowManagerTest,
                         ::testing::Values(WindowManager::I3, WindowManager::Sway, WindowManager::Xfwm4),
                         [](const auto& info) { return std::string(Name(info.param)); });

// Another client of the display acts on the fly: it must come back as the program left it, at
// once, each time. (A "show desktop" is below.)
enum class Attack { Unmap, MoveOffTheScreen, EmptyShape, StripAbove, Iconify };

const char* Name(Attack a) {
    switch (a) {
        case Attack::Unmap:
            return "Unmap";
        case Attack::MoveOffTheScreen:
            return "MoveOffTheScreen";
        case Attack::EmptyShape:
            return "EmptyShape";
        case Attack::StripAbove:
            return "StripAbove";
        case Attack::Iconify:
            return "Iconify";
    }
    return "";
}

class FlyKeptTest : public FlyTest, public ::testing::WithParamInterface<Attack> {
protected:
    void SendNetWmState(long action, const char* state) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = fly_;
        e.xclient.message_type = X().Intern("_NET_WM_STATE");
        e.xclient.format = 32;
        e.xclient.data.l[0] = action;
        e.xclient.data.l[1] = static_cast<long>(X().Intern(state));
        e.xclient.data.l[3] = 2;  // as a pager would
        XSendEvent(X().Raw(), X().Root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    }
    void Do(Attack a) {
        Display* d = X().Raw();
        switch (a) {
            case Attack::Unmap:
                XUnmapWindow(d, fly_);
                break;
            case Attack::MoveOffTheScreen:
                XMoveWindow(d, fly_, -93, -107);
                break;
            case Attack::EmptyShape:
                XShapeCombineRectangles(d, fly_, ShapeBounding, 0, 0, nullptr, 0, ShapeSet, Unsorted);
                XShapeCombineRectangles(d, fly_, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
                break;
            case Attack::StripAbove:
                SendNetWmState(0, "_NET_WM_STATE_ABOVE");
                SendNetWmState(0, "_NET_WM_STATE_SKIP_TASKBAR");
                break;
            case Attack::Iconify:
                XIconifyWindow(d, fly_, DefaultScreen(d));
                break;
        }
        X().Sync();
    }
    bool HasStates() {
        const auto states = X().NetWmState(fly_);
        auto has = [&](const char* s) { return std::find(states.begin(), states.end(), s) != states.end(); };
        return has("_NET_WM_STATE_ABOVE") && has("_NET_WM_STATE_SKIP_TASKBAR");
    }
    // As the program left it: shown at its place with its shape and states, and managed.
    bool AsLeft(const WindowGeometry& place) {
        const auto g = X().Geometry(fly_);
        const auto shape = X().Shape(fly_, ShapeBounding);
        return g && *g == place && shape && Area(*shape) == 669 && X().WmState(fly_) == 1 && HasStates();
    }
};

TEST_P(FlyKeptTest, ComesBackAsTheProgramLeftIt) {
    const Assets& a = LoadAssets();
    ASSERT_NO_FATAL_FAILURE(StartFly());
    ASSERT_TRUE(X().WaitFor([&] { return AsLeft(kStart); })) << "not as it should be at the start";
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const WindowGeometry place = Now();
        Do(GetParam());
        EXPECT_TRUE(X().WaitFor([&] { return AsLeft(place); }, 3s))
            << "the fly is now at " << Describe(Now()) << ", WM_STATE " << X().WmState(fly_);
        // Above a window that comes up later, and alive to the next touch.
        const Window cover =
            X().CreateWindow("e2e cover", place.left - 20, place.top - 20, 200, 200, 0x2040A0);
        const ShapeRect& r = a.rects[a.rects.size() / 2];
        EXPECT_TRUE(X().WaitFor([&] {
            return X().Capture(place.left + r.left, place.top + r.top, 1, 1).At(0, 0) ==
                   a.bmp.At(r.left, r.top);
        })) << "covered by a window that came up later";
        XDestroyWindow(X().Raw(), cover);
        auto jump = Touch(r.left, r.top);
        ASSERT_TRUE(jump) << "no escape after the attack";
        ExpectPlacedByClock(*jump);
        X().MovePointer(jump->after.left > 512 ? 10 : 1000, 700);
    }
}

INSTANTIATE_TEST_SUITE_P(, FlyKeptTest,
                         ::testing::Values(Attack::Unmap, Attack::MoveOffTheScreen, Attack::EmptyShape,
                                           Attack::StripAbove, Attack::Iconify),
                         [](const auto& info) { return std::string(Name(info.param)); });

// Under a manager that centres a shown window whenever it asks to be moved, the program puts the
// fly back a few times, then leaves the place to the manager and says so once; what else it
// keeps, it still keeps: unmapped or stripped of its shape by another hand, the fly comes back.
class FlyUnderAStubbornManagerTest : public FlyKeptTest {
protected:
    void SetUp() override {
        SessionOptions options;
        options.windowManager = WindowManager::Stubborn;
        options.stubbornWindowManager = FromEnv("KULIFA_E2E_STUBBORN_WM", KULIFA_E2E_STUBBORN_WM);
        session_ = std::make_unique<XSession>(options);
    }
};

TEST_F(FlyUnderAStubbornManagerTest, LettingGoOfItsPlaceStillKeepsTheRest) {
    const Assets& a = LoadAssets();
    ASSERT_NO_FATAL_FAILURE(StartFly());
    const ShapeRect& r = a.rects[a.rects.size() / 2];
    // A touch: the escape and every move back to where it was meant to go end in the middle.
    X().MovePointer(kStart.left + r.left, kStart.top + r.top);
    EXPECT_TRUE(X().WaitFor([&] { return program_->Stderr().find("(its place)") != std::string::npos; }))
        << "the program did not let go of the place; stderr:\n"
        << program_->Stderr();
    X().MovePointer(1000, 700);
    const WindowGeometry middle{(1024 - kStart.width) / 2, (768 - kStart.height) / 2, kStart.width,
                                kStart.height, true};
    ASSERT_TRUE(X().WaitFor([&] { return AsLeft(middle); })) << "the fly is at " << Describe(Now());
    for (const Attack attack : {Attack::Unmap, Attack::EmptyShape}) {
        SCOPED_TRACE(Name(attack));
        Do(attack);
        EXPECT_TRUE(X().WaitFor([&] { return AsLeft(middle); }, 3s))
            << "the fly is now at " << Describe(Now()) << ", WM_STATE " << X().WmState(fly_);
    }
    const std::string err = program_->Stderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

// Openbox's "show desktop" (_NET_SHOWING_DESKTOP, as its keys and the panels ask for it) hides
// every ordinary window: the fly stays on the desktop, as a topmost window does on Windows.
TEST_F(FlyTest, StaysShownWhileTheDesktopIsShown) {
    ASSERT_NO_FATAL_FAILURE(StartFly());
    auto showDesktop = [&](long on) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = X().Root();
        e.xclient.message_type = X().Intern("_NET_SHOWING_DESKTOP");
        e.xclient.format = 32;
        e.xclient.data.l[0] = on;
        XSendEvent(X().Raw(), X().Root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
        X().Sync();
    };
    auto showing = [&] {
        Atom type = 0;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        long value = -1;
        if (XGetWindowProperty(X().Raw(), X().Root(), X().Intern("_NET_SHOWING_DESKTOP"), 0, 1, False,
                               XA_CARDINAL, &type, &format, &n, &after, &data) == Success &&
            data && n == 1)
            value = *reinterpret_cast<long*>(data);
        if (data) XFree(data);
        return value;
    };
    showDesktop(1);
    ASSERT_TRUE(X().WaitFor([&] { return showing() == 1; })) << "openbox did not show the desktop";
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(X().WaitFor([&] { return Now().viewable; }, 2s)) << "the fly went with the desktop shown";
    EXPECT_EQ(Now(), kStart);
    const ShapeRect& r = LoadAssets().rects[LoadAssets().rects.size() / 2];
    auto jump = Touch(r.left, r.top);
    ASSERT_TRUE(jump) << "no escape while the desktop is shown";
    showDesktop(0);
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(Now().viewable) << "the fly went when the desktop was no longer shown";
}

// Every move onto the fly is a touch: right after each landing the pointer comes onto the fly at
// its new place, 20,000 times; not one of them may be left without an escape.
TEST_F(FlyTest, NoTouchIsMissedRightAfterALanding) {
    const Assets& a = LoadAssets();
    ASSERT_NO_FATAL_FAILURE(StartFly());
    std::vector<std::pair<int, int>> pixels;
    for (const auto& r : a.rects)
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x) pixels.push_back({x, y});
    Display* d = X().Raw();
    auto place = [&] {
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(d, fly_, X().Root(), 0, 0, &x, &y, &child);
        return std::pair{x, y};
    };
    // KULIFA_E2E_TOUCHES gives a shorter run, for looking into a failure.
    const int kTouches = std::stoi(EnvOr("KULIFA_E2E_TOUCHES", "20000"));
    int missed = 0, same = 0;
    auto at = place();
    long landed = UtcMsOfDay();
    for (int i = 0; i < kTouches; ++i) {
        // Every other touch on the same pixel of the picture (a new one of the screen), the others
        // spread over the whole shape.
        const auto [px, py] =
            i % 2 ? pixels[(static_cast<std::size_t>(i) * 7919) % pixels.size()] : pixels[pixels.size() / 2];
        // The escape's place comes from the millisecond of the day: a touch in the millisecond
        // of the last one would land where the fly already is, and look missed.
        while (UtcMsOfDay() == landed) std::this_thread::sleep_for(100us);
        XTestFakeMotionEvent(d, -1, at.first + px, at.second + py, CurrentTime);
        XSync(d, False);
        const auto until = std::chrono::steady_clock::now() + 1s;
        auto now = place();
        while (now == at && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(50us);
            now = place();
        }
        if (now == at) {
            if (missed < 5)
                std::cerr << "touch " << i + 1 << " missed: the fly at (" << at.first << ", " << at.second
                          << "), the pointer on its pixel (" << px << ", " << py << ")\n";
            ++missed;
            // Get it going again for the next touch.
            XTestFakeMotionEvent(d, -1, at.first + px + (px > 0 ? -1 : 1), at.second + py, CurrentTime);
            XSync(d, False);
            X().WaitFor([&] { return place() != at; }, 2s);
            now = place();
            if (now == at) ++same;
        }
        at = now;
        landed = UtcMsOfDay();
    }
    EXPECT_EQ(missed, 0) << "of " << kTouches << " touches right after a landing";
    EXPECT_EQ(same, 0) << "touches after which not even a second move made it escape";
}

// Screens of fewer colours: the fly is drawn in the nearest colours the screen has.
class FlyDepthTest : public FlyTest, public ::testing::WithParamInterface<int> {
protected:
    FlyDepthTest() { depth_ = GetParam(); }
};

TEST_P(FlyDepthTest, DrawsThePictureInTheScreensColours) {
    const Assets& a = LoadAssets();
    ASSERT_NO_FATAL_FAILURE(StartFly());
    // The largest error a channel may have: what the visual's bits or an 8-bit palette allow.
    const int tolerance = GetParam() == 8 ? 64 : GetParam() == 15 ? 8 : 8;
    auto channelError = [](std::uint32_t p, std::uint32_t q) {
        int worst = 0;
        for (int shift : {16, 8, 0})
            worst = std::max(worst, std::abs(static_cast<int>((p >> shift) & 0xFF) -
                                             static_cast<int>((q >> shift) & 0xFF)));
        return worst;
    };
    int near = 0, total = 0;
    std::set<std::uint32_t> colours;
    X().WaitFor(
        [&] {
            const Screenshot shot = X().Capture(kStart.left, kStart.top, kStart.width, kStart.height);
            near = total = 0;
            colours.clear();
            for (int y = 0; y < a.bmp.Height(); ++y)
                for (int x = 0; x < a.bmp.Width(); ++x) {
                    if (!a.InShape(x, y)) continue;
                    ++total;
                    colours.insert(shot.At(x, y));
                    near += channelError(shot.At(x, y), a.bmp.At(x, y)) <= tolerance;
                }
            return near == total;
        },
        3s);
    X().CaptureScreen().SavePng(OutPath("e2e-fly-depth-" + std::to_string(GetParam()) + ".png"));
    EXPECT_EQ(near, total) << "pixels of the shape drawn in a colour near the picture's";
    EXPECT_GT(colours.size(), 8u) << "the picture is not drawn";
}

INSTANTIATE_TEST_SUITE_P(, FlyDepthTest, ::testing::Values(8, 15, 16),
                         [](const auto& info) { return "Depth" + std::to_string(info.param); });

// No fixture: no X session at all. Not run for the Windows build, which has no terminal to say it
// on: Wine without a display cannot make the program's message box either.
TEST(FlyWithoutDisplay, SaysSoOnOneLineAndExitsWithCodeOne) {
    char tmpl[] = "/tmp/kulifa-e2e-nodisplay-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    std::filesystem::create_directories(dir + "/runtime");
    std::filesystem::permissions(dir + "/runtime", std::filesystem::perms::owner_all);
    std::vector<std::string> env = CleanEnvironment();
    env.push_back("XDG_RUNTIME_DIR=" + dir + "/runtime");
    {
        ChildProcess program(ProgramPath(), {}, env, dir);
        ASSERT_TRUE(program.Wait(10s)) << "still running after 10 s without a display";
        const ExitStatus& st = program.Result();
        const std::string err = program.Stderr();
        EXPECT_TRUE(st.exited) << st.Describe() << "\nstderr:\n" << err;
        EXPECT_EQ(st.code, 1) << "stderr:\n" << err;
        const auto lines = std::count(err.begin(), err.end(), '\n');
        EXPECT_TRUE(lines == 1 && err.back() == '\n' && err.size() > 1)
            << "want exactly one line on stderr, got:\n"
            << err;
        std::string lower = err;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        EXPECT_NE(lower.find("display"), std::string::npos) << "the line does not name the display: " << err;
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
