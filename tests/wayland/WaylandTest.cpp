// The fly on a Wayland compositor with layer-shell: the real program in a headless sway, driven
// with a virtual pointer and virtual keyboards, and in a KWin nested in Xvfb, driven through
// XTest; watched through screenshots (a Wayland client can ask nobody where another client's
// surfaces are).

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "Bmp.h"
#include "ChildProcess.h"
#include "MappedLibraries.h"
#include "WaylandSession.h"
#include "app/placement.h"
#include "components/RegionData.h"

namespace {

using namespace e2e;

// StartFly waits for the fly at exactly this place, and the tests count on it staying there until
// it is touched. Screen positions of its pixels are built from it: shape pixel (47, 31) lies at
// (380, 247).
constexpr Point2 kStart{333, 216};
constexpr int kWidth = 104, kHeight = 119;  // the fly's window
// The colour of the desk behind the fly. The scale test counts pixels that differ from it as drawn
// by the program, so a shape pixel of this same colour would go uncounted.
constexpr std::uint32_t kDesk = 0xFF00FF;
constexpr long kDayMs = 86400000;

std::string OutPath(const std::string& file) { return std::string(KULIFA_E2E_OUT) + "/" + file; }

// What the fly must look like. The shape's pixels are worked out once and kept flat, so that
// FindFly, which tries a great many positions on each screenshot, compares them directly instead
// of asking InShape again.
struct Assets {
    std::vector<platform::Rect> rects;
    Screenshot bmp;
    // Takes coordinates relative to the picture's top left corner, not to the screen.
    bool InShape(int x, int y) const {
        return std::any_of(rects.begin(), rects.end(), [&](const platform::Rect& r) {
            return r.Contains({x, y});
        });
    }
    // The shape's pixels with their colours, row by row.
    struct Pixel {
        int x, y;
        std::uint32_t rgb;
    };
    std::vector<Pixel> pixels;
};

// Loaded on the first call and kept until the process ends, so references to it stay valid. If the
// loading throws, nothing is kept and the next call tries again.
const Assets& LoadAssets() {
    static const Assets assets = [] {
        Assets a;
        const std::string dir = KULIFA_E2E_ASSETS;
        std::ifstream in(dir + "/fly.rgn", std::ios::binary);
        if (!in) throw std::runtime_error("cannot read " + dir + "/fly.rgn");
        const std::vector<std::uint8_t> blob((std::istreambuf_iterator<char>(in)),
                                             std::istreambuf_iterator<char>());
        std::size_t used = 0;
        a.rects = region::Decode(blob.data(), blob.size(), used);
        a.bmp = LoadBmp24(dir + "/fly.bmp");
        // The order matters to the tests, which pick pixels by index: pixels.front() is the
        // leftmost shape pixel of the topmost row, and pixels[size / 2] lies about halfway through
        // the shape.
        for (int y = 0; y < a.bmp.Height(); ++y)
            for (int x = 0; x < a.bmp.Width(); ++x)
                if (a.InShape(x, y)) a.pixels.push_back({x, y, a.bmp.At(x, y)});
        return a;
    }();
    return assets;
}

// CLOCK_REALTIME counts from midnight UTC, so the remainder by 86400 is the second of the day
// whatever the local time zone: tv_sec 86405 with tv_nsec 250000000 gives 5250.
long UtcMsOfDay() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<long>(ts.tv_sec % 86400) * 1000 + ts.tv_nsec / 1000000;
}

// A millisecond of the day in [from - 5, to + 5] at which the placement rule puts the fly at `at`.
std::optional<long> ClockTimeFor(Point2 at, long from, long to) {
    // The interval ran over midnight: from 86399900 to 150 becomes 86399900 to 86400150. The times
    // tried can therefore lie past the end of the day, and below zero when `from` is under 5; they
    // are handed to the conversion as they are.
    if (to < from) to += kDayMs;
    // The rule is only evaluated forwards: each millisecond is tried until one gives the place. A
    // longer interval lets more places pass, so callers keep it tight.
    for (long t = from - 5; t <= to + 5; ++t) {
        // The logical size of the default output. The scale does not enter here, which is why the
        // same rule serves the test at scale 2.
        const auto p = placement::NextPosition(platform::TimeOfDayFromMilliseconds(t), 1024, 768);
        if (p.left == at.x && p.top == at.y) return t;
    }
    return std::nullopt;
}

std::string Describe(std::optional<Point2> p) {
    if (!p) return "nowhere";
    return "(" + std::to_string(p->x) + ", " + std::to_string(p->y) + ")";
}

class WaylandTest : public ::testing::Test {
protected:
    void Start(const WaylandOptions& options = {}) { session_ = std::make_unique<WaylandSession>(options); }

    void TearDown() override {
        // Start throws when the session does not come up; then there is nothing to photograph or
        // stop.
        if (!session_) return;
        // Must come before the session is reset: the screenshot needs the compositor, and the
        // program's output is read through an object the session holds.
        if (HasFailure()) {
            const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
            std::string name = std::string(info->test_suite_name()) + "." + info->name();
            // Parameterized tests have slashes in their names, as in "Output/WaylandScaleTest",
            // which would be taken for folders in the file name.
            std::replace(name.begin(), name.end(), '/', '_');
            // The compositor may be gone by now, as in the test that stops it. A failed capture is
            // only printed, so the program's output is still shown and the session still ended
            // here.
            try {
                const std::string png = OutPath("wayland-fail-" + name + ".png");
                session_->Capture().SavePng(png);
                std::cerr << "screen at the failure: " << png << "\n";
            } catch (const std::exception& e) {
                std::cerr << "no failure screenshot: " << e.what() << "\n";
            }
            if (program_) std::cerr << "--- program stderr ---\n" << program_->Stderr() << "--- end ---\n";
        }
        // Points at a process held by the session, so it is dropped before the session goes.
        program_ = nullptr;
        session_.reset();
    }

    int Scale() const { return session_->Options().scale; }

    // Whether the screenshot pixel at logical (x, y) lies under the cursor the compositor draws,
    // with the shadow some themes put around it on every side.
    bool UnderCursor(int x, int y) const {
        const Point2 p = session_->PointerAt();
        return p.x >= 0 && x >= p.x - 8 && x < p.x + 32 && y >= p.y - 8 && y < p.y + 36;
    }

    // The fly's place on the screen: where every pixel of its shape shows its own colour.
    std::optional<Point2> FindFly(const Screenshot& shot) const {
        // Tries each offset of the picture, row by row, and returns the first that fits. One
        // screenshot pixel is read for each logical one, the top left of its s x s block, so the
        // result is in logical pixels at either scale.
        const auto& px = LoadAssets().pixels;
        const int s = Scale();
        const int w = shot.Width() / s, h = shot.Height() / s;
        // Starts above and to the left of the output, so that a fly partly cut off by those edges
        // is found as well.
        for (int oy = -44; oy < h; ++oy)
            for (int ox = -46; ox < w; ++ox) {
                int compared = 0;
                bool ok = true;
                for (const auto& p : px) {
                    const int x = ox + p.x, y = oy + p.y;
                    // Pixels off the output or under the cursor speak neither for nor against this
                    // offset; they are left out of the count too.
                    if (x < 0 || y < 0 || x >= w || y >= h || UnderCursor(x, y)) continue;
                    // One wrong colour rules the offset out. Over a plain background this happens
                    // almost at once, which keeps the search over the whole output affordable.
                    if (shot.At(x * s, y * s) != p.rgb) {
                        ok = false;
                        break;
                    }
                    ++compared;
                }
                // Without a minimum, an offset at which all pixels were skipped would fit with
                // nothing compared, for instance one far enough off the edge or hidden by the
                // cursor.
                if (ok && compared >= 100) return Point2{ox, oy};
            }
        return std::nullopt;
    }
    std::optional<Point2> FlyNow() { return FindFly(session_->Capture()); }

    // Starts the program and takes screenshots until the fly shows at kStart, giving up after 15
    // seconds or as soon as the program ends. FAIL leaves only this method, so callers wrap the
    // call in ASSERT_NO_FATAL_FAILURE to stop the test as well.
    void StartFly(const std::vector<std::string>& env = {}) {
        program_ = &session_->Launch(KULIFA_E2E_PROGRAM, {}, env);
        std::optional<Point2> at;
        const auto end = std::chrono::steady_clock::now() + 15s;
        while (std::chrono::steady_clock::now() < end && program_->Running()) {
            at = FlyNow();
            if (at && at->x == kStart.x && at->y == kStart.y) return;
            std::this_thread::sleep_for(20ms);
        }
        FAIL() << "the fly did not show at " << Describe(kStart) << " (last seen " << Describe(at)
               << "); program " << (program_->Running() ? "still running" : program_->Result().Describe())
               << "\nstderr:\n"
               << program_->Stderr();
    }

