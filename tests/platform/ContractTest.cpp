// The cases of the contract in Platform.h that can be seen through the interface and the probe:
// the same cases for every backend (see Contract.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Contract.h"

namespace contract {
namespace {

using platform::Color;
using platform::Point;
using platform::Rect;
using platform::WindowId;

// Set by RunContract before the tests start and called once in each case's SetUp, so cases share
// no backend or probe state through it.
std::function<Harness()> gMake;

// A window's events, as text, and its paints: each paint fills the whole client area with one
// colour, so the screen shows where the window is. Once the window is gone (marked by the case),
// any further call is a breach of the contract and is counted. Backends deliver every move the
// system reports, repeats included; the recorder notes a move only where it moved (as the ui
// does), so that the cases see the same on every system.
class Recorder : public platform::WindowEvents {
public:
    // The fill is fixed at construction, since Top and Popup copy it into the window's background
    // before the first paint.
    explicit Recorder(Color fill = 0x000000) : fill(fill) {}

    Color fill;
    // Client size that Paint fills. Top and Popup derive it from the bounds; a case that calls
    // NewWindow itself must set it, or the fill would cover nothing.
    platform::Size size;
    int paints = 0;
    std::vector<std::string> input;
    // Client and screen point of every press, release and move noted.
    std::vector<std::pair<Point, Point>> points;
    // Runs as the last step of Paint, so it may destroy the window: Paint touches neither the
    // canvas nor the recorder after it.
    std::function<void()> onPaint;
    std::function<void()> onDown;
    int closeRequests = 0;
    // Set by the case right after its DestroyWindow call. From then on Late() turns callbacks into
    // counts instead of log entries.
    bool gone = false;
    int callsAfterGone = 0;

    // The late check comes first, so a paint after destruction neither raises paints nor draws.
    void Paint(platform::Canvas& c) override {
        if (Late()) return;
        ++paints;
        c.FillRect({0, 0, size.width, size.height}, fill);
        if (onPaint) onPaint();
    }
    void MouseDown(const platform::MouseEvent& e) override {
        Note("Down", e);
        if (!gone && onDown) onDown();
    }
    void MouseUp(const platform::MouseEvent& e) override { Note("Up", e); }
    void MouseMove(const platform::MouseEvent& e) override {
        // Keeps just the left and right button bits: a modifier key or another button changing in
        // shift does not make a still pointer look moved.
        const unsigned buttons = e.shift & (platform::kLeftButton | platform::kRightButton);
        // A move is dropped when screen point and buttons both match the last noted event, which
        // may also have been a press or release. The same point with a different button state is
        // still noted.
        if (haveLast_ && e.screen == last_ && buttons == lastButtons_) return;
        Note("Move", e, " buttons " + std::to_string(buttons));
    }
    void KeyDown(platform::Key, unsigned) override {
        if (!Late()) input.push_back("Key");
    }
    // Logs nothing, because activation differs between cases and systems; the call is there so
    // that one arriving after destruction is counted.
    void Activated() override { Late(); }
    void CloseRequested() override {
        if (!Late()) ++closeRequests;
    }

private:
    // Counts and reports in one step, so a handler should call it once per event; a second call
    // would count the same late event twice.
    bool Late() {
        if (gone) ++callsAfterGone;
        return gone;
    }
    // Builds the text that the cases compare literally: a move at client (60, 55) with no button
    // becomes "Move 60 55 buttons 0", a press there "Down 60 55". It also updates the last point
    // and buttons that MouseMove compares with.
    void Note(const char* what, const platform::MouseEvent& e, const std::string& more = "") {
        if (Late()) return;
        haveLast_ = true;
        last_ = e.screen;
        lastButtons_ = e.shift & (platform::kLeftButton | platform::kRightButton);
        input.push_back(std::string(what) + " " + std::to_string(e.client.x) + " " +
                        std::to_string(e.client.y) + more);
        // Grows in step with the mouse entries of input, so a case that clears one for a fresh
        // start clears both.
        points.emplace_back(e.client, e.screen);
    }
    bool haveLast_ = false;
    Point last_;
    unsigned lastButtons_ = 0;
};

// What the program hears of the system as a whole, and whether it came from inside the loop.
class SystemRecorder : public platform::SystemEvents {
public:
    // Raised by the case just around its loop call, and lowered again straight after it.
    bool inLoop = false;
    std::vector<std::string> heard;
    void NotificationAreaCreated() override { Note("NotificationAreaCreated"); }
    void DisplayChanged() override { Note("DisplayChanged"); }
    void EndRequested() override { Note("EndRequested"); }

private:
    // A notification outside the loop gets a different text, such as "EndRequested outside the
    // loop", so comparing the whole list checks the name, the count and the origin together.
    void Note(const std::string& what) { heard.push_back(what + (inLoop ? "" : " outside the loop")); }
};

// Which pixels of a size x size area the rectangles cover: two lists that cover the same pixels
// are the same region, however a window system splits it.
std::vector<bool> Cover(const std::vector<Rect>& rects, platform::Size size) {
    // One flag per pixel, row by row: pixel (x, y) is at y * width + x. With a width of 40, pixel
    // (5, 2) is entry 85.
    std::vector<bool> in(static_cast<std::size_t>(size.width * size.height), false);
    // Each rectangle is cut to the area first, so no index falls outside the vector. Right and
    // bottom are exclusive, and an empty or inverted rectangle such as {8, 8, 3, 3} runs no loop
    // step and covers nothing.
    for (const Rect& r : rects)
        for (int y = std::max(r.top, 0); y < std::min(r.bottom, size.height); ++y)
            for (int x = std::max(r.left, 0); x < std::min(r.right, size.width); ++x)
                in[static_cast<std::size_t>(y * size.width + x)] = true;
    return in;
}

// Holds the harness and the recorders of one case. GoogleTest builds a new fixture object per
// test, so windows, ids and logs start afresh.
class Contract : public ::testing::Test {
protected:
    void SetUp() override {
        harness_ = gMake();
        // A fatal failure here keeps the test body from running, so B() and P() are not
        // dereferenced when a runner could not make its backend.
        ASSERT_TRUE(harness_.backend && harness_.probe);
    }
    void TearDown() override {
        // The probe goes first because it may still refer to the backend. Both are gone before the
        // fixture's members are destroyed, so the recorders are still valid while the backend
        // takes down windows left open.
        harness_.probe.reset();
        harness_.backend.reset();
    }
    platform::Backend& B() { return *harness_.backend; }
    ContractProbe& P() { return *harness_.probe; }
    // An events object that outlives every window of the case, as the interface asks.
    Recorder& Events(Color fill = 0x000000) { return recorders_.emplace_back(fill); }

