// The Win32 backend with the real program on it, driven by the messages Windows sends: what an
// end-to-end test under Wine cannot reach. Needs a display (Wine's X11 driver; the test runs in
// a private Xvfb); the shell's notification area and the message box are recorded instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/AboutUnit.h"
#include "app/MainUnit.h"
#include "app/placement.h"
#include "components/ComponentClasses.h"
#include "platform/win32/Gdi.h"
#include "platform/win32/Win32Backend.h"
#include "ui/Application.h"
#include "ui/WindowSystem.h"

namespace {

using platform::win32::Win32Backend;

BOOL CALLBACK CollectWindow(HWND w, LPARAM out) {
    reinterpret_cast<std::vector<HWND>*>(out)->push_back(w);
    return TRUE;
}

// The top-level windows of this thread (the program's).
std::vector<HWND> ThreadWindows() {
    std::vector<HWND> all;
    EnumThreadWindows(GetCurrentThreadId(), &CollectWindow, reinterpret_cast<LPARAM>(&all));
    return all;
}

struct Box {
    HWND owner;
    std::wstring text, caption;
    UINT type;
};

// The shell and the message box as the tests see them.
struct Shell {
    bool present = true;
    std::vector<std::pair<DWORD, NOTIFYICONDATAW>> calls;
    std::vector<Box> boxes;
    std::vector<HWND> visibleAtBox;  // the program's windows on screen while a box was open
    std::vector<HWND> enabledAtBox;  // and those that took input

    Win32Backend::SystemCalls Calls() {
        Win32Backend::SystemCalls c;
        c.notificationArea = [this] { return present; };
        c.notifyIcon = [this](DWORD message, NOTIFYICONDATAW* data) {
            calls.emplace_back(message, *data);
            return present || message == NIM_DELETE ? TRUE : FALSE;
        };
        c.messageBox = [this](HWND owner, const std::wstring& text, const std::wstring& caption, UINT type) {
            boxes.push_back({owner, text, caption, type});
            for (HWND w : ThreadWindows()) {
                if (IsWindowVisible(w)) visibleAtBox.push_back(w);
                if (IsWindowEnabled(w)) enabledAtBox.push_back(w);
            }
            return IDOK;
        };
        return c;
    }
    std::vector<NOTIFYICONDATAW> Of(DWORD message) const {
        std::vector<NOTIFYICONDATAW> out;
        for (const auto& [m, d] : calls)
            if (m == message) out.push_back(d);
        return out;
    }
};

// The clock stands still, so that the escape's place is known.
class FixedClockBackend : public Win32Backend {
public:
    using Win32Backend::Win32Backend;
    platform::TimeOfDay UtcTimeOfDay() override { return time; }
    platform::TimeOfDay time{12, 34, 56, 789};
};

class Win32Program : public ::testing::Test {
protected:
    void SetUp() override {
        backend = std::make_unique<FixedClockBackend>(shell.Calls());
        RegisterComponentClasses();
        SetWindowSystem(backend.get());
        app = std::make_unique<TApplication>("Kulifa2");
        Application->Initialize();
    }
    void TearDown() override {
        app.reset();
        MainForm = nullptr;
        AboutForm = nullptr;
        SetWindowSystem(nullptr);
        backend.reset();
    }
    // The start-up of the entry point, up to where the event loop would begin.
    void Start() {
        Application->CreateForm(MainForm);
        Application->CreateForm(AboutForm);
        MainForm->Show();
        fly = backend->NativeWindow(MainForm->Handle());
        ASSERT_NE(fly, nullptr);
    }
    RECT FlyRect() const {
        RECT r{};
        GetWindowRect(fly, &r);
        return r;
    }
    // The middle of the shape's largest rectangle, in the fly's client pixels.
    POINT ShapePixel() const {
        const auto& rects = MainForm->PlasmaForm1->Mask().Rects();
        const auto big = std::max_element(rects.begin(), rects.end(), [](const auto& a, const auto& b) {
            return a.Width() * a.Height() < b.Width() * b.Height();
        });
        return {(big->left + big->right) / 2, (big->top + big->bottom) / 2};
    }

