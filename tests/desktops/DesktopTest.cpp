// The program on the panels of Debian's desktops, each in a private session started as a login
// starts it (see DesktopSession), driven as a user drives it: the icon found where the panel drew
// it, a real right click on it (XTest), the menu the panel shows, its first entry for the about
// card, its last to end the program.
//
// The cases in the suites named SharedItem* need what the shared StatusNotifierItem brings: its
// com.canonical.dbusmenu menu (those panels draw the menu themselves from it and never ask the
// program for one of its own), the registration that survives GNOME's extension starting up, and
// the line on stderr that says what is missing. CMake's KULIFA_TEST_SHARED_ITEM_PANELS (on by
// default) runs them; the LXQt XEmbed cases at the end have a switch of their own.

// Xlib's macros break other headers: those come first, Xlib last.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "ChildProcess.h"
#include "DesktopSession.h"
#include "PanelPixels.h"
#include "XSession.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

using namespace e2e;

std::string ProgramPath() { return EnvOr("KULIFA_E2E_PROGRAM", KULIFA_E2E_PROGRAM); }
std::string OutPath(const std::string& file) { return std::string(KULIFA_E2E_OUT) + "/" + file; }
constexpr int kWidth = 1024, kHeight = 768;

// xfce4-panel: one panel on the top edge with the notification area (which hosts both kinds of
// icon), so nothing else on it changes while the test looks; with showDesktop, the "show
// desktop" button first, at the panel's left end.
std::string XfcePanel(bool showDesktop) {
    std::string ids = "        <value type=\"int\" value=\"1\"/>\n";
    if (showDesktop) ids = "        <value type=\"int\" value=\"2\"/>\n" + ids;
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="plugin-ids" type="array">
)" + ids + R"(      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
    <property name="plugin-2" type="string" value="showdesktop"/>
  </property>
</channel>
)";
}

// lxqt-panel on the top edge with the given plugins: "statusnotifier" (its StatusNotifier host
// and watcher), "tray" (the XEmbed tray), "showdesktop" (its "show desktop" button).
std::string LxqtPanel(const std::string& plugins) {
    return "[General]\n__userfile__=true\npanels=panel1\n\n[panel1]\nposition=Top\npanelSize=32\n"
           "iconSize=22\nalignment=-1\nplugins=" +
           plugins +
           "\n\n[statusnotifier]\ntype=statusnotifier\n\n[tray]\ntype=tray\n\n[showdesktop]\ntype="
           "showdesktop\n";
}

const char* const kAppIndicatorExtension = "ubuntu-appindicators@ubuntu.com";

enum class Desktop { Xfce, LxqtStatusNotifier, LxqtXEmbed, Plasma, Gnome, GnomeAppIndicator };

class DesktopTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (HasFailure() && session_) {
            const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
            std::string name = std::string(info->test_suite_name()) + "." + info->name();
            std::replace(name.begin(), name.end(), '/', '_');
            const std::string png = OutPath("desktop-fail-" + name + ".png");
            X().CaptureScreen().SavePng(png);
            std::cerr << "screen at the failure: " << png << "\n";
            if (program_)
                std::cerr << "--- program: "
                          << (program_->Running() ? "running" : program_->Result().Describe()) << " ---\n"
                          << program_->Stdout() << program_->Stderr() << "--- end ---\n";
            std::cerr << session_->HelperLogs();
        }
        program_ = nullptr;
        session_.reset();
    }
    XDriver& X() { return session_->X(); }

    // The desktop, up to the point where a user's autostarted programs start.
    void StartDesktop(Desktop desktop) {
        desktop_ = desktop;
        switch (desktop) {
            case Desktop::Xfce:
                session_ = std::make_unique<DesktopSession>("XFCE", kWidth, kHeight);
                session_->WriteHomeFile(".config/xfce4/xfconf/xfce-perchannel-xml/xfce4-panel.xml",
                                        XfcePanel(showDesktopControls_));
                // Its settings come from xfconfd, which the bus starts when the first asks.
                session_->Start("xfwm4", {"--sm-client-disable"});
                ASSERT_TRUE(session_->WaitForWindowManager(15s)) << "xfwm4 did not start";
                session_->Start("xfce4-panel", {"--sm-client-disable"});
                ASSERT_TRUE(WaitForPanel()) << "xfce4-panel did not show";
                // Its notification area is the session's StatusNotifier watcher.
                ASSERT_TRUE(
                    X().WaitFor([&] { return session_->BusNameOwned("org.kde.StatusNotifierWatcher"); }, 10s))
                    << "xfce4-panel's notification area has no watcher";
                break;
            case Desktop::LxqtStatusNotifier:
            case Desktop::LxqtXEmbed:
                session_ = std::make_unique<DesktopSession>("LXQt", kWidth, kHeight);
                session_->WriteHomeFile(
                    ".config/lxqt/panel.conf",
                    LxqtPanel(std::string(showDesktopControls_ ? "showdesktop," : "") +
                              (desktop == Desktop::LxqtXEmbed ? "tray" : "statusnotifier")));
                session_->Start("openbox", {"--sm-disable"});
                ASSERT_TRUE(session_->WaitForWindowManager(15s)) << "openbox did not start";
                session_->Start("lxqt-panel");
                ASSERT_TRUE(WaitForPanel()) << "lxqt-panel did not show";
                if (desktop == Desktop::LxqtXEmbed) {
                    const Atom tray = X().Intern("_NET_SYSTEM_TRAY_S0");
                    ASSERT_TRUE(X().WaitFor([&] { return XGetSelectionOwner(X().Raw(), tray) != 0; }, 10s))
                        << "lxqt-panel's tray did not take the tray selection";
                } else {
                    ASSERT_TRUE(X().WaitFor(
                        [&] { return session_->BusNameOwned("org.kde.StatusNotifierWatcher"); }, 10s))
                        << "lxqt-panel's status notifier has no watcher";
                }
                break;
            case Desktop::Plasma:
                session_ = std::make_unique<DesktopSession>("KDE", kWidth, kHeight);
                plasmaEnv_ = {"KDE_FULL_SESSION=true", "KDE_SESSION_VERSION=5", "QT_QPA_PLATFORM=xcb"};
                session_->Start("kwin_x11", {}, plasmaEnv_);
                ASSERT_TRUE(session_->WaitForWindowManager(20s)) << "kwin_x11 did not start";
                // A Plasma login's kded loads the StatusNotifier watcher among its modules.
                session_->Start("kded5", {}, plasmaEnv_);
                ASSERT_TRUE(
                    X().WaitFor([&] { return session_->BusNameOwned("org.kde.StatusNotifierWatcher"); }, 20s))
                    << "kded5 did not load its StatusNotifier watcher";
                session_->Start("plasmashell", {"--no-respawn"}, plasmaEnv_);
                ASSERT_TRUE(WaitForPanel(40s)) << "plasmashell did not show its panel";
                break;
            case Desktop::Gnome:
            case Desktop::GnomeAppIndicator:
                session_ = std::make_unique<DesktopSession>("GNOME", kWidth, kHeight);
                // The shell asks logind for the session when the machine runs systemd, and will
                // not start at all when it cannot even reach the system bus.
                session_->StartSystemBus();
                if (desktop == Desktop::GnomeAppIndicator) {
                    // As a user turns it on: in their settings (dconf, through the bus's dconf service).
                    std::string out;
                    ASSERT_EQ(session_->Run("gsettings",
                                            {"set", "org.gnome.shell", "enabled-extensions",
                                             std::string("['") + kAppIndicatorExtension + "']"},
                                            &out),
                              0)
                        << "gsettings could not turn the extension on\n"
                        << session_->HelperLogs();
                }
                if (showDesktopControls_) {
                    // Unbound by default: bound as a user binds it, in their settings.
                    ASSERT_EQ(session_->Run("gsettings", {"set", "org.gnome.desktop.wm.keybindings",
                                                          "show-desktop", "['<Control><Alt>d']"}),
                              0)
                        << session_->HelperLogs();
                }
                session_->Start("gnome-shell", {"--x11"});
                ASSERT_TRUE(session_->WaitForWindowManager(30s)) << "gnome-shell did not start";
                ASSERT_TRUE(X().WaitFor([&] { return session_->BusNameOwned("org.gnome.Shell"); }, 30s))
                    << "gnome-shell did not take its bus name";
                if (desktop == Desktop::GnomeAppIndicator) {
                    ASSERT_TRUE(X().WaitFor(
                        [&] { return session_->BusNameOwned("org.kde.StatusNotifierWatcher"); }, 20s))
                        << "the AppIndicator extension's watcher is not on the bus";
                }
                // The shell opens the overview at login; a user's first key leaves it.
                std::this_thread::sleep_for(1500ms);
                X().Key(XK_Escape, true);
                X().Key(XK_Escape, false);
                std::this_thread::sleep_for(500ms);
                break;
        }
    }

    // Where the panel is: its dock window; GNOME's top bar is drawn by the shell itself.
    std::optional<Box> PanelArea() {
        if (desktop_ == Desktop::Gnome || desktop_ == Desktop::GnomeAppIndicator)
            return Box{0, 0, kWidth, 40};
        const auto g = session_->WindowOfType("_NET_WM_WINDOW_TYPE_DOCK");
        if (!g || g->width < 100) return std::nullopt;
        return Box{g->left, g->top, g->left + g->width, g->top + g->height};
    }
    bool WaitForPanel(std::chrono::milliseconds timeout = 20s) {
        if (!X().WaitFor([&] { return PanelArea().has_value(); }, timeout)) return false;
        // Its first paint and any settling of its size.
        std::this_thread::sleep_for(1000ms);
        panel_ = *PanelArea();
        return true;
    }
    std::optional<Box> IconNow() {
        const Box area = panel_.Width() > 0 ? panel_ : Box{0, 0, kWidth, 40};
        return FindFlyIcon(X().Capture(area.left, area.top, area.Width(), area.Height()), area);
    }
    std::optional<Box> WaitForIcon(std::chrono::milliseconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        std::optional<Box> icon;
        X().WaitFor([&] { return (icon = IconNow()).has_value(); }, timeout);
        if (!icon) return icon;
        // The panel may still lay its items out, and a host may still replace what it first
        // showed: GNOME's AppIndicator extension, when an item registers while the shell starts,
        // now and then fails on its own and drops the item, which then registers again (its
        // first icon has no menu). The place counts once the icon has held still for a while.
        for (auto since = std::chrono::steady_clock::now(); std::chrono::steady_clock::now() < end + 5s;) {
            std::this_thread::sleep_for(100ms);
            const auto now = IconNow();
            if (!now || !icon || now->left != icon->left || now->top != icon->top) {
                icon = now;
                since = std::chrono::steady_clock::now();
                continue;
            }
            if (std::chrono::steady_clock::now() - since >= 2500ms) return icon;
        }
        return IconNow();
    }

    void StartProgram() { program_ = &session_->Start(ProgramPath()); }

    // A new top-level window that is a menu: override-redirect, no tooltip, menu-sized.
    std::optional<Box> NewMenuWindow(const std::vector<Window>& before) {
        for (Window w : session_->TopLevels()) {
            if (std::find(before.begin(), before.end(), w) != before.end() || !X().OverrideRedirect(w))
                continue;
            bool tooltip = false;
            for (const auto& t : X().NetWmWindowType(w))
                tooltip = tooltip || t == "_NET_WM_WINDOW_TYPE_TOOLTIP";
            const auto g = X().Geometry(w);
            if (tooltip || !g || g->width < 50 || g->height < 30) continue;
            return Box{g->left, g->top, g->left + g->width, g->top + g->height};
        }
        return std::nullopt;
    }
    // Right-clicks the icon and returns the box of the menu that opened. The shell draws its
    // menus in its own window: there it is what changed on the screen below the top bar.
    std::optional<Box> OpenMenu(const Box& icon) {
        const bool shell = desktop_ == Desktop::Gnome || desktop_ == Desktop::GnomeAppIndicator;
        X().MovePointer(icon.CentreX(), icon.CentreY());
        std::this_thread::sleep_for(150ms);
        const auto before = session_->TopLevels();
        // The fly is redrawn now and then; it is no menu.
        Box fly;
        if (const Window w = X().FindWindowByName("MainForm", true))
            if (const auto g = X().Geometry(w))
                fly = Box{g->left, g->top, g->left + g->width, g->top + g->height};
        const Screenshot screen = X().Capture(0, 40, kWidth, kHeight - 40);
        X().PointerButton(3, true);
        X().PointerButton(3, false);
        std::optional<Box> menu;
        X().WaitFor(
            [&] {
                if (!shell) return (menu = NewMenuWindow(before)).has_value();
                menu = Difference(screen, X().Capture(0, 40, kWidth, kHeight - 40), fly);
                return menu && menu->Width() >= 50 && menu->Height() >= 30;
            },
            5s);
        if (!menu) return menu;
        // Until it has opened fully (the shell's menus slide and fade in).
        std::this_thread::sleep_for(600ms);
        if (shell) {
            menu = Difference(screen, X().Capture(0, 40, kWidth, kHeight - 40), fly);
        } else if (auto again = NewMenuWindow(before)) {
            menu = again;
        }
        return menu;
    }
    // The menu's first or last entry: "O programu" and "Konec", with a separator between.
    void ClickEntry(const Box& menu, bool first) {
        X().MovePointer(menu.CentreX(),
                        first ? menu.top + menu.Height() / 4 : menu.bottom - menu.Height() / 4);
        std::this_thread::sleep_for(200ms);
        X().PointerButton(1, true);
        X().PointerButton(1, false);
    }
    bool CardShown() {
        const Window card = X().FindWindowByName("AboutForm", true);
        const auto g = card ? X().Geometry(card) : std::nullopt;
        if (!g || !g->viewable) return false;
        EXPECT_EQ(g->width, 201);
        EXPECT_EQ(g->height, 228);
        return true;
    }

    // The whole way a user goes: the icon in the panel, its menu, the card from its first entry
    // (closed by a click on it), the end from its last; a screenshot of the menu on the way.
    void CardThenKonec(const std::string& shotName) {
        const auto icon = WaitForIcon(10s);
        ASSERT_TRUE(icon) << "no icon in the panel";
        auto menu = OpenMenu(*icon);
        ASSERT_TRUE(menu) << "no menu opened on a right click on the icon";
        X().CaptureScreen().SavePng(OutPath("desktop-menu-" + shotName + ".png"));
        ClickEntry(*menu, true);
        ASSERT_TRUE(X().WaitFor([&] { return CardShown(); }, 5s)) << "the first entry did not open the card";
        std::this_thread::sleep_for(300ms);
        X().CaptureScreen().SavePng(OutPath("desktop-card-" + shotName + ".png"));
        const Window card = X().FindWindowByName("AboutForm", true);
        const auto g = X().Geometry(card);
        X().MovePointer(g->left + g->width / 2, g->top + g->height / 2);
        X().PointerButton(1, true);
        X().PointerButton(1, false);
        ASSERT_TRUE(X().WaitFor([&] { return X().FindWindowByName("AboutForm", true) == 0; }, 5s))
            << "a click on the card did not close it";

        menu = OpenMenu(*icon);
        ASSERT_TRUE(menu) << "no menu on the second right click";
        ClickEntry(*menu, false);
        ASSERT_TRUE(program_->Wait(10s)) << "the last entry did not end the program";
        EXPECT_TRUE(program_->Result().exited && program_->Result().code == 0)
            << program_->Result().Describe();
        EXPECT_TRUE(X().WaitFor([&] { return !IconNow(); }, 5s)) << "the icon stayed in the panel";
    }

    // The error box the program shows when it cannot start: a click on its text gives it the
    // focus (the shell does not give a new window the focus on its own), Enter answers it.
    void AnswerErrorBox(const std::string& shotName) {
        const Window box = X().WaitForWindow("Application Error", 15s, true);
        ASSERT_NE(box, 0u) << "no error box";
        std::this_thread::sleep_for(500ms);
        if (!shotName.empty()) X().CaptureScreen().SavePng(OutPath(shotName));
        const auto g = X().Geometry(box);
        ASSERT_TRUE(g);
        X().MovePointer(g->left + g->width / 2, g->top + 20);
        X().PointerButton(1, true);
        X().PointerButton(1, false);
        std::this_thread::sleep_for(300ms);
        X().Key(XK_Return, true);
        X().Key(XK_Return, false);
    }

    std::unique_ptr<DesktopSession> session_;
    ChildProcess* program_ = nullptr;
    Desktop desktop_ = Desktop::Xfce;
    Box panel_;
    std::vector<std::string> plasmaEnv_;
    // The panels get their "show desktop" buttons, GNOME its key for it.
    bool showDesktopControls_ = false;
};

