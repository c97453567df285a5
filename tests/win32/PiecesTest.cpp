// The Win32 backend's translations that need no window.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/win32/Pieces.h"

namespace {

using namespace platform;
using namespace platform::win32;

// One table row per message runs through DecodeMouseMessage, and SCOPED_TRACE puts the message
// number into any failure. The rest checks how buttons and modifier keys are folded into one set
// of bits, and how a point is unpacked from an LPARAM.
TEST(Win32Pieces, MouseMessagesAndTheirShiftState) {
    struct Case {
        UINT msg;
        MouseMessage::Kind kind;
        MouseButton button;
    };
    const Case cases[] = {
        {WM_MOUSEMOVE, MouseMessage::Move, MouseButton::Left},
        {WM_LBUTTONDOWN, MouseMessage::Down, MouseButton::Left},
        {WM_LBUTTONUP, MouseMessage::Up, MouseButton::Left},
        {WM_RBUTTONDOWN, MouseMessage::Down, MouseButton::Right},
        {WM_RBUTTONUP, MouseMessage::Up, MouseButton::Right},
        {WM_MBUTTONDOWN, MouseMessage::Down, MouseButton::Middle},
        {WM_MBUTTONUP, MouseMessage::Up, MouseButton::Middle},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.msg);
        const auto m = DecodeMouseMessage(c.msg);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->kind, c.kind);
        // A move belongs to no button, so the Left in its row only fills the field and is not
        // compared.
        if (c.kind != MouseMessage::Move) {
            EXPECT_EQ(m->button, c.button);
        }
    }
    // Messages outside the table give an empty result, not some default kind.
    EXPECT_FALSE(DecodeMouseMessage(WM_MOUSEWHEEL));
    EXPECT_FALSE(DecodeMouseMessage(WM_KEYDOWN));

    EXPECT_EQ(ShiftFromMouseKeys(MK_LBUTTON, false), unsigned{kLeftButton});
    // The MK_ flags have no bit for Alt, which is why it comes in as a separate bool.
    EXPECT_EQ(ShiftFromMouseKeys(MK_LBUTTON | MK_SHIFT | MK_CONTROL, true),
              unsigned{kLeftButton | kShift | kCtrl | kAlt});
    EXPECT_EQ(ShiftFromMouseKeys(MK_RBUTTON | MK_MBUTTON, false), unsigned{kRightButton | kMiddleButton});
    EXPECT_EQ(ShiftFromModifiers(true, false, true), unsigned{kShift | kAlt});
    EXPECT_FALSE(AnyButton(kShift | kCtrl | kAlt));
    EXPECT_TRUE(AnyButton(kMiddleButton));

    // Client coordinates are signed: a captured pointer left of or above the window.
    EXPECT_EQ(PointFromLParam(MAKELPARAM(-3, -40)), (Point{-3, -40}));
    // The coordinates travel as 16-bit halves: -3 above is packed as 0xFFFD and would read as
    // 65533 without sign extension, which leaves 1200 and 5 unchanged.
    EXPECT_EQ(PointFromLParam(MAKELPARAM(1200, 5)), (Point{1200, 5}));
}

TEST(Win32Pieces, KeysAndStartupShowCommands) {
    EXPECT_EQ(KeyFromVirtualKey(VK_RETURN), Key::Enter);
    EXPECT_EQ(KeyFromVirtualKey(VK_ESCAPE), Key::Escape);
    EXPECT_EQ(KeyFromVirtualKey(VK_SPACE), Key::Space);
    EXPECT_EQ(KeyFromVirtualKey(VK_TAB), Key::Tab);
    EXPECT_EQ(KeyFromVirtualKey('A'), Key::Other);

    EXPECT_EQ(StartupShowFrom(0, SW_SHOWMINNOACTIVE), StartupShow::Normal);  // the flag is not set
    EXPECT_EQ(StartupShowFrom(STARTF_USESHOWWINDOW, SW_SHOWMINNOACTIVE), StartupShow::MinimizedNoActivate);
    EXPECT_EQ(StartupShowFrom(STARTF_USESHOWWINDOW, SW_SHOWMAXIMIZED), StartupShow::Maximized);
    EXPECT_EQ(StartupShowFrom(STARTF_USESHOWWINDOW, SW_SHOWNORMAL), StartupShow::Normal);
    // A request to start hidden is not honoured: it gives the ordinary start.
    EXPECT_EQ(StartupShowFrom(STARTF_USESHOWWINDOW, SW_HIDE), StartupShow::Normal);
}

TEST(Win32Pieces, TextsBecomeUtf16AndBack) {
    const std::string czech = "Mouchy sn\u011bzte si mn\u011b...";
    EXPECT_EQ(Widen(czech), L"Mouchy sn\u011bzte si mn\u011b...");
    EXPECT_EQ(Narrow(Widen(czech)), czech);
    // U+1F41D less 0x10000 is 0xF41D; its upper ten bits, 0x3D, give D83D and its lower ten, 0x1D,
    // give DC1D.
    EXPECT_EQ(Widen("\xF0\x9F\x90\x9D"), std::wstring(L"\xD83D\xDC1D"));  // outside the BMP: a pair
    // The bad byte costs one U+FFFD and the text after it is kept.
    EXPECT_EQ(Widen("a\xFFz"), L"a\uFFFDz");                              // not UTF-8
    EXPECT_EQ(Widen(""), L"");
}

