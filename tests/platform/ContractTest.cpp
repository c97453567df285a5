// The cases of the contract in Platform.h that can be seen through the interface and the probe:
// the same cases for every backend (see Contract.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <list>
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

std::function<Harness()> gMake;

// A window's events, as text, and its paints: each paint fills the whole client area with one
// colour, so the screen shows where the window is. Once the window is gone (marked by the case),
// any further call is a breach of the contract and is counted.
class Recorder : public platform::WindowEvents {
public:
    explicit Recorder(Color fill = 0x000000) : fill(fill) {}

    Color fill;
    platform::Size size;
    int paints = 0;
    std::vector<std::string> input;
    std::function<void()> onPaint;
    bool gone = false;
    int callsAfterGone = 0;

    void Paint(platform::Canvas& c) override {
        if (Late()) return;
        ++paints;
        c.FillRect({0, 0, size.width, size.height}, fill);
        if (onPaint) onPaint();
    }
    void MouseDown(platform::MouseButton, Point p, unsigned) override { Note("Down", p); }
    void MouseUp(platform::MouseButton, Point p, unsigned) override { Note("Up", p); }
    void MouseMove(Point p, unsigned shift) override {
        Note("Move", p,
             " buttons " + std::to_string(shift & (platform::kLeftButton | platform::kRightButton)));
    }
    void DoubleClick(platform::MouseButton, Point p, unsigned) override { Note("DoubleClick", p); }
    void KeyDown(platform::Key, unsigned) override { Late(); }
    void Activated() override { Late(); }
    void CloseRequested() override { Late(); }
    void Message(std::uint32_t, std::uint64_t, std::int64_t) override { Late(); }
    void NotificationAreaCreated() override { Late(); }
    void DisplayChanged() override { Late(); }

private:
    bool Late() {
        if (gone) ++callsAfterGone;
        return gone;
    }
    void Note(const char* what, Point p, const std::string& more = "") {
        if (Late()) return;
        input.push_back(std::string(what) + " " + std::to_string(p.x) + " " + std::to_string(p.y) + more);
    }
};

// Which pixels of a size x size area the rectangles cover: two lists that cover the same pixels
// are the same region, however a window system splits it.
std::vector<bool> Cover(const std::vector<Rect>& rects, platform::Size size) {
    std::vector<bool> in(static_cast<std::size_t>(size.width * size.height), false);
    for (const Rect& r : rects)
        for (int y = std::max(r.top, 0); y < std::min(r.bottom, size.height); ++y)
            for (int x = std::max(r.left, 0); x < std::min(r.right, size.width); ++x)
                in[static_cast<std::size_t>(y * size.width + x)] = true;
    return in;
}

class Contract : public ::testing::Test {
protected:
    void SetUp() override {
        harness_ = gMake();
        ASSERT_TRUE(harness_.backend && harness_.probe);
    }
    void TearDown() override {
        harness_.probe.reset();
        harness_.backend.reset();
    }
    platform::Backend& B() { return *harness_.backend; }
    ContractProbe& P() { return *harness_.probe; }
    // An events object that outlives every window of the case, as the interface asks.
    Recorder& Events(Color fill = 0x000000) { return recorders_.emplace_back(fill); }

    WindowId Top(const std::string& title, Rect bounds, Recorder& events) {
        platform::WindowParams p;
        p.kind = platform::WindowKind::TopLevel;
        p.title = title;
        p.bounds = bounds;
        p.background = events.fill;
        p.skipTaskbar = true;
        p.takesFocus = false;
        events.size = {bounds.Width(), bounds.Height()};
        return B().NewWindow(p, &events);
    }
    WindowId Child(WindowId parent, Rect bounds, Recorder& events) {
        platform::WindowParams p;
        p.kind = platform::WindowKind::Child;
        p.parent = parent;
        p.bounds = bounds;
        p.background = events.fill;
        events.size = {bounds.Width(), bounds.Height()};
        return B().NewWindow(p, &events);
    }
    // Waits until the screen shows this at p (nullopt: the desktop).
    bool Shows(Point p, std::optional<Color> what) {
        return P().WaitFor([&] { return P().PixelAt(p) == what; });
    }

    std::list<Recorder> recorders_;
    Harness harness_;
};

constexpr Color kRed = 0xC02020, kBlue = 0x2020C0, kGreen = 0x20A040;
const std::optional<Color> kDesk;