// ---- what works with the program's own menu (asked for with ContextMenu)

// Plasma's notification area asks the item for its context menu when it exports none.
TEST_F(DesktopTest, PlasmaX11) {
    ASSERT_NO_FATAL_FAILURE(StartDesktop(Desktop::Plasma));
    StartProgram();
    ASSERT_NO_FATAL_FAILURE(CardThenKonec("plasma"));
}

// Debian's default desktop has no notification area: the error box, then code 1.
TEST_F(DesktopTest, GnomeWithoutAnyTrayExtensionRefusesToStart) {
    ASSERT_NO_FATAL_FAILURE(StartDesktop(Desktop::Gnome));
    StartProgram();
    ASSERT_NO_FATAL_FAILURE(AnswerErrorBox("desktop-gnome-no-tray.png"));
    ASSERT_TRUE(program_->Wait(10s)) << "the program did not end";
    EXPECT_TRUE(program_->Result().exited && program_->Result().code == 1) << program_->Result().Describe();
}

// ---- what needs the shared item (see the top of the file)

class SharedItemDesktopTest : public DesktopTest {};

TEST_F(SharedItemDesktopTest, XfcePanelWithXfwm4) {
    ASSERT_NO_FATAL_FAILURE(StartDesktop(Desktop::Xfce));
    StartProgram();
    ASSERT_NO_FATAL_FAILURE(CardThenKonec("xfce"));
}