    // Makes the window but does not show it. Bounds are left, top, right, bottom in screen pixels,
    // so {100, 100, 200, 180} gives a client size of 100 x 80.
    WindowId Top(const std::string& title, Rect bounds, Recorder& events) {
        platform::WindowParams p;
        p.kind = platform::WindowKind::TopLevel;
        p.title = title;
        p.bounds = bounds;
        // The same colour as Paint uses, so a pixel reads alike whether the background or a paint
        // put it there. A matching pixel therefore does not prove that Paint ran; paints does.
        p.background = events.fill;
        p.skipTaskbar = true;
        p.takesFocus = false;
        events.size = {bounds.Width(), bounds.Height()};
        return B().NewWindow(p, &events);
    }
    // Differs from Top in its kind and in leaving takesFocus at its default.
    WindowId Popup(const std::string& title, Rect bounds, Recorder& events) {
        platform::WindowParams p;
        p.kind = platform::WindowKind::Popup;
        p.title = title;
        p.bounds = bounds;
        p.background = events.fill;
        p.skipTaskbar = true;
        events.size = {bounds.Width(), bounds.Height()};
        return B().NewWindow(p, &events);
    }
    // Runs the loop until done() holds, for a few seconds at most (a case that fails must not
    // hang): work is posted that checks done() and ends the wait.
    bool RunLoopUntil(const std::function<bool()>& done) {
        // The posted work may outlive this call: it holds its own state and stops once the call
        // has returned.
        struct State {
            // Steady clock, so that a change of the system time neither shortens nor stretches the
            // wait.
            std::chrono::steady_clock::time_point end;
            bool gaveUp = false;
            // Checked before done() is called: done may refer to locals of a case that has already
            // returned, so leftover work must not touch it.
            bool over = false;
            std::function<bool()> done;
        };
        auto state = std::make_shared<State>();
        state->end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        state->done = done;
        ContractProbe* probe = &P();
        // Allocated before the lambda is assigned, because the lambda needs a pointer to itself to
        // post itself again. It holds that pointer weakly; a shared one would be a cycle that is
        // never freed.
        auto tick = std::make_shared<std::function<void()>>();
        *tick = [state, probe, weak = std::weak_ptr<std::function<void()>>(tick)] {
            if (state->over) return;
            if (std::chrono::steady_clock::now() >= state->end) state->gaveUp = true;
            if (!state->done() && !state->gaveUp)
                if (auto again = weak.lock()) probe->Post(*again);
        };
        // Starts the chain: each tick posts the next until done() holds or the time is up. This
        // keeps the loop turning, so the deadline is noticed even when the system sends no events.
        P().Post(*tick);
        B().RunUntil([&] { return done() || state->gaveUp; });
        state->over = true;
        // Asked afresh rather than derived from gaveUp, so a condition met at the last moment
        // still counts as success.
        return done();
    }
    // Waits until the screen shows this at p (nullopt: the desktop).
    bool Shows(Point p, std::optional<Color> what) {
        // Returns at the first match, so it proves that a state was reached, not that it lasts. To
        // check that something stays or does not happen, the cases call Settle and then read
        // PixelAt once.
        return P().WaitFor([&] { return P().PixelAt(p) == what; });
    }