TEST_F(Contract, WindowsAreMadeHiddenChildrenTooAndTheirParentTakesThemAlong) {
    Recorder& top = Events(kRed);
    Recorder& child = Events(kBlue);
    const WindowId t = Top("contract hidden", {100, 100, 200, 180}, top);
    ASSERT_NE(t, 0u);
    const WindowId c = Child(t, {20, 20, 60, 50}, child);
    ASSERT_NE(c, 0u);
    P().Settle();
    EXPECT_EQ(P().MappedBounds("contract hidden"), std::nullopt);
    EXPECT_EQ(P().PixelAt({150, 140}), kDesk);
    EXPECT_EQ(top.paints, 0);

    // Shown, the parent shows without the child, which has not been shown.
    B().Show(t, false);
    ASSERT_TRUE(Shows({130, 130}, kRed)) << "the hidden child's place shows the parent";
    EXPECT_EQ(P().MappedBounds("contract hidden"), (Rect{100, 100, 200, 180}));
    EXPECT_EQ(child.paints, 0);

    B().Show(c, false);
    EXPECT_TRUE(Shows({130, 130}, kBlue)) << "the child shown at its place in the parent";
    EXPECT_EQ(P().PixelAt({110, 110}), kRed);

    B().SetBounds(t, {300, 200, 400, 280});
    EXPECT_TRUE(Shows({330, 230}, kBlue)) << "the child moved with its parent";
    EXPECT_EQ(P().PixelAt({130, 130}), kDesk);

    B().Hide(t);
    EXPECT_TRUE(Shows({330, 230}, kDesk)) << "the child hidden with its parent";
    EXPECT_EQ(P().MappedBounds("contract hidden"), std::nullopt);
    B().Show(t, false);
    EXPECT_TRUE(Shows({330, 230}, kBlue)) << "the child back with its parent";
}

TEST_F(Contract, AHideMoveAndShowInOneCallbackLandsAtTheNewPlaceWithItsRegion) {
    Recorder& fly = Events(kRed);
    const WindowId w = Top("contract jump", {100, 100, 160, 150}, fly);
    const std::vector<Rect> region = {{0, 0, 30, 20}, {10, 20, 60, 50}};
    B().SetRegion(w, region);
    B().Show(w, false);
    ASSERT_TRUE(Shows({105, 105}, kRed));
    bool moved = false;
    P().Post([&] {
        B().Hide(w);
        B().SetBounds(w, {500, 400, 560, 450});
        B().Show(w, false);
        moved = true;
    });
    B().RunUntil([&] { return moved; });
    EXPECT_TRUE(P().WaitFor([&] { return P().MappedBounds("contract jump") == Rect{500, 400, 560, 450}; }));
    EXPECT_TRUE(Shows({505, 405}, kRed));
    EXPECT_EQ(P().PixelAt({105, 105}), kDesk);
    EXPECT_EQ(P().PixelAt({555, 405}), kDesk) << "clipped as before the jump";
    EXPECT_EQ(Cover(P().Shape("contract jump"), {60, 50}), Cover(region, {60, 50}));
}

TEST_F(Contract, RegionsClipToTheirUnionAnEmptyOneToNothingAndClearingRemovesTheClip) {
    // Applied in turn to one window, so that each row also starts from the one before.
    enum Call { kNothing, kSet, kClear };
    struct Case {
        const char* what;
        Call call;
        std::vector<Rect> region;  // for SetRegion
        std::vector<Rect> shows;
        Point inside, outside;  // client points that show the window and the desktop, if any
    };
    const Rect all{0, 0, 40, 30};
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
    const WindowId w = Top("contract region", {at.x, at.y, at.x + 40, at.y + 30}, r);
    B().Show(w, false);
    ASSERT_TRUE(Shows({at.x + 1, at.y + 1}, kGreen));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.call == kSet) B().SetRegion(w, c.region);
        if (c.call == kClear) B().ClearRegion(w);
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
    gone.gone = true;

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
        Recorder& child = Events();
        platform::WindowParams p;
        p.kind = platform::WindowKind::Child;
        p.parent = id;
        p.bounds = {0, 0, 10, 10};
        EXPECT_EQ(B().NewWindow(p, &child), 0u) << "a child of no window";
        platform::NotifyIconData data;
        data.owner = id;
        data.id = 7;
        data.flags = platform::kNifTip;
        EXPECT_FALSE(B().NotifyIcon(platform::NotifyAction::Add, data)) << "an icon owned by no window";
        EXPECT_FALSE(B().NotifyIcon(platform::NotifyAction::Modify, data));
        EXPECT_FALSE(B().NotifyIcon(platform::NotifyAction::Delete, data));
    }
    for (const platform::IconId icon : {platform::IconId{0}, platform::IconId{0x7FFF0000}})
        EXPECT_NO_THROW({
            B().SetApplicationIcon(icon);
            B().DestroyIcon(icon);
        });

    // A destroyed window's id names no later window either.
    Recorder& fresh = Events(kGreen);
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
    struct Case {
        const char* what;
        bool fromChild;  // the child's paint destroys the parent, and the child with it
    };
    for (const Case c :
         {Case{"a window in its own paint", false}, Case{"the parent in its child's paint", true}}) {
        SCOPED_TRACE(c.what);
        Recorder& top = Events(kRed);
        Recorder& child = Events(kBlue);
        const std::string title = std::string("contract destroy ") + (c.fromChild ? "child" : "self");
        const WindowId t = Top(title, {100, 100, 200, 180}, top);
        const WindowId ch = Child(t, {20, 20, 60, 50}, child);
        Recorder& trigger = c.fromChild ? child : top;
        trigger.onPaint = [&] {
            B().DestroyWindow(t);
            top.gone = child.gone = true;
        };
        B().Show(ch, false);
        B().Show(t, false);
        ASSERT_TRUE(P().WaitFor([&] { return top.gone; }));
        P().Settle();
        EXPECT_EQ(P().MappedBounds(title), std::nullopt);
        EXPECT_EQ(P().PixelAt({110, 110}), kDesk);
        EXPECT_EQ(P().PixelAt({130, 130}), kDesk);
        EXPECT_EQ(top.callsAfterGone + child.callsAfterGone, 0) << "no callback after DestroyWindow";
        B().DestroyWindow(t);
        B().DestroyWindow(ch);
    }
}

