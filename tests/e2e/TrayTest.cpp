// The notification icon and its menu in a real X session with real tray hosts: trayer (XEmbed),
// and a StatusNotifier watcher with its host on a private session bus; for the Windows build
// under Wine, tint2 (see XSession), where the icon's window and its tooltip are Wine's shell's
// and the menu is Wine's own popup.

// Xlib's macros (None, Bool, Status) break other headers: those come first, Xlib last.
#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "components/RegionData.h"

#include "ChildProcess.h"
#include "MappedLibraries.h"
#include "XDriver.h"
#include "XSession.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

using namespace e2e;

std::string ProgramPath() { return EnvOr("KULIFA_E2E_PROGRAM", KULIFA_E2E_PROGRAM); }
std::string OutPath(const std::string& file) {
    return std::string(KULIFA_E2E_OUT) + "/" + EnvOr("KULIFA_E2E_OUT_PREFIX") + file;
}

class TrayTest : public ::testing::Test {
protected:
    void Start(bool tray = true, bool statusNotifier = false, const std::vector<std::string>& env = {}) {
        StartSession(tray, statusNotifier);
        program_ = &session_->Launch(ProgramPath(), {}, env);
    }
    void StartSession(bool tray = true, bool statusNotifier = false) {
        SessionOptions options;
        options.tray = tray;
        options.statusNotifier = statusNotifier;
        session_ = std::make_unique<XSession>(options);
        X().MovePointer(5, 740);
    }
    void TearDown() override {
        if (HasFailure() && session_) {
            const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
            X().CaptureScreen().SavePng(OutPath(std::string("e2e-fail-") + info->name() + ".png"));
            if (program_) std::cerr << "--- program stderr ---\n" << program_->Stderr() << "--- end ---\n";
        }
        session_.reset();
    }
    XDriver& X() { return session_->Driver(); }
    bool Wine() const { return session_->UnderWine(); }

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
    // The program's icon windows docked in the tray host's panel. Under Wine they belong to
    // Wine's shell (explorer.exe), the only Windows program that docks icons in the session.
    std::vector<Window> Docked() {
        std::vector<Window> out;
        const char* panelName = Wine() ? "tint2" : "panel";
        for (Window panel : Find([&](Window w) { return X().Name(w) == panelName; }))
            Collect(
                panel,
                [&](Window w) {
                    return w != panel &&
                           (Wine() ? X().ClassName(w) == "explorer.exe" : X().Name(w) == "Kulifa2");
                },
                out);
        return out;
    }
    // Wine's tooltips are its shell's popups, typed as dialogs, outside the panel.
    std::vector<Window> Tooltips() {
        if (!Wine()) return OfType("_NET_WM_WINDOW_TYPE_TOOLTIP");
        return Find([&](Window w) {
            const auto g = X().Geometry(w);
            return g && g->height < 40 && g->width > 20 && X().OverrideRedirect(w) &&
                   X().ClassName(w) == "explorer.exe";
        });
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
            if (Wine()) return X().ClassName(w) == "kulifa2.exe";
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
        if (Wine()) MakeWineFindTheIcon(at);
        X().MovePointer(at.first, at.second);
        X().PointerButton(3, true);
        X().PointerButton(3, false);
    }
    // Wine finds the window under the pointer from where it believes its windows are. On a busy
    // machine it sometimes takes the icon's place in the tray for its offset from the screen's
    // corner when the icon docks, and then routes no pointer event to it until the icon's X
    // window moves; a move in its slot and back makes it read the place again.
    void MakeWineFindTheIcon(std::pair<int, int> at) {
        std::string found;
        for (int i = 0; i < 5; ++i) {
            if (i > 0) NudgeIcon();
            ChildProcess& ask =
                session_->Launch(EnvOr("KULIFA_E2E_WIN_HELPER"),
                                 {"window-at", std::to_string(at.first), std::to_string(at.second)});
            ask.Wait(10s);
            found = ask.Stdout();
            if (found.find("tray_icon") != std::string::npos) return;
        }
        ADD_FAILURE() << "Wine does not find its icon at the icon's place; it finds " << found;
    }
    void NudgeIcon() {
        const auto docked = Docked();
        if (docked.empty()) return;
        Window root = 0;
        int x = 0, y = 0;
        unsigned w = 0, h = 0, border = 0, depth = 0;
        if (!XGetGeometry(X().Raw(), docked.front(), &root, &x, &y, &w, &h, &border, &depth)) return;
        // Two moves Wine handles one after the other, not one it could take for none.
        XMoveWindow(X().Raw(), docked.front(), x + 1, y);
        X().Sync();
        std::this_thread::sleep_for(200ms);
        XMoveWindow(X().Raw(), docked.front(), x, y);
        X().Sync();
        std::this_thread::sleep_for(200ms);
    }
    void TapKey(unsigned long keysym) {
        X().Key(keysym, true);
        X().Key(keysym, false);
    }
    // Opens the menu and picks an item with the keyboard: Down for the first, Up for the last.
    // Under Wine with a click instead: keys go to the window with the X focus, and Wine's menu
    // never has it (its owner is a hidden window, and the fly takes no focus).
    void Choose(unsigned long keysym) {
        RightClick(IconCentre());
        const Window menu = WaitForOne([&] { return Menus(); });
        ASSERT_NE(menu, 0u) << "no menu";
        std::this_thread::sleep_for(100ms);
        if (Wine()) {
            const auto g = X().Geometry(menu);
            ASSERT_TRUE(g);
            X().MovePointer(g->left + g->width / 2,
                            keysym == XK_Down ? g->top + 10 : g->top + g->height - 10);
            std::this_thread::sleep_for(50ms);
            X().PointerButton(1, true);
            X().PointerButton(1, false);
            return;
        }
        TapKey(keysym);
        TapKey(XK_Return);
    }
    Window Card() { return X().FindWindowByName("AboutForm"); }
    // Whether a is stacked above b: their top-level ancestors (the window manager's frames) in the
    // root's stacking order, bottom first.
    bool StackedAbove(Window a, Window b) {
        auto topLevel = [&](Window w) {
            for (;;) {
                Window root = 0, parent = 0, *children = nullptr;
                unsigned n = 0;
                if (!XQueryTree(X().Raw(), w, &root, &parent, &children, &n)) return Window{0};
                if (children) XFree(children);
                if (parent == root) return w;
                w = parent;
            }
        };
        const Window ta = topLevel(a), tb = topLevel(b);
        Window root = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        int ia = -1, ib = -1;
        if (XQueryTree(X().Raw(), X().Root(), &root, &parent, &children, &n))
            for (unsigned i = 0; i < n; ++i) {
                if (children[i] == ta) ia = static_cast<int>(i);
                if (children[i] == tb) ib = static_cast<int>(i);
            }
        if (children) XFree(children);
        return ia >= 0 && ib >= 0 && ia > ib;
    }