    // A list, because windows and cases keep references to the recorders: adding another must not
    // move the earlier ones, as a growing vector would.
    std::list<Recorder> recorders_;
    Harness harness_;
};

// Distinct colours, so one pixel tells which window is on top.
constexpr Color kRed = 0xC02020, kBlue = 0x2020C0, kGreen = 0x20A040;
// An empty optional, which is what PixelAt returns where no window of the program covers the
// point.
const std::optional<Color> kDesk;

// The windows overlap in {150, 120, 200, 180}. The point (160, 140) lies in both and shows which
// is above; (110, 110) lies in the first alone and shows whether that one is on screen.
TEST_F(Contract, WindowsAreMadeHiddenAndAShownOneIsAboveThoseShownBefore) {
    Recorder& first = Events(kRed);
    Recorder& second = Events(kBlue);
    const WindowId a = Top("contract first", {100, 100, 200, 180}, first);
    const WindowId b = Top("contract second", {150, 120, 250, 200}, second);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    // Nothing can be waited for here, as the expected result is that no window appears. Without
    // the pause a window shown wrongly but late would go unseen.
    P().Settle();
    EXPECT_EQ(P().MappedBounds("contract first"), std::nullopt);
    EXPECT_EQ(P().PixelAt({160, 140}), kDesk);
    EXPECT_EQ(first.paints, 0);

    B().Show(a, false);
    ASSERT_TRUE(Shows({160, 140}, kRed));
    EXPECT_EQ(P().MappedBounds("contract first"), (Rect{100, 100, 200, 180}));
    B().Show(b, false);
    EXPECT_TRUE(Shows({160, 140}, kBlue)) << "shown later, above";
    EXPECT_EQ(P().PixelAt({110, 110}), kRed);
    B().Hide(a);
    EXPECT_TRUE(Shows({110, 110}, kDesk));
    B().Show(a, false);
    EXPECT_TRUE(Shows({160, 140}, kRed)) << "shown again, above again";
}

TEST_F(Contract, AnOwnedWindowIsAboveItsOwner) {
    if (!P().KeepsOwnedAbove()) GTEST_SKIP() << "the window system orders an owner shown again";
    Recorder& owner = Events(kRed);
    Recorder& owned = Events(kBlue);
    // The owner covers (110, 110) alone and shares (160, 140) with the owned window, so the two
    // points tell whether the owner is back and which of them is above.
    const WindowId o = Top("contract owner", {100, 100, 200, 180}, owner);
    platform::WindowParams p;
    p.title = "contract owned";
    p.owner = o;
    p.bounds = {150, 120, 250, 200};
    p.background = kBlue;
    p.skipTaskbar = true;
    p.takesFocus = false;
    // Set by hand, since this window is not made through Top: 250 - 150 by 200 - 120.
    owned.size = {100, 80};
    const WindowId w = B().NewWindow(p, &owned);
    B().Show(o, false);
    ASSERT_TRUE(Shows({110, 110}, kRed));
    B().Show(w, false);
    ASSERT_TRUE(Shows({160, 140}, kBlue));
    // The owner goes away and comes back (the fly's escape): still below what it owns.
    B().Hide(o);
    EXPECT_TRUE(Shows({110, 110}, kDesk));
    B().Show(o, false);
    EXPECT_TRUE(Shows({110, 110}, kRed));
    // The stacking may still change after the owner is first visible, so the check waits for
    // things to calm down. Shows would accept the right colour even if it were lost a moment
    // later.
    P().Settle();
    EXPECT_EQ(P().PixelAt({160, 140}), kBlue) << "the owner, shown again, stays below what it owns";
}

TEST_F(Contract, AHideMoveAndShowInOneCallbackLandsAtTheNewPlaceWithItsRegion) {
    Recorder& fly = Events(kRed);
    const WindowId w = Top("contract jump", {100, 100, 160, 150}, fly);
    // Client pixels. The point (5, 5) is in the first rectangle; (55, 5) is right of the first and
    // above the second, so it is clipped away although it is inside the window.
    const std::vector<Rect> region = {{0, 0, 30, 20}, {10, 20, 60, 50}};
    B().SetRegion(w, region);
    B().Show(w, false);
    ASSERT_TRUE(Shows({105, 105}, kRed));
    bool moved = false;
    // Posted so that the three calls run within one callback, with no turn of the loop between
    // them. A backend that handles hide, move and show lazily must still end at the last state.
    P().Post([&] {
        B().Hide(w);
        B().SetBounds(w, {500, 400, 560, 450});
        B().Show(w, false);
        moved = true;
    });
    // Returns as soon as the callback has run; the window system may lag behind, hence the WaitFor
    // on the new bounds.
    B().RunUntil([&] { return moved; });
    EXPECT_TRUE(P().WaitFor([&] { return P().MappedBounds("contract jump") == Rect{500, 400, 560, 450}; }));
    EXPECT_TRUE(Shows({505, 405}, kRed));
    EXPECT_EQ(P().PixelAt({105, 105}), kDesk);
    // Screen (555, 405) is client (55, 5) at the new place, outside both rectangles: a region lost
    // in the hide or the move would show red here.
    EXPECT_EQ(P().PixelAt({555, 405}), kDesk) << "clipped as before the jump";
    EXPECT_EQ(Cover(P().Shape("contract jump"), {60, 50}), Cover(region, {60, 50}));
}

// Each row is checked twice: through the region the system reports, compared pixel by pixel, and
// through what the screen shows at one or two points.
TEST_F(Contract, RegionsClipToTheirUnionAnEmptyOneToNothingAndClearingRemovesTheClip) {
    // Applied in turn to one window, so that each row also starts from the one before.
    enum Call { kNothing, kSet, kClear };
    struct Case {
        const char* what;
        Call call;
        std::vector<Rect> region;  // for SetRegion
        // The expected visible part, kept apart from region because they differ: clearing passes
        // no region yet shows everything, and empty rectangles show nothing.
        std::vector<Rect> shows;
        Point inside, outside;  // client points that show the window and the desktop, if any
    };
    const Rect all{0, 0, 40, 30};
    // Marks a row without such a point: a window clipped to nothing has no inside point, an
    // unclipped one no outside point. No client point is negative, so it cannot clash with a real
    // one.
    const Point none{-1, -1};
    const Case cases[] = {
        {"never clipped", kNothing, {}, {all}, {39, 29}, none},
        {"two rectangles",
         kSet,
         {{0, 0, 20, 10}, {10, 10, 40, 30}},
         {{0, 0, 20, 10}, {10, 10, 40, 30}},
         {35, 25},
         {30, 5}},
        {"an empty list", kSet, {}, {}, none, {5, 5}},
        {"cleared", kClear, {}, {all}, {5, 5}, none},
        {"only empty rectangles", kSet, {{5, 5, 5, 9}, {8, 8, 3, 3}}, {}, none, {5, 5}},
        {"one rectangle", kSet, {{5, 5, 15, 10}}, {{5, 5, 15, 10}}, {5, 5}, {20, 20}},
    };
    Recorder& r = Events(kGreen);
    const Point at{200, 300};
    // The 40 x 30 client area makes (39, 29) its last pixel, which the first row tests. Client
    // (35, 25) is read at screen (235, 325).
    const WindowId w = Top("contract region", {at.x, at.y, at.x + 40, at.y + 30}, r);
    B().Show(w, false);
    ASSERT_TRUE(Shows({at.x + 1, at.y + 1}, kGreen));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.call == kSet) B().SetRegion(w, c.region);
        if (c.call == kClear) B().ClearRegion(w);
        // Waits because the clip may reach the window system later than the call; comparing covers
        // accepts the same region split into other rectangles.
        EXPECT_TRUE(P().WaitFor([&] {
            return Cover(P().Shape("contract region"), {40, 30}) == Cover(c.shows, {40, 30});
        }));
        if (c.inside != none) {
            EXPECT_TRUE(Shows({at.x + c.inside.x, at.y + c.inside.y}, kGreen));
        }
        if (c.outside != none) {
            EXPECT_TRUE(Shows({at.x + c.outside.x, at.y + c.outside.y}, kDesk));
        }
    }
}