    // Where the fly landed, and the milliseconds of the UTC day between which it did: `from` is
    // read before the action that scares it, `to` after it was seen. Over midnight `to` is the
    // smaller of the two, which ClockTimeFor allows for.
    struct Jump {
        Point2 at;
        long from = 0, to = 0;
    };
    // Waits for the fly to show somewhere other than `before` and to stay there for a moment.
    std::optional<Jump> WaitForJump(Point2 before, long from) {
        // The caller reads `from` itself, before it moves the pointer or presses a button.
        Jump jump{before, from, from};
        const auto end = std::chrono::steady_clock::now() + 5s;
        std::optional<Point2> seen;
        // No sleep between the screenshots: the sooner the new place is seen, the shorter the
        // interval in which ExpectPlacedByClock looks for a matching time. A screenshot without a
        // fly is no jump, and the loop goes on.
        while (!seen && std::chrono::steady_clock::now() < end)
            if (auto p = FlyNow(); p && (p->x != before.x || p->y != before.y)) seen = p;
        if (!seen) return std::nullopt;
        jump.at = *seen;
        jump.to = UtcMsOfDay();
        // If the fly has moved on in the meantime, the later place counts and the interval is
        // stretched to cover it. If this second look finds no fly, the first place stands.
        std::this_thread::sleep_for(200ms);
        if (auto again = FlyNow(); again && (again->x != seen->x || again->y != seen->y)) {
            jump.at = *again;
            jump.to = UtcMsOfDay();
        }
        return jump;
    }

    // Moves the pointer onto pixel (x, y) of the fly at `fly` and waits for the escape.
    std::optional<Jump> Touch(Point2 fly, int x, int y) {
        // Read before the pointer moves: MovePointer returns only once the compositor has handled
        // the motion, and by then the fly may have escaped, at a time before `from`.
        const long from = UtcMsOfDay();
        session_->MovePointer(fly.x + x, fly.y + y);
        return WaitForJump(fly, from);
    }

    // The whole output: the fly's own pixels at its first place, the desk's everywhere else; then
    // one escape, by the rule for the output's logical size.
    void ExpectPixelsAtTheStartAndAnEscape() {
        const Assets& a = LoadAssets();
        const Screenshot shot = session_->Capture();
        const int s = Scale();
        ASSERT_EQ(shot.Width(), 1024 * s);
        ASSERT_EQ(shot.Height(), 768 * s);
        int wrong = 0, drawn = 0;
        std::string first;
        for (int y = 0; y < shot.Height(); ++y)
            for (int x = 0; x < shot.Width(); ++x) {
                if (UnderCursor(x / s, y / s)) continue;
                const int fx = x / s - kStart.x, fy = y / s - kStart.y;
                const bool fly = fx >= 0 && fy >= 0 && fx < kWidth && fy < kHeight && a.InShape(fx, fy);
                const std::uint32_t want = fly ? a.bmp.At(fx, fy) : kDesk;
                if (shot.At(x, y) != kDesk) ++drawn;
                if (shot.At(x, y) == want) continue;
                if (++wrong <= 5) {
                    std::ostringstream o;
                    o << std::hex << "(" << std::dec << x << "," << y << std::hex << ") want " << want
                      << " got " << shot.At(x, y) << "; ";
                    first += o.str();
                }
            }
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "." + info->name();
        std::replace(name.begin(), name.end(), '/', '_');
        shot.SavePng(OutPath("wayland-fly-" + name + ".png"));
        EXPECT_EQ(wrong, 0) << first;
        EXPECT_EQ(drawn, 669 * s * s) << "pixels other than the desk's";
        // Placed in logical pixels of the whole output: the escape lands by the rule for 1024 x 768.
        auto jump = Touch(kStart, a.pixels[300].x, a.pixels[300].y);
        ASSERT_TRUE(jump) << "no escape";
        ExpectPlacedByClock(*jump);
    }

    // Pointer moves over the fly's window outside its shape reach the window below.
    void ExpectThePointerThroughOutsideTheShape() {
        const Assets& a = LoadAssets();
        const struct {
            const char* what;
            int x, y;
        } samples[] = {{"stray pixel in column 47", 47, 31},
                       {"green pixel on the top row", 18, 0},
                       {"below the picture's shape", 20, 100},
                       {"bottom right corner of the window", 103, 118}};
        for (const auto& s : samples) {
            SCOPED_TRACE(s.what);
            ASSERT_FALSE(a.InShape(s.x, s.y));
            session_->ForgetDeskReports();
            const int x = kStart.x + s.x, y = kStart.y + s.y;
            session_->MovePointer(x, y);
            EXPECT_TRUE(session_->WaitForDeskReport("motion " + std::to_string(x) + " " + std::to_string(y)))
                << "the window below did not get the pointer";
            session_->MovePointer(900, 700);
        }
        const auto at = FlyNow();
        ASSERT_TRUE(at && at->x == kStart.x && at->y == kStart.y) << "the fly moved to " << Describe(at);
        EXPECT_TRUE(Touch(kStart, a.pixels.front().x, a.pixels.front().y))
            << "no escape from a shape pixel after";
    }

    // `count` touches, each on another pixel of the shape: each time the fly shows whole at the
    // rule's place, above the fullscreen desk.
    void ExpectEscapesByTheClock(int count) {
        const Assets& a = LoadAssets();
        Point2 fly = kStart;
        for (int i = 0; i < count; ++i) {
            SCOPED_TRACE("escape " + std::to_string(i + 1));
            const auto& p = a.pixels[(i * 53) % a.pixels.size()];
            auto jump = Touch(fly, p.x, p.y);
            ASSERT_TRUE(jump) << "no escape; the fly is at " << Describe(FlyNow());
            ExpectPlacedByClock(*jump);
            fly = jump->at;
            session_->MovePointer(fly.x > 500 ? 20 : 1000, fly.y > 400 ? 40 : 740);
        }
    }

    // (dx, dy) is how far the fly was carried beyond the place the clock gave it. It is taken off
    // before the check: a fly seen at (409, 206) after following by (9, 6) must have been placed
    // at (400, 200).
    void ExpectPlacedByClock(const Jump& jump, int dx = 0, int dy = 0) {
        const Point2 p{jump.at.x - dx, jump.at.y - dy};
        EXPECT_TRUE(p.x >= 0 && p.x <= 1024 - 51 && p.y >= 0 && p.y <= 768 - 51)
            << "escape position " << Describe(p) << " outside [0, 973] x [0, 717]";
        // Passes when at least one millisecond of the interval, widened by 5 at both ends, gives
        // exactly this place.
        EXPECT_TRUE(ClockTimeFor(p, jump.from, jump.to))
            << "the fly landed at " << Describe(jump.at) << ": no UTC time of day in [" << jump.from - 5
            << ", " << jump.to + 5 << "] ms gives NextPosition + (" << dx << ", " << dy << ")";
    }

    std::unique_ptr<WaylandSession> session_;
    // Not owned: it refers to the session's process. Null until a program is launched, and again
    // once a test is done with it.
    ChildProcess* program_ = nullptr;
};

// ---- the fly

class WaylandScaleTest : public WaylandTest, public ::testing::WithParamInterface<int> {};

TEST_P(WaylandScaleTest, ShowsItsPixelsAtItsPlaceAboveAFullscreenWindowAndNothingElse) {
    WaylandOptions options;
    options.scale = GetParam();
    options.tray = true;  // the icon must be there for the program to start; the desk hides the bar
    ASSERT_NO_FATAL_FAILURE(Start(options));
    session_->StartDesk(kDesk);
    session_->MovePointer(1000, 740);
    ASSERT_NO_FATAL_FAILURE(StartFly());
    ExpectPixelsAtTheStartAndAnEscape();
}

INSTANTIATE_TEST_SUITE_P(Output, WaylandScaleTest, ::testing::Values(1, 2),
                         [](const auto& info) { return "Scale" + std::to_string(info.param); });