    // The program's StatusNotifierItem: its bus name, and a call on its object.
    std::string ItemService() const {
        return "org.kde.StatusNotifierItem-" + std::to_string(program_->Pid()) + "-1";
    }
    std::optional<std::string> ItemCall(const std::string& method, const std::vector<std::string>& args) {
        std::vector<std::string> all{
            "call", "--dest", ItemService(), "--object-path", "/StatusNotifierItem", "--method", method};
        all.insert(all.end(), args.begin(), args.end());
        return session_->Bus(all);
    }
    std::string ItemProperty(const std::string& name) {
        return ItemCall("org.freedesktop.DBus.Properties.Get", {"org.kde.StatusNotifierItem", name})
            .value_or("");
    }
    std::string RegisteredItems() {
        return session_
            ->Bus({"call", "--dest", "org.kde.StatusNotifierWatcher", "--object-path",
                   "/StatusNotifierWatcher", "--method", "org.freedesktop.DBus.Properties.Get",
                   "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"})
            .value_or("");
    }
    bool ItemRegistered() { return RegisteredItems().find(ItemService()) != std::string::npos; }
    // The host asks for the context menu at a point, where the pointer is, as a right click does.
    void ContextMenuAt(int x, int y) {
        X().MovePointer(x, y);
        ASSERT_TRUE(
            ItemCall("org.kde.StatusNotifierItem.ContextMenu", {std::to_string(x), std::to_string(y)}));
    }
    bool Viewable(Window w) {
        const auto g = w ? X().Geometry(w) : std::nullopt;
        return g && g->viewable;
    }

    // A pixel of the fly's shape, in its window: the middle rectangle's corner.
    static std::pair<int, int> ShapePixel() {
        static const std::pair<int, int> pixel = [] {
            std::ifstream in(std::string(KULIFA_E2E_ASSETS) + "/fly.rgn", std::ios::binary);
            const std::vector<std::uint8_t> blob((std::istreambuf_iterator<char>(in)),
                                                 std::istreambuf_iterator<char>());
            std::size_t used = 0;
            const auto rects = region::Decode(blob.data(), blob.size(), used);
            if (rects.empty()) throw std::runtime_error("no shape in fly.rgn");
            const auto& r = rects[rects.size() / 2];
            return std::pair{r.left, r.top};
        }();
        return pixel;
    }
    // One move of the pointer onto the fly: whether it escapes (shows elsewhere). The pointer
    // goes back to a corner after.
    bool FlyEscapes() {
        const Window fly = X().FindWindowByName("MainForm");
        const auto before = fly ? X().Geometry(fly) : std::nullopt;
        if (!before || !before->viewable) return false;
        const auto [x, y] = ShapePixel();
        X().MovePointer(before->left + x, before->top + y);
        const bool moved = X().WaitFor([&] {
            const auto g = X().Geometry(fly);
            return g && g->viewable && (g->left != before->left || g->top != before->top);
        });
        X().MovePointer(5, 740);
        return moved;
    }
    // The bus helper (see bus_helper.cpp) in this session.
    ChildProcess& BusHelper(const std::vector<std::string>& args) {
        return session_->Launch(KULIFA_E2E_BUS_HELPER, args);
    }
    // A watcher of the helper's in place of the session's, answering after delayMs (-1: never).
    ChildProcess& SlowWatcher(int delayMs) {
        session_->StopStatusNotifierHost();
        ChildProcess& watcher = BusHelper({"watcher", std::to_string(delayMs)});
        EXPECT_TRUE(X().WaitFor([&] { return watcher.Stdout().find("ready") != std::string::npos; }))
            << "the scripted watcher did not come up: " << watcher.Stderr();
        return watcher;
    }