TEST_F(Contract, IdsOfNoWindowOrIconAreIgnored) {
    Recorder& live = Events(kRed);
    Recorder& gone = Events(kBlue);
    const WindowId w = Top("contract live", {100, 100, 160, 150}, live);
    B().Show(w, false);
    ASSERT_TRUE(Shows({110, 110}, kRed));
    const WindowId dead = Top("contract gone", {300, 100, 360, 150}, gone);
    B().DestroyWindow(dead);
    // From here a callback for the destroyed window is counted; the total is checked at the end,
    // after all the calls with its id.
    gone.gone = true;

    // Zero, an id that was valid until just now, and a number the case did not get from NewWindow.
    // Each must be ignored by every call, without throwing and without reaching the live window.
    for (const WindowId id : {WindowId{0}, dead, WindowId{0x7FFF0000}}) {
        SCOPED_TRACE("window id " + std::to_string(id));
        EXPECT_NO_THROW({
            B().SetBounds(id, {0, 0, 10, 10});
            B().SetTitle(id, "contract live");
            B().Show(id, true);
            B().Hide(id);
            B().SetWindowState(id, platform::WindowState::Minimized);
            B().SetEnabled(id, false);
            B().SetRegion(id, {});
            B().ClearRegion(id);
            B().SetFocus(id);
            B().Invalidate(id);
            B().Update(id);
            B().DestroyWindow(id);
        });
    }
    platform::TrayIconParams never;
    never.id = 7;
    never.tip = "contract";
    // Modify and Delete need an icon added earlier under the same id; without one they report
    // failure by returning false.
    EXPECT_FALSE(B().NotifyIcon(platform::NotifyAction::Modify, never)) << "an icon never added";
    EXPECT_FALSE(B().NotifyIcon(platform::NotifyAction::Delete, never)) << "an icon never added";
    for (const platform::IconId icon : {platform::IconId{0}, platform::IconId{0x7FFF0000}})
        EXPECT_NO_THROW({
            B().SetApplicationIcon(icon);
            B().DestroyIcon(icon);
        });

    // A destroyed window's id names no later window either.
    Recorder& fresh = Events(kGreen);
    // Made right after the destruction and at the same place, where a reused id would be most
    // likely. Were the old id to name this window, Show(dead) would put it on screen, though it
    // was never shown itself.
    const WindowId next = Top("contract fresh", {300, 100, 360, 150}, fresh);
    EXPECT_NE(next, dead);
    B().Show(dead, false);
    P().Settle();
    EXPECT_EQ(P().MappedBounds("contract fresh"), std::nullopt);

    EXPECT_EQ(P().MappedBounds("contract live"), (Rect{100, 100, 160, 150}))
        << "the live window is untouched";
    EXPECT_EQ(P().PixelAt({110, 110}), kRed);
    EXPECT_EQ(gone.callsAfterGone, 0);
}