TEST_F(WaylandTest, LetsThePointerThroughOutsideTheShape) {
    ASSERT_NO_FATAL_FAILURE(Start());
    session_->StartDesk(kDesk);
    session_->MovePointer(1000, 740);
    ASSERT_NO_FATAL_FAILURE(StartFly());
    ExpectThePointerThroughOutsideTheShape();
}

TEST_F(WaylandTest, EscapesByTheClockAndLeavesTheKeyboardWhereItWas) {
    ASSERT_NO_FATAL_FAILURE(Start());
    session_->StartDesk(kDesk);
    session_->MovePointer(1000, 740);
    ASSERT_NO_FATAL_FAILURE(StartFly());
    ASSERT_NO_FATAL_FAILURE(ExpectEscapesByTheClock(12));
    // Typing still reaches the fullscreen window: the keyboard never left it. (wtype's keyboard
    // comes with its own keymap, in which the first key it types has the code 1.)
    session_->ForgetDeskReports();
    session_->Type({"a"});
    EXPECT_TRUE(session_->WaitForDeskReport("key 1")) << "the key did not reach the window with the focus";
}

// One button and what dragging with it does. The name becomes part of the test's name, so it may
// hold only letters, digits and underscores.
struct DragCase {
    const char* name;
    const char* button;
    int dx, dy;  // how far the fly follows the pointer's (9, 6)
};

class WaylandDragTest : public WaylandTest, public ::testing::WithParamInterface<DragCase> {};

TEST_P(WaylandDragTest, EscapesAndFollowsOnlyWithTheLeftButton) {
    const Assets& a = LoadAssets();
    ASSERT_NO_FATAL_FAILURE(Start());
    session_->StartDesk(kDesk);
    const auto& p = a.pixels[a.pixels.size() / 2];
    const int px = kStart.x + p.x, py = kStart.y + p.y;
    // Here the pointer is placed on the fly's future pixel before the program starts. The cursor
    // then covers part of the fly, and FindFly has to recognise it by the rest.
    session_->MovePointer(px, py);
    ASSERT_NO_FATAL_FAILURE(StartFly());
    // Shown under a pointer that did not move: no touch.
    std::this_thread::sleep_for(400ms);
    // Without this check, an escape on appearing would later be mistaken for one caused by the
    // drag.
    auto at = FlyNow();
    ASSERT_TRUE(at && at->x == kStart.x && at->y == kStart.y)
        << "it moved without motion, to " << Describe(at);
    // Taken before the press, since the fly may escape as early as that and not only on the
    // motion.
    const long pressed = UtcMsOfDay();
    session_->Button(GetParam().button, true);
    session_->MovePointer(px + 9, py + 6);
    auto jump = WaitForJump(kStart, pressed);
    // The button stays down until the jump has been seen and had its moment to settle, so the
    // place checked is the one reached while dragging.
    session_->Button(GetParam().button, false);
    ASSERT_TRUE(jump) << "no escape when dragged";
    // Only the left button adds the pointer's way: with the clock's place at (400, 200) the fly
    // must be at (409, 206) for it, and at (400, 200) for the others.
    ExpectPlacedByClock(*jump, GetParam().dx, GetParam().dy);
    // The release and whatever the compositor repeats after it are no moves.
    std::this_thread::sleep_for(400ms);
    at = FlyNow();
    EXPECT_TRUE(at && at->x == jump->at.x && at->y == jump->at.y)
        << "it moved again after the release, to " << Describe(at);
}