    std::unique_ptr<XSession> session_;
    ChildProcess* program_ = nullptr;
};

TEST_F(TrayTest, IconWithTooltipAndAMenuOnTheRightButtonsRelease) {
    Start();
    ASSERT_NE(X().WaitForWindow("MainForm"), 0u);
    const auto centre = IconCentre();

    // Hovering shows the tooltip.
    if (Wine()) MakeWineFindTheIcon(centre);
    X().MovePointer(centre.first - 2, centre.second);
    X().MovePointer(centre.first, centre.second);
    const Window tip = WaitForOne([&] { return Tooltips(); });
    EXPECT_NE(tip, 0u) << "no tooltip";
    std::this_thread::sleep_for(200ms);
    X().CaptureScreen().SavePng(OutPath("e2e-tray-tooltip.png"));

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
    X().CaptureScreen().SavePng(OutPath("e2e-tray-menu.png"));
    EXPECT_EQ(g->top, centre.second);
    // At the cursor, unless that would run off the screen's right edge (Wine, too, keeps it
    // on the screen rather than opening it left of the cursor).
    if (centre.first + g->width <= 1024)
        EXPECT_EQ(g->left, centre.first);
    else
        EXPECT_EQ(g->left + g->width, 1024);
    // Two items and a separator: taller than two items, shorter than four.
    EXPECT_GT(g->height, 40);
    EXPECT_LT(g->height, 100);
    if (Wine()) {
        // Esc does not reach Wine's menu (see Choose); a click elsewhere closes it, as on Windows.
        X().MovePointer(600, 600);
        X().PointerButton(1, true);
        X().PointerButton(1, false);
    } else {
        TapKey(XK_Escape);
    }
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

    // Again while it is open: the error box, and the card stays. (Wine types an owner-less
    // message box a normal window.)
    Choose(XK_Down);
    const Window box = WaitForOne([&] {
        return Find([&](Window w) {
            const auto g = X().Geometry(w);
            return X().Name(w) == "Kulifa2" && g && g->width > 100 &&
                   (Wine() || HasType(w, "_NET_WM_WINDOW_TYPE_DIALOG"));
        });
    });
    EXPECT_NE(box, 0u) << "no error box";
    std::this_thread::sleep_for(200ms);
    X().CaptureScreen().SavePng(OutPath("e2e-tray-refused.png"));
    EXPECT_TRUE(Viewable(Card()));
    EXPECT_TRUE(StackedAbove(box, Card())) << "the error box is under the card";
    TapKey(XK_Return);
    EXPECT_TRUE(X().WaitFor([&] { return !Viewable(box); }));
    EXPECT_TRUE(Viewable(Card()));

    // "Konec" with the card still open ends the card and then the program.
    Choose(XK_Up);
    ASSERT_TRUE(program_->Wait(5000ms)) << "the program did not end";
    EXPECT_TRUE(program_->Result().exited && program_->Result().code == 0) << program_->Result().Describe();
    EXPECT_TRUE(X().WaitFor([&] { return Docked().empty(); })) << "the icon stayed";
}

// The X11 backend's libraries alone at the start, with no bus neither sd-bus nor what it pulls
// in, and the text libraries from the first text on (the menu's, before the card's).
TEST_F(TrayTest, MapsOnlyWhatTheSessionNeedsAndTextLibrariesOnceTextShows) {
    Start();
    ASSERT_NE(WaitForOne([&] { return Docked(); }), 0u);
    EXPECT_EQ(UnexpectedLibraries(program_->Pid(), LinuxSession::X11WithoutBus, false), "");
    Choose(XK_Down);  // "O programu"
    ASSERT_TRUE(X().WaitFor([&] { return Viewable(Card()); })) << "no card";
    EXPECT_EQ(UnexpectedLibraries(program_->Pid(), LinuxSession::X11WithoutBus, true), "");
}

// Not run for the Windows build: Wine docks its icons again by itself when a tray host comes
// back; the Windows build's answer to the shell's TaskbarCreated is a unit test there.
TEST_F(TrayTest, DocksAgainWhenANewTrayHostComes) {
    Start();
    ASSERT_NE(WaitForOne([&] { return Docked(); }), 0u);
    session_->StopTray();
    EXPECT_TRUE(Docked().empty());
    session_->StartTray();
    EXPECT_NE(WaitForOne([&] { return Docked(); }), 0u) << "the icon did not come back";
    EXPECT_TRUE(program_->Running());
}