TEST_F(Contract, DestroyWindowFromInsideTheWindowsOwnCallback) {
    Recorder& top = Events(kRed);
    const WindowId t = Top("contract destroy", {100, 100, 200, 180}, top);
    // Destroys the window while its own Paint is still on the call stack, so the backend must not
    // use the window's state once the callback returns. gone is set only after DestroyWindow has
    // returned, so calls made during it are not counted.
    top.onPaint = [&] {
        B().DestroyWindow(t);
        top.gone = true;
    };
    B().Show(t, false);
    // The first paint may come within Show or from a later event; waiting for gone covers both.
    ASSERT_TRUE(P().WaitFor([&] { return top.gone; }));
    P().Settle();
    EXPECT_EQ(P().MappedBounds("contract destroy"), std::nullopt);
    EXPECT_EQ(P().PixelAt({110, 110}), kDesk);
    EXPECT_EQ(top.callsAfterGone, 0) << "no callback after DestroyWindow";
    // The id is dead by now, so this second call must do nothing.
    B().DestroyWindow(t);
}

TEST_F(Contract, TheApplicationWindowIsNeverDrawn) {
    if (!B().GetCapabilities().applicationWindow) GTEST_SKIP() << "this system has no application window";
    Recorder& r = Events(kGreen);
    platform::WindowParams p;
    p.kind = platform::WindowKind::Application;
    p.title = "contract application";
    p.bounds = {600, 300, 700, 400};
    p.background = kGreen;
    r.size = {100, 100};
    const WindowId w = B().NewWindow(p, &r);
    // The window is real and gets an id like others; what it lacks is anything on screen, even
    // after Show.
    ASSERT_NE(w, 0u);
    B().Show(w, false);
    P().Settle();
    // The centre of its bounds. The pause before it gives a wrong paint time to appear.
    EXPECT_EQ(P().PixelAt({650, 350}), kDesk);
    EXPECT_EQ(r.paints, 0);
    B().DestroyWindow(w);
}

// The request is remembered rather than lost, and work already posted still runs before Run
// returns.
TEST_F(Contract, AQuitBeforeRunEndsItOnceTheWaitingWorkIsDone) {
    std::vector<std::string> order;
    P().Post([&] { order.push_back("waiting"); });
    B().Quit();
    B().Run();
    EXPECT_EQ(order, (std::vector<std::string>{"waiting"}));

    // That Run used the request up: the next one runs until a Quit of its own.
    P().Post([&] {
        order.push_back("second run");
        P().Post([&] {
            order.push_back("quit");
            B().Quit();
        });
    });
    B().Run();
    EXPECT_EQ(order, (std::vector<std::string>{"waiting", "second run", "quit"}));
}

TEST_F(Contract, AQuitInsideANestedRunUntilReturnsItAndEndsTheRunAroundIt) {
    std::vector<std::string> order;
    // The posted work starts an inner loop whose condition never holds, so only the Quit posted
    // before it can end that loop.
    P().Post([&] {
        order.push_back("run");
        P().Post([&] {
            order.push_back("quit");
            B().Quit();
        });
        B().RunUntil([] { return false; });
        order.push_back("nested loop returned");
    });
    // No second Quit is made, so this returning shows that the request outlived the inner loop.
    // The log also shows that the rest of the callback ran first.
    B().Run();
    EXPECT_EQ(order, (std::vector<std::string>{"run", "quit", "nested loop returned"}));

    // Run cleared the request: a nested loop waits for its condition again.
    bool done = false;
    // Had the request been left over, RunUntil could return at once, with done still false.
    P().Post([&] { done = true; });
    B().RunUntil([&] { return done; });
    EXPECT_TRUE(done);
    // And one whose condition already holds returns without waiting for anything.
    B().RunUntil([] { return true; });
}