TEST(Win32Pieces, NotifyIconDataFromTheInterfacesIcon) {
    // Left uninitialised, so every field checked below must have been written by
    // FillNotifyIconData.
    NOTIFYICONDATAW n;
    const HWND owner = reinterpret_cast<HWND>(0x1234);
    const HICON icon = reinterpret_cast<HICON>(0x5678);
    TrayIconParams p;
    p.id = 3;
    p.tip = "Mouchy sn\u011bzte si mn\u011b...";
    FillNotifyIconData(n, p, owner, WM_APP + 4, icon);
    EXPECT_EQ(n.cbSize, sizeof(NOTIFYICONDATAW));
    EXPECT_EQ(n.hWnd, owner);
    EXPECT_EQ(n.uID, 3u);
    EXPECT_EQ(n.uFlags, UINT{NIF_MESSAGE | NIF_ICON | NIF_TIP});
    EXPECT_EQ(n.uCallbackMessage, UINT{WM_APP + 4});
    EXPECT_EQ(n.hIcon, icon);
    EXPECT_STREQ(n.szTip, L"Mouchy sn\u011bzte si mn\u011b...");

    // No picture, no tip: only the callback.
    p.tip.clear();
    // The struct still holds the first call's icon and tip, so this also shows that a refill
    // leaves no old tip behind.
    FillNotifyIconData(n, p, owner, WM_APP + 4, nullptr);
    EXPECT_EQ(n.uFlags, UINT{NIF_MESSAGE});
    EXPECT_EQ(n.szTip[0], L'\0');

    // The shell's field holds 127 characters; a character outside the BMP is never cut in half.
    p.tip = std::string(126, 'x') + "\xF0\x9F\x90\x9D";  // two UTF-16 units at 127 and 128
    // The field has 128 units with the terminator. The x's take indexes 0 to 125, so the pair
    // would need 126 and 127 and leave no room for the zero; its first half alone would fit but be
    // broken text, so both go.
    FillNotifyIconData(n, p, owner, WM_APP + 4, icon);
    EXPECT_EQ(std::wcslen(n.szTip), 126u);
    EXPECT_EQ(std::wstring(n.szTip), std::wstring(126, L'x'));
}

TEST(Win32Pieces, TheShellsCallbackAsTrayEvents) {
    struct Case {
        UINT message;
        // Empty for a callback message that must produce no event.
        std::optional<TrayEvent::Kind> kind;
        MouseButton button;
    };
    const Case cases[] = {
        {WM_LBUTTONDOWN, TrayEvent::Press, MouseButton::Left},
        {WM_LBUTTONUP, TrayEvent::Release, MouseButton::Left},
        {WM_LBUTTONDBLCLK, TrayEvent::DoubleClick, MouseButton::Left},
        {WM_RBUTTONDOWN, TrayEvent::Press, MouseButton::Right},
        {WM_RBUTTONUP, TrayEvent::Release, MouseButton::Right},
        {WM_RBUTTONDBLCLK, TrayEvent::DoubleClick, MouseButton::Right},
        {WM_MBUTTONDOWN, TrayEvent::Press, MouseButton::Middle},
        {WM_MBUTTONUP, TrayEvent::Release, MouseButton::Middle},
        {WM_MBUTTONDBLCLK, TrayEvent::DoubleClick, MouseButton::Middle},
        {WM_MOUSEMOVE, std::nullopt, MouseButton::Left},
        {WM_USER, std::nullopt, MouseButton::Left},
    };
    for (const Case& c : cases) {
        const auto e = TrayEventFromCallback(c.message, {7, 9});
        // Has to be an ASSERT: past it, an event implies that c.kind holds a value, so reading
        // *c.kind below is valid.
        ASSERT_EQ(e.has_value(), c.kind.has_value()) << c.message;
        if (!e) continue;
        EXPECT_EQ(e->kind, *c.kind) << c.message;
        EXPECT_EQ(e->button, c.button) << c.message;
        EXPECT_EQ(e->screen, (Point{7, 9}));
    }
}

TEST(Win32Pieces, TheSmallIconAveragesWithoutTransparentColour) {
    Image big;
    big.width = big.height = 4;
    big.pixels.assign(16, 0x00FFFFFF);  // transparent white
    // Top left quarter: opaque red; top right: half red, half transparent; bottom left: green
    // and blue.
    for (int i : {0, 1, 4, 5}) big.pixels[i] = 0xFFFF0000;
    // The index is y * 4 + x, so 2 and 6 are column 2 of the two upper rows; column 3 stays
    // transparent white.
    big.pixels[2] = big.pixels[6] = 0xFFFF0000;
    big.pixels[8] = big.pixels[9] = 0xFF00FF00;
    big.pixels[12] = big.pixels[13] = 0xFF0000FF;
    const Image small = ScaleImage(big, 2, 2);
    ASSERT_TRUE(small.Valid());
    EXPECT_EQ(small.At(0, 0), 0xFFFF0000u);
    // Alpha is (255 + 0 + 255 + 0) / 4 = 127.5, rounded up to 0x80. Colours must be weighted by
    // alpha: a plain average would let the transparent white in and give a pink of about FF8080.
    EXPECT_EQ(small.At(1, 0), 0x80FF0000u);  // half covered, and still pure red
    EXPECT_EQ(small.At(0, 1), 0xFF008080u);
    // With no coverage at all the weights sum to zero, and the result is plain zero, without the
    // hidden white.
    EXPECT_EQ(small.At(1, 1), 0x00000000u);
    EXPECT_FALSE(ScaleImage(Image{}, 16, 16).Valid());
}

}  // namespace