// Not run for the Windows build: without a tray host Wine shows a tray window of its own, so the
// shell never refuses; the refusal is a unit test of the Windows build.
TEST_F(TrayTest, WithoutATrayHostStartUpFailsWithTheApplicationErrorBox) {
    Start(false);
    const Window box = X().WaitForWindow("Application Error", 10s);
    ASSERT_NE(box, 0u) << "no error box";
    ASSERT_TRUE(X().WaitFor([&] { return Viewable(box); }));
    std::this_thread::sleep_for(200ms);
    X().CaptureScreen().SavePng(OutPath("e2e-tray-none.png"));
    EXPECT_EQ(X().FindWindowByName("MainForm"), 0u);
    TapKey(XK_Return);
    ASSERT_TRUE(program_->Wait(5000ms)) << "the program did not end";
    EXPECT_TRUE(program_->Result().exited && program_->Result().code == 1) << program_->Result().Describe();
}

// The signals a session, a terminal or its user send to end a program: each ends it as "Konec"
// does. Not run for the Windows build: Wine ends a process on SIGTERM, SIGHUP and SIGQUIT outright,
// as Windows ends a process from outside, and ignores SIGINT for a program without a console; see
// TrayTestWindows for its ways of being asked to end.
class TrayEndSignalTest : public TrayTest, public ::testing::WithParamInterface<int> {};

TEST_P(TrayEndSignalTest, EndsLikeKonec) {
    Start();
    ASSERT_NE(WaitForOne([&] { return Docked(); }), 0u);
    ::kill(program_->Pid(), GetParam());
    ASSERT_TRUE(program_->Wait(5000ms)) << "the program did not end";
    EXPECT_TRUE(program_->Result().exited && program_->Result().code == 0) << program_->Result().Describe();
    EXPECT_TRUE(X().WaitFor([&] { return Docked().empty(); })) << "the icon stayed";
}

INSTANTIATE_TEST_SUITE_P(Signals, TrayEndSignalTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP, SIGQUIT),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// The icon's pixels as the program's icon file holds them: 32 x 32 at 24 bits with a mask.
std::vector<std::uint32_t> MainIconPixels() {
    std::ifstream in(std::string(KULIFA_E2E_ASSETS) + "/mainicon.ico", std::ios::binary);
    const std::string d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t colours = 6 + 16 + 40, mask = colours + 32 * 96;
    if (d.size() < mask + 32 * 4) return {};
    std::vector<std::uint32_t> out(32 * 32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const auto* p =
                reinterpret_cast<const unsigned char*>(d.data() + colours + (31 - y) * 96 + x * 3);
            const bool clear =
                (static_cast<unsigned char>(d[mask + (31 - y) * 4 + x / 8]) >> (7 - x % 8)) & 1;
            out[y * 32 + x] = clear ? 0 : 0xFF000000u | (p[2] << 16) | (p[1] << 8) | p[0];
        }
    return out;
}

// "(<[(32, 32, [byte 0xff, ...])]>,)": the first picture, as 0xAARRGGBB.
std::vector<std::uint32_t> FirstPixmap(const std::string& text, int& width, int& height) {
    const auto start = text.find("[(");
    if (start == std::string::npos || std::sscanf(text.c_str() + start, "[(%d, %d,", &width, &height) != 2)
        return {};
    const auto bytes = text.find("[byte", start);
    const auto end = text.find(']', bytes);
    if (bytes == std::string::npos || end == std::string::npos) return {};
    std::vector<std::uint32_t> pixels;
    std::uint32_t value = 0;
    int n = 0;
    for (auto at = text.find("0x", bytes); at != std::string::npos && at < end;
         at = text.find("0x", at + 2)) {
        value = (value << 8) | static_cast<std::uint32_t>(std::stoul(text.substr(at + 2, 2), nullptr, 16));
        if (++n % 4 == 0) pixels.push_back(std::exchange(value, 0));
    }
    return pixels;
}