INSTANTIATE_TEST_SUITE_P(Buttons, WaylandDragTest,
                         ::testing::Values(DragCase{"LeftFollows", "left", 9, 6},
                                           DragCase{"RightOnlyEscapes", "right", 0, 0},
                                           DragCase{"MiddleOnlyEscapes", "middle", 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the notification icon, its menu and the about card

class WaylandTrayTest : public WaylandTest {
protected:
    // The bar's background; in FindIcon whatever differs from it counts as the icon.
    static constexpr std::uint32_t kBar = 0x303030;
    // FindMenu takes the box around all pixels of this colour on the output, so a single one
    // elsewhere would stretch the box and send the click astray.
    static constexpr std::uint32_t kMenuFace = 0xF0F0F0;

    // The icon's middle in swaybar's notification area on the top edge, if it shows.
    std::optional<Point2> FindIcon(const Screenshot& shot) {
        int left = 1 << 20, right = -1, top = 1 << 20, bottom = -1;
        for (int y = 0; y < 20; ++y)
            for (int x = 512; x < 1024; ++x)
                if (shot.At(x, y) != kBar && !UnderCursor(x, y)) {
                    left = std::min(left, x), right = std::max(right, x);
                    top = std::min(top, y), bottom = std::max(bottom, y);
                }
        if (right < 0) return std::nullopt;
        return Point2{(left + right) / 2, (top + bottom) / 2};
    }
    Point2 WaitForIcon() {
        std::optional<Point2> icon;
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (!(icon = FindIcon(session_->Capture())) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(50ms);
        if (!icon) throw std::runtime_error("no icon in the notification area");
        return *icon;
    }
    // The menu's face: the box of its light grey pixels, outside the card's place (its picture
    // has a few of that grey, and the menu, at the notification area, never covers it).
    std::optional<platform::Rect> FindMenu(const Screenshot& shot) {
        const platform::Rect card{(1024 - 201) / 2, (768 - 228) / 2, (1024 + 201) / 2 + 1, (768 + 228) / 2};
        platform::Rect r{1 << 20, 1 << 20, -1, -1};
        for (int y = 0; y < shot.Height(); ++y)
            for (int x = 0; x < shot.Width(); ++x)
                if (shot.At(x, y) == kMenuFace && !card.Contains({x, y})) {
                    r.left = std::min(r.left, x), r.right = std::max(r.right, x + 1);
                    r.top = std::min(r.top, y), r.bottom = std::max(r.bottom, y + 1);
                }
        if (r.right < 0) return std::nullopt;
        return r;
    }
    // Right-clicks the icon and picks the first (0) or last (1) entry of the menu that opens.
    void Choose(Point2 icon, int entry) {
        session_->MovePointer(icon.x, icon.y);
        session_->Button("right", true);
        session_->Button("right", false);
        std::optional<platform::Rect> menu;
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (!(menu = FindMenu(session_->Capture())) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(30ms);
        ASSERT_TRUE(menu) << "no menu opened";
        const int y = entry == 0 ? menu->top + 8 : menu->bottom - 8;
        session_->MovePointer((menu->left + menu->right) / 2, y);
        session_->Button("left", true);
        session_->Button("left", false);
    }
    // The icon's menu, asked for over the bus as a host does on a click at `at`; then a click on
    // its first (0) or last (1) entry. (On KWin the tray is on the outer X server, off the output.)
    void OpenMenuByBus(Point2 at) {
        ASSERT_NO_FATAL_FAILURE(OpenMenuByBus(std::to_string(at.x), std::to_string(at.y)));
    }
    void OpenMenuByBus(const std::string& x, const std::string& y) {
        const std::string items =
            session_->BusCall({"--dest=org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                               "org.freedesktop.DBus.Properties.Get", "string:org.kde.StatusNotifierWatcher",
                               "string:RegisteredStatusNotifierItems"});
        // The reply's first quoted string: "<bus name>/<object path>", or the bus name alone for
        // the usual path.
        const auto open = items.find('"');
        const auto close = open == std::string::npos ? open : items.find('"', open + 1);
        ASSERT_NE(close, std::string::npos) << "no item registered: " << items;
        const std::string item = items.substr(open + 1, close - open - 1);
        const auto slash = item.find('/');
        const std::string path = slash == std::string::npos ? "/StatusNotifierItem" : item.substr(slash);
        service_ = item.substr(0, slash);
        session_->BusCall({"--dest=" + service_, path, "org.kde.StatusNotifierItem.ContextMenu", "int32:" + x,
                           "int32:" + y});
    }
    std::optional<platform::Rect> WaitForMenu(bool shown = true) {
        std::optional<platform::Rect> menu;
        const auto end = std::chrono::steady_clock::now() + 5s;
        while ((menu = FindMenu(session_->Capture())).has_value() != shown &&
               std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(30ms);
        return menu;
    }
    // One move of the pointer onto the fly wherever it is: whether it escapes. The pointer goes
    // to a corner away from it after.
    bool FlyEscapes() {
        const auto fly = FlyNow();
        if (!fly) return false;
        const auto& p = LoadAssets().pixels[300];
        const auto jump = Touch(*fly, p.x, p.y);
        if (jump) session_->MovePointer(jump->at.x > 500 ? 20 : 1000, jump->at.y > 400 ? 40 : 740);
        return jump.has_value();
    }
    // The bus helper (see tests/e2e/bus_helper.cpp) in this session.
    ChildProcess& BusHelper(const std::vector<std::string>& args) {
        return session_->Launch(KULIFA_E2E_BUS_HELPER, args);
    }
    std::string service_;  // the item's bus name, once a menu was asked for over the bus
    void ChooseByBus(Point2 at, int entry) {
        ASSERT_NO_FATAL_FAILURE(OpenMenuByBus(at));
        std::optional<platform::Rect> menu;
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (!(menu = FindMenu(session_->Capture())) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(30ms);
        ASSERT_TRUE(menu) << "no menu opened";
        session_->MovePointer((menu->left + menu->right) / 2, entry == 0 ? menu->top + 8 : menu->bottom - 8);
        session_->Button("left", true);
        session_->Button("left", false);
    }
    // Whether a cursor shows at the pointer, over a part of one colour: in the screenshot on
    // sway, on KWin's outer X server for KWin.
    bool ArrowShown(std::uint32_t background) {
        if (session_->IsKWin()) return session_->OuterCursorPixels() >= 20;
        const Point2 p = session_->PointerAt();
        const Screenshot shot = session_->Capture(p.x, p.y, 12, 16);
        int dark = 0;
        for (int y = 0; y < shot.Height(); ++y)
            for (int x = 0; x < shot.Width(); ++x) dark += shot.At(x, y) != background;
        return dark >= 20;
    }
    // The card shown over the desk, and the pointer from the desk (which hides the cursor) onto
    // a blank part of it: the program's arrow must show there.
    void ExpectTheArrowOverTheCard() {
        session_->StartDesk(kDesk);
        session_->MovePointer(1000, 740);
        ASSERT_NO_FATAL_FAILURE(StartFly());
        ASSERT_NO_FATAL_FAILURE(ChooseByBus({700, 600}, 0));
        ASSERT_TRUE(WaitForCard(true)) << "\"O programu\" did not show the card";
        session_->MovePointer(100, 700);
        std::this_thread::sleep_for(200ms);
        ASSERT_FALSE(ArrowShown(kDesk)) << "the desk shows a cursor: nothing to compare with";
        const int l = (1024 - 201) / 2, t = (768 - 228) / 2;
        session_->MovePointer(l + 172, t + 200);
        bool shown = false;
        const auto end = std::chrono::steady_clock::now() + 3s;
        while (!(shown = ArrowShown(0xFFFFFF)) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(30ms);
        EXPECT_TRUE(shown) << "no cursor over the card";
    }
    bool CardShown(const Screenshot& shot) const { return session_->CardShown(shot); }
    bool WaitForCard(bool shown) { return session_->WaitForCard(shown); }
    // The ui's message box: its caption bar, navy, across its whole width, and its face below.
    static constexpr std::uint32_t kCaptionBar = 0x000080;
    static std::optional<platform::Rect> FindBoxBar(const Screenshot& shot) {
        platform::Rect r{1 << 20, 1 << 20, -1, -1};
        for (int y = 0; y < shot.Height(); ++y)
            for (int x = 0; x < shot.Width(); ++x)
                if (shot.At(x, y) == kCaptionBar) {
                    r.left = std::min(r.left, x), r.right = std::max(r.right, x + 1);
                    r.top = std::min(r.top, y), r.bottom = std::max(r.bottom, y + 1);
                }
        if (r.right < 0) return std::nullopt;
        return r;
    }
    // Whether the whole of the box shows: the last rows of its bar (below the caption's text)
    // all navy, and the row of its face below them all face, where the card and the fly are
    // below it. Says what it found otherwise.
    static std::string BoxOnTop(const Screenshot& shot) {
        const auto bar = FindBoxBar(shot);
        if (!bar) return "no message box";
        std::ostringstream what;
        what << "bar " << bar->left << "," << bar->top << " - " << bar->right << "," << bar->bottom;
        // The box is wider than the card, both centred: the card is under the middle of its bar.
        if (bar->left >= (1024 - 201) / 2 || bar->right <= (1024 + 201) / 2)
            return what.str() + ": not over the card";
        for (int y : {bar->bottom - 2, bar->bottom - 1})
            for (int x = bar->left; x < bar->right; ++x)
                if (shot.At(x, y) != kCaptionBar) {
                    what << ": " << std::hex << shot.At(x, y) << std::dec << " at " << x << "," << y;
                    return what.str();
                }
        for (int x = bar->left + 2; x < bar->right - 2; ++x)
            if (shot.At(x, bar->bottom + 2) != 0xF0F0F0) {
                what << ": " << std::hex << shot.At(x, bar->bottom + 2) << std::dec << " on the face at " << x
                     << "," << bar->bottom + 2;
                return what.str();
            }
        return {};
    }
    // A second "O programu" while the card is open: the message box above the card, taking the
    // keys; Enter, Esc, Space and a click on its button close it and the card stays open; then
    // "Konec" ends the program.
    void ExpectTheBoxAboveTheCardThenKonec(const std::function<void(int)>& choose) {
        ASSERT_NO_FATAL_FAILURE(choose(0));
        ASSERT_TRUE(WaitForCard(true)) << "\"O programu\" did not show the card";
        for (const char* closer : {"Return", "Escape", "space", "click"}) {
            SCOPED_TRACE(closer);
            ASSERT_NO_FATAL_FAILURE(choose(0));
            // Away from the box, so that the cursor is no part of it.
            session_->MovePointer(1000, 740);
            std::string fault = "no message box";
            Screenshot shot = session_->Capture();
            for (auto end = std::chrono::steady_clock::now() + 5s;
                 !(fault = BoxOnTop(shot)).empty() && std::chrono::steady_clock::now() < end;
                 shot = session_->Capture())
                std::this_thread::sleep_for(30ms);
            shot.SavePng(
                OutPath("wayland-box-" + std::string(session_->IsKWin() ? "kwin" : "sway") + ".png"));
            ASSERT_EQ(fault, "") << "the message box is not wholly on top";
            if (std::string(closer) == "click") {
                // Its button: centred, below the stop sign and the margins around it.
                const auto bar = FindBoxBar(shot);
                session_->MovePointer((bar->left + bar->right) / 2, bar->bottom + 12 + 32 + 12 + 12);
                session_->Button("left", true);
                session_->Button("left", false);
                session_->MovePointer(1000, 740);
            } else {
                session_->Type({"-k", closer});
            }
            const auto end = std::chrono::steady_clock::now() + 5s;
            while (FindBoxBar(session_->Capture()) && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(30ms);
            EXPECT_FALSE(FindBoxBar(session_->Capture())) << "the message box did not close";
            EXPECT_TRUE(CardShown(session_->Capture())) << "the card went with the message box";
        }
        ASSERT_NO_FATAL_FAILURE(choose(1));
        ASSERT_TRUE(program_->Wait(10s)) << "\"Konec\" did not end the program";
        EXPECT_TRUE(program_->Result().exited && program_->Result().code == 0)
            << program_->Result().Describe();
    }
};

TEST_F(WaylandTrayTest, MenuOpensTheCardWhichClosesByClickAndKeysThenKonecEnds) {
    const Assets& a = LoadAssets();
    ASSERT_NO_FATAL_FAILURE(Start());
    // No desk in this test: a fullscreen window would hide the bar and with it the icon.
    session_->MovePointer(1000, 740);
    ASSERT_NO_FATAL_FAILURE(StartFly());
    const Point2 icon = WaitForIcon();

    ASSERT_NO_FATAL_FAILURE(Choose(icon, 0));
    ASSERT_TRUE(WaitForCard(true)) << "\"O programu\" did not show the card";
    // While the card is open the fly does not react.
    session_->MovePointer(kStart.x + a.pixels[100].x, kStart.y + a.pixels[100].y);
    // Nothing can be awaited when nothing should happen, so a reaction is given time to show
    // before the fly is looked for.
    std::this_thread::sleep_for(400ms);
    auto at = FlyNow();
    EXPECT_TRUE(at && at->x == kStart.x && at->y == kStart.y) << "the fly moved to " << Describe(at);
    // (512, 444), inside the card, which spans y from 270 to 497.
    session_->MovePointer(1024 / 2, 768 / 2 + 60);
    session_->Button("left", true);
    session_->Button("left", false);
    EXPECT_TRUE(WaitForCard(false)) << "a click did not close the card";

    // Each key closes the card, so it is opened anew through the menu every time.
    for (const char* key : {"Return", "Escape", "space"}) {
        SCOPED_TRACE(key);
        ASSERT_NO_FATAL_FAILURE(Choose(icon, 0));
        ASSERT_TRUE(WaitForCard(true));
        session_->Type({"-k", key});
        EXPECT_TRUE(WaitForCard(false)) << "the key did not close the card";
    }

    ASSERT_NO_FATAL_FAILURE(Choose(icon, 1));
    ASSERT_TRUE(program_->Wait(10s)) << "\"Konec\" did not end the program";
    EXPECT_TRUE(program_->Result().exited && program_->Result().code == 0) << program_->Result().Describe();
    // Off the bar: FindIcon skips what lies under the cursor, so a pointer left near the icon
    // could make it seem gone.
    session_->MovePointer(10, 740);
    std::optional<Point2> left;
    const auto end = std::chrono::steady_clock::now() + 5s;
    while ((left = FindIcon(session_->Capture())) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(left) << "the icon stayed in the notification area";
}

// The Wayland backend's libraries alone at the start (sd-bus too: the icon is on the session's
// bus), and the text libraries once the card shows.
TEST_F(WaylandTrayTest, MapsOnlyWhatTheSessionNeedsAndTextLibrariesOnceTextShows) {
    ASSERT_NO_FATAL_FAILURE(Start());
    session_->MovePointer(1000, 740);
    ASSERT_NO_FATAL_FAILURE(StartFly());
    const Point2 icon = WaitForIcon();
    EXPECT_EQ(UnexpectedLibraries(program_->Pid(), LinuxSession::WaylandWithBus, false), "");
    ASSERT_NO_FATAL_FAILURE(Choose(icon, 0));
    ASSERT_TRUE(WaitForCard(true)) << "\"O programu\" did not show the card";
    EXPECT_EQ(UnexpectedLibraries(program_->Pid(), LinuxSession::WaylandWithBus, true), "");
}

TEST_F(WaylandTrayTest, TheMessageBoxOverTheCardIsOnTopAndTakesTheKeys) {
    ASSERT_NO_FATAL_FAILURE(Start());
    session_->MovePointer(1000, 740);
    ASSERT_NO_FATAL_FAILURE(StartFly());
    const Point2 icon = WaitForIcon();
    ExpectTheBoxAboveTheCardThenKonec([&](int entry) { Choose(icon, entry); });
}

// What the program asked of the compositor, from libwayland's log (WAYLAND_DEBUG=client): a
// surface gets a buffer when it is mapped, and another only once the compositor has called back
// for a frame since the last one. Tells, for each surface, the most buffers one mapping of it had
// (a menu is unmapped when it closes, so its count must outlive the unmap); returns a fault.
std::string CheckFramePacing(const std::string& log, std::map<std::string, int>& most) {
    std::map<std::string, int> attached;  // surface -> buffers since it was last mapped
    static const std::regex attach(R"(-> wl_surface@(\d+)\.attach\((nil|wl_buffer@\d+))");
    static const std::regex frame(R"(-> wl_surface@(\d+)\.frame\(new id wl_callback@(\d+)\))");
    static const std::regex done(R"(\] wl_callback@(\d+)\.done\()");
    std::map<std::string, std::string> frames;  // surface -> the frame callback it asked for last
    std::map<std::string, bool> asked;          // surface -> a buffer may go to it now
    std::istringstream in(log);
    std::string line;
    std::smatch m;
    for (int n = 1; std::getline(in, line); ++n) {
        if (std::regex_search(line, m, frame)) {
            frames[m[1]] = m[2];
        } else if (std::regex_search(line, m, done)) {
            for (auto it = frames.begin(); it != frames.end();)
                if (it->second == m[1].str()) {
                    asked[it->first] = true;
                    it = frames.erase(it);
                } else {
                    ++it;
                }
        } else if (std::regex_search(line, m, attach)) {
            const std::string surface = m[1];
            if (m[2] == "nil") {
                // Unmapped: the next mapping starts afresh.
                attached.erase(surface);
                asked.erase(surface);
                frames.erase(surface);
                continue;
            }
            if (attached.count(surface) && !asked[surface])
                return "line " + std::to_string(n) + ": a new buffer for wl_surface@" + surface +
                       " with no frame callback done since its last one";
            most[surface] = std::max(most[surface], ++attached[surface]);
            asked[surface] = false;
        }
    }
    return {};
}

TEST_F(WaylandTrayTest, PaintsOnlyWhenTheCompositorAsks) {
    ASSERT_NO_FATAL_FAILURE(Start());
    session_->MovePointer(1000, 740);
    ASSERT_NO_FATAL_FAILURE(StartFly({"WAYLAND_DEBUG=client"}));
    WaitForIcon();
    // The menu draws its highlight again under the pointer: many moves across its entries.
    ASSERT_NO_FATAL_FAILURE(OpenMenuByBus({700, 600}));
    std::optional<platform::Rect> menu;
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (!(menu = FindMenu(session_->Capture())) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(30ms);
    ASSERT_TRUE(menu) << "no menu opened";
    const int x = (menu->left + menu->right) / 2;
    for (int i = 0; i < 40; ++i) session_->MovePointer(x + i % 3, i % 2 ? menu->top + 8 : menu->bottom - 8);
    std::this_thread::sleep_for(300ms);
    session_->Type({"-k", "Escape"});
    std::this_thread::sleep_for(300ms);
    std::map<std::string, int> buffers;
    EXPECT_EQ(CheckFramePacing(program_->Stderr(), buffers), "");
    int most = 0;
    for (const auto& [surface, count] : buffers) most = std::max(most, count);
    EXPECT_GE(most, 3) << "the menu was not drawn again as the pointer moved over it";
}

TEST_F(WaylandTrayTest, ShowsTheArrowOverItsSurfaces) {
    ASSERT_NO_FATAL_FAILURE(Start());
    ExpectTheArrowOverTheCard();
}

TEST_F(WaylandTrayTest, TheIconComesBackWithANewHostAndGoesOnSigterm) {
    ASSERT_NO_FATAL_FAILURE(Start());
    session_->MovePointer(1000, 740);
    ASSERT_NO_FATAL_FAILURE(StartFly());
    WaitForIcon();
    // Asks the bus who owns the watcher's name. BusCall gives an empty string on an error, as when
    // nobody owns it.
    auto watcher = [&] {
        return session_->BusCall({"--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                  "org.freedesktop.DBus.GetNameOwner",
                                  "string:org.kde.StatusNotifierWatcher"});
    };
    // Reads the watcher's list of registered icons, which shows whether the program has signed up
    // again, apart from what the bar draws.
    auto items = [&] {
        return session_->BusCall({"--dest=org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                  "org.freedesktop.DBus.Properties.Get",
                                  "string:org.kde.StatusNotifierWatcher",
                                  "string:RegisteredStatusNotifierItems"});
    };
    const std::string before = watcher();
    ASSERT_FALSE(before.empty());
    // A reload restarts swaybar: a new watcher and host, which know nothing of the icon.
    session_->Sway({"reload"});
    auto waitFor = [](const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(50ms);
        // Asks once more after the loop, so a condition met just as the time ran out still counts.
        return done();
    };
    ASSERT_TRUE(waitFor([&] {
        const std::string now = watcher();
        // Between the old bar and the new one the name may have no owner; that empty answer is not
        // yet a new watcher.
        return !now.empty() && now != before;
    })) << "no new notification area";
    EXPECT_TRUE(waitFor([&] { return items().find("org.kde.StatusNotifierItem-") != std::string::npos; }))
        << "the icon did not come back to the new notification area";
    // First the registration, then the pixels: this also proves that the new bar draws the icon.
    EXPECT_NO_THROW(WaitForIcon());
    // The program must have outlived the change of hosts, and its process id must still be its own
    // before a signal is sent to it.
    ASSERT_TRUE(program_->Running());
    kill(program_->Pid(), SIGTERM);
    ASSERT_TRUE(program_->Wait(10s)) << "SIGTERM did not end the program";
    EXPECT_TRUE(program_->Result().exited && program_->Result().code == 0) << program_->Result().Describe();
    std::optional<Point2> left;
    const auto end = std::chrono::steady_clock::now() + 5s;
    while ((left = FindIcon(session_->Capture())) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(left) << "the icon stayed in the notification area";
}

// An end signal while the card is open (its loop runs inside the choice made in the host's
// menu) ends the program as "Konec" does, with nothing of the forms touched after they went.
TEST_F(WaylandTrayTest, SigtermWhileTheCardIsOpenEndsLikeKonec) {
    ASSERT_NO_FATAL_FAILURE(Start());
    session_->MovePointer(1000, 740);
    ASSERT_NO_FATAL_FAILURE(StartFly());
    const Point2 icon = WaitForIcon();
    ASSERT_NO_FATAL_FAILURE(Choose(icon, 0));
    ASSERT_TRUE(WaitForCard(true)) << "\"O programu\" did not show the card";
    kill(program_->Pid(), SIGTERM);
    ASSERT_TRUE(program_->Wait(10s)) << "SIGTERM did not end the program";
    EXPECT_TRUE(program_->Result().exited && program_->Result().code == 0) << program_->Result().Describe();
}

// The signals a session, a terminal or its user send to end a program: each ends it as "Konec"
// does, the icon leaving the notification area.
class WaylandEndSignalTest : public WaylandTrayTest, public ::testing::WithParamInterface<int> {};

TEST_P(WaylandEndSignalTest, EndsLikeKonec) {
    ASSERT_NO_FATAL_FAILURE(Start());
    session_->MovePointer(1000, 740);
    ASSERT_NO_FATAL_FAILURE(StartFly());
    WaitForIcon();
    kill(program_->Pid(), GetParam());
    ASSERT_TRUE(program_->Wait(10s)) << "the signal did not end the program";
    EXPECT_TRUE(program_->Result().exited && program_->Result().code == 0) << program_->Result().Describe();
    std::optional<Point2> left;
    const auto end = std::chrono::steady_clock::now() + 5s;
    while ((left = FindIcon(session_->Capture())) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(left) << "the icon stayed in the notification area";
}

INSTANTIATE_TEST_SUITE_P(Signals, WaylandEndSignalTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP, SIGQUIT),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

TEST_F(WaylandTest, EndsWhenTheCompositorGoes) {
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(StartFly());
    session_->StopCompositor();
    ASSERT_TRUE(program_->Wait(10s)) << "still running without a compositor";
    // As on X11: the display's loss is an error, named on one line.
    EXPECT_TRUE(program_->Result().exited && program_->Result().code == 1) << program_->Result().Describe();
    const std::string err = program_->Stderr();
    EXPECT_NE(err.find("the Wayland compositor closed the connection"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    program_ = nullptr;
}

// One menu at a time: a thousand requests over the bus while one is open leave that one, the
// program answers, and the fly escapes once it is closed.
TEST_F(WaylandTrayTest, AThousandMenuRequestsWhileOneIsOpenLeaveOneMenu) {
    ASSERT_NO_FATAL_FAILURE(Start());
    session_->MovePointer(1000, 740);
    ASSERT_NO_FATAL_FAILURE(StartFly());
    WaitForIcon();
    ASSERT_NO_FATAL_FAILURE(OpenMenuByBus({700, 600}));
    const auto first = WaitForMenu();
    ASSERT_TRUE(first) << "no menu opened";
    ChildProcess& flood = BusHelper({"context-menus", service_, "1000", "700", "600"});
    ASSERT_TRUE(flood.Wait(30s)) << "the requests were not all sent";
    ASSERT_EQ(flood.Result().code, 0) << flood.Stderr();
    // A call after them is answered once the program has taken them all.
    EXPECT_NE(
        session_->BusCall({"--dest=" + service_, "/StatusNotifierItem", "org.freedesktop.DBus.Properties.Get",
                           "string:org.kde.StatusNotifierItem", "string:Title"}),
        "")
        << "the program no longer answers on the bus";
    std::this_thread::sleep_for(300ms);
    const auto after = FindMenu(session_->Capture());
    ASSERT_TRUE(after) << "the menu went";
    EXPECT_TRUE(after->left == first->left && after->top == first->top && after->right == first->right &&
                after->bottom == first->bottom)
        << "more than the one menu, or another: the menu's face now spans " << after->left << ","
        << after->top << " - " << after->right << "," << after->bottom;
    session_->Type({"-k", "Escape"});
    EXPECT_FALSE(WaitForMenu(false)) << "a menu is left after Esc";
    EXPECT_TRUE(FlyEscapes()) << "the fly does not escape after the menu closed";
    EXPECT_TRUE(program_->Running()) << program_->Result().Describe();
}

// The host's point may be anything a 32-bit integer holds: the menu opens whole on the output
// (as big as at an ordinary point), closes with Esc, and the program carries on (the sanitizer
// build stops at an overflow).
TEST_F(WaylandTrayTest, TheMenuOpensWhollyOnTheOutputWhereverTheHostAsks) {
    ASSERT_NO_FATAL_FAILURE(Start());
    session_->MovePointer(1000, 740);
    ASSERT_NO_FATAL_FAILURE(StartFly());
    WaitForIcon();
    ASSERT_NO_FATAL_FAILURE(OpenMenuByBus({700, 600}));
    const auto usual = WaitForMenu();
    ASSERT_TRUE(usual) << "no menu opened";
    session_->Type({"-k", "Escape"});
    ASSERT_FALSE(WaitForMenu(false));
    const std::pair<const char*, const char*> points[] = {
        {"2147483647", "2147483647"}, {"-2147483648", "-2147483648"}, {"100000", "-5000"}, {"-300", "-300"}};
    for (const auto& [x, y] : points) {
        SCOPED_TRACE(std::string("at (") + x + ", " + y + ")");
        ASSERT_NO_FATAL_FAILURE(OpenMenuByBus(x, y));
        const auto menu = WaitForMenu();
        ASSERT_TRUE(menu) << "no menu on the output";
        EXPECT_EQ(menu->right - menu->left, usual->right - usual->left) << "only part of the menu shows";
        EXPECT_EQ(menu->bottom - menu->top, usual->bottom - usual->top) << "only part of the menu shows";
        session_->Type({"-k", "Escape"});
        ASSERT_FALSE(WaitForMenu(false)) << "Esc did not close it";
        ASSERT_TRUE(program_->Running()) << program_->Result().Describe();
    }
    EXPECT_TRUE(FlyEscapes());
}

// However the menu closes (a click on the desktop, Esc, an item), the very next touch makes
// the fly escape.
TEST_F(WaylandTrayTest, AfterTheMenuClosesAnyWayTheNextTouchMakesTheFlyEscape) {
    ASSERT_NO_FATAL_FAILURE(Start());
    session_->StartDesk(kDesk);
    session_->MovePointer(1000, 740);
    ASSERT_NO_FATAL_FAILURE(StartFly());
    WaitForIcon();
    const char* ways[] = {"click", "click", "click", "Esc", "item"};
    for (const std::string way : ways) {
        SCOPED_TRACE("closed by " + way);
        ASSERT_NO_FATAL_FAILURE(OpenMenuByBus({700, 600}));
        const auto menu = WaitForMenu();
        ASSERT_TRUE(menu) << "no menu opened";
        if (way == "click") {
            // On the desktop's window, away from the menu and from the fly.
            const auto fly = FlyNow();
            session_->MovePointer(fly && fly->x > 500 ? 100 : 900, 100);
            session_->Button("left", true);
            session_->Button("left", false);
        } else if (way == "Esc") {
            session_->Type({"-k", "Escape"});
        } else {
            session_->MovePointer((menu->left + menu->right) / 2, menu->top + 8);  // "O programu"
            session_->Button("left", true);
            session_->Button("left", false);
            ASSERT_TRUE(WaitForCard(true)) << "no card";
            session_->Type({"-k", "Escape"});
            ASSERT_TRUE(WaitForCard(false)) << "the card stayed";
        }
        ASSERT_FALSE(WaitForMenu(false)) << "the menu stayed";
        EXPECT_TRUE(FlyEscapes()) << "the first touch after the menu was lost";
    }
    EXPECT_TRUE(program_->Running()) << program_->Result().Describe();
}

// A watcher that answers after 4 s holds up only the icon: the fly shows and escapes before the
// answer, and the item is registered after it. One that never answers: the fly works meanwhile,
// then the error box and exit 1, with the line that says why.
TEST_F(WaylandTrayTest, ASlowWatcherHoldsUpOnlyTheIcon) {
    WaylandOptions options;
    options.tray = false;
    ASSERT_NO_FATAL_FAILURE(Start(options));
    session_->MovePointer(1000, 740);
    ChildProcess& watcher = BusHelper({"watcher", "4000"});
    for (int i = 0; i < 100 && watcher.Stdout().find("ready") == std::string::npos; ++i)
        std::this_thread::sleep_for(50ms);
    ASSERT_NE(watcher.Stdout().find("ready"), std::string::npos) << watcher.Stderr();
    ASSERT_NO_FATAL_FAILURE(StartFly());
    EXPECT_EQ(watcher.Stdout().find("answered RegisterStatusNotifierItem"), std::string::npos)
        << "the fly showed only after the watcher answered";
    EXPECT_TRUE(FlyEscapes());
    EXPECT_EQ(watcher.Stdout().find("answered RegisterStatusNotifierItem"), std::string::npos)
        << "too slow to tell: the watcher answered before the escape";
    std::string items;
    const auto end = std::chrono::steady_clock::now() + 10s;
    while ((items = session_->BusCall({"--dest=org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                       "org.freedesktop.DBus.Properties.Get",
                                       "string:org.kde.StatusNotifierWatcher",
                                       "string:RegisteredStatusNotifierItems"}))
                   .find("StatusNotifierItem-") == std::string::npos &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(100ms);
    EXPECT_NE(items.find("StatusNotifierItem-"), std::string::npos) << "not registered: " << items;
    EXPECT_TRUE(FlyEscapes());
    EXPECT_TRUE(program_->Running()) << program_->Result().Describe();
}

TEST_F(WaylandTrayTest, AWatcherThatNeverAnswersEndsInTheErrorBox) {
    WaylandOptions options;
    options.tray = false;
    ASSERT_NO_FATAL_FAILURE(Start(options));
    session_->MovePointer(1000, 740);
    ChildProcess& watcher = BusHelper({"watcher", "-1"});
    for (int i = 0; i < 100 && watcher.Stdout().find("ready") == std::string::npos; ++i)
        std::this_thread::sleep_for(50ms);
    ASSERT_NE(watcher.Stdout().find("ready"), std::string::npos) << watcher.Stderr();
    ASSERT_NO_FATAL_FAILURE(StartFly());
    EXPECT_TRUE(FlyEscapes());
    EXPECT_NE(watcher.Stdout().find("held RegisterStatusNotifierItem"), std::string::npos)
        << watcher.Stdout();
    const auto end = std::chrono::steady_clock::now() + 15s;
    while (program_->Stderr().find("no notification area") == std::string::npos && program_->Running() &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(program_->Running()) << "it ended without the box: " << program_->Result().Describe();
    EXPECT_NE(program_->Stderr().find("no notification area was found"), std::string::npos)
        << program_->Stderr();
    std::this_thread::sleep_for(300ms);  // the box maps
    session_->Type({"-k", "Return"});
    ASSERT_TRUE(program_->Wait(10s)) << "Enter on the box did not end the program";
    EXPECT_TRUE(program_->Result().exited && program_->Result().code == 1) << program_->Result().Describe();
}

TEST_F(WaylandTrayTest, WithoutANotificationHostStartUpFailsWithTheErrorBox) {
    WaylandOptions options;
    options.tray = false;
    ASSERT_NO_FATAL_FAILURE(Start(options));
    session_->MovePointer(1000, 740);
    // No host on the bus, and no bus at all: the icon is given to the bus only after the fly's
    // first picture, so the refusal comes later than the request, but the same.
    const struct {
        const char* name;
        std::vector<std::string> env;
    } cases[] = {
        {"no host", {}},
        {"no session bus", {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + session_->Dir() + "/no-bus"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        program_ = &session_->Launch(KULIFA_E2E_PROGRAM, {}, c.env);
        // The box: something drawn in the middle of an empty output.
        auto boxShown = [&] {
            const Screenshot shot = session_->Capture();
            return shot.At(512, 384) != shot.At(5, 760);
        };
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (!boxShown() && program_->Running() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(50ms);
        ASSERT_TRUE(program_->Running()) << "it ended without the box: " << program_->Result().Describe();
        ASSERT_TRUE(boxShown()) << "no box in the middle of the output";
        session_->Type({"-k", "Return"});
        ASSERT_TRUE(program_->Wait(10s)) << "Enter on the box did not end the program";
        EXPECT_TRUE(program_->Result().exited && program_->Result().code == 1)
            << program_->Result().Describe();
        // And one line that says what was missing.
        const std::string err = program_->Stderr();
        EXPECT_NE(err.find("no notification area was found"), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
}

// ---- the same on KWin, nested in Xvfb

class KWinTest : public WaylandTrayTest {
protected:
    void StartKWin(bool tray = true) {
        WaylandOptions options;
        options.compositor = Compositor::KWin;
        options.tray = tray;
        Start(options);
    }
};

TEST_F(KWinTest, ShowsItsPixelsAtItsPlaceAboveAFullscreenWindowAndNothingElse) {
    ASSERT_NO_FATAL_FAILURE(StartKWin());
    session_->StartDesk(kDesk);
    session_->MovePointer(1000, 740);
    ASSERT_NO_FATAL_FAILURE(StartFly());
    ExpectPixelsAtTheStartAndAnEscape();
}

// An unmapped layer surface forgets all of its state: KWin put a fly mapped again with only its
// size and margins at the centre, in the windows' layer, below the desk.
TEST_F(KWinTest, EscapesByTheClockAndStaysAboveAFullscreenWindowEachTime) {
    ASSERT_NO_FATAL_FAILURE(StartKWin());
    session_->StartDesk(kDesk);
    session_->MovePointer(1000, 740);
    ASSERT_NO_FATAL_FAILURE(StartFly());
    ExpectEscapesByTheClock(20);
}

TEST_F(KWinTest, LetsThePointerThroughOutsideTheShape) {
    ASSERT_NO_FATAL_FAILURE(StartKWin());
    session_->StartDesk(kDesk);
    session_->MovePointer(1000, 740);
    ASSERT_NO_FATAL_FAILURE(StartFly());
    ExpectThePointerThroughOutsideTheShape();
}

TEST_F(KWinTest, TheMenuOpensTheCardWhichClosesByAClickThenKonecEnds) {
    ASSERT_NO_FATAL_FAILURE(StartKWin());
    session_->MovePointer(1000, 740);
    ASSERT_NO_FATAL_FAILURE(StartFly());
    ASSERT_NO_FATAL_FAILURE(ChooseByBus({700, 600}, 0));
    ASSERT_TRUE(WaitForCard(true)) << "\"O programu\" did not show the card";
    session_->MovePointer(1024 / 2, 768 / 2 + 60);
    session_->Button("left", true);
    session_->Button("left", false);
    EXPECT_TRUE(WaitForCard(false)) << "a click did not close the card";
    ASSERT_NO_FATAL_FAILURE(ChooseByBus({700, 600}, 1));
    ASSERT_TRUE(program_->Wait(10s)) << "\"Konec\" did not end the program";
    EXPECT_TRUE(program_->Result().exited && program_->Result().code == 0) << program_->Result().Describe();
}

TEST_F(KWinTest, TheMessageBoxOverTheCardIsOnTopAndTakesTheKeys) {
    ASSERT_NO_FATAL_FAILURE(StartKWin());
    session_->MovePointer(1000, 740);
    ASSERT_NO_FATAL_FAILURE(StartFly());
    ExpectTheBoxAboveTheCardThenKonec([&](int entry) { ChooseByBus({700, 600}, entry); });
}

TEST_F(KWinTest, ShowsTheArrowOverItsSurfaces) {
    ASSERT_NO_FATAL_FAILURE(StartKWin());
    ExpectTheArrowOverTheCard();
}

TEST_F(KWinTest, EndsWhenTheCompositorGoes) {
    ASSERT_NO_FATAL_FAILURE(StartKWin());
    ASSERT_NO_FATAL_FAILURE(StartFly());
    session_->StopCompositor();
    ASSERT_TRUE(program_->Wait(10s)) << "still running without a compositor";
    EXPECT_TRUE(program_->Result().exited && program_->Result().code == 1) << program_->Result().Describe();
    const std::string err = program_->Stderr();
    EXPECT_NE(err.find("the Wayland compositor closed the connection"), std::string::npos) << err;
    program_ = nullptr;
}

// ---- the choice of backend, without any session

TEST(BackendChoice, AnUnusableChoiceEndsWithOneClearLine) {
    // The last case also names a Wayland display, yet the error must be about X: the explicit
    // choice decides, not what the environment offers.
    const struct {
        std::vector<std::string> env;
        const char* says;
    } cases[] = {
        {{"KULIFA_BACKEND=mir"}, "KULIFA_BACKEND must be \"wayland\" or \"x11\""},
        {{"KULIFA_BACKEND=wayland"}, "cannot connect to the Wayland compositor"},
        {{"KULIFA_BACKEND=x11", "WAYLAND_DISPLAY=wayland-none"}, "the X display"},
    };
    // A writable array, since mkdtemp replaces the X's in place.
    char tmpl[] = "/tmp/kulifa-wl-choice-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.env.front());
        std::vector<std::string> env = CleanEnvironment();
        // A choice inherited from whoever runs the tests would otherwise stand beside the case's
        // own.
        std::erase_if(env, [](const std::string& e) { return e.rfind("KULIFA_BACKEND=", 0) == 0; });
        // An empty folder, so a compositor's name is looked up where there is none, not in the
        // running user's own session.
        env.push_back("XDG_RUNTIME_DIR=" + dir);
        env.insert(env.end(), c.env.begin(), c.env.end());
        ChildProcess program(KULIFA_E2E_PROGRAM, {}, env, dir);
        ASSERT_TRUE(program.Wait(10s)) << "still running";
        EXPECT_TRUE(program.Result().exited && program.Result().code == 1) << program.Result().Describe();
        const std::string err = program.Stderr();
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        // Exactly one newline: the reason and nothing after it.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
    std::filesystem::remove_all(dir);
}

// A compositor without layer-shell (weston's desktop shell, headless): the program does not
// take it, and goes to X11 (XWayland, where the session has it) unless told otherwise.
TEST(BackendChoice, ACompositorWithoutLayerShellIsLeftForX11) {
    char tmpl[] = "/tmp/kulifa-wl-weston-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl, runtime = dir + "/runtime";
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(dir, std::filesystem::perms::all ^ std::filesystem::perms::group_write ^
                                          std::filesystem::perms::others_write);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    const bool root = geteuid() == 0;
    std::vector<std::string> asUser;
    if (root) {
        ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
        ASSERT_EQ(chown(runtime.c_str(), 65534, 65534), 0);
        asUser = {"--reuid=65534", "--regid=65534", "--clear-groups", "--pdeathsig=KILL", "--"};
    }
    std::vector<std::string> env = CleanEnvironment();
    std::erase_if(env, [](const std::string& e) { return e.rfind("KULIFA_BACKEND=", 0) == 0; });
    env.push_back("XDG_RUNTIME_DIR=" + runtime);
    if (root) env = ForNobody(std::move(env), dir);
    auto run = [&](const std::string& program, std::vector<std::string> args,
                   const std::vector<std::string>& extra) {
        std::vector<std::string> e = env;
        e.insert(e.end(), extra.begin(), extra.end());
        if (!root) return std::make_unique<ChildProcess>(program, args, e, dir);
        args.insert(args.begin(), program);
        args.insert(args.begin(), asUser.begin(), asUser.end());
        return std::make_unique<ChildProcess>(FindOnPath("setpriv"), args, e, dir);
    };
    auto weston = run(FindOnPath("weston"), {"--backend=headless-backend.so", "--socket=wayland-weston"}, {});
    const auto end = std::chrono::steady_clock::now() + 15s;
    while (!std::filesystem::exists(runtime + "/wayland-weston") && weston->Running() &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(weston->Running()) << weston->Stderr();
    std::string program = KULIFA_E2E_PROGRAM;
    if (root) program = CopyForAnyUser(program, dir);
    const struct {
        const char* backend;
        const char* says;
    } cases[] = {
        {"", "the X display"},  // no X display in this session: the X11 backend's error
        {"KULIFA_BACKEND=wayland", "the Wayland compositor offers no zwlr_layer_shell_v1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.backend);
        std::vector<std::string> extra{"WAYLAND_DISPLAY=wayland-weston"};
        if (*c.backend) extra.push_back(c.backend);
        auto kulifa = run(program, {}, extra);
        ASSERT_TRUE(kulifa->Wait(10s)) << "still running";
        EXPECT_TRUE(kulifa->Result().exited && kulifa->Result().code == 1) << kulifa->Result().Describe();
        const std::string err = kulifa->Stderr();
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
    weston.reset();
    std::filesystem::remove_all(dir);
}

// GNOME's compositor has no layer-shell either: headless, with the XWayland it starts, the
// program goes to X11 there by itself and puts its fly at its place on the X screen.
TEST(BackendChoice, OnMutterTheFlyGoesThroughXWayland) {
    char tmpl[] = "/tmp/kulifa-wl-mutter-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl, runtime = dir + "/runtime";
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    std::vector<std::string> env = CleanEnvironment();
    std::erase_if(env, [](const std::string& e) {
        return e.rfind("KULIFA_BACKEND=", 0) == 0 || e.rfind("HOME=", 0) == 0 || e.rfind("XDG_", 0) == 0;
    });
    env.push_back("XDG_RUNTIME_DIR=" + runtime);
    env.push_back("HOME=" + dir);
    // mutter's clients learn its displays from their environment: a child of it writes them out.
    const std::string told = dir + "/displays";
    ChildProcess mutter(
        FindOnPath("dbus-run-session"),
        {"--", FindOnPath("mutter"), "--headless", "--wayland", "--wayland-display=wayland-mutter",
         "--virtual-monitor", "1024x768", "--", "sh", "-c",
         "echo \"DISPLAY=$DISPLAY XAUTHORITY=$XAUTHORITY DBUS_SESSION_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS"
         "\" > " +
             told + ".part && mv " + told + ".part " + told + " && exec sleep 600"},
        env, dir);
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!std::filesystem::exists(told) && mutter.Running() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(std::filesystem::exists(told)) << "mutter did not come up: " << mutter.Stderr();
    std::ifstream in(told);
    std::vector<std::string> session;
    for (std::string word; in >> word;) session.push_back(word);
    ASSERT_EQ(session.size(), 3u);
    ASSERT_NE(session[0], "DISPLAY=") << "mutter started no XWayland";
    std::vector<std::string> clientEnv = env;
    clientEnv.insert(clientEnv.end(), session.begin(), session.end());
    clientEnv.push_back("WAYLAND_DISPLAY=wayland-mutter");
    // The notification host: a standalone tray with its own watcher, an X client as well.
    std::vector<std::string> trayEnv = clientEnv;
    trayEnv.push_back("GDK_BACKEND=x11");
    ChildProcess tray(FindOnPath("gtk-sni-tray-standalone"), {"--watcher", "--bottom", "--size", "30"},
                      trayEnv, dir);
    std::this_thread::sleep_for(2s);
    ChildProcess kulifa(KULIFA_E2E_PROGRAM, {}, clientEnv, dir);
    // The test's own X connection needs the same key to XWayland.
    const std::string xauth = session[1].substr(session[1].find('=') + 1);
    setenv("XAUTHORITY", xauth.c_str(), 1);
    std::optional<XWindowPlace> place;
    const auto shown = std::chrono::steady_clock::now() + 15s;
    while (!(place = FindXWindow(session[0].substr(session[0].find('=') + 1), "MainForm")) &&
           kulifa.Running() && std::chrono::steady_clock::now() < shown)
        std::this_thread::sleep_for(100ms);
    unsetenv("XAUTHORITY");
    ASSERT_TRUE(place) << "no fly on XWayland's screen; program "
                       << (kulifa.Running() ? "running" : kulifa.Result().Describe()) << "\n"
                       << kulifa.Stderr();
    EXPECT_EQ(place->x, kStart.x);
    EXPECT_EQ(place->y, kStart.y);
    kulifa.Stop();
    tray.Stop();
    mutter.Stop();
    std::filesystem::remove_all(dir);
}

}  // namespace