TEST_F(Contract, MessageAndApplicationWindowsAreNeverDrawn) {
    for (const auto kind : {platform::WindowKind::Message, platform::WindowKind::Application}) {
        const bool message = kind == platform::WindowKind::Message;
        SCOPED_TRACE(message ? "message window" : "application window");
        Recorder& r = Events(kGreen);
        platform::WindowParams p;
        p.kind = kind;
        p.title = message ? "contract message" : "contract application";
        p.bounds = {600, 300, 700, 400};
        p.background = kGreen;
        r.size = {100, 100};
        const WindowId w = B().NewWindow(p, &r);
        ASSERT_NE(w, 0u);
        B().Show(w, false);
        P().Settle();
        EXPECT_EQ(P().PixelAt({650, 350}), kDesk);
        EXPECT_EQ(r.paints, 0);
        B().DestroyWindow(w);
    }
}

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
    P().Post([&] {
        order.push_back("run");
        P().Post([&] {
            order.push_back("quit");
            B().Quit();
        });
        B().RunUntil([] { return false; });
        order.push_back("nested loop returned");
    });
    B().Run();
    EXPECT_EQ(order, (std::vector<std::string>{"run", "quit", "nested loop returned"}));

    // Run cleared the request: a nested loop waits for its condition again.
    bool done = false;
    P().Post([&] { done = true; });
    B().RunUntil([&] { return done; });
    EXPECT_TRUE(done);
    // And one whose condition already holds returns without waiting for anything.
    B().RunUntil([] { return true; });
}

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
            widestWord = std::max(widestWord, B().MeasureText(word, font, platform::kTextLeft, 0).width);
            text += (text.empty() ? "" : " ") + word;
            const platform::Size s = B().MeasureText(text, font, platform::kTextLeft, 0);
            EXPECT_GT(s.width, last.width) << text;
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

TEST_F(Contract, AnInvalidImageGivesAnIconThatShowsNothing) {
    platform::Image valid{2, 2, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0x00000000}};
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
    for (const platform::IconId id : ids) EXPECT_NO_THROW(B().DestroyIcon(id));
}

TEST_F(Contract, ThePrimaryScreenIsTheDisplaysSize) { EXPECT_EQ(B().PrimaryScreenSize(), P().ScreenSize()); }

TEST_F(Contract, PointerMovesThatDoNotMoveAreNotDeliveredAndAPressCapturesThePointer) {
    if (!P().MovesPointer()) GTEST_SKIP() << "this backend's tests hand input to its windows directly";
    P().MovePointer({250, 250});
    Recorder& r = Events(kRed);
    const WindowId w = Top("contract pointer", {200, 200, 300, 300}, r);
    B().Show(w, false);
    // Read away from the pointer: a compositor draws its cursor into the screenshots.
    ASSERT_TRUE(Shows({220, 220}, kRed));
    P().Settle();
    EXPECT_EQ(r.input, std::vector<std::string>{}) << "a window appearing under a resting pointer";

    using Log = std::vector<std::string>;
    P().MovePointer({260, 255});
    EXPECT_TRUE(P().WaitFor([&] { return r.input == Log{"Move 60 55 buttons 0"}; }));
    P().Button(platform::MouseButton::Left, true);
    EXPECT_TRUE(P().WaitFor([&] { return r.input.size() >= 2; }));
    // Outside the window, the button held: the moves and the release still come to it.
    P().MovePointer({400, 420});
    EXPECT_TRUE(P().WaitFor([&] { return r.input.size() >= 3; }));
    EXPECT_EQ(B().CursorPos(), (Point{400, 420}));
    P().Button(platform::MouseButton::Left, false);
    EXPECT_TRUE(P().WaitFor([&] { return r.input.size() >= 4; }));
    P().MovePointer({410, 430});
    P().Settle();
    EXPECT_EQ(r.input, (Log{"Move 60 55 buttons 0", "Down 60 55",
                            "Move 200 220 buttons " + std::to_string(platform::kLeftButton), "Up 200 220"}));
}

}  // namespace

int RunContract(int argc, char** argv, std::function<Harness()> make) {
    gMake = std::move(make);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

}  // namespace contract