// Not run for the Windows build (nor the next one): StatusNotifierItem is the Linux desktop's
// protocol; Wine's shell docks its icons with XEmbed only.
TEST_F(TrayTest, StatusNotifierItemWithTooltipIconAndMenuAtThePoint) {
    Start(false, true);
    ASSERT_NE(X().WaitForWindow("MainForm"), 0u);
    ASSERT_TRUE(X().WaitFor([&] { return ItemRegistered(); })) << "not registered: " << RegisteredItems();

    EXPECT_NE(ItemProperty("ToolTip").find("'Mouchy snězte si mně...'"), std::string::npos)
        << ItemProperty("ToolTip");
    EXPECT_NE(ItemProperty("Title").find("'Kulifa2'"), std::string::npos) << ItemProperty("Title");
    EXPECT_NE(ItemProperty("Status").find("'Active'"), std::string::npos);
    int w = 0, h = 0;
    const auto pixels = FirstPixmap(ItemProperty("IconPixmap"), w, h);
    EXPECT_EQ(w, 32);
    EXPECT_EQ(h, 32);
    const auto want = MainIconPixels();
    ASSERT_EQ(want.size(), 32u * 32u);
    EXPECT_TRUE(pixels == want) << "the icon is not the program's";
    std::this_thread::sleep_for(300ms);
    X().CaptureScreen().SavePng(OutPath("e2e-tray-sni.png"));

    // Left click and the secondary activation: nothing.
    ASSERT_TRUE(ItemCall("org.kde.StatusNotifierItem.Activate", {"400", "300"}));
    ASSERT_TRUE(ItemCall("org.kde.StatusNotifierItem.Activate", {"400", "300"}));
    ASSERT_TRUE(ItemCall("org.kde.StatusNotifierItem.SecondaryActivate", {"400", "300"}));
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(Menus().empty()) << "a click opened the menu";
    EXPECT_FALSE(Viewable(Card())) << "a click opened the card";

    // The menu at the point; "O programu" opens the card.
    ContextMenuAt(300, 500);
    const Window menu = WaitForOne([&] { return Menus(); });
    ASSERT_NE(menu, 0u) << "no menu";
    const auto g = X().Geometry(menu);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->left, 300);
    EXPECT_EQ(g->top, 500);
    std::this_thread::sleep_for(100ms);
    TapKey(XK_Down);
    TapKey(XK_Return);
    ASSERT_TRUE(X().WaitFor([&] { return Viewable(Card()); })) << "no card";
    TapKey(XK_Escape);
    ASSERT_TRUE(X().WaitFor([&] { return !Viewable(Card()); }));

    // "Konec": the program ends and the item leaves the watcher.
    ContextMenuAt(300, 500);
    ASSERT_NE(WaitForOne([&] { return Menus(); }), 0u) << "no menu";
    std::this_thread::sleep_for(100ms);
    TapKey(XK_Up);
    TapKey(XK_Return);
    ASSERT_TRUE(program_->Wait(5000ms)) << "the program did not end";
    EXPECT_TRUE(program_->Result().exited && program_->Result().code == 0) << program_->Result().Describe();
    EXPECT_TRUE(X().WaitFor([&] { return !ItemRegistered(); })) << "the item stayed: " << RegisteredItems();
}

// Whoever asks for the menu, and however often, there is one menu at a time, no menu inside
// another's loop: a thousand requests over the bus while one is open leave that one alone on the
// screen, and the fly escapes as soon as it is closed.
TEST_F(TrayTest, AThousandMenuRequestsWhileOneIsOpenLeaveOneMenu) {
    Start(false, true);
    ASSERT_NE(X().WaitForWindow("MainForm"), 0u);
    ASSERT_TRUE(X().WaitFor([&] { return ItemRegistered(); })) << "not registered: " << RegisteredItems();
    ContextMenuAt(300, 400);
    ASSERT_NE(WaitForOne([&] { return Menus(); }), 0u) << "no menu";
    ChildProcess& flood = BusHelper({"context-menus", ItemService(), "1000", "300", "400"});
    ASSERT_TRUE(flood.Wait(30s)) << "the requests were not all sent";
    ASSERT_EQ(flood.Result().code, 0) << flood.Stderr();
    // A call after them is answered once the program has taken them all.
    ASSERT_NE(ItemProperty("Title"), "") << "the program no longer answers on the bus";
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(Menus().size(), 1u) << "menus on the screen after the requests";
    TapKey(XK_Escape);
    EXPECT_TRUE(X().WaitFor([&] { return Menus().empty(); })) << Menus().size() << " menus left after Esc";
    EXPECT_TRUE(FlyEscapes()) << "the fly does not escape after the menu closed";
    EXPECT_TRUE(program_->Running()) << program_->Result().Describe();
}

// The host's point may be anything a 32-bit integer holds: the menu opens wholly on the screen,
// closes with Esc, and the program carries on (the sanitizer build stops at an overflow).
TEST_F(TrayTest, TheMenuOpensWhollyOnTheScreenWhereverTheHostAsks) {
    Start(false, true);
    ASSERT_NE(X().WaitForWindow("MainForm"), 0u);
    ASSERT_TRUE(X().WaitFor([&] { return ItemRegistered(); })) << "not registered: " << RegisteredItems();
    const std::pair<long long, long long> points[] = {
        {INT_MAX, INT_MAX}, {INT_MIN, INT_MIN}, {100000, -5000}, {-300, -300}, {INT_MIN, INT_MAX}};
    for (const auto& [x, y] : points) {
        SCOPED_TRACE("at (" + std::to_string(x) + ", " + std::to_string(y) + ")");
        // Typed, so that gdbus takes a negative number for no option of its own.
        ASSERT_TRUE(ItemCall("org.kde.StatusNotifierItem.ContextMenu",
                             {"int32 " + std::to_string(x), "int32 " + std::to_string(y)}))
            << "the call failed";
        const Window menu = WaitForOne([&] { return Menus(); });
        ASSERT_NE(menu, 0u) << "no menu";
        const auto g = X().Geometry(menu);
        ASSERT_TRUE(g);
        EXPECT_TRUE(g->left >= 0 && g->top >= 0 && g->left + g->width <= 1024 && g->top + g->height <= 768)
            << "the menu is at " << g->left << "," << g->top << " " << g->width << " x " << g->height;
        TapKey(XK_Escape);
        ASSERT_TRUE(X().WaitFor([&] { return Menus().empty(); })) << "Esc did not close it";
    }
    EXPECT_TRUE(FlyEscapes());
    EXPECT_TRUE(program_->Running()) << program_->Result().Describe();
}

