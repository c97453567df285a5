// The fly window on the fake backend: start-up, the escape, dragging, the application window.
#include <gtest/gtest.h>

#include <algorithm>

#include "ProgramFixture.h"
#include "app/placement.h"
#include "ui/Exceptions.h"

namespace {

using platform::MouseButton;

// Each test begins with MainForm created but not shown, and without AboutForm. It calls Start
// itself, so it can look at the state before the first Show or hook a handler first.
class Fly : public ProgramTest {
protected:
    // SetUp calls this override. The base must run first, because CreateForms goes through the
    // Application object that it makes.
    void StartProgram() override {
        ProgramTest::StartProgram();
        CreateForms(false, false);
    }
    // What Run does before it waits for events.
    void Start() { MainForm->Show(); }
    platform::WindowId FlyWindow() { return MainForm->Handle(); }
    platform::Rect Bounds() { return fake.Win(FlyWindow()).params.bounds; }
    // Copies the log entries from index from to the end. Take fake.log.size() before the action
    // under test and pass it here; from must not exceed the current size.
    std::vector<std::string> LogSince(std::size_t from) {
        return {fake.log.begin() + static_cast<long>(from), fake.log.end()};
    }
};

TEST_F(Fly, StartsAtItsPlaceShapedAndAboveOthers) {
    Start();
    // The right and bottom edges are exclusive: 333 + 104 = 437 and 216 + 119 = 335.
    EXPECT_EQ(Bounds(), (platform::Rect{333, 216, 333 + 104, 216 + 119}));
    EXPECT_EQ(MainForm->ClientWidth(), 104);
    EXPECT_EQ(MainForm->ClientHeight(), 119);
    EXPECT_EQ(MainForm->PlasmaForm1->BoundsRect(), (platform::Rect{0, 0, 104, 119}));
    const auto& win = fake.Win(FlyWindow());
    EXPECT_EQ(win.params.title, "MainForm");
    EXPECT_TRUE(win.params.stayOnTop);
    EXPECT_TRUE(win.params.skipTaskbar);
    EXPECT_FALSE(win.params.takesFocus);  // no control wants the keyboard
    EXPECT_TRUE(win.visible);
    // Asserted rather than expected, since front() and back() need a region that is not empty. The
    // last rectangle ends at row 45, which puts the fly's lower edge at 216 + 45 = 261 on the
    // screen.
    ASSERT_EQ(win.region.size(), 74u);
    EXPECT_EQ(win.region.front(), (platform::Rect{19, 0, 20, 1}));
    EXPECT_EQ(win.region.back(), (platform::Rect{10, 43, 11, 45}));
    EXPECT_EQ(MainForm->BorderStyle(), bsNone);
    EXPECT_FALSE(MainForm->Scaled());
    EXPECT_EQ(Application->MainForm(), MainForm);
}

TEST_F(Fly, TheApplicationWindowShowsOnlyUntilTheFirstActivation) {
    // Created hidden; FormCreate hides it again, which changes nothing.
    EXPECT_FALSE(Application->AppWindowVisible());
    int activations = 0;
    bool visibleWhenActivated = false;
    // The form's own handler is kept so that the wrapper can call it after noting the visibility.
    // Calling it first would hide the application window before it was looked at.
    const TNotifyEvent original = MainForm->OnActivate;
    MainForm->OnActivate = [&](TObject* s) {
        ++activations;
        visibleWhenActivated = Application->AppWindowVisible();
        original(s);
    };
    Start();
    EXPECT_TRUE(visibleWhenActivated);              // shown with the first form...
    EXPECT_FALSE(Application->AppWindowVisible());  // ...and hidden by FormActivate
    // Each move makes the fly hide and show itself again. The count of 1 below proves that these
    // later shows neither activate the form again nor bring the application window back.
    for (int i = 0; i < 5; ++i) {
        fake.time.millisecond = i;
        ASSERT_TRUE(fake.MouseMove(FlyWindow(), {20, 10}));
        EXPECT_FALSE(Application->AppWindowVisible());
    }
    EXPECT_EQ(activations, 1);
    EXPECT_TRUE(MainForm->Active());
}

TEST_F(Fly, EscapeHidesMovesLeftThenTopAndShows) {
    Start();
    fake.time = {12, 34, 56, 789};
    // Taken after Start, so the entries of the first show stay out of the comparison.
    const std::size_t mark = fake.log.size();
    ASSERT_TRUE(fake.MouseMove(FlyWindow(), {25, 20}));
    const std::string id = std::to_string(FlyWindow());
    // Left and top are set one after the other, so the log has a halfway place: the new left 476
    // with the old top 216, then top 194. Both moves fall between Hide and Show, so the halfway
    // place is never on view. The right edge is 476 + 104 = 580, the bottom 335 and then 313.
    EXPECT_EQ(LogSince(mark), (std::vector<std::string>{
                                  "Hide " + id,
                                  "SetBounds " + id + " 476 216 580 335",
                                  "SetBounds " + id + " 476 194 580 313",
                                  "Show " + id,
                              }));
    EXPECT_EQ(MainForm->Left(), 476);
    EXPECT_EQ(MainForm->Top(), 194);
}

TEST_F(Fly, EscapeDependsOnlyOnTheClock) {
    Start();
    fake.time = {0, 0, 0, 0};
    fake.MouseMove(FlyWindow(), {20, 10});
    EXPECT_EQ(MainForm->Left(), 0);
    EXPECT_EQ(MainForm->Top(), 22);
    // The same millisecond, another pointer position and another start: the same place.
    fake.MouseMove(FlyWindow(), {30, 40});
    EXPECT_EQ(MainForm->Left(), 0);
    EXPECT_EQ(MainForm->Top(), 22);
    // Smaller than the 104 by 119 window in both directions; the place is then the corner (0, 0),
    // not a negative one.
    fake.screen = {50, 40};
    fake.time.millisecond = 7;
    // The fly stayed at (0, 22) after the last move, so x must change from 30 to 31. The same
    // point again would be the same screen position, and the ui drops a move that did not move.
    fake.MouseMove(FlyWindow(), {31, 40});
    EXPECT_EQ(MainForm->Left(), 0);
    EXPECT_EQ(MainForm->Top(), 0);
}

TEST_F(Fly, DragsOnlyWithTheLeftButtonAloneAfterTheEscape) {
    Start();
    struct Case {
        unsigned shift;
        bool drags;
    };
    // The held buttons and keys must equal kLeftButton exactly; another button or key held with it
    // prevents the drag, though not the escape.
    const Case cases[] = {
        {platform::kLeftButton, true},
        {0, false},
        {platform::kRightButton, false},
        {platform::kMiddleButton, false},
        {platform::kLeftButton | platform::kRightButton, false},
        {platform::kLeftButton | platform::kShift, false},
        {platform::kLeftButton | platform::kCtrl, false},
        {platform::kLeftButton | platform::kAlt, false},
    };
    int ms = 0;
    for (const auto& c : cases) {
        fake.time.millisecond = ms++;
        // Worked out before the move from the same clock reading, as the drag's offset is added to
        // the escape's place. 1024 by 768 is the fake's screen here.
        const placement::Position escape = placement::NextPosition(
            {fake.time.hour, fake.time.minute, fake.time.second, fake.time.millisecond}, 1024, 768);
        ASSERT_TRUE(fake.MouseDown(FlyWindow(), MouseButton::Left, {20, 10}));
        // Set after the press, so that index 0 is the first entry of the move.
        const std::size_t mark = fake.log.size();
        ASSERT_TRUE(fake.MouseMove(FlyWindow(), {27, 14}, c.shift));
        // From the press at (20, 10) to the move at (27, 14) is 7 across and 4 down.
        const int dx = c.drags ? 7 : 0, dy = c.drags ? 4 : 0;
        EXPECT_EQ(MainForm->Left(), escape.left + dx) << c.shift;
        EXPECT_EQ(MainForm->Top(), escape.top + dy) << c.shift;
        const auto log = LogSince(mark);
        // The escape comes first; a drag then moves the shown window and paints it.
        ASSERT_GE(log.size(), 4u);
        EXPECT_EQ(log[0], "Hide " + std::to_string(FlyWindow()));
        EXPECT_EQ(log[3], "Show " + std::to_string(FlyWindow()));
        // Hide, two SetBounds and Show make four entries; a drag adds its own move and a paint,
        // which makes six.
        EXPECT_EQ(log.size(), c.drags ? 6u : 4u) << c.shift;
        fake.MouseUp(FlyWindow(), MouseButton::Left, {27, 14});
    }
}

TEST_F(Fly, ADragMeasuresFromThePressOfAnyButton) {
    Start();
    for (auto b : {MouseButton::Left, MouseButton::Right, MouseButton::Middle}) {
        // The point shifts with the button's value. If one button's press were not noted, the
        // offset would be measured from the previous round's point and would not come out as 5.
        const platform::Point press{3 + static_cast<int>(b), 9};
        fake.MouseDown(FlyWindow(), b, press);
        // The move reports the left button whichever one was pressed: the press gives the starting
        // point, the move's state decides whether to drag.
        fake.MouseMove(FlyWindow(), {press.x + 5, press.y + 3}, platform::kLeftButton);
        const placement::Position escape =
            placement::NextPosition(fake.time, fake.screen.width, fake.screen.height);
        EXPECT_EQ(MainForm->Left(), escape.left + 5) << static_cast<int>(b);
        EXPECT_EQ(MainForm->Top(), escape.top + 3) << static_cast<int>(b);
        fake.MouseUp(FlyWindow(), b, {0, 0});
    }
}

// The fly at its start place shows (333, 216)-(380, 261); the rest of its window is never seen.
TEST_F(Fly, ADisplayThatNoLongerHoldsTheFlyWholePlacesItAgainByTheRule) {
    Start();
    struct Case {
        const char* what;
        platform::Size screen;
        bool moves;
    };
    // The shown part ends at 380 and 261, both exclusive, so a 380 by 261 screen still holds it.
    // 379 cuts off its last column and 260 its last row. At 390 by 270 the window itself, which
    // reaches to (437, 335), sticks out, and that does not count.
    const Case cases[] = {
        {"grown", {1280, 1024}, false},
        {"the window's unused part outside", {390, 270}, false},
        {"the fly just inside", {380, 261}, false},
        {"one column outside", {379, 400}, true},
        {"one row outside", {500, 260}, true},
        {"wholly outside", {320, 200}, true},
    };
    const std::string id = std::to_string(FlyWindow());
    int ms = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Back to the start place, as an earlier case may have moved the fly. It comes before the
        // mark so that its own entries are not compared.
        MainForm->SetBounds(333, 216, 104, 119);
        fake.time = {8, 0, 0, ms++};
        const std::size_t mark = fake.log.size();
        fake.ChangeScreen(c.screen);
        if (!c.moves) {
            EXPECT_EQ(LogSince(mark), std::vector<std::string>{});
            continue;
        }
        const auto p = placement::NextPosition(fake.time, c.screen.width, c.screen.height);
        // The same four steps as an escape. The first SetBounds still has the old top 216 and
        // bottom 335, because left is set before top.
        EXPECT_EQ(LogSince(mark),
                  (std::vector<std::string>{
                      "Hide " + id,
                      "SetBounds " + id + " " + std::to_string(p.left) + " 216 " +
                          std::to_string(p.left + 104) + " 335",
                      "SetBounds " + id + " " + std::to_string(p.left) + " " + std::to_string(p.top) + " " +
                          std::to_string(p.left + 104) + " " + std::to_string(p.top + 119),
                      "Show " + id,
                  }));
        EXPECT_TRUE(fake.Win(FlyWindow()).visible);
    }
    // Escapes go on using the display as it is now.
    fake.time = {9, 0, 0, 0};
    ASSERT_TRUE(fake.MouseMove(FlyWindow(), {20, 10}));
    // 320 by 200 is the screen of the table's last case; a case added after it changes these
    // numbers too.
    const auto p = placement::NextPosition(fake.time, 320, 200);
    EXPECT_EQ(MainForm->Left(), p.left);
    EXPECT_EQ(MainForm->Top(), p.top);
}

