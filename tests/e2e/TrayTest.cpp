// The notification icon and its menu in a real X session with a real tray host (trayer).

// Xlib's macros (None, Bool, Status) break other headers: those come first, Xlib last.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <thread>

#include "ChildProcess.h"
#include "XDriver.h"
#include "XSession.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

using namespace e2e;

class TrayTest : public ::testing::Test {
protected:
    void Start(bool tray = true) {
        SessionOptions options;
        options.tray = tray;
        session_ = std::make_unique<XSession>(options);
        X().MovePointer(5, 740);
        program_ = &session_->Launch(KULIFA_E2E_PROGRAM);
    }
    void TearDown() override {
        if (HasFailure() && session_) {
            const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
            X().CaptureScreen().SavePng(std::string(KULIFA_E2E_OUT) + "/e2e-fail-" + info->name() + ".png");
            if (program_) std::cerr << "--- program stderr ---\n" << program_->Stderr() << "--- end ---\n";
        }
        session_.reset();
    }
    XDriver& X() { return session_->Driver(); }

    // Every viewable window below `top` (itself included) for which `match` holds.
    void Collect(Window top, const std::function<bool(Window)>& match, std::vector<Window>& out) {
        Window root, parent, *children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(X().Raw(), top, &root, &parent, &children, &n)) return;
        const auto g = X().Geometry(top);
        if (g && g->viewable && match(top)) out.push_back(top);
        for (unsigned i = 0; i < n; ++i) Collect(children[i], match, out);
        if (children) XFree(children);
    }
    std::vector<Window> Find(const std::function<bool(Window)>& match) {
        X().Sync();
        std::vector<Window> out;
        Collect(X().Root(), match, out);
        return out;
    }
    // The program's icon windows docked in the tray host's panel.
    std::vector<Window> Docked() {
        std::vector<Window> out;
        for (Window panel : Find([&](Window w) { return X().Name(w) == "panel"; }))
            Collect(
                panel, [&](Window w) { return w != panel && X().Name(w) == "Kulifa2"; }, out);
        return out;
    }
    bool HasType(Window w, const char* type) {
        for (const auto& t : X().NetWmWindowType(w))
            if (t == type) return true;
        return false;
    }
    std::vector<Window> OfType(const char* type) {
        return Find([&](Window w) { return HasType(w, type); });
    }
    // The program's popup menu: an override-redirect top-level of its own that is no tooltip.
    std::vector<Window> Menus() {
        return Find([&](Window w) {
            XWindowAttributes a;
            if (!XGetWindowAttributes(X().Raw(), w, &a) || !a.override_redirect || a.width < 60) return false;
            return X().Name(w) == "Kulifa2" && !HasType(w, "_NET_WM_WINDOW_TYPE_TOOLTIP");
        });
    }
    Window WaitForOne(const std::function<std::vector<Window>()>& find) {
        Window found = 0;
        X().WaitFor([&] {
            const auto all = find();
            found = all.empty() ? 0 : all.front();
            return found != 0;
        });
        return found;
    }
    // The middle of the docked icon, in root coordinates.
    std::pair<int, int> IconCentre() {
        const Window icon = WaitForOne([&] { return Docked(); });
        EXPECT_NE(icon, 0u) << "no icon docked";
        const auto g = X().Geometry(icon);
        return g ? std::pair{g->left + g->width / 2, g->top + g->height / 2} : std::pair{0, 0};
    }
    void RightClick(std::pair<int, int> at) {
        X().MovePointer(at.first, at.second);
        X().PointerButton(3, true);
        X().PointerButton(3, false);
    }
    void TapKey(unsigned long keysym) {
        X().Key(keysym, true);
        X().Key(keysym, false);
    }
    // Opens the menu and picks an item with the keyboard: Down for the first, Up for the last.
    void Choose(unsigned long keysym) {
        RightClick(IconCentre());
        ASSERT_NE(WaitForOne([&] { return Menus(); }), 0u) << "no menu";
        std::this_thread::sleep_for(100ms);
        TapKey(keysym);
        TapKey(XK_Return);
    }
    Window Card() { return X().FindWindowByName("AboutForm"); }
    bool Viewable(Window w) {
        const auto g = w ? X().Geometry(w) : std::nullopt;
        return g && g->viewable;
    }

    std::unique_ptr<XSession> session_;
    ChildProcess* program_ = nullptr;
};