// Exact sizes depend on the fonts installed, so the case checks relations between measurements
// instead of fixed numbers.
TEST_F(Contract, TextGrowsWithItsLengthAndWrapsToTheWidthGiven) {
    const std::vector<std::string> words = {"Program", "Kulifa", "2",  "zobrazí", "na",  "ploše",
                                            "mouchu,", "které",  "se", "jen",     "tak", "nezbavíte."};
    const platform::Font fonts[] = {{"Verdana", 11, true, false, 0},
                                    {"MS Sans Serif", 13, false, false, 0},
                                    {"Verdana", 27, true, true, 0}};
    for (const platform::Font& font : fonts) {
        SCOPED_TRACE(font.family + " " + std::to_string(font.pixelHeight));
        std::string text;
        platform::Size last{0, 0};
        int widestWord = 0;
        for (const std::string& word : words) {
            // The widest single word sets the narrowest width tried below: text wraps between
            // words, so a narrower limit could not be kept.
            widestWord = std::max(widestWord, B().MeasureText(word, font, platform::kTextLeft, 0).width);
            text += (text.empty() ? "" : " ") + word;
            const platform::Size s = B().MeasureText(text, font, platform::kTextLeft, 0);
            EXPECT_GT(s.width, last.width) << text;
            // The first word has nothing to compare with, as last starts at zero height; from the
            // second on, the height must stay that of one line.
            if (last.height) {
                EXPECT_EQ(s.height, last.height) << "one line: " << text;
            }
            last = s;
        }
        const int line = last.height;
        EXPECT_GE(line, font.pixelHeight);

        // Wide enough for everything: one line, as without wrapping.
        EXPECT_EQ(B().MeasureText(text, font, platform::kTextWordWrap, last.width + 10), last);
        // Narrower widths: never wider than allowed, more lines the narrower.
        int lines = 1;
        for (const int width : {last.width * 2 / 3, last.width / 3, widestWord + 1}) {
            const platform::Size s =
                B().MeasureText(text, font, platform::kTextWordWrap | platform::kTextCenter, width);
            EXPECT_LE(s.width, width) << width;
            EXPECT_GT(s.height, line * lines - line / 2) << width;
            lines = std::max(lines, (s.height + line / 2) / line);
        }
        EXPECT_GE(lines, 3);
    }
}

// Bad image data is not an error to the caller: it still yields an id that is non-zero, distinct
// and usable like any other.
TEST_F(Contract, AnInvalidImageGivesAnIconThatShowsNothing) {
    platform::Image valid{2, 2, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0x00000000}};
    // Covers zero and negative sizes, too few pixels for the size, and a size whose product, 2 to
    // the power of 40, does not fit in a 32-bit int, so a pixel count must not be computed in one.
    const platform::Image invalid[] = {
        {},
        {0, 5, {}},
        {-1, -1, {}},
        {2, 2, {1, 2, 3}},       // a pixel short
        {1 << 20, 1 << 20, {}},  // a size without pixels
    };
    std::vector<platform::IconId> ids = {B().CreateIcon(valid)};
    for (const platform::Image& image : invalid) {
        SCOPED_TRACE(std::to_string(image.width) + " x " + std::to_string(image.height));
        const platform::IconId id = B().CreateIcon(image);
        EXPECT_NE(id, 0u);
        EXPECT_EQ(std::count(ids.begin(), ids.end(), id), 0);
        ids.push_back(id);
        EXPECT_NO_THROW(B().SetApplicationIcon(id));
    }
    // The last id is still the application icon when it is destroyed; that must not throw either.
    for (const platform::IconId id : ids) EXPECT_NO_THROW(B().DestroyIcon(id));
}

TEST_F(Contract, ThePrimaryScreenIsTheDisplaysSize) { EXPECT_EQ(B().PrimaryScreenSize(), P().ScreenSize()); }