TEST_F(Fly, DisabledFlyDoesNotEscape) {
    Start();
    MainForm->SetEnabled(false);
    EXPECT_FALSE(fake.MouseMove(FlyWindow(), {20, 10}));
    EXPECT_EQ(MainForm->Left(), 333);
    MainForm->SetEnabled(true);
    // The same point as the refused move, yet the fly escapes: a move that a disabled form refuses
    // does not count as the pointer's last place.
    EXPECT_TRUE(fake.MouseMove(FlyWindow(), {20, 10}));
    EXPECT_NE(MainForm->Left(), 333);
}

TEST_F(Fly, HandlerExceptionIsShownAndTheLoopGoesOn) {
    Start();
    struct Case {
        std::function<void()> raise;
        std::string text;
    };
    // A full stop is added unless the message already ends with one, so an empty message becomes a
    // lone full stop.
    const Case cases[] = {
        {[] { throw EInvalidOperation("Cannot make a visible window modal"); },
         "Cannot make a visible window modal."},
        {[] { throw Exception("Already a sentence."); }, "Already a sentence."},
        {[] { throw std::runtime_error(""); }, "."},
    };
    int x = 20;
    for (const auto& c : cases) {
        // Takes the place of the form's own handler for the rest of the test.
        MainForm->PlasmaForm1->OnMouseMove = [&](TObject*, TShiftState, int, int) { c.raise(); };
        fake.boxes.clear();
        // x grows each round, because a move to the same point would be dropped and the handler
        // not called. The true result shows that the exception did not come out through the
        // window's event.
        EXPECT_TRUE(fake.MouseMove(FlyWindow(), {x++, 10}));
        ASSERT_EQ(fake.boxes.size(), 1u);
        EXPECT_EQ(fake.boxes[0].text, c.text);
        EXPECT_EQ(fake.boxes[0].caption, "Kulifa2");
        EXPECT_EQ(fake.boxes[0].icon, platform::MessageIcon::Stop);
    }
}