    Shell shell;
    std::unique_ptr<FixedClockBackend> backend;
    std::unique_ptr<TApplication> app;
    HWND fly = nullptr;
};

// What reached the fly's window procedure from the system while a hook was set.
struct FlyTrace {
    static inline HWND fly = nullptr;
    static inline std::vector<UINT> posFlags;  // WM_WINDOWPOSCHANGED
    static inline int showMessages = 0;        // WM_SHOWWINDOW
    static LRESULT CALLBACK Hook(int code, WPARAM w, LPARAM l) {
        const auto* m = reinterpret_cast<const CWPSTRUCT*>(l);
        if (code == HC_ACTION && m->hwnd == fly) {
            if (m->message == WM_WINDOWPOSCHANGED)
                posFlags.push_back(reinterpret_cast<WINDOWPOS*>(m->lParam)->flags);
            if (m->message == WM_SHOWWINDOW) ++showMessages;
        }
        return CallNextHookEx(nullptr, code, w, l);
    }
};

// Under Wine a press on the fly never reaches the program (the pointer's arrival is a move, and
// the fly is gone before the press), so the drag is driven here with Windows' own sequence.
TEST_F(Win32Program, ADragCapturesThePointerEscapesAsOneMoveAndFollowsIt) {
    ASSERT_NO_FATAL_FAILURE(Start());
    RECT r = FlyRect();
    EXPECT_EQ(r.left, 333);
    EXPECT_EQ(r.top, 216);
    EXPECT_EQ(r.right - r.left, 104);
    EXPECT_EQ(r.bottom - r.top, 119);
    SetCursorPos(1000, 740);  // the real pointer is elsewhere; the messages say where it is

    const POINT p = ShapePixel();
    SendMessageW(fly, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(p.x, p.y));
    EXPECT_EQ(GetCapture(), fly) << "the press does not capture the pointer";

    FlyTrace::fly = fly;
    FlyTrace::posFlags.clear();
    FlyTrace::showMessages = 0;
    HHOOK hook = SetWindowsHookExW(WH_CALLWNDPROC, &FlyTrace::Hook, nullptr, GetCurrentThreadId());
    ASSERT_NE(hook, nullptr);
    SendMessageW(fly, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(p.x + 9, p.y + 6));
    UnhookWindowsHookEx(hook);

    // The escape's place by the clock, then the drag's offset from the press.
    const auto to =
        placement::NextPosition(backend->time, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
    r = FlyRect();
    EXPECT_EQ(r.left, to.left + 9);
    EXPECT_EQ(r.top, to.top + 6);
    EXPECT_TRUE(IsWindowVisible(fly));
    EXPECT_EQ(GetCapture(), fly) << "the capture did not survive the escape";
    // Hidden and shown again by the program, but never by the system: two moves (the escape
    // and the drag), no hide, no show.
    EXPECT_EQ(FlyTrace::showMessages, 0);
    ASSERT_EQ(FlyTrace::posFlags.size(), 2u);
    for (UINT f : FlyTrace::posFlags) {
        EXPECT_FALSE(f & (SWP_HIDEWINDOW | SWP_SHOWWINDOW)) << std::hex << f;
        EXPECT_TRUE(f & SWP_NOACTIVATE) << std::hex << f;
    }

    // Windows' own move after a window moved under the resting pointer (where the last move
    // left it) is no touch.
    POINT rest{333 + p.x + 9, 216 + p.y + 6};
    ScreenToClient(fly, &rest);
    SendMessageW(fly, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(rest.x, rest.y));
    EXPECT_EQ(FlyRect().left, r.left);
    EXPECT_EQ(FlyRect().top, r.top);

    SendMessageW(fly, WM_LBUTTONUP, 0, MAKELPARAM(p.x + 9, p.y + 6));
    EXPECT_EQ(GetCapture(), nullptr) << "the release does not free the pointer";
    EXPECT_EQ(GetForegroundWindow() == fly, false) << "the fly took the focus";
}

// Pumps the loop until done() holds or a few seconds pass (a timer wakes it to look).
bool RunFor(Win32Backend& backend, const std::function<bool()>& done) {
    const DWORD until = GetTickCount() + 5000;
    const UINT_PTR timer = SetTimer(nullptr, 0, 50, nullptr);
    backend.RunUntil([&] { return done() || GetTickCount() > until; });
    KillTimer(nullptr, timer);
    return done();
}

TEST_F(Win32Program, TheApplicationWindowMinimizesTheProgramAndBringsItBack) {
    ASSERT_NO_FATAL_FAILURE(Start());
    HWND app = backend->NativeWindow(Application->Handle());
    ASSERT_NE(app, nullptr);
    // A real top-level window that would carry the taskbar button; hidden again by FormActivate.
    EXPECT_EQ(GetWindow(app, GW_OWNER), nullptr);
    EXPECT_TRUE(GetWindowLongW(app, GWL_STYLE) & WS_MINIMIZEBOX);
    EXPECT_FALSE(GetWindowLongW(app, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
    EXPECT_FALSE(IsWindowVisible(app));
    // The fly: owned by it (no button of its own), topmost, never activated.
    EXPECT_EQ(GetWindow(fly, GW_OWNER), app);
    EXPECT_TRUE(GetWindowLongW(fly, GWL_EXSTYLE) & WS_EX_TOPMOST);
    EXPECT_TRUE(GetWindowLongW(fly, GWL_EXSTYLE) & WS_EX_NOACTIVATE);

    Application->Minimize();
    EXPECT_TRUE(RunFor(*backend, [] { return Application->Minimized(); })) << "no Minimized";
    EXPECT_TRUE(IsIconic(app));
    EXPECT_FALSE(IsWindowVisible(fly)) << "the fly stays on screen with the program minimized";
    Application->Restore();
    EXPECT_TRUE(RunFor(*backend, [] { return !Application->Minimized(); })) << "no Restored";
    EXPECT_FALSE(IsIconic(app));
    EXPECT_TRUE(IsWindowVisible(fly)) << "the fly did not come back";
}

// Until the shell has the icon: it waits for the fly's first paint.
bool Docked(Win32Backend& backend, const Shell& shell) {
    return RunFor(backend, [&] { return !shell.Of(NIM_ADD).empty(); });
}

TEST_F(Win32Program, TheIconComesBackWhenTheShellAnnouncesANewTaskbar) {
    ASSERT_NO_FATAL_FAILURE(Start());
    EXPECT_TRUE(shell.calls.empty()) << "the shell was asked before the fly was painted";
    ASSERT_TRUE(Docked(*backend, shell)) << "the icon never reached the shell";
    ASSERT_EQ(shell.calls.size(), 1u) << "the shell was asked more than to add the icon";
    const auto added = shell.Of(NIM_ADD);
    ASSERT_EQ(added.size(), 1u);
    const NOTIFYICONDATAW first = added[0];
    EXPECT_EQ(first.uFlags, UINT{NIF_MESSAGE | NIF_ICON | NIF_TIP});
    EXPECT_NE(first.uCallbackMessage, 0u);
    EXPECT_STREQ(first.szTip, L"Mouchy sn\u011bzte si mn\u011b...");
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(first.hIcon, &info)) << "no icon handle";
    BITMAP bm{};
    GetObjectW(info.hbmColor, sizeof bm, &bm);
    EXPECT_EQ(bm.bmWidth, GetSystemMetrics(SM_CXSMICON));
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);

    // The shell broadcasts to every top-level window: the icon's window must be one.
    shell.calls.clear();
    DWORD_PTR result = 0;
    SendMessageTimeoutW(HWND_BROADCAST, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0, SMTO_ABORTIFHUNG,
                        2000, &result);
    const auto again = shell.Of(NIM_ADD);
    ASSERT_EQ(again.size(), 1u) << "the icon was not added again";
    EXPECT_EQ(again[0].hWnd, first.hWnd);
    EXPECT_EQ(again[0].uID, first.uID);
    EXPECT_EQ(again[0].uFlags, first.uFlags);
    EXPECT_STREQ(again[0].szTip, first.szTip);

    // The shell's callback message reaches the component: the right button's release opens the
    // menu, which a posted Esc closes again.
    PostMessageW(first.hWnd, first.uCallbackMessage, first.uID, WM_RBUTTONUP);
    PostMessageW(first.hWnd, WM_KEYDOWN, VK_ESCAPE, 0);
    const DWORD until = GetTickCount() + 5000;
    const UINT_PTR timer = SetTimer(nullptr, 0, 100, nullptr);  // wakes the loop to look at the time
    backend->RunUntil([&] {
        MSG m;
        return !PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE) || GetTickCount() > until;
    });
    KillTimer(nullptr, timer);
    EXPECT_LT(GetTickCount(), until) << "the menu did not close";
}

TEST_F(Win32Program, TheSessionsEndEndsTheProgramBeforeTheMessageReturns) {
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(Docked(*backend, shell));
    shell.calls.clear();
    const std::vector<HWND> tops = ThreadWindows();
    // Windows asks every top-level window, then tells each that the session ends.
    for (HWND w : tops) EXPECT_NE(SendMessageW(w, WM_QUERYENDSESSION, 0, 0), 0) << "a window refused";
    EXPECT_TRUE(shell.Of(NIM_DELETE).empty()) << "the question alone ended the program";
    for (HWND w : tops)
        if (IsWindow(w)) SendMessageW(w, WM_ENDSESSION, TRUE, 0);
    EXPECT_TRUE(Application->Terminated());
    EXPECT_EQ(shell.Of(NIM_DELETE).size(), 1u) << "the icon is still there";
    EXPECT_FALSE(IsWindow(fly)) << "the fly is still there";
}

// The error box of a refused "O programu" comes while the card is open over the fly.
TEST_F(Win32Program, AMessageBoxIsOwnedByTheTopWindowAndTheRestTakeNoInput) {
    ASSERT_NO_FATAL_FAILURE(Start());
    platform::WindowEvents none;
    platform::WindowParams card;
    card.owner = MainForm->Handle();
    card.bounds = {400, 300, 500, 400};
    const auto c = backend->NewWindow(card, &none);
    backend->Show(c, true);
    backend->ShowMessageBox("Cannot make a visible window modal.", "Kulifa2", platform::MessageIcon::Stop);
    ASSERT_EQ(shell.boxes.size(), 1u);
    EXPECT_EQ(shell.boxes[0].owner, backend->NativeWindow(c)) << "the box is not above the card";
    EXPECT_EQ(shell.boxes[0].type & (MB_ICONSTOP | MB_TASKMODAL), UINT{MB_ICONSTOP | MB_TASKMODAL});
    // The system disables the owner; nothing else of the program took input either.
    for (HWND w : shell.enabledAtBox) EXPECT_EQ(w, backend->NativeWindow(c));
    EXPECT_TRUE(IsWindowEnabled(fly)) << "the fly stayed disabled after the box";
}

TEST(Win32ProgramStart, WithoutANotificationAreaFailsWithTheApplicationErrorBox) {
    Shell shell;
    shell.present = false;
    FixedClockBackend backend(shell.Calls());
    RegisterComponentClasses();
    const int code = TApplication::Main(backend, "Kulifa2", [] {
        Application->Initialize();
        Application->CreateForm(MainForm);
        Application->CreateForm(AboutForm);
        Application->Run();
    });
    MainForm = nullptr;
    AboutForm = nullptr;
    EXPECT_EQ(code, 1);
    ASSERT_EQ(shell.boxes.size(), 1u);
    EXPECT_EQ(shell.boxes[0].caption, L"Application Error");
    EXPECT_NE(shell.boxes[0].text.find(
                  L"Error reading TrayIcon1.SeparateIcon: Cannot create shell notification icon"),
              std::wstring::npos)
        << std::string(shell.boxes[0].text.begin(), shell.boxes[0].text.end());
    EXPECT_EQ(shell.boxes[0].type & (MB_ICONSTOP | MB_TASKMODAL), UINT{MB_ICONSTOP | MB_TASKMODAL});
    EXPECT_EQ(shell.boxes[0].owner, nullptr);
    EXPECT_TRUE(shell.visibleAtBox.empty()) << "a window was on screen behind the box";
}

TEST(Win32Windows, RegionsAndUnknownIds) {
    Shell shell;
    Win32Backend backend(shell.Calls());
    platform::WindowEvents none;
    platform::WindowParams top;
    top.bounds = {100, 100, 200, 180};
    const auto w = backend.NewWindow(top, &none);
    HWND hw = backend.NativeWindow(w);
    ASSERT_TRUE(hw);
    EXPECT_FALSE(IsWindowVisible(hw));
    backend.Show(w, false);
    EXPECT_TRUE(IsWindowVisible(hw));

    HRGN probe = CreateRectRgn(0, 0, 0, 0);
    EXPECT_EQ(GetWindowRgn(hw, probe), ERROR) << "clipped before any region was set";
    backend.SetRegion(w, {{0, 0, 10, 5}, {3, 5, 4, 9}, {8, 8, 8, 20}});  // the last one is empty
    ASSERT_EQ(GetWindowRgn(hw, probe), COMPLEXREGION);
    EXPECT_TRUE(PtInRegion(probe, 9, 4));
    EXPECT_TRUE(PtInRegion(probe, 3, 8));
    EXPECT_FALSE(PtInRegion(probe, 4, 8));
    EXPECT_FALSE(PtInRegion(probe, 50, 50));
    backend.SetRegion(w, {});
    EXPECT_EQ(GetWindowRgn(hw, probe), NULLREGION) << "an empty list clips to nothing";
    backend.ClearRegion(w);
    EXPECT_EQ(GetWindowRgn(hw, probe), ERROR) << "the clipping stays";
    DeleteObject(probe);

    // Ids that never were, or are gone, do nothing.
    backend.DestroyWindow(w);
    EXPECT_FALSE(IsWindow(hw));
    for (platform::WindowId id : {w, platform::WindowId{999}}) {
        backend.Show(id, true);
        backend.SetBounds(id, {0, 0, 5, 5});
        backend.SetRegion(id, {});
        backend.DestroyWindow(id);
        EXPECT_EQ(backend.NativeWindow(id), nullptr);
    }
    platform::TrayIconParams never;
    never.id = 999;
    EXPECT_FALSE(backend.NotifyIcon(platform::NotifyAction::Modify, never));
    EXPECT_FALSE(backend.NotifyIcon(platform::NotifyAction::Delete, never));
    EXPECT_TRUE(shell.calls.empty()) << "an icon the shell never had asks it nothing";
}

// What the system tells the program as a whole: the shell's callback for an icon as typed events
// at the cursor's place, its new taskbar and the display's change, sent to every top-level window.
TEST(Win32Tray, TheShellsMessagesComeAsSystemEvents) {
    struct Heard : platform::SystemEvents {
        std::vector<std::string> log;
        void TrayIconEvent(std::uint32_t id, const platform::TrayEvent& e) override {
            log.push_back("Tray " + std::to_string(id) + " " + std::to_string(e.kind) + " " +
                          std::to_string(static_cast<int>(e.button)) + " at " + std::to_string(e.screen.x) +
                          "," + std::to_string(e.screen.y));
        }
        void NotificationAreaCreated() override { log.push_back("NotificationAreaCreated"); }
        void DisplayChanged() override { log.push_back("DisplayChanged"); }
    } heard;
    Shell shell;
    Win32Backend backend(shell.Calls());
    backend.SetSystemEvents(&heard);
    platform::TrayIconParams icon;
    icon.id = 3;
    icon.tip = "first";
    EXPECT_TRUE(backend.NotifyIcon(platform::NotifyAction::Add, icon));
    ASSERT_EQ(shell.calls.size(), 1u);
    const NOTIFYICONDATAW added = shell.calls[0].second;
    EXPECT_EQ(added.uFlags, UINT{NIF_MESSAGE | NIF_TIP}) << "no picture: no NIF_ICON";
    EXPECT_STREQ(added.szTip, L"first");
    EXPECT_EQ(GetAncestor(added.hWnd, GA_PARENT), GetDesktopWindow()) << "hears no broadcasts";

    SetCursorPos(600, 500);
    SendMessageW(added.hWnd, added.uCallbackMessage, added.uID, WM_MOUSEMOVE);
    SendMessageW(added.hWnd, added.uCallbackMessage, added.uID, WM_RBUTTONUP);
    SendMessageW(added.hWnd, added.uCallbackMessage, added.uID, WM_LBUTTONDBLCLK);
    DWORD_PTR result = 0;
    SendMessageTimeoutW(HWND_BROADCAST, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0, SMTO_ABORTIFHUNG,
                        2000, &result);
    SendMessageTimeoutW(HWND_BROADCAST, WM_DISPLAYCHANGE, 32, MAKELPARAM(1024, 768), SMTO_ABORTIFHUNG, 2000,
                        &result);
    POINT cursor;
    GetCursorPos(&cursor);
    const std::string at = " at " + std::to_string(cursor.x) + "," + std::to_string(cursor.y);
    EXPECT_EQ(heard.log, (std::vector<std::string>{
                             "Tray 3 " + std::to_string(platform::TrayEvent::Release) + " 1" + at,
                             "Tray 3 " + std::to_string(platform::TrayEvent::DoubleClick) + " 0" + at,
                             "NotificationAreaCreated",
                             "DisplayChanged",
                         }));
    // A new taskbar knows none of the icons: a Modify before the program adds it again is refused.
    EXPECT_FALSE(backend.NotifyIcon(platform::NotifyAction::Modify, icon));
    backend.SetSystemEvents(nullptr);
}

TEST(Win32Gdi, TheCanvasDrawsPixelExact) {
    platform::win32::FontCache fonts;
    HDC screen = GetDC(nullptr);
    platform::win32::DibCanvas canvas(screen, 8, 4, fonts);
    ReleaseDC(nullptr, screen);
    ASSERT_TRUE(canvas.Ok());
    canvas.FillRect({-5, -5, 100, 100}, 0x102030);
    canvas.FillRect({1, 1, 3, 2}, 0xFF0000);
    platform::Image img;
    img.width = 3;
    img.height = 1;
    img.pixels = {0x00FFFFFF, 0xFF00FF00, 0x800000FF};
    canvas.DrawImage({6, 3}, img);  // its last pixel is off the canvas
    canvas.DrawImage({4, 0}, img);
    const std::uint32_t* px = canvas.Pixels();
    auto at = [&](int x, int y) { return px[y * 8 + x] & 0xFFFFFF; };
    EXPECT_EQ(at(0, 0), 0x102030u);
    EXPECT_EQ(at(1, 1), 0xFF0000u);
    EXPECT_EQ(at(2, 1), 0xFF0000u);
    EXPECT_EQ(at(3, 1), 0x102030u);
    EXPECT_EQ(at(4, 0), 0x102030u);  // alpha 0: not drawn
    EXPECT_EQ(at(5, 0), 0x00FF00u);
    EXPECT_EQ(at(6, 0), 0x081098u);  // half blue over the fill
    EXPECT_EQ(at(6, 3), 0x102030u);
    EXPECT_EQ(at(7, 3), 0x00FF00u);

    canvas.DrawString({0, 0, 8, 4}, "W", {"MS Sans Serif", 11, false, false, 0xFFFFFF}, platform::kTextLeft);
    int ink = 0;
    px = canvas.Pixels();
    for (int i = 0; i < 32; ++i)
        ink += (px[i] & 0xFFFFFF) != 0x102030 && (px[i] & 0xFFFFFF) != 0xFF0000 &&
               (px[i] & 0xFFFFFF) != 0x00FF00 && (px[i] & 0xFFFFFF) != 0x081098;
    EXPECT_GT(ink, 0) << "the text drew nothing";
}

}  // namespace