TEST_F(Contract, PointerEventsCarryTheScreenPointAndAPressCapturesThePointer) {
    if (!P().MovesPointer()) GTEST_SKIP() << "this backend's tests hand input to its windows directly";
    // Puts the pointer at a known place before the window exists, so the first move below is a
    // real change of position.
    P().MovePointer({250, 250});
    Recorder& r = Events(kRed);
    const WindowId w = Top("contract pointer", {200, 200, 300, 300}, r);
    B().Show(w, false);
    // Read away from the pointer: a compositor draws its cursor into the screenshots.
    ASSERT_TRUE(Shows({220, 220}, kRed));
    P().Settle();
    // Clears the log but not the last point the recorder remembers, so a late repeat from the
    // window's appearance is still dropped.
    r.input.clear();  // a window appearing under the pointer may hear of it
    r.points.clear();

    using Log = std::vector<std::string>;
    P().MovePointer({260, 255});
    // Screen (260, 255) less the window's origin (200, 200). Waiting after each step keeps the
    // order of the log that of the steps.
    EXPECT_TRUE(P().WaitFor([&] { return r.input == Log{"Move 60 55 buttons 0"}; }));
    P().Button(platform::MouseButton::Left, true);
    EXPECT_TRUE(P().WaitFor([&] { return r.input.size() >= 2; }));
    // Outside the window, the button held: the moves and the release still come to it.
    P().MovePointer({400, 420});
    EXPECT_TRUE(P().WaitFor([&] { return r.input.size() >= 3; }));
    EXPECT_EQ(B().CursorPos(), (Point{400, 420}));
    P().Button(platform::MouseButton::Left, false);
    EXPECT_TRUE(P().WaitFor([&] { return r.input.size() >= 4; }));
    // The button is up and the pointer outside, so this move must not be heard; the comparison of
    // the whole log would show it as a fifth entry.
    P().MovePointer({410, 430});
    P().Settle();
    EXPECT_EQ(r.input, (Log{"Move 60 55 buttons 0", "Down 60 55",
                            "Move 200 220 buttons " + std::to_string(platform::kLeftButton), "Up 200 220"}));
    for (const auto& [client, screen] : r.points)
        EXPECT_EQ(screen, (Point{client.x + 200, client.y + 200})) << "the screen point of every event";
}

TEST_F(Contract, ADisabledWindowGetsNoInput) {
    if (!P().MovesPointer()) GTEST_SKIP() << "this backend's tests hand input to its windows directly";
    // Parked away from where the window will appear, so that showing it causes no pointer event
    // and the pixel is read without the cursor on it.
    P().MovePointer({50, 50});
    Recorder& r = Events(kGreen);
    const WindowId w = Top("contract disabled", {200, 200, 300, 300}, r);
    B().SetEnabled(w, false);
    B().Show(w, false);
    ASSERT_TRUE(Shows({250, 250}, kGreen));
    P().MovePointer({250, 250});
    P().Button(platform::MouseButton::Left, true);
    P().Button(platform::MouseButton::Left, false);
    P().MovePointer({255, 252});
    P().Settle();
    // Compares the whole log, so even a move over the disabled window fails the case.
    EXPECT_EQ(r.input, std::vector<std::string>{});
    B().SetEnabled(w, true);
    P().MovePointer({260, 255});
    P().Button(platform::MouseButton::Left, true);
    P().Button(platform::MouseButton::Left, false);
    // Counts the press and release instead of comparing the log, since moves are noted too.
    // Exactly one of each also shows that the earlier click was not kept and delivered later.
    EXPECT_TRUE(P().WaitFor([&] {
        return std::count(r.input.begin(), r.input.end(), "Down 60 55") == 1 &&
               std::count(r.input.begin(), r.input.end(), "Up 60 55") == 1;
    }));
}

TEST_F(Contract, APopupIsAboveEverythingAndAPressOutsideItClosesIt) {
    if (!P().MovesPointer()) GTEST_SKIP() << "this backend's tests hand input to its windows directly";
    P().MovePointer({50, 50});
    Recorder& below = Events(kRed);
    Recorder& menu = Events(kBlue);
    platform::WindowParams p;
    p.title = "contract on top";
    p.bounds = {100, 100, 300, 300};
    p.background = kRed;
    // The strongest rival for the popup: a plain window beneath it would not show that popups go
    // above stay-on-top ones.
    p.stayOnTop = true;
    p.skipTaskbar = true;
    p.takesFocus = false;
    below.size = {200, 200};
    const WindowId b = B().NewWindow(p, &below);
    B().Show(b, false);
    ASSERT_TRUE(Shows({150, 150}, kRed));
    // Over the other window.
    const Rect at{120, 120, 200, 220};
    const WindowId m = Popup("contract popup", at, menu);
    B().Show(m, true);
    ASSERT_TRUE(Shows({at.left + 30, at.top + 30}, kBlue)) << "above a stay-on-top window";
    P().Settle();

    // Inside, the press is the popup's.
    P().MovePointer({at.left + 30, at.top + 30});
    P().Button(platform::MouseButton::Left, true);
    P().Button(platform::MouseButton::Left, false);
    EXPECT_TRUE(
        P().WaitFor([&] { return std::count(menu.input.begin(), menu.input.end(), "Up 30 30") == 1; }));
    EXPECT_EQ(menu.closeRequests, 0);
    // Outside, over another window of the program: the popup is told, the other hears nothing.
    P().MovePointer({250, 250});
    P().Button(platform::MouseButton::Left, true);
    P().Button(platform::MouseButton::Left, false);
    EXPECT_TRUE(P().WaitFor([&] { return menu.closeRequests >= 1; }));
    // The request only informs the popup; taking it off the screen is left to the program, here
    // the case.
    B().Hide(m);
    P().Settle();
    // Looks just for entries that begin with "Down": moves over the lower window are no matter
    // here.
    EXPECT_EQ(std::count_if(below.input.begin(), below.input.end(),
                            [](const std::string& s) { return s.rfind("Down", 0) == 0; }),
              0);
    // Once it is hidden, presses reach the windows beneath again.
    P().MovePointer({255, 255});
    P().Button(platform::MouseButton::Left, true);
    P().Button(platform::MouseButton::Left, false);
    EXPECT_TRUE(
        P().WaitFor([&] { return std::count(below.input.begin(), below.input.end(), "Down 155 155") == 1; }));
}

