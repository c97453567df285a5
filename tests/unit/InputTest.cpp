// The ui's pointer rules on the fake backend, which delivers every move and press as given:
// moves that did not move are dropped, and a second press close in time and place is a double
// click.
#include <gtest/gtest.h>

#include "ProgramFixture.h"
#include "components/Glassbut.h"
#include "ui/Forms.h"

namespace {

using platform::MouseButton;

class Input : public ProgramTest {
protected:
    // A form at `at` covered by a glass button that notes what reaches it.
    TForm* Form(platform::Point at) {
        auto* form = new TForm(Application);
        form->SetBorderStyle(bsNone);
        form->SetBounds(at.x, at.y, 100, 80);
        auto* cover = new TGlassButton(form);
        cover->SetParent(form);
        cover->SetBounds(0, 0, 100, 80);
        const std::string name = std::to_string(at.x);
        cover->OnMouseMove = [this, name](TObject*, TShiftState, int x, int y) {
            heard.push_back("move " + name + " " + std::to_string(x) + "," + std::to_string(y));
        };
        cover->OnMouseDown = [this, name](TObject*, TMouseButton, TShiftState, int, int) {
            heard.push_back("down " + name);
        };
        cover->OnDblClick = [this, name](TObject*) { heard.push_back("dblclick " + name); };
        form->Show();
        return form;
    }
    std::vector<std::string> heard;
};

TEST_F(Input, MovesThatDidNotMoveAreDroppedOnEveryWindow) {
    TForm* a = Form({100, 100});
    TForm* b = Form({300, 100});
    fake.MouseMove(a->Handle(), {10, 10});
    fake.MouseMove(a->Handle(), {10, 10});                         // repeated
    fake.MouseMove(a->Handle(), {10, 10}, platform::kLeftButton);  // a button went down
    fake.MouseMove(a->Handle(), {11, 10}, platform::kLeftButton);
    // The pointer rests at (111, 110); a window that moves under it hears of it as a move to
    // where the pointer was: no touch.
    b->SetBounds(100, 100, 100, 80);
    fake.MouseMove(b->Handle(), {11, 10}, platform::kLeftButton);
    fake.MouseMove(b->Handle(), {12, 10}, platform::kLeftButton);
    EXPECT_EQ(heard, (std::vector<std::string>{"move 100 10,10", "move 100 10,10", "move 100 11,10",
                                               "move 300 12,10"}));
}

TEST_F(Input, AWindowAppearingUnderTheRestingPointerIsNoTouch) {
    fake.cursor = {150, 130};
    TForm* a = Form({100, 100});  // the first window: the ui takes the pointer's place first
    fake.MouseMove(a->Handle(), {50, 30});
    EXPECT_EQ(heard, std::vector<std::string>{});
    fake.MouseMove(a->Handle(), {51, 30});
    EXPECT_EQ(heard, std::vector<std::string>{"move 100 51,30"});
}

TEST_F(Input, ASecondPressCloseInTimeAndPlaceIsADoubleClick) {
    TForm* a = Form({100, 100});
    TForm* b = Form({300, 100});
    struct Case {
        const char* what;
        std::uint32_t firstTime, gap;
        platform::Point second;  // the second press, on a's client area
        MouseButton button;
        bool otherWindow;
        bool dbl;
    };
    const Case cases[] = {
        {"at once, the same pixel", 1000, 10, {20, 20}, MouseButton::Left, false, true},
        {"at the double-click time", 1000, 500, {20, 20}, MouseButton::Left, false, true},
        {"later", 1000, 501, {20, 20}, MouseButton::Left, false, false},
        {"two pixels away", 1000, 10, {22, 18}, MouseButton::Left, false, true},
        {"three pixels away", 1000, 10, {23, 20}, MouseButton::Left, false, false},
        {"another button", 1000, 10, {20, 20}, MouseButton::Right, false, false},
        {"another window", 1000, 10, {20, 20}, MouseButton::Left, true, false},
        {"across the clock's wrap", 0xFFFFFFF0u, 0x20, {20, 20}, MouseButton::Left, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake.clock = c.firstTime;
        fake.inputInterval = 0;
        fake.MouseDown(a->Handle(), MouseButton::Left, {20, 20});
        fake.MouseUp(a->Handle(), MouseButton::Left, {20, 20});
        heard.clear();
        fake.clock += c.gap;
        // The other window is put so that the same screen point is on it.
        if (c.otherWindow) b->SetBounds(100, 100, 100, 80);
        const platform::WindowId target = c.otherWindow ? b->Handle() : a->Handle();
        fake.MouseDown(target, c.button, c.second);
        fake.MouseUp(target, c.button, c.second);
        const std::string name = c.otherWindow ? "300" : "100";
        if (c.dbl)
            EXPECT_EQ(heard, (std::vector<std::string>{"dblclick " + name, "down " + name}));
        else
            EXPECT_EQ(heard, std::vector<std::string>{"down " + name});
        if (c.otherWindow) b->SetBounds(300, 100, 100, 80);
        fake.clock += 10000;
    }
    // A third press in a row is a single press again.
    fake.inputInterval = 10;
    heard.clear();
    for (int i = 0; i < 3; ++i) {
        fake.MouseDown(a->Handle(), MouseButton::Left, {20, 20});
        fake.MouseUp(a->Handle(), MouseButton::Left, {20, 20});
    }
    EXPECT_EQ(heard, (std::vector<std::string>{"down 100", "dblclick 100", "down 100", "down 100"}));
}

}  // namespace
