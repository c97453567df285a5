// The notification icon and its menu on the fake backend's notification area.
#include <gtest/gtest.h>

#include <cstring>

#include "ProgramFixture.h"
#include "ui/Dialogs.h"
#include "ui/Exceptions.h"
#include "ui/Menus.h"

namespace {

using platform::MouseButton;
using platform::TrayEvent;

// The component keeps its tip in this single-byte form, while the fake backend records UTF-8. The
// byte EC here is therefore U+011B in the log lines the tests expect.
const char* const kHint =
    "Mouchy sn\xEC"
    "zte si mn\xEC...";  // code page 1250

class Tray : public ProgramTest {
public:
    std::vector<std::string> log;
    // The program as Run leaves it before it waits: the fly shown and painted.
    void Boot() {
        CreateForms(true, true);
        fake.PaintPending();
    }
    // What a user does over icon 0, told as the system tells it.
    void Over(TrayEvent::Kind kind, MouseButton b = MouseButton::Right) {
        TrayEvent e;
        e.kind = kind;
        e.button = b;
        e.screen = fake.cursor;
        fake.TrayEvent(0, e);
    }
    std::vector<std::string> NotifyLog() const {
        std::vector<std::string> out;
        for (const auto& l : fake.log)
            if (l.rfind("NotifyIcon", 0) == 0) out.push_back(l);
        return out;
    }
};

TEST_F(Tray, LoadingRemovesAtActiveChangesAtHintAndAddsAtSeparateIconAfterTheFirstPaint) {
    CreateForms(true, true);
    EXPECT_EQ(NotifyLog(), (std::vector<std::string>{
                               "NotifyIcon Delete",
                               "NotifyIcon Modify Mouchy sn\u011bzte si mn\u011b...",
                           }))
        << "the Add waits for the fly's first paint";
    EXPECT_TRUE(MainForm->TrayIcon1->Added()) << "and succeeded at once";
    fake.PaintPending();
    EXPECT_EQ(NotifyLog().back(), "NotifyIcon Add Mouchy sn\u011bzte si mn\u011b...");
    ASSERT_EQ(fake.trayIcons.size(), 1u);
    const platform::TrayIconParams& shown = fake.trayIcons.begin()->second;
    EXPECT_EQ(shown.id, 0u);
    // The picture shown is the program icon, not the stored one.
    EXPECT_EQ(shown.icon, Application->Icon().Handle());
    EXPECT_EQ(MainForm->TrayIcon1->Icon().Width(), 32);
    // The menu goes with the icon, for notification areas that draw it themselves.
    ASSERT_EQ(shown.menu.size(), 3u);
    EXPECT_EQ(shown.menu[0].caption, "O programu");
    EXPECT_TRUE(shown.menu[1].separator);
    EXPECT_EQ(shown.menu[2].caption, "Konec");

    const TNotifyIconData& d = MainForm->TrayIcon1->Data();
    EXPECT_EQ(d.cbSize, 88u);
    EXPECT_EQ(d.uID, 0u);
    EXPECT_EQ(d.uFlags, kNifMessage | kNifIcon | kNifTip);
    EXPECT_EQ(d.uCallbackMessage, 1025u);
    EXPECT_STREQ(d.szTip, kHint);
    EXPECT_EQ(MainForm->TrayIcon1->PopupMenu(), MainForm->PopupMenu1);
}

// Until a window has painted, an icon waits: what changes meanwhile goes with its Add, and a
// Modify or Delete of an icon the system never had reaches it as such.
TEST_F(Tray, IconsWaitForTheFirstPaintAndCarryWhatChangedMeanwhile) {
    Application->CreateForm(MainForm);
    MainForm->TrayIcon1->SetHint("second");
    EXPECT_EQ(NotifyLog().size(), 2u) << "the Delete and Modify of loading, nothing since";
    MainForm->Show();
    EXPECT_EQ(fake.trayIcons.size(), 0u) << "shown is not painted";
    fake.PaintPending();
    ASSERT_EQ(fake.trayIcons.size(), 1u);
    EXPECT_EQ(fake.trayIcons.begin()->second.tip, "second");
    EXPECT_EQ(NotifyLog().back(), "NotifyIcon Add second");
    // From then on every call goes straight through.
    MainForm->TrayIcon1->SetHint("third");
    EXPECT_EQ(NotifyLog().back(), "NotifyIcon Modify third");
}

// A window that takes the focus, a menu, a message box or the loop with nothing shown do not wait
// for a paint: the icons go first.
TEST_F(Tray, IconsGoBeforeWhatCannotWaitForAPaint) {
    struct Case {
        const char* what;
        std::function<void(Tray&)> act;
    };
    const Case cases[] = {
        {"a window that takes the focus",
         [](Tray& t) {
             t.fake.Post([] { AboutForm->Close(); });
             AboutForm->ShowModal();
         }},
        {"a menu", [](Tray&) { MainForm->PopupMenu1->Popup(5, 5); }},
        {"a message box", [](Tray&) { Application->MessageBox("x", "y", platform::MessageIcon::Stop); }},
        {"the loop with nothing shown",
         [](Tray& t) {
             t.fake.startupShow = platform::StartupShow::MinimizedNoActivate;
             t.fake.Post([&t] { t.log = t.NotifyLog(); });
             t.fake.Post([] { Application->Terminate(); });
             Application->Run();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Restart();
        fake.pending.clear();
        CreateForms(true, false);
        log.clear();
        std::size_t before = NotifyLog().size();
        fake.onMessageBox = [&](const platform::FakeBackend::Box&) { log = NotifyLog(); };
        fake.onMenu = [&] { log = NotifyLog(); };
        fake.Post([&] { log = NotifyLog(); });
        c.act(*this);
        ASSERT_GT(log.size(), before);
        EXPECT_EQ(log.back().rfind("NotifyIcon Add", 0), 0u);
        fake.onMessageBox = nullptr;
        fake.onMenu = nullptr;
    }
}

TEST_F(Tray, TheTipIsTheTitleUntilAHintIsSetAndNeverLongerThan63) {
    TTrayIcon icon(nullptr);
    EXPECT_STREQ(icon.Data().szTip, "Kulifa2");
    EXPECT_EQ(icon.Data().uFlags, 7u);
    icon.SetHint(std::string(100, 'x'));
    // The tip buffer holds 64 characters including the final zero, so 63 of the 100 remain.
    EXPECT_EQ(std::strlen(icon.Data().szTip), 63u);
    EXPECT_EQ(icon.Data().szTip[63], '\0');
    icon.SetHint("");
    // 3 is 7 without the tip flag, 4.
    EXPECT_EQ(icon.Data().uFlags, 3u);
}

// The notification area's late no (a bus host that never answered) ends the program as a refusal
// while the form is read does: the read error in the Application Error box, exit code 1; the
// system's box or, where it has none, the ui's own, which the ended loop must not close unseen.
TEST_F(Tray, ALateRefusalEndsTheProgramWithTheReadError) {
    EndProgram();
    for (const bool nativeBoxes : {true, false}) {
        SCOPED_TRACE(nativeBoxes ? "the system's box" : "the ui's box");
        platform::FakeBackend late;
        late.caps.nativeMessageBoxes = nativeBoxes;
        late.Post([&] {
            late.PaintPending();
            late.RefuseIcon(0);
        });
        std::string uiBox;
        late.Post([&] {
            for (TForm* f : Screen->Forms())
                if (auto* box = dynamic_cast<TMessageForm*>(f)) uiBox = box->Text()->Caption();
            late.Key(platform::Key::Enter);
        });
        const int code = TApplication::Main(late, "Kulifa2", [] {
            Application->Initialize();
            Application->CreateForm(MainForm);
            Application->CreateForm(AboutForm);
            Application->Run();
        });
        MainForm = nullptr;
        AboutForm = nullptr;
        EXPECT_EQ(code, 1);
        std::string text = uiBox;
        if (nativeBoxes) {
            ASSERT_EQ(late.boxes.size(), 1u);
            EXPECT_EQ(late.boxes[0].caption, "Application Error");
            text = late.boxes[0].text;
        } else {
            EXPECT_TRUE(late.boxes.empty());
        }
        EXPECT_NE(text.find("Exception EReadError in module Kulifa2 at "), std::string::npos) << text;
        EXPECT_NE(text.find(".\nError reading TrayIcon1.SeparateIcon: Cannot create shell notification icon"),
                  std::string::npos)
            << text;
    }
}

TEST_F(Tray, ARefusedIconEndsStartUpWithTheReadError) {
    // With no notification area the Add call is refused. It happens while SeparateIcon is being
    // read, so the failure comes out as a read error naming that property, and MainForm is left
    // null.
    fake.notificationAreaPresent = false;
    std::string message;
    try {
        Application->CreateForm(MainForm);
    } catch (const EReadError& e) {
        message = e.Message();
    }
    EXPECT_EQ(message, "Error reading TrayIcon1.SeparateIcon: Cannot create shell notification icon");
    EXPECT_EQ(MainForm, nullptr);

    // Through the entry point: the Application Error box and exit code 1.
    EndProgram();
    // Main builds its own application object, so the fixture's program is ended first. The second
    // backend starts with no boxes, which makes the count below exact. TearDown may end the
    // program again without harm.
    platform::FakeBackend refusing;
    refusing.notificationAreaPresent = false;
    const int code = TApplication::Main(refusing, "Kulifa2", [] {
        Application->Initialize();
        Application->CreateForm(MainForm);
        Application->CreateForm(AboutForm);
        Application->Run();
    });
    EXPECT_EQ(code, 1);
    ASSERT_EQ(refusing.boxes.size(), 1u);
    EXPECT_EQ(refusing.boxes[0].caption, "Application Error");
    // The text is checked in two pieces because the address between them changes from run to run.
    EXPECT_NE(refusing.boxes[0].text.find("Exception EReadError in module Kulifa2 at "), std::string::npos);
    EXPECT_NE(refusing.boxes[0].text.find(
                  ".\nError reading TrayIcon1.SeparateIcon: Cannot create shell notification icon"),
              std::string::npos);
}

// What the system reports of the icon comes to the component's own rules: a left release is a
// click, a left double click a double click, a right release pops the menu at the cursor.
TEST_F(Tray, EventsOverTheIconFollowTheCallbacksRules) {
    Boot();
    TTrayIcon* tray = MainForm->TrayIcon1;
    std::vector<std::string> events;
    tray->OnClick = [&](TObject*) { events.push_back("click"); };
    tray->OnDblClick = [&](TObject*) { events.push_back("dblclick"); };
    tray->OnRightClick = [&](TObject*) {
        events.push_back("right, menus " + std::to_string(fake.menus.size()));
    };
    fake.cursor = {1000, 5};
    Over(TrayEvent::Press, MouseButton::Left);
    Over(TrayEvent::Press, MouseButton::Right);
    Over(TrayEvent::DoubleClick, MouseButton::Right);
    Over(TrayEvent::Press, MouseButton::Middle);
    Over(TrayEvent::Release, MouseButton::Middle);
    Over(TrayEvent::Activate);
    Over(TrayEvent::SecondaryActivate);
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(fake.menus.empty());
    Over(TrayEvent::Release, MouseButton::Left);
    Over(TrayEvent::DoubleClick, MouseButton::Left);
    Over(TrayEvent::Release, MouseButton::Right);
    EXPECT_EQ(events, (std::vector<std::string>{"click", "dblclick", "right, menus 1"}));
    ASSERT_EQ(fake.menus.size(), 1u);
    EXPECT_EQ(fake.menuPoints[0], (platform::Point{1000, 5}));
    ASSERT_EQ(fake.menus[0].size(), 3u);
    EXPECT_EQ(fake.menus[0][0].caption, "O programu");
    EXPECT_TRUE(fake.menus[0][1].separator);
    EXPECT_EQ(fake.menus[0][2].caption, "Konec");
    // Another message than the callback is left to the default procedure.
    tray->WndProc(1026, 0, 517);
    EXPECT_EQ(fake.menus.size(), 1u);

    // A host that draws no menu asks for ours at a point of its own.
    TrayEvent ask;
    ask.kind = TrayEvent::ContextMenu;
    ask.screen = {40, 700};
    fake.TrayEvent(0, ask);
    ASSERT_EQ(fake.menus.size(), 2u);
    EXPECT_EQ(fake.menuPoints[1], (platform::Point{40, 700}));
    // Without handlers, left click and double click do nothing at all.
    tray->OnClick = nullptr;
    tray->OnDblClick = nullptr;
    const auto logSize = fake.log.size();
    Over(TrayEvent::Release, MouseButton::Left);
    Over(TrayEvent::DoubleClick, MouseButton::Left);
    EXPECT_EQ(fake.log.size(), logSize);
}

// A choice in a host's own menu runs the item as a choice in ours does; others do nothing.
TEST_F(Tray, AChoiceInTheHostsMenuRunsTheItem) {
    Boot();
    for (int item : {1, -1, 3, 99}) {
        TrayEvent e;
        e.kind = TrayEvent::MenuItem;
        e.item = item;
        fake.TrayEvent(0, e);
    }
    EXPECT_FALSE(Application->Terminated());
    TrayEvent konec;
    konec.kind = TrayEvent::MenuItem;
    konec.item = 2;
    fake.TrayEvent(0, konec);
    EXPECT_TRUE(Application->Terminated());
}

TEST_F(Tray, MenuCommands) {
    Boot();
    // "O programu" opens the card; choosing it again inside shows the refusal and the card stays.
    fake.menuChoices = {0, 0, 2};
    bool cardShown = false, stillShown = false;
    fake.Post([&] {
        cardShown = AboutForm->Visible();
        Over(TrayEvent::Release);  // "O programu" again
        stillShown = AboutForm->Visible();
        Over(TrayEvent::Release);  // "Konec" while the card is open
    });
    Over(TrayEvent::Release);
    EXPECT_TRUE(cardShown);
    EXPECT_TRUE(stillShown);
    ASSERT_EQ(fake.boxes.size(), 1u);
    EXPECT_EQ(fake.boxes[0].text, "Cannot make a visible window modal.");
    EXPECT_EQ(fake.boxes[0].caption, "Kulifa2");
    // "Konec" ended the card's loop and then the program.
    EXPECT_FALSE(AboutForm->Visible());
    EXPECT_TRUE(Application->Terminated());
    // Destroying the forms removes the icon.
    EndProgram();
    EXPECT_TRUE(fake.trayIcons.empty());
}

TEST_F(Tray, ANewNotificationAreaGetsTheIconAgain) {
    Boot();
    fake.RestartNotificationArea();
    ASSERT_EQ(fake.trayIcons.size(), 1u);
    EXPECT_EQ(fake.trayIcons.begin()->second.tip, "Mouchy sn\u011bzte si mn\u011b...");
}

// The same with a real application window and where the system has none (the ui's bookkeeping
// alone then).
TEST_F(Tray, MinimizeAndRestore) {
    for (const bool appWindow : {true, false}) {
        SCOPED_TRACE(appWindow ? "an application window" : "none");
        fake.caps.applicationWindow = appWindow;
        Restart();
        Boot();
        EXPECT_EQ(fake.FindByKind(platform::WindowKind::Application) != 0, appWindow);
        TTrayIcon* tray = MainForm->TrayIcon1;
        Application->ShowAppWindow(true);
        Application->Minimize();
        EXPECT_TRUE(tray->Minimized());
        EXPECT_FALSE(Application->AppWindowVisible());
        EXPECT_TRUE(tray->Added());
        Application->Restore();
        EXPECT_TRUE(Application->AppWindowVisible());
        EXPECT_TRUE(tray->Added());  // SeparateIcon keeps it
        tray->SetSeparateIcon(false);
        EXPECT_FALSE(tray->Added());
        Application->Minimize();
        EXPECT_TRUE(tray->Added());  // a minimized application shows its icon
        Application->Restore();
        EXPECT_FALSE(tray->Added());
    }
}

TEST_F(Tray, SigtermEndsLikeKonec) {
    Boot();
    fake.RequestEnd();
    // The request only marks the program as terminated; the icon is checked after the forms are
    // destroyed, as with the menu command.
    EXPECT_TRUE(Application->Terminated());
    EndProgram();
    EXPECT_TRUE(fake.trayIcons.empty());
}

// An end request from inside the card's loop (and from inside a box of the ui's over the card)
// destroys the forms while their loops still run: each loop ends without touching them again.
class TrayEndWhileModal : public Tray, public ::testing::WithParamInterface<bool> {};

TEST_P(TrayEndWhileModal, EndsLikeKonec) {
    const bool boxOverTheCard = GetParam();
    fake.caps.nativeMessageBoxes = !boxOverTheCard;
    Boot();
    fake.menuChoices = {0, 0};
    bool cardShown = false;
    fake.Post([&] {
        cardShown = AboutForm->Visible();
        if (boxOverTheCard) {
            fake.Post([&] { fake.RequestEnd(); });
            Over(TrayEvent::Release);  // "O programu" again: the refusal's box
        } else {
            fake.RequestEnd();
        }
    });
    Over(TrayEvent::Release);
    EXPECT_TRUE(cardShown);
    EXPECT_TRUE(Application->Terminated());
    EXPECT_TRUE(fake.trayIcons.empty());
}

INSTANTIATE_TEST_SUITE_P(, TrayEndWhileModal, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "BoxOverTheCard" : "Card"; });

}  // namespace