TEST_F(TrayTest, IconWithTooltipAndAMenuOnTheRightButtonsRelease) {
    Start();
    ASSERT_NE(X().WaitForWindow("MainForm"), 0u);
    const auto centre = IconCentre();

    // Hovering shows the tooltip.
    X().MovePointer(centre.first - 2, centre.second);
    X().MovePointer(centre.first, centre.second);
    const Window tip = WaitForOne([&] { return OfType("_NET_WM_WINDOW_TYPE_TOOLTIP"); });
    EXPECT_NE(tip, 0u) << "no tooltip";
    std::this_thread::sleep_for(200ms);
    X().CaptureScreen().SavePng(std::string(KULIFA_E2E_OUT) + "/e2e-tray-tooltip.png");

    // The press alone opens nothing; the release opens the menu at the cursor.
    X().PointerButton(3, true);
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(Menus().empty()) << "the menu opened on the press";
    X().PointerButton(3, false);
    const Window menu = WaitForOne([&] { return Menus(); });
    ASSERT_NE(menu, 0u) << "no menu on the release";
    std::this_thread::sleep_for(200ms);
    const auto g = X().Geometry(menu);
    ASSERT_TRUE(g);
    X().CaptureScreen().SavePng(std::string(KULIFA_E2E_OUT) + "/e2e-tray-menu.png");
    EXPECT_EQ(g->top, centre.second);
    // At the cursor, unless that would run off the screen's right edge.
    if (centre.first + g->width <= 1024)
        EXPECT_EQ(g->left, centre.first);
    else
        EXPECT_EQ(g->left + g->width, 1024);
    // Two items and a separator: taller than two items, shorter than four.
    EXPECT_GT(g->height, 40);
    EXPECT_LT(g->height, 100);
    TapKey(XK_Escape);
    EXPECT_TRUE(X().WaitFor([&] { return Menus().empty(); }));
    EXPECT_FALSE(Docked().empty());
}

TEST_F(TrayTest, AboutThenRefusedWhileOpenThenKonecWhileOpen) {
    Start();
    ASSERT_NE(X().WaitForWindow("MainForm"), 0u);
    Choose(XK_Down);  // "O programu"
    ASSERT_TRUE(X().WaitFor([&] { return Viewable(Card()); })) << "no card";
    const auto card = X().Geometry(Card());
    EXPECT_EQ(*card, (WindowGeometry{411, 270, 201, 228, true}));

    // Again while it is open: the error box, and the card stays.
    Choose(XK_Down);
    const Window box = WaitForOne([&] {
        return Find([&](Window w) {
            const auto g = X().Geometry(w);
            return X().Name(w) == "Kulifa2" && g && g->width > 100 &&
                   HasType(w, "_NET_WM_WINDOW_TYPE_DIALOG");
        });
    });
    EXPECT_NE(box, 0u) << "no error box";
    std::this_thread::sleep_for(200ms);
    X().CaptureScreen().SavePng(std::string(KULIFA_E2E_OUT) + "/e2e-tray-refused.png");
    EXPECT_TRUE(Viewable(Card()));
    TapKey(XK_Return);
    EXPECT_TRUE(X().WaitFor([&] { return !Viewable(box); }));
    EXPECT_TRUE(Viewable(Card()));

    // "Konec" with the card still open ends the card and then the program.
    Choose(XK_Up);
    ASSERT_TRUE(program_->Wait(5000ms)) << "the program did not end";
    EXPECT_TRUE(program_->Result().exited && program_->Result().code == 0) << program_->Result().Describe();
    EXPECT_TRUE(X().WaitFor([&] { return Docked().empty(); })) << "the icon stayed";
}

TEST_F(TrayTest, DocksAgainWhenANewTrayHostComes) {
    Start();
    ASSERT_NE(WaitForOne([&] { return Docked(); }), 0u);
    session_->StopTray();
    EXPECT_TRUE(Docked().empty());
    session_->StartTray();
    EXPECT_NE(WaitForOne([&] { return Docked(); }), 0u) << "the icon did not come back";
    EXPECT_TRUE(program_->Running());
}

TEST_F(TrayTest, WithoutATrayHostStartUpFailsWithTheApplicationErrorBox) {
    Start(false);
    const Window box = X().WaitForWindow("Application Error", 10s);
    ASSERT_NE(box, 0u) << "no error box";
    ASSERT_TRUE(X().WaitFor([&] { return Viewable(box); }));
    std::this_thread::sleep_for(200ms);
    X().CaptureScreen().SavePng(std::string(KULIFA_E2E_OUT) + "/e2e-tray-none.png");
    EXPECT_EQ(X().FindWindowByName("MainForm"), 0u);
    TapKey(XK_Return);
    ASSERT_TRUE(program_->Wait(5000ms)) << "the program did not end";
    EXPECT_TRUE(program_->Result().exited && program_->Result().code == 1) << program_->Result().Describe();
}

TEST_F(TrayTest, SigtermEndsLikeKonec) {
    Start();
    ASSERT_NE(WaitForOne([&] { return Docked(); }), 0u);
    ::kill(program_->Pid(), SIGTERM);
    ASSERT_TRUE(program_->Wait(5000ms)) << "the program did not end";
    EXPECT_TRUE(program_->Result().exited && program_->Result().code == 0) << program_->Result().Describe();
    EXPECT_TRUE(X().WaitFor([&] { return Docked().empty(); })) << "the icon stayed";
}

}  // namespace