// However the menu closes, the very next touch makes the fly escape.
TEST_F(TrayTest, AfterTheMenuClosesAnyWayTheNextTouchMakesTheFlyEscape) {
    Start(false, true);
    ASSERT_NE(X().WaitForWindow("MainForm"), 0u);
    ASSERT_TRUE(X().WaitFor([&] { return ItemRegistered(); })) << "not registered: " << RegisteredItems();
    const char* ways[] = {"a click outside", "a click outside", "a click outside", "Esc", "an item"};
    for (const char* way : ways) {
        SCOPED_TRACE(std::string("closed by ") + way);
        ContextMenuAt(300, 400);
        ASSERT_NE(WaitForOne([&] { return Menus(); }), 0u) << "no menu";
        std::this_thread::sleep_for(100ms);
        if (way[0] == 'a' && way[2] == 'c') {
            // On the desk, away from the menu and from the fly.
            const auto fly = X().Geometry(X().FindWindowByName("MainForm"));
            X().MovePointer(fly && fly->left > 500 ? 100 : 900, 650);
            X().PointerButton(1, true);
            X().PointerButton(1, false);
        } else if (way[0] == 'E') {
            TapKey(XK_Escape);
        } else {
            TapKey(XK_Down);  // "O programu", and its card closed with Esc
            TapKey(XK_Return);
            ASSERT_TRUE(X().WaitFor([&] { return Viewable(Card()); })) << "no card";
            TapKey(XK_Escape);
            ASSERT_TRUE(X().WaitFor([&] { return !Viewable(Card()); }));
        }
        ASSERT_TRUE(X().WaitFor([&] { return Menus().empty(); })) << "the menu stayed";
        EXPECT_TRUE(FlyEscapes()) << "the first touch after the menu was lost";
    }
    EXPECT_TRUE(program_->Running()) << program_->Result().Describe();
}

// A watcher that takes 4 s to answer holds up only the icon: the fly shows and escapes before
// the answer, and the icon is registered after it.
TEST_F(TrayTest, ASlowWatcherHoldsUpOnlyTheIcon) {
    StartSession(false, true);
    ChildProcess& watcher = SlowWatcher(4000);
    program_ = &session_->Launch(ProgramPath());
    ASSERT_NE(X().WaitForWindow("MainForm", 3s), 0u) << "no fly";
    EXPECT_EQ(watcher.Stdout().find("answered RegisterStatusNotifierItem"), std::string::npos)
        << "the fly showed only after the watcher answered";
    EXPECT_TRUE(FlyEscapes());
    EXPECT_EQ(watcher.Stdout().find("answered RegisterStatusNotifierItem"), std::string::npos)
        << "too slow to tell: the watcher answered before the escape";
    EXPECT_TRUE(X().WaitFor([&] { return ItemRegistered(); }, 10s))
        << "not registered: " << RegisteredItems();
    EXPECT_TRUE(FlyEscapes());
    EXPECT_TRUE(program_->Running()) << program_->Result().Describe();
}

// A watcher that never answers, and no XEmbed tray: the fly works meanwhile, and after the wait
// the program says there is no notification area and ends with 1.
TEST_F(TrayTest, AWatcherThatNeverAnswersEndsInTheErrorBox) {
    StartSession(false, true);
    ChildProcess& watcher = SlowWatcher(-1);
    program_ = &session_->Launch(ProgramPath());
    ASSERT_NE(X().WaitForWindow("MainForm", 3s), 0u) << "no fly";
    EXPECT_TRUE(FlyEscapes());
    EXPECT_NE(watcher.Stdout().find("held RegisterStatusNotifierItem"), std::string::npos)
        << watcher.Stdout();
    const Window box = X().WaitForWindow("Application Error", 15s);
    ASSERT_NE(box, 0u) << "no error box";
    ASSERT_TRUE(X().WaitFor([&] { return Viewable(box); }));
    TapKey(XK_Return);
    ASSERT_TRUE(program_->Wait(5000ms)) << "the program did not end";
    EXPECT_TRUE(program_->Result().exited && program_->Result().code == 1) << program_->Result().Describe();
    EXPECT_NE(program_->Stderr().find("no notification area was found"), std::string::npos)
        << program_->Stderr();
}