TEST_F(SharedItemDesktopTest, LxqtPanelWithOpenbox) {
    ASSERT_NO_FATAL_FAILURE(StartDesktop(Desktop::LxqtStatusNotifier));
    StartProgram();
    ASSERT_NO_FATAL_FAILURE(CardThenKonec("lxqt"));
}

// Without a notification area on GNOME the user is told what to install.
TEST_F(SharedItemDesktopTest, GnomeWithoutAnyTrayExtensionSaysWhatIsMissing) {
    ASSERT_NO_FATAL_FAILURE(StartDesktop(Desktop::Gnome));
    StartProgram();
    ASSERT_NO_FATAL_FAILURE(AnswerErrorBox(""));
    ASSERT_TRUE(program_->Wait(10s)) << "the program did not end";
    EXPECT_EQ(program_->Result().code, 1);
    const std::string err = program_->Stderr();
    EXPECT_NE(err.find("AppIndicator"), std::string::npos) << "stderr: " << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << "stderr: " << err;
}

TEST_F(SharedItemDesktopTest, GnomeWithTheAppIndicatorExtension) {
    ASSERT_NO_FATAL_FAILURE(StartDesktop(Desktop::GnomeAppIndicator));
    StartProgram();
    ASSERT_NO_FATAL_FAILURE(CardThenKonec("gnome-appindicator"));
}