TEST_F(Fly, ClosingTheMainFormEndsTheProgram) {
    Start();
    MainForm->Close();
    EXPECT_TRUE(Application->Terminated());
    EXPECT_TRUE(fake.Quitting());
}

// The whole start-up through the entry point's body.
TEST(FlyStartup, AnExceptionDuringStartupShowsTheApplicationErrorBox) {
    platform::FakeBackend fake;
    // Main catches what the body throws, shows it in a box and returns 1, so the exception does
    // not reach the test.
    const int code = TApplication::Main(fake, "Kulifa2", [] {
        Application->Initialize();
        throw EReadError("Error reading TrayIcon1.SeparateIcon: Cannot create shell notification icon");
    });
    EXPECT_EQ(code, 1);
    ASSERT_EQ(fake.boxes.size(), 1u);
    EXPECT_EQ(fake.boxes[0].caption, "Application Error");
    const std::string& text = fake.boxes[0].text;
    // The code address as the pointer's hex digits, as the system's own error boxes write it.
    const std::string prefix = "Exception EReadError in module Kulifa2 at ";
    // rfind with position 0 can match at the very start and nowhere else, so this tests for a
    // prefix.
    ASSERT_EQ(text.rfind(prefix, 0), 0u) << text;
    // Two hex digits for each byte of a pointer, leading zeros included: 16 digits where pointers
    // have 8 bytes.
    const std::string address = text.substr(prefix.size(), 2 * sizeof(void*));
    EXPECT_EQ(address.find_first_not_of("0123456789ABCDEF"), std::string::npos) << text;
    EXPECT_NE(address.find_first_not_of('0'), std::string::npos) << text;
    EXPECT_NE(text.find(".\nError reading TrayIcon1.SeparateIcon: Cannot create shell notification icon"),
              std::string::npos)
        << text;
}