TEST_F(TrayTest, MovesToTheXEmbedTrayWhenTheWatcherGoesAndBackWhenItComes) {
    Start(true, true);
    ASSERT_TRUE(X().WaitFor([&] { return ItemRegistered(); })) << "not registered: " << RegisteredItems();
    EXPECT_TRUE(Docked().empty()) << "in both notification areas at once";

    session_->StopStatusNotifierHost();
    ASSERT_NE(WaitForOne([&] { return Docked(); }), 0u) << "not in the XEmbed tray after the watcher left";
    // And it works there.
    RightClick(IconCentre());
    ASSERT_NE(WaitForOne([&] { return Menus(); }), 0u) << "no menu";
    TapKey(XK_Escape);
    ASSERT_TRUE(X().WaitFor([&] { return Menus().empty(); }));

    session_->StartStatusNotifierHost();
    ASSERT_TRUE(X().WaitFor([&] { return ItemRegistered(); })) << "not back: " << RegisteredItems();
    EXPECT_TRUE(X().WaitFor([&] { return Docked().empty(); })) << "still in the XEmbed tray";
    ContextMenuAt(400, 400);
    EXPECT_NE(WaitForOne([&] { return Menus(); }), 0u) << "no menu";
    TapKey(XK_Escape);
    EXPECT_TRUE(program_->Running());
}

// A tray host of the test's own: it takes the tray selection, announces itself and counts the
// dock requests that reach it.
class FakeTrayHost {
public:
    explicit FakeTrayHost(XDriver& x) : x_(x) {
        Display* d = x.Raw();
        window_ = XCreateSimpleWindow(d, x.Root(), 0, 0, 1, 1, 0, 0, 0);
        const Atom selection = x.Intern("_NET_SYSTEM_TRAY_S0");
        XSetSelectionOwner(d, selection, window_, CurrentTime);
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = x.Root();
        ev.xclient.message_type = x.Intern("MANAGER");
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = CurrentTime;
        ev.xclient.data.l[1] = static_cast<long>(selection);
        ev.xclient.data.l[2] = static_cast<long>(window_);
        XSendEvent(d, x.Root(), False, StructureNotifyMask, &ev);
        x.Sync();
    }
    ~FakeTrayHost() { XDestroyWindow(x_.Raw(), window_); }
    // The windows that asked to be docked, one entry a request, over `during`.
    std::vector<Window> Requests(std::chrono::milliseconds during) {
        const Atom opcode = x_.Intern("_NET_SYSTEM_TRAY_OPCODE");
        const auto end = std::chrono::steady_clock::now() + during;
        while (std::chrono::steady_clock::now() < end) {
            x_.Sync();
            XEvent ev;
            while (XCheckTypedWindowEvent(x_.Raw(), window_, ClientMessage, &ev))
                if (ev.xclient.message_type == opcode && ev.xclient.data.l[1] == 0)
                    requests_.push_back(static_cast<Window>(ev.xclient.data.l[2]));
            std::this_thread::sleep_for(20ms);
        }
        return requests_;
    }

private:
    XDriver& x_;
    Window window_ = 0;
    std::vector<Window> requests_;
};

// Not run for the Windows build: under Wine the dock requests are Wine's shell's, not the program's.
TEST_F(TrayTest, EachNewTrayHostGetsOneDockRequestFromOneWindow) {
    Start();
    ASSERT_NE(WaitForOne([&] { return Docked(); }), 0u);
    session_->StopTray();
    for (int host = 1; host <= 2; ++host) {
        FakeTrayHost fake(X());
        const auto requests = fake.Requests(1500ms);
        ASSERT_EQ(requests.size(), 1u) << "host " << host;
        EXPECT_TRUE(X().Geometry(requests.front())) << "host " << host << ": the window asking is gone";
    }
    EXPECT_TRUE(program_->Running());
}

// With no font at all the texts are boxes, and nothing is said about it. Not run for the Windows
// build: Wine brings fonts of its own.
TEST_F(TrayTest, WithoutAnyFontMenuAndCardWorkAndNothingIsWarned) {
    const std::string dir = std::string(KULIFA_E2E_OUT) + "/e2e-no-fonts";
    std::filesystem::create_directories(dir + "/fonts");
    std::ofstream(dir + "/fonts.conf")
        << "<?xml version=\"1.0\"?>\n<fontconfig><dir>" << dir << "/fonts</dir><cachedir>" << dir
        << "/cache</cachedir></fontconfig>\n";
    Start(true, false, {"FONTCONFIG_FILE=" + dir + "/fonts.conf"});
    ASSERT_NE(X().WaitForWindow("MainForm"), 0u);
    Choose(XK_Down);  // "O programu"
    ASSERT_TRUE(X().WaitFor([&] { return Viewable(Card()); })) << "no card";
    TapKey(XK_Escape);
    ASSERT_TRUE(X().WaitFor([&] { return !Viewable(Card()); }));
    Choose(XK_Up);  // "Konec"
    ASSERT_TRUE(program_->Wait(5000ms)) << "the program did not end";
    EXPECT_TRUE(program_->Result().exited && program_->Result().code == 0) << program_->Result().Describe();
    EXPECT_EQ(program_->Stderr(), "");
}