// Started a second after the shell, as an autostart entry is, again and again: the icon is there
// within 5 s every time. KULIFA_DESKTOPS_GNOME_STARTS sets how many times (20 for the long run).
TEST_F(SharedItemDesktopTest, GnomeAutostartAfterTheShellAlwaysGetsItsIcon) {
    const int starts = std::max(1, std::atoi(EnvOr("KULIFA_DESKTOPS_GNOME_STARTS", "3").c_str()));
    for (int start = 1; start <= starts; ++start) {
        SCOPED_TRACE("start " + std::to_string(start) + " of " + std::to_string(starts));
        session_.reset();
        session_ = std::make_unique<DesktopSession>("GNOME", kWidth, kHeight);
        session_->StartSystemBus();
        ASSERT_EQ(session_->Run("gsettings", {"set", "org.gnome.shell", "enabled-extensions",
                                              std::string("['") + kAppIndicatorExtension + "']"}),
                  0);
        desktop_ = Desktop::GnomeAppIndicator;
        session_->Start("gnome-shell", {"--x11"});
        ASSERT_TRUE(session_->WaitForWindowManager(30s)) << "gnome-shell did not start";
        std::this_thread::sleep_for(1000ms);
        StartProgram();
        ASSERT_TRUE(WaitForIcon(5s)) << "no icon within 5 s of the start";
        ::kill(program_->Pid(), SIGTERM);
        ASSERT_TRUE(program_->Wait(5s));
        program_ = nullptr;
    }
}

// ---- "show desktop" and "minimize all", from the panels' own buttons and the managers' keys
//
// Both act on every window, and the fly has no taskbar button to come back from: while the desktop
// is shown it stays on it at its place, over what had been raised, and escapes on a touch; when
// the showing ends it is still there, over the windows that come back.

enum class Hiding {
    PanelButton,        // the panel's "show desktop" button at its left end (xfce4-panel, lxqt-panel)
    PanelMiddleButton,  // xfce4-panel's button with the middle button: every window shaded
    ControlAltD,        // the manager's key for it (xfwm4's default, bound in GNOME's settings)
    SuperD,             // openbox's default key for it
    PlasmaPeek,         // Plasma's "Peek at Desktop" applet
    PlasmaMinimizeAll,  // Plasma's "Minimize All Windows" applet
};

const char* Name(Hiding h) {
    switch (h) {
        case Hiding::PanelButton:
            return "the panel's button";
        case Hiding::PanelMiddleButton:
            return "the panel's button with the middle button";
        case Hiding::ControlAltD:
            return "Ctrl+Alt+D";
        case Hiding::SuperD:
            return "Super+D";
        case Hiding::PlasmaPeek:
            return "Peek at Desktop";
        case Hiding::PlasmaMinimizeAll:
            return "Minimize All Windows";
    }
    return "";
}

struct HidingCase {
    const char* name;
    Desktop desktop;
    std::vector<Hiding> ways;  // one after the other in the one session
    // Whether the second press brings the hidden windows back. Mutter ends the showing itself
    // when a window comes up during it (the fly, mapped anew) and minimizes the others: they
    // come back from the overview, not from the key.
    bool bringsBack = true;
};
void PrintTo(const HidingCase& c, std::ostream* os) { *os << c.name; }

class ShowDesktopTest : public DesktopTest, public ::testing::WithParamInterface<HidingCase> {
protected:
    static constexpr std::uint32_t kCoverColor = 0x2040A0;

