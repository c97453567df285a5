// The ui's own menu and message box, on a fake window system that has neither: what they show,
// their keys, their modality, their place, and that one menu at a time ever opens.
#include <gtest/gtest.h>

#include <climits>

#include "ProgramFixture.h"
#include "ui/Dialogs.h"
#include "ui/Exceptions.h"
#include "ui/MenuWindow.h"
#include "ui/Menus.h"
#include "ui/StdCtrls.h"

namespace {

using platform::Key;
using platform::MouseButton;
using platform::TrayEvent;
using platform::WindowKind;

// Each test posts its work to the fake backend first and then makes the call that opens a menu or
// a box. That call runs its own message loop until the popup closes, so the posted work runs while
// the popup is open.
class UiPopups : public ProgramTest {
public:
    void StartProgram() override {
        // The capabilities are cleared before the base class starts the program, so the startup
        // code already meets a system without menus, boxes or frames.
        fake.caps = {false, false, false, false, false};
        ProgramTest::StartProgram();
        CreateForms(true, true);
        fake.PaintPending();
    }
    platform::WindowId Shown(WindowKind kind) const {
        // Gives the first match in the map's order, or 0 when no such window is visible.
        for (const auto& [id, w] : fake.Windows())
            if (!w.destroyed && w.visible && w.params.kind == kind) return id;
        return 0;
    }
    int Count(WindowKind kind) const {
        int n = 0;
        // Hidden windows count too, unlike in Shown: a menu that was hidden but not destroyed
        // would still make a test that expects 0 fail.
        for (const auto& [id, w] : fake.Windows()) n += !w.destroyed && w.params.kind == kind;
        return n;
    }
    platform::WindowId Menu() const { return Shown(WindowKind::Popup); }
    // The entry's middle, in screen pixels (entries: "O programu", a line, "Konec").
    platform::Point EntryAt(int i) const {
        // Needs an open menu and an i from 0 to 2. The tops repeat the menu's own layout: a border
        // of 1, entries one text line plus 6 high, a separator 7 high. With a line height of 14
        // they are 1, 21 and 28, and the point lies 4 below the top.
        const platform::Rect& b = fake.Win(Menu()).params.bounds;
        const int line = platform::FakeBackend::LineHeight(11) + 6;
        const int tops[] = {1, 1 + line, 1 + line + 7};
        return {b.left + 30, b.top + tops[i] + 4};
    }
    void RightClickTheIcon() {
        // A release of the right button is what opens the menu. The call returns after the menu
        // has closed, so code that must act on the open menu has to be posted before it.
        TrayEvent e;
        e.kind = TrayEvent::Release;
        e.button = MouseButton::Right;
        fake.TrayEvent(0, e);
    }
    // The first box of the ui's own that is shown.
    TMessageForm* Box() const {
        for (TForm* f : Screen->Forms())
            if (auto* box = dynamic_cast<TMessageForm*>(f); box && box->Visible()) return box;
        return nullptr;
    }
};

TEST_F(UiPopups, TheMenuIsAPopupWindowThatRunsTheChosenItem) {
    fake.cursor = {600, 400};
    std::vector<std::string> ops;
    bool konec = false;
    // Runs inside the menu's loop, which RightClickTheIcon starts below. It has to close the menu
    // itself, here by clicking the last entry, or that loop would not end.
    fake.Post([&] {
        ASSERT_NE(Menu(), 0u);
        const auto& w = fake.Win(Menu());
        EXPECT_EQ(w.params.bounds.left, 600);
        EXPECT_EQ(w.params.bounds.top, 400);
        EXPECT_EQ(fake.Stacking().back(), Menu()) << "above the fly";
        platform::RecordingCanvas canvas;
        fake.Paint(Menu(), canvas);
        // The canvas dies with this job, so its operations are copied out for the checks made
        // after the menu has closed.
        ops = canvas.ops;
        fake.PointerTo(EntryAt(2));
        fake.PointerButton(MouseButton::Left, true);
        fake.PointerButton(MouseButton::Left, false);
    });
    // Set before the click on the icon, so the handler is in place by the time the posted job
    // chooses the entry.
    MainForm->PopupMenu1->Items()[2]->OnClick = [&](TObject*) { konec = true; };
    RightClickTheIcon();
    EXPECT_TRUE(konec);
    EXPECT_EQ(Count(WindowKind::Popup), 0) << "nothing of the menu is left";
    EXPECT_TRUE(fake.menus.empty()) << "no system menu";
    // Looks for a DrawString operation that ends with the text; the size test keeps the
    // subtraction from wrapping below zero. The leading space in the searched texts matters: a
    // caption drawn as "&Konec" would end in " &Konec" and not match " Konec".
    auto drawn = [&](const std::string& text) {
        return std::any_of(ops.begin(), ops.end(), [&](const std::string& op) {
            return op.rfind("DrawString", 0) == 0 && op.size() >= text.size() &&
                   op.compare(op.size() - text.size(), text.size(), text) == 0;
        });
    };
    EXPECT_TRUE(drawn(" O programu"));
    EXPECT_TRUE(drawn(" Konec"));
}

TEST_F(UiPopups, TheMenusKeysAndTheWaysItIsDismissed) {
    struct Case {
        const char* what;
        std::function<void(UiPopups&)> act;
        int chosen;  // -1: dismissed
    };
    // The entries are 0, the separator 1, and 2. Down from no selection goes to 0, and a second
    // Down passes over 1 to 2. Enter with nothing selected leaves the menu open, so that case
    // needs Esc to end the loop.
    const Case cases[] = {
        {"Down, Enter", [](UiPopups& t) { t.fake.Key(Key::Down), t.fake.Key(Key::Enter); }, 0},
        {"Down, Down skips the line",
         [](UiPopups& t) { t.fake.Key(Key::Down), t.fake.Key(Key::Down), t.fake.Key(Key::Enter); }, 2},
        {"Up from nothing is the last", [](UiPopups& t) { t.fake.Key(Key::Up), t.fake.Key(Key::Enter); }, 2},
        {"Enter on nothing, then Esc", [](UiPopups& t) { t.fake.Key(Key::Enter), t.fake.Key(Key::Escape); },
         -1},
        {"a press outside it",
         [](UiPopups& t) {
             // The menu is opened at (10, 10), so (5, 5) lies outside it.
             t.fake.PointerTo({5, 5});
             t.fake.PointerButton(MouseButton::Left, true);
             t.fake.PointerButton(MouseButton::Left, false);
         },
         -1},
        {"a press on its line",
         [](UiPopups& t) {
             // A press on the separator chooses nothing and leaves chosen at -1; the Esc after it
             // closes the menu.
             t.fake.PointerTo(t.EntryAt(1));
             t.fake.PointerButton(MouseButton::Right, true);
             t.fake.PointerButton(MouseButton::Right, false);
             t.fake.Key(Key::Escape);
         },
         -1},
        {"the system takes it away", [](UiPopups& t) { t.fake.Win(t.Menu()).events->CloseRequested(); }, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int chosen = -1;
        // Entry 1 is the separator and gets no handler. The index is captured by value because the
        // loop variable changes, while chosen is shared by both handlers.
        for (int i : {0, 2})
            MainForm->PopupMenu1->Items()[i]->OnClick = [&chosen, i](TObject*) { chosen = i; };
        fake.Post([&] { c.act(*this); });
        // Returns when the menu has closed, so chosen can be read on the next line and the
        // references the posted job holds are still valid while it runs.
        MainForm->PopupMenu1->Popup(10, 10);
        EXPECT_EQ(chosen, c.chosen);
        EXPECT_EQ(Count(WindowKind::Popup), 0);
        // Nothing of it stays: the next touch makes the fly escape.
        const int left = MainForm->Left();
        // The pointer's x follows the clock, so that successive cases touch the fly at different
        // points: 7 milliseconds gives 27, and the remainder keeps x below 70.
        fake.time.millisecond += 1;
        EXPECT_TRUE(fake.MouseMove(MainForm->Handle(), {20 + fake.time.millisecond % 50, 10}));
        EXPECT_NE(MainForm->Left(), left);
    }
}

TEST_F(UiPopups, OneMenuAtATimeWhateverAsks) {
    int opened = 0, nested = 0;
    // The first menu is open here. Three further requests are made from inside its loop, and the
    // count after them shows whether one of them opened a second window.
    fake.Post([&] {
        opened = Count(WindowKind::Popup);
        // A click on the icon, a host's request, the program itself: all dropped at once,
        // without a loop of their own.
        RightClickTheIcon();
        TrayEvent ask;
        ask.kind = TrayEvent::ContextMenu;
        fake.TrayEvent(0, ask);
        MainForm->PopupMenu1->Popup(50, 50);
        nested = Count(WindowKind::Popup);
        fake.Key(Key::Escape);
    });
    RightClickTheIcon();
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(nested, 1);
    // Every posted job has been consumed, so none is left to run in the loop of the next menu.
    EXPECT_TRUE(fake.pending.empty());
    // Once it is closed, the next one opens.
    fake.Post([&] {
        opened = Count(WindowKind::Popup);
        fake.Key(Key::Escape);
    });
    RightClickTheIcon();
    EXPECT_EQ(opened, 1);
}

TEST_F(UiPopups, TheMenuOpensWhollyOnTheScreen) {
    // With these sizes the furthest place that still shows the whole box is 1024 - 120 = 904
    // across and 768 - 60 = 708 down.
    const platform::Size box{120, 60}, screen{1024, 768};
    struct Case {
        platform::Point at, placed;
    };
    // A point is moved only as far as needed, and each axis on its own: (1000, 760) becomes (904,
    // 708), and (100000, -5000) becomes (904, 0). The INT_MAX cases hold only if the box's size is
    // not added to the requested point, which would overflow.
    const Case cases[] = {
        {{10, 20}, {10, 20}},           {{1000, 760}, {904, 708}},        {{-300, -300}, {0, 0}},
        {{100000, -5000}, {904, 0}},    {{INT_MAX, INT_MAX}, {904, 708}}, {{INT_MIN, INT_MIN}, {0, 0}},
        {{INT_MAX, INT_MIN}, {904, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TMenuWindow::PlaceOnScreen(c.at, box, screen), c.placed) << c.at.x << "," << c.at.y;
    EXPECT_EQ(TMenuWindow::PlaceOnScreen({50, 50}, {2000, 1000}, screen), (platform::Point{0, 0}))
        << "larger than the screen: at its top-left corner";

    // A host's request at the far corner.
    platform::Rect placed;
    fake.Post([&] {
        // Read while the menu is open, since its window is destroyed once Esc has closed it.
        placed = fake.Win(Menu()).params.bounds;
        fake.Key(Key::Escape);
    });
    TrayEvent ask;
    ask.kind = TrayEvent::ContextMenu;
    ask.screen = {INT_MAX, INT_MAX};
    fake.TrayEvent(0, ask);
    EXPECT_EQ(placed.right, 1024);
    EXPECT_EQ(placed.bottom, 768);
}

// The system's menu, too, is asked for at a point on the screen, however far off the request was.
TEST_F(UiPopups, TheSystemsMenuIsAskedForOnTheScreen) {
    // Switched on after the program has started, so the kind of menu has to be decided at each
    // request. No work is posted here: the fake records the point and does not wait for a choice.
    fake.caps.nativeMenus = true;
    for (const platform::Point at : {platform::Point{INT_MAX, INT_MAX}, platform::Point{INT_MIN, 5},
                                     platform::Point{100000, -5000}, platform::Point{40, 700}}) {
        TrayEvent ask;
        ask.kind = TrayEvent::ContextMenu;
        ask.screen = at;
        fake.TrayEvent(0, ask);
    }
    // The system places its own menu, so the program only brings the point onto the screen: the
    // last pixel is (1023, 767), not the screen's size less a menu's. (40, 700) is inside already
    // and stays.
    EXPECT_EQ(fake.menuPoints, (std::vector<platform::Point>{{1023, 767}, {0, 5}, {1023, 0}, {40, 700}}));
}

TEST_F(UiPopups, CaptionsShowTheirKeyLettersWithoutTheMarks) {
    // One mark is dropped, a doubled one stands for a single "&", and a mark at the very end
    // disappears.
    EXPECT_EQ(TMenuWindow::ShownCaption("&Konec"), "Konec");
    EXPECT_EQ(TMenuWindow::ShownCaption("O &programu"), "O programu");
    EXPECT_EQ(TMenuWindow::ShownCaption("A && B"), "A & B");
    EXPECT_EQ(TMenuWindow::ShownCaption("end&"), "end");
}

TEST_F(UiPopups, TheBoxIsAboveTheCardModalAndClosesByItsKeysAndButton) {
    struct Case {
        const char* what;
        std::function<void(UiPopups&)> close;
    };
    const Case cases[] = {
        {"Enter", [](UiPopups& t) { t.fake.Key(Key::Enter); }},
        {"Esc", [](UiPopups& t) { t.fake.Key(Key::Escape); }},
        {"Space", [](UiPopups& t) { t.fake.Key(Key::Space); }},
        {"a click on its button",
         [](UiPopups& t) {
             TButton* ok = t.Box()->Button();
             t.fake.Click(t.Box()->Handle(), {ok->Left() + 5, ok->Top() + 5});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Three jobs run in the order they are posted. The first, in the card's loop, opens the
        // box and stays inside its loop; the second runs there, inspects the box and closes it;
        // the third is back in the card's loop and closes the card, which lets ShowModal return.
        bool checked = false, cardAfter = false;
        fake.Post([&] {
            // "O programu" again, from the host's menu, while the card is open: the refusal's box.
            TrayEvent again;
            again.kind = TrayEvent::MenuItem;
            again.item = 0;
            fake.TrayEvent(0, again);
        });
        fake.Post([&] {
            TMessageForm* box = Box();
            ASSERT_NE(box, nullptr);
            const auto& w = fake.Win(box->Handle());
            EXPECT_EQ(w.params.owner, AboutForm->Handle());
            EXPECT_TRUE(w.params.stayOnTop);
            EXPECT_TRUE(w.params.takesFocus);
            EXPECT_FALSE(w.params.frame);
            EXPECT_EQ(fake.Stacking().back(), box->Handle()) << "above the card and the fly";
            EXPECT_EQ(fake.FocusedWindow(), box->Handle()) << "it has the keyboard";
            EXPECT_EQ(box->Text()->Caption(), "Cannot make a visible window modal.");
            // The caption, drawn by the ui since the system draws no frames.
            platform::RecordingCanvas canvas;
            fake.Paint(box->Handle(), canvas);
            EXPECT_TRUE(std::any_of(canvas.ops.begin(), canvas.ops.end(), [](const std::string& op) {
                return op.find("bold #FFFFFF  Kulifa2") != std::string::npos;
            }));
            // Nothing else of the program takes input meanwhile.
            const int left = MainForm->Left();
            // Without the box this movement would make the fly escape, so an unchanged position
            // shows that the main form gets no input.
            fake.MouseMove(MainForm->Handle(), {30, 20});
            EXPECT_EQ(MainForm->Left(), left);
            int cardClicks = 0;
            dynamic_cast<TControl*>(AboutForm->FindComponent("GlassButton1"))->OnClick = [&](TObject*) {
                ++cardClicks;
            };
            fake.Click(AboutForm->Handle(), {50, 50});
            EXPECT_EQ(cardClicks, 0);
            // The counter belongs to this job, so the handler that refers to it is replaced before
            // the job ends; the card is used again in the next case.
            dynamic_cast<TControl*>(AboutForm->FindComponent("GlassButton1"))->OnClick = [](TObject* s) {
                AboutForm->Button2Click(s);
            };
            // Reached only if the ASSERT above held, because a failed ASSERT returns from the job
            // early. The check after ShowModal then also tells whether this job got this far.
            checked = true;
            c.close(*this);
        });
        fake.Post([&] {
            cardAfter = AboutForm->Visible() && Box() == nullptr;
            AboutForm->Close();
        });
        AboutForm->ShowModal();
        EXPECT_TRUE(checked);
        EXPECT_TRUE(cardAfter) << "the card stays open after the box";
        EXPECT_TRUE(fake.boxes.empty()) << "no system box";
    }
}

TEST_F(UiPopups, TheBoxHasTheSystemsFrameWhereTheSystemDrawsThem) {
    fake.caps.windowFrames = true;
    bool framed = false;
    fake.Post([&] {
        framed = fake.Win(Box()->Handle()).params.frame;
        fake.Key(Key::Enter);
    });
    // Returns after the posted Enter has closed the box, so framed is set by the next line.
    Application->MessageBox("text", "caption", platform::MessageIcon::Stop);
    EXPECT_TRUE(framed);
}

// Uses a backend of its own and not the fixture, because here the startup itself has to fail: the
// exception leaves the start function, and Main turns it into a box and the exit code 1.
TEST(UiPopupsStartup, TheApplicationErrorBoxIsTheUisWhereTheSystemHasNone) {
    platform::FakeBackend fake;
    fake.caps = {false, false, false, false, false};
    std::string text;
    fake.Post([&] {
        for (TForm* f : Screen->Forms())
            if (auto* box = dynamic_cast<TMessageForm*>(f)) text = box->Text()->Caption();
        fake.Key(Key::Enter);
    });
    const int code = TApplication::Main(fake, "Kulifa2", [] {
        Application->Initialize();
        throw EReadError("Error reading TrayIcon1.SeparateIcon: Cannot create shell notification icon");
    });
    EXPECT_EQ(code, 1);
    // Only the beginning is compared, since an address that differs between runs follows "at ".
    EXPECT_EQ(text.rfind("Exception EReadError in module Kulifa2 at ", 0), 0u) << text;
    EXPECT_TRUE(fake.boxes.empty());
}

}  // namespace
