// The notification icon and its menu on the fake backend's notification area.
#include <gtest/gtest.h>

#include <cstring>

#include "ProgramFixture.h"
#include "ui/Exceptions.h"

namespace {

// The component keeps its tip in this single-byte form, while the fake backend records UTF-8. The
// byte EC here is therefore U+011B in the log lines the tests expect.
const char* const kHint =
    "Mouchy sn\xEC"
    "zte si mn\xEC...";  // code page 1250

class Tray : public ProgramTest {
protected:
    // Creating MainForm loads TrayIcon1 from the form's description, so the notification calls
    // have already been made when this returns.
    void Boot() { CreateForms(true, true); }
    // Keeps only the notification calls, in the order they were made, so other entries in the
    // backend's log do not disturb the comparison.
    std::vector<std::string> NotifyLog() const {
        std::vector<std::string> out;
        for (const auto& l : fake.log)
            if (l.rfind("NotifyIcon", 0) == 0) out.push_back(l);
        return out;
    }
};

TEST_F(Tray, LoadingRemovesAtActiveChangesAtHintAndAddsAtSeparateIcon) {
    Boot();
    EXPECT_EQ(NotifyLog(), (std::vector<std::string>{
                               "NotifyIcon Delete",
                               "NotifyIcon Modify Mouchy sn\u011bzte si mn\u011b...",
                               "NotifyIcon Add Mouchy sn\u011bzte si mn\u011b...",
                           }));
    ASSERT_EQ(fake.trayIcons.size(), 1u);
    const platform::NotifyIconData& shown = fake.trayIcons.begin()->second;
    // 7 is message 1, icon 2 and tip 4 together.
    EXPECT_EQ(shown.flags, 7u);
    EXPECT_EQ(shown.callbackMessage, 1025u);
    // The picture shown is the program icon, not the stored one.
    EXPECT_EQ(shown.icon, Application->Icon().Handle());
    EXPECT_EQ(MainForm->TrayIcon1->Icon().Width(), 32);

    const TNotifyIconData& d = MainForm->TrayIcon1->Data();
    // Six fields of 4 bytes and the 64-byte tip make 88, the size of this structure in 32-bit
    // Windows.
    EXPECT_EQ(d.cbSize, 88u);
    EXPECT_EQ(d.uID, 0u);
    EXPECT_EQ(d.uFlags, platform::kNifMessage | platform::kNifIcon | platform::kNifTip);
    EXPECT_EQ(d.uCallbackMessage, 1025u);
    EXPECT_STREQ(d.szTip, kHint);
    EXPECT_EQ(MainForm->TrayIcon1->PopupMenu(), MainForm->PopupMenu1);
    // The icon is there before the fly first shows.
    const auto first =
        std::find_if(fake.log.begin(), fake.log.end(), [](auto& l) { return l.rfind("Show ", 0) == 0; });
    const auto added =
        std::find(fake.log.begin(), fake.log.end(), "NotifyIcon Add Mouchy sn\u011bzte si mn\u011b...");
    // If the icon had not been added at all, the search would return the end of the log and this
    // comparison would fail.
    EXPECT_LT(added, first);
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

TEST_F(Tray, CallbackMessages) {
    Boot();
    TTrayIcon* tray = MainForm->TrayIcon1;
    std::vector<std::string> events;
    tray->OnClick = [&](TObject*) { events.push_back("click"); };
    tray->OnDblClick = [&](TObject*) { events.push_back("dblclick"); };
    tray->OnRightClick = [&](TObject*) {
        // The number of menus is written into the event to show the order: it is already 1 when
        // the handler runs, so the menu comes before OnRightClick.
        events.push_back("right, menus " + std::to_string(fake.menus.size()));
    };
    fake.cursor = {1000, 5};
    // In the Windows numbering these are mouse moves, button presses, the right double click and
    // the middle button. Only 514, 515 and 517 cause anything: left button up, left double click
    // and right button up.
    for (std::uint32_t m : {512u, 513u, 516u, 518u, 519u, 520u}) fake.TrayMouse(0, m);
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(fake.menus.empty());
    fake.TrayMouse(0, 514);
    fake.TrayMouse(0, 515);
    fake.TrayMouse(0, 517);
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
    // Without handlers, left click and double click do nothing at all.
    tray->OnClick = nullptr;
    tray->OnDblClick = nullptr;
    // The backend's log must not grow, which shows that no other default action takes the place of
    // the handlers.
    const auto logSize = fake.log.size();
    fake.TrayMouse(0, 514);
    fake.TrayMouse(0, 515);
    EXPECT_EQ(fake.log.size(), logSize);
}

TEST_F(Tray, MenuCommands) {
    Boot();
    // "O programu" opens the card; choosing it again inside shows the refusal and the card stays.
    fake.menuChoices = {0, 0, 2};
    bool cardShown = false, stillShown = false;
    // This has to be queued before the first click. Opening the card runs an event loop of its own
    // inside TrayMouse, and that loop is what runs the queued function. The three menu choices are
    // used one per click: item 0, item 0 again, then item 2.
    fake.Post([&] {
        cardShown = AboutForm->Visible();
        fake.TrayMouse(0, 517);  // "O programu" again
        stillShown = AboutForm->Visible();
        fake.TrayMouse(0, 517);  // "Konec" while the card is open
    });
    fake.TrayMouse(0, 517);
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
    // Terminating alone is not what the test relies on here: the icon is looked for only after the
    // forms are destroyed.
    EXPECT_TRUE(fake.trayIcons.empty());
}

TEST_F(Tray, ANewNotificationAreaGetsTheIconAgain) {
    Boot();
    fake.RestartNotificationArea();
    ASSERT_EQ(fake.trayIcons.size(), 1u);
    // The tip is compared too, so the icon must come back with its hint and not just as an entry.
    EXPECT_STREQ(fake.trayIcons.begin()->second.tip, "Mouchy sn\u011bzte si mn\u011b...");
}

TEST_F(Tray, MinimizeAndRestore) {
    Boot();
    TTrayIcon* tray = MainForm->TrayIcon1;
    // The application window is shown first so that Minimize has something to hide and Restore
    // something to bring back.
    Application->ShowAppWindow(true);
    Application->Minimize();
    EXPECT_TRUE(tray->Minimized());
    EXPECT_FALSE(Application->AppWindowVisible());
    EXPECT_TRUE(tray->Added());
    Application->Restore();
    EXPECT_TRUE(Application->AppWindowVisible());
    EXPECT_TRUE(tray->Added());  // SeparateIcon keeps it
    // Two reasons keep the icon in the area: SeparateIcon or a minimized application. With the
    // first switched off, the icon comes and goes with Minimize and Restore.
    tray->SetSeparateIcon(false);
    EXPECT_FALSE(tray->Added());
    Application->Minimize();
    EXPECT_TRUE(tray->Added());  // a minimized application shows its icon
    Application->Restore();
    EXPECT_FALSE(tray->Added());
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

}  // namespace