    struct Ink {
        int count = 0;  // the fly's red pixels on the screen inside the window's box
        int x = 0;      // one of them, in root coordinates
        int y = 0;
    };
    // What the screen shows of the fly: its eyes' red, which no desktop's colours come near.
    Ink InkOf(const WindowGeometry& g) {
        Ink ink;
        // The window's box may reach past the screen's edges; the fly does not.
        const int left = std::max(0, g.left), top = std::max(0, g.top);
        const int right = std::min(kWidth, g.left + g.width), bottom = std::min(kHeight, g.top + g.height);
        if (right <= left || bottom <= top) return ink;
        const Screenshot shot = X().Capture(left, top, right - left, bottom - top);
        for (int y = top; y < bottom; ++y)
            for (int x = left; x < right; ++x)
                if (FindFlyIcon(shot, Box{x, y, x + 1, y + 1}, 1) && ink.count++ == 0) {
                    ink.x = x;
                    ink.y = y;
                }
        return ink;
    }
    WindowGeometry FlyNow() {
        const auto g = fly_ ? X().Geometry(fly_) : std::nullopt;
        return g ? *g : WindowGeometry{};
    }
    // The fly viewable at `place` with all of its ink showing (all that the panel leaves of it
    // where it landed partly under the panel, which is stacked over it as over every window).
    bool FlyShownAt(const WindowGeometry& place) {
        const WindowGeometry g = FlyNow();
        return g.viewable && g.left == place.left && g.top == place.top && InkOf(g).count >= placeInk_;
    }
    // What of the fly's ink the screen can show at `place`.
    int InkExpectedAt(const WindowGeometry& place) {
        const Box area = panel_.Width() > 0 ? panel_ : Box{0, 0, kWidth, 40};
        const bool underThePanel = place.left < area.right && place.left + place.width > area.left &&
                                   place.top < area.bottom && place.top + place.height > area.top;
        return underThePanel ? InkOf(place).count : ink_;
    }
    // A corner of the cover on the screen and outside the fly's box shows the cover (the cover
    // reaches past the screen's edge where the fly landed near it).
    bool CoverShown() {
        const auto g = X().Geometry(cover_);
        if (!g || !g->viewable) return false;
        const WindowGeometry fly = FlyNow();
        for (const int x : {g->left + 5, g->left + g->width - 6})
            for (const int y : {g->top + 5, g->top + g->height - 6}) {
                const bool onScreen = x >= 0 && y >= 0 && x < kWidth && y < kHeight;
                const bool onFly =
                    x >= fly.left && x < fly.left + fly.width && y >= fly.top && y < fly.top + fly.height;
                if (onScreen && !onFly) return X().Capture(x, y, 1, 1).At(0, 0) == kCoverColor;
            }
        return false;
    }
    // The cover and the fly as the server has them, for failure messages.
    std::string Describe() {
        std::string out;
        if (const auto c = X().Geometry(cover_))
            out += "cover " + std::to_string(c->left) + "," + std::to_string(c->top) + " " +
                   std::to_string(c->width) + "x" + std::to_string(c->height) +
                   (c->viewable ? "" : " hidden");
        const WindowGeometry f = FlyNow();
        out += "; fly " + std::to_string(f.left) + "," + std::to_string(f.top) +
               (f.viewable ? "" : " hidden") + " with " + std::to_string(InkOf(f).count) + " of " +
               std::to_string(placeInk_) + " red pixels";
        return out;
    }
    std::string PlasmaScript(const std::string& script) {
        std::string out;
        session_->Run("gdbus",
                      {"call", "--session", "--dest", "org.kde.plasmashell", "--object-path", "/PlasmaShell",
                       "--method", "org.kde.PlasmaShell.evaluateScript", script},
                      &out);
        return out;
    }
    void Click(int x, int y, unsigned button = 1) {
        X().MovePointer(x, y);
        std::this_thread::sleep_for(200ms);
        X().PointerButton(button, true);
        X().PointerButton(button, false);
        std::this_thread::sleep_for(100ms);
        X().MovePointer(kWidth - 5, kHeight / 2);
    }
    void Act(Hiding way) {
        switch (way) {
            case Hiding::PanelButton:
            case Hiding::PanelMiddleButton:
                Click(panel_.left + panel_.Height() / 2, panel_.CentreY(),
                      way == Hiding::PanelButton ? 1 : 2);
                break;
            case Hiding::ControlAltD:
                for (auto key : {XK_Control_L, XK_Alt_L, XK_d}) X().Key(key, true);
                for (auto key : {XK_d, XK_Alt_L, XK_Control_L}) X().Key(key, false);
                break;
            case Hiding::SuperD:
                for (auto key : {XK_Super_L, XK_d}) X().Key(key, true);
                for (auto key : {XK_d, XK_Super_L}) X().Key(key, false);
                break;
            case Hiding::PlasmaPeek:
            case Hiding::PlasmaMinimizeAll: {
                const Box& b = way == Hiding::PlasmaPeek ? peek_ : minimizeAll_;
                Click(b.CentreX(), b.CentreY());
                break;
            }
        }
    }
    // Plasma's default panel has "Peek at Desktop" at its end; "Minimize All Windows" is put at
    // its start as a user adds it. Where each is, its containment says.
    void FindPlasmaApplets() {
        PlasmaScript("panels()[0].addWidget('org.kde.plasma.minimizeall')");
        for (auto [applet, box] : {std::pair{"org.kde.plasma.showdesktop", &peek_},
                                   std::pair{"org.kde.plasma.minimizeall", &minimizeAll_}}) {
            const std::string out = PlasmaScript(
                std::string("var w = panels()[0].widgets('") + applet +
                "'); var g = w[w.length - 1].geometry; print(' ' + g.x + ' ' + g.y + ' ' + g.width + ' ' + "
                "g.height + ' ')");
            double x = 0, y = 0, width = 0, height = 0;
            ASSERT_EQ(std::sscanf(out.c_str(), "(' %lf %lf %lf %lf", &x, &y, &width, &height), 4)
                << applet << " is not on the panel: " << out;
            *box = Box{panel_.left + static_cast<int>(x), panel_.top + static_cast<int>(y),
                       panel_.left + static_cast<int>(x + width), panel_.top + static_cast<int>(y + height)};
        }
        std::this_thread::sleep_for(1000ms);  // the panel laid out anew
    }