// What only the Windows build has, under Wine.
class TrayTestWindows : public TrayTest {
protected:
    void SetUp() override {
        if (!IsWindowsProgram(ProgramPath())) GTEST_SKIP() << "for the Windows build";
    }
};

// Started by a shortcut set to "minimized" (SW_SHOWMINNOACTIVE): the program starts minimized
// and the fly never shows, while the icon and its menu work as in any start.
TEST_F(TrayTestWindows, AMinimizedStartShowsNoFlyButTheIconAndTheMenuWork) {
    StartSession();
    program_ = &session_->Launch(EnvOr("KULIFA_E2E_WIN_HELPER"), {"start", "7", ProgramPath()});
    ASSERT_NE(WaitForOne([&] { return Docked(); }), 0u) << "no icon";
    std::this_thread::sleep_for(1000ms);
    EXPECT_EQ(X().FindWindowByName("MainForm", true), 0u) << "the fly is on screen";
    // Nothing of the program is on screen: no taskbar button's window either.
    EXPECT_TRUE(Find([&](Window w) { return X().ClassName(w) == "kulifa2.exe"; }).empty());
    Choose(XK_Up);  // "Konec"
    ASSERT_TRUE(program_->Wait(5000ms)) << "the program did not end";
    EXPECT_TRUE(program_->Result().exited && program_->Result().code == 0) << program_->Result().Describe();
    EXPECT_TRUE(X().WaitFor([&] { return Docked().empty(); })) << "the icon stayed";
}

// A DLL put beside the exe, as whatever else was downloaded lies beside it in a downloads
// folder, never runs: what the system loads for the program after its start (the theme's
// library with the first window, the shell's and the libraries those need once the icon is
// added) comes from the system folder only. Wine takes its own copy of a system DLL before a
// file of that name elsewhere; told to take the file it finds first, as Windows does for a DLL
// that is not one of its known DLLs, it loads a uxtheme.dll or shlwapi.dll planted here into a
// program that still searches its own folder. version.dll, the name most often planted, lies
// there too but is left to Wine: Wine's own user32 needs it before any of the program's code
// runs, where on Windows nothing the program imports does.
TEST_F(TrayTestWindows, ADllBesideTheProgramNeverRuns) {
    StartSession();
    const std::filesystem::path folder = std::filesystem::path(session_->TempDir()) / "Downloads";
    std::filesystem::create_directories(folder);
    const std::filesystem::path exe = folder / "Kulifa2.exe";
    std::filesystem::copy_file(ProgramPath(), exe);
    const std::string planted = EnvOr("KULIFA_E2E_PLANTED_DLL");
    ASSERT_TRUE(std::filesystem::exists(planted)) << "KULIFA_E2E_PLANTED_DLL names no file: " << planted;
    const char* names[] = {"uxtheme.dll",  "dwmapi.dll",  "shcore.dll",    "shlwapi.dll",
                           "comctl32.dll", "version.dll", "cryptbase.dll", "profapi.dll"};
    for (const char* name : names) std::filesystem::copy_file(planted, folder / name);
    program_ = &session_->Launch(exe.string(), {},
                                 {"WINEDLLOVERRIDES=mscoree,mshtml=;winemenubuilder.exe=d;"
                                  "uxtheme,dwmapi,shcore,shlwapi,comctl32,cryptbase,profapi=n,b"});
    const bool fly = X().WaitForWindow("MainForm", 5000ms, true) != 0;
    const bool icon = WaitForOne([&] { return Docked(); }) != 0;
    EXPECT_TRUE(fly) << "no fly";
    EXPECT_TRUE(icon) << "no icon";
    for (const char* name : names)
        EXPECT_FALSE(std::filesystem::exists(folder / (std::string(name) + ".ran")))
            << "the " << name << " beside the program ran";
    if (!fly || !icon) return;
    Choose(XK_Up);  // "Konec"
    ASSERT_TRUE(program_->Wait(5000ms)) << "the program did not end";
    EXPECT_TRUE(program_->Result().exited && program_->Result().code == 0) << program_->Result().Describe();
}

// A program started from a console gets Ctrl+C as a console event; Wine turns SIGINT into one
// for a console program, so the probe (the program built as a console program, opening no
// card) stands in. The GUI program itself has no console, and Wine ignores SIGINT for it.
TEST_F(TrayTestWindows, CtrlCOfAConsoleEndsLikeKonec) {
    StartSession();
    program_ = &session_->Launch(EnvOr("KULIFA_E2E_ABOUT_PROBE"), {"0"});
    ASSERT_NE(WaitForOne([&] { return Docked(); }), 0u) << "no icon";
    ASSERT_NE(X().WaitForWindow("MainForm", 5000ms, true), 0u) << "no fly";
    ::kill(program_->Pid(), SIGINT);
    ASSERT_TRUE(program_->Wait(5000ms)) << "the program did not end";
    EXPECT_TRUE(program_->Result().exited && program_->Result().code == 0) << program_->Result().Describe();
    EXPECT_TRUE(X().WaitFor([&] { return Docked().empty(); })) << "the icon stayed";
}

}  // namespace