TEST_F(Contract, ASystemMessageBoxIsModalToTheWholeProgram) {
    if (!B().GetCapabilities().nativeMessageBoxes) GTEST_SKIP() << "the ui draws this system's boxes";
    Recorder& r = Events(kGreen);
    const WindowId w = Top("contract under the box", {40, 40, 140, 140}, r);
    B().Show(w, false);
    ASSERT_TRUE(Shows({50, 50}, kGreen));
    bool answered = false, sawOpen = false;
    std::vector<std::string> inputWhileOpen;
    // Must be arranged before the box opens, because ShowMessageBox does not return until the box
    // is closed.
    const bool canAnswer = P().AnswerMessageBox([&] {
        sawOpen = true;
        if (P().MovesPointer()) {
            P().MovePointer({60, 60});
            P().Button(platform::MouseButton::Left, true);
            P().Button(platform::MouseButton::Left, false);
            P().Settle();
        }
        // Copied while the box is still open, so input that arrives after it closes is not held
        // against it.
        inputWhileOpen = r.input;
        answered = true;
    });
    if (!canAnswer) GTEST_SKIP() << "this probe cannot answer the system's boxes";
    bool returned = false;
    // Posted, so the box opens from inside the loop, as it does in a running program; RunLoopUntil
    // limits the wait for its return.
    P().Post([&] {
        B().ShowMessageBox("contract text", "contract box", platform::MessageIcon::Stop);
        returned = true;
    });
    EXPECT_TRUE(RunLoopUntil([&] { return returned; }));
    EXPECT_TRUE(sawOpen);
    EXPECT_TRUE(answered);
    EXPECT_EQ(std::count_if(inputWhileOpen.begin(), inputWhileOpen.end(),
                            [](const std::string& s) { return s.rfind("Down", 0) == 0; }),
              0)
        << "a press on another window while the box was open";
}

TEST_F(Contract, TheEndRequestComesFromTheLoop) {
    SystemRecorder heard;
    B().SetSystemEvents(&heard);
    if (!P().RequestEnd()) {
        // The recorder is a local that dies before TearDown destroys the backend, so it is taken
        // off on this early way out as well.
        B().SetSystemEvents(nullptr);
        GTEST_SKIP() << "this probe cannot ask the program to end";
    }
    // Raised only after RequestEnd has returned: a backend that reported the request from within
    // that call would be logged as outside the loop and fail.
    heard.inLoop = true;
    EXPECT_TRUE(RunLoopUntil([&] { return !heard.heard.empty(); }));
    heard.inLoop = false;
    EXPECT_EQ(heard.heard, std::vector<std::string>{"EndRequested"});
    // The backend goes on working after it (the program ends in its own time).
    bool ran = false;
    // Work posted after the request still runs, so hearing EndRequested must not stop the loop by
    // itself.
    P().Post([&] { ran = true; });
    B().RunUntil([&] { return ran; });
    B().SetSystemEvents(nullptr);
}

TEST_F(Contract, ADisplayChangeIsBroadcastFromTheLoop) {
    SystemRecorder heard;
    B().SetSystemEvents(&heard);
    // Kept both to derive the new size and to restore the old one at the end.
    const platform::Size before = B().PrimaryScreenSize();
    if (!P().ResizeScreen({before.width - 24, before.height - 16})) {
        B().SetSystemEvents(nullptr);
        GTEST_SKIP() << "this probe cannot resize the display";
    }
    heard.inLoop = true;
    EXPECT_TRUE(RunLoopUntil([&] { return !heard.heard.empty(); }));
    heard.inLoop = false;
    // One entry exactly: a single resize must not be broadcast twice.
    EXPECT_EQ(heard.heard, std::vector<std::string>{"DisplayChanged"});
    EXPECT_EQ(B().PrimaryScreenSize(), (platform::Size{before.width - 24, before.height - 16}));
    // Puts the display back for the cases that follow. The recorder is removed before the loop
    // runs again, so this second change is not part of the check.
    P().ResizeScreen(before);
    B().SetSystemEvents(nullptr);
}

}  // namespace

int RunContract(int argc, char** argv, std::function<Harness()> make) {
    // Stored before the tests run, since SetUp calls it. make must not be empty: calling an empty
    // std::function throws.
    gMake = std::move(make);
    ::testing::InitGoogleTest(&argc, argv);
    // Zero when no case failed, otherwise non-zero, so a runner can return it from main as its
    // exit code.
    return RUN_ALL_TESTS();
}

}  // namespace contract