    Window fly_ = 0;
    Window cover_ = 0;
    int ink_ = 0;
    int placeInk_ = 0;
    Box peek_, minimizeAll_;
};

TEST_P(ShowDesktopTest, TheFlyStaysOnTheDesktopAndEscapes) {
    showDesktopControls_ = true;
    ASSERT_NO_FATAL_FAILURE(StartDesktop(GetParam().desktop));
    StartProgram();
    ASSERT_TRUE(WaitForIcon(15s)) << "no icon in the panel";
    fly_ = X().WaitForWindow("MainForm", 10s, true);
    ASSERT_NE(fly_, 0u);
    std::this_thread::sleep_for(500ms);
    WindowGeometry place = FlyNow();
    ink_ = placeInk_ = InkOf(place).count;
    ASSERT_GE(ink_, 10) << "the fly's eyes are not on the screen";
    if (desktop_ == Desktop::Plasma) {
        ASSERT_NO_FATAL_FAILURE(FindPlasmaApplets());
    }

    for (const Hiding way : GetParam().ways) {
        SCOPED_TRACE(Name(way));
        // An ordinary window raised over the fly's place; the fly stays above it.
        if (cover_) XDestroyWindow(X().Raw(), cover_);
        cover_ = X().CreateWindow("e2e cover", place.left - 60, place.top - 60, 300, 300, kCoverColor);
        ASSERT_TRUE(X().WaitFor([&] { return CoverShown() && FlyShownAt(place); }, 5s))
            << "before " << Name(way) << ": the fly is not shown over a raised window (" << Describe() << ")";

        Act(way);
        EXPECT_TRUE(X().WaitFor([&] { return !CoverShown(); }, 5s))
            << Name(way) << " left the raised window shown: nothing was hidden";
        std::this_thread::sleep_for(1000ms);  // any animation, and the program's answer to it
        X().CaptureScreen().SavePng(OutPath(std::string("desktop-shown-") + GetParam().name + ".png"));
        EXPECT_TRUE(X().WaitFor([&] { return FlyShownAt(place); }, 3s))
            << "with the desktop shown the fly is not on the screen at its place: at " << FlyNow().left << ","
            << FlyNow().top << (FlyNow().viewable ? " viewable" : " not viewable") << " with "
            << InkOf(FlyNow()).count << " of " << placeInk_ << " red pixels";
        const Ink ink = InkOf(FlyNow());
        if (ink.count > 0) {
            X().MovePointer(ink.x, ink.y);
            EXPECT_TRUE(X().WaitFor(
                [&] {
                    const WindowGeometry g = FlyNow();
                    return g.viewable && (g.left != place.left || g.top != place.top);
                },
                3s))
                << "no escape on a touch while the desktop is shown";
            std::this_thread::sleep_for(500ms);
            X().MovePointer(kWidth - 5, kHeight / 2);
            place = FlyNow();
            placeInk_ = InkExpectedAt(place);
            EXPECT_TRUE(X().WaitFor([&] { return FlyShownAt(place); }, 3s))
                << "the fly is not shown where it landed";
        }

        // The showing ends as it began (Minimize All brings back what it minimized).
        Act(way);
        if (GetParam().bringsBack) {
            EXPECT_TRUE(X().WaitFor([&] { return CoverShown(); }, 5s))
                << "a second " << Name(way) << " did not bring the raised window back";
        } else {
            std::this_thread::sleep_for(1000ms);
            EXPECT_EQ(X().WmState(cover_), 3) << "the raised window is not minimized";
            // Activated as the overview brings it back.
            XEvent e{};
            e.xclient.type = ClientMessage;
            e.xclient.window = cover_;
            e.xclient.message_type = X().Intern("_NET_ACTIVE_WINDOW");
            e.xclient.format = 32;
            e.xclient.data.l[0] = 2;  // from a pager
            XSendEvent(X().Raw(), X().Root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
            EXPECT_TRUE(X().WaitFor([&] { return CoverShown(); }, 5s))
                << "the raised window did not come back";
        }
        std::this_thread::sleep_for(500ms);
        XRaiseWindow(X().Raw(), cover_);
        EXPECT_TRUE(X().WaitFor([&] { return FlyShownAt(place); }, 3s))
            << "after the showing the fly is not on the screen at its place, over the raised window";
    }
    // Shown all along: the program never let go of that. (Mutter keeps a window whole on the
    // screen, where the fly's box reaches past the edge: the place the program may give up.)
    EXPECT_TRUE(program_->Running());
    EXPECT_EQ(program_->Stderr().find("(being shown)"), std::string::npos) << program_->Stderr();
}

INSTANTIATE_TEST_SUITE_P(
    , ShowDesktopTest,
    ::testing::Values(HidingCase{"Xfce",
                                 Desktop::Xfce,
                                 {Hiding::PanelButton, Hiding::ControlAltD, Hiding::PanelMiddleButton}},
                      HidingCase{"Lxqt", Desktop::LxqtStatusNotifier, {Hiding::PanelButton, Hiding::SuperD}},
                      HidingCase{"Plasma", Desktop::Plasma, {Hiding::PlasmaPeek, Hiding::PlasmaMinimizeAll}},
                      HidingCase{"Gnome", Desktop::GnomeAppIndicator, {Hiding::ControlAltD}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- LXQt's XEmbed tray, which needs a compositing manager (off unless CMake's
// KULIFA_TEST_LXQT_XEMBED_TRAY is on)
//
// lxqt-panel 1.2 keeps each icon it docks in a container window of its own on the root window,
// at the screen's top-left corner, which it hides with _NET_WM_WINDOW_OPACITY 0, and draws the
// icon in the panel from XGetImage of the icon's window. Without a compositing manager the
// container is not hidden and the icon's window is read from the screen where the panel covers
// it: under Xvfb the panel then shows no icon of any program (the container shows the program's
// icon, filling its 128 x 128 window, at the corner). The program's side (the icon fills its
// window, in the tray's visual with alpha) is held by the StatusNotifier tests' IconForBox case.

class LxqtXEmbedDesktopTest : public DesktopTest {};

// LXQt's XEmbed tray: the icon is the program's own window, which the tray makes 128 x 128 and
// shows scaled down; an icon painted unscaled in the middle of it is not on the panel at all.
TEST_F(LxqtXEmbedDesktopTest, LxqtXEmbedTray) {
    ASSERT_NO_FATAL_FAILURE(StartDesktop(Desktop::LxqtXEmbed));
    StartProgram();
    ASSERT_NO_FATAL_FAILURE(CardThenKonec("lxqt-xembed"));
}

// The XEmbed tray gives the icon a window far larger than its pictures: the icon fills it.
TEST_F(LxqtXEmbedDesktopTest, LxqtXEmbedIconFillsItsWindow) {
    ASSERT_NO_FATAL_FAILURE(StartDesktop(Desktop::LxqtXEmbed));
    StartProgram();
    const auto icon = WaitForIcon(10s);
    ASSERT_TRUE(icon) << "no icon in the panel";
    X().Capture(panel_.left, panel_.top, panel_.Width(), panel_.Height())
        .Scaled(3)
        .SavePng(OutPath("desktop-lxqt-xembed-icon.png"));
    // The bank is most of the icon's 32 x 32 picture; the panel shows icons 22 pixels high.
    EXPECT_GE(icon->Height(), 14) << "the icon is drawn " << icon->Width() << " x " << icon->Height();
}

}  // namespace