TEST(FlyStartup, AForeignExceptionIsShownAsItsOwnClass) {
    struct Case {
        std::function<void()> raise;
        std::string start;
    };
    const Case cases[] = {
        {[] { throw platform::Error("no display"); }, "Exception EPlatformError in module Kulifa2 at "},
        {[] { throw std::out_of_range("index"); }, "Exception std::out_of_range in module Kulifa2 at "},
    };
    // The body throws before any Initialize, and the box appears all the same. A new backend for
    // each case keeps the count of boxes at one.
    for (const auto& c : cases) {
        platform::FakeBackend fake;
        EXPECT_EQ(TApplication::Main(fake, "Kulifa2", c.raise), 1);
        ASSERT_EQ(fake.boxes.size(), 1u);
        EXPECT_EQ(fake.boxes[0].text.rfind(c.start, 0), 0u) << fake.boxes[0].text;
    }
}

TEST(FlyStartup, ASecondApplicationObjectIsRefused) {
    platform::FakeBackend fake;
    SetWindowSystem(&fake);
    {
        // The inner block destroys the application object before the window system is taken away
        // below.
        TApplication first("Kulifa2");
        // The refused constructor must leave the global Application pointing at the first object.
        EXPECT_THROW(TApplication second("Kulifa2"), EInvalidOperation);
        EXPECT_EQ(Application, &first);
    }
    EXPECT_EQ(Application, nullptr);
    SetWindowSystem(nullptr);
}

TEST(FlyStartup, RunsUntilTheMainFormIsClosedThenExitsWithZero) {
    // This test has no fixture, so it registers the component classes itself before the form is
    // created.
    RegisterComponentClasses();
    platform::FakeBackend fake;
    bool wasShown = false;
    // Posted before Main is called, because Main does not return while the loop runs. The loop
    // runs this once the form exists and is shown, and closing the form is what lets Run return.
    fake.Post([&] {
        wasShown = fake.Win(MainForm->Handle()).visible;
        MainForm->Close();
    });
    const int code = TApplication::Main(fake, "Kulifa2", [] {
        Application->Initialize();
        Application->CreateForm(MainForm);
        Application->Run();
    });
    // The form went with the application object inside Main, so the global pointer is cleared for
    // the tests that follow.
    MainForm = nullptr;
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(wasShown);
    EXPECT_TRUE(fake.boxes.empty());
    // Every window was destroyed with its form.
    for (const auto& [id, w] : fake.Windows()) EXPECT_TRUE(w.destroyed) << id;
}

}  // namespace
