// The Win32 backend's translations that need no window.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/win32/Pieces.h"

namespace {

using namespace platform;
using namespace platform::win32;

// Feeds fixed values to the functions that translate between Windows' types and the program's own,
// and compares the results. The inputs are message numbers, key codes, strings, icon data and
// small images, so no message loop runs. The tests share no state and may run in any order. Data
// builds the input for the notification icon test, which fills one structure repeatedly to show
// that nothing stays from the call before.
TEST(Win32Pieces, MouseMessagesAndTheirShiftState) {
    struct Case {
        UINT msg;
        MouseMessage::Kind kind;
        MouseButton button;
    };
    // The button given for a move is only a filler and is not compared.
    const Case cases[] = {
        {WM_MOUSEMOVE, MouseMessage::Move, MouseButton::Left},
        {WM_LBUTTONDOWN, MouseMessage::Down, MouseButton::Left},
        {WM_LBUTTONUP, MouseMessage::Up, MouseButton::Left},
        {WM_LBUTTONDBLCLK, MouseMessage::Double, MouseButton::Left},
        {WM_RBUTTONDOWN, MouseMessage::Down, MouseButton::Right},
        {WM_RBUTTONUP, MouseMessage::Up, MouseButton::Right},
        {WM_RBUTTONDBLCLK, MouseMessage::Double, MouseButton::Right},
        {WM_MBUTTONDOWN, MouseMessage::Down, MouseButton::Middle},
        {WM_MBUTTONUP, MouseMessage::Up, MouseButton::Middle},
        {WM_MBUTTONDBLCLK, MouseMessage::Double, MouseButton::Middle},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.msg);
        const auto m = DecodeMouseMessage(c.msg);
        // Stops here on an empty result, since the next lines dereference it.
        ASSERT_TRUE(m);
        EXPECT_EQ(m->kind, c.kind);
        if (c.kind != MouseMessage::Move) {
            EXPECT_EQ(m->button, c.button);
        }
    }
    EXPECT_FALSE(DecodeMouseMessage(WM_MOUSEWHEEL));
    EXPECT_FALSE(DecodeMouseMessage(WM_KEYDOWN));

    // Alt comes as a separate argument because the MK_ flags have no bit for it.
    EXPECT_EQ(ShiftFromMouseKeys(MK_LBUTTON, false), unsigned{kLeftButton});
    EXPECT_EQ(ShiftFromMouseKeys(MK_LBUTTON | MK_SHIFT | MK_CONTROL, true),
              unsigned{kLeftButton | kShift | kCtrl | kAlt});
    EXPECT_EQ(ShiftFromMouseKeys(MK_RBUTTON | MK_MBUTTON, false), unsigned{kRightButton | kMiddleButton});
    EXPECT_EQ(ShiftFromModifiers(true, false, true), unsigned{kShift | kAlt});
    EXPECT_FALSE(AnyButton(kShift | kCtrl | kAlt));
    EXPECT_TRUE(AnyButton(kMiddleButton));

    // Client coordinates are signed: a captured pointer left of or above the window.
    EXPECT_EQ(PointFromLParam(MAKELPARAM(-3, -40)), (Point{-3, -40}));
    // x is the low word and y the high one: this value is 0x000504B0.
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
    // A request to start hidden is not followed, even with the flag set.
    EXPECT_EQ(StartupShowFrom(STARTF_USESHOWWINDOW, SW_HIDE), StartupShow::Normal);
}

TEST(Win32Pieces, TextsBecomeUtf16AndBack) {
    const std::string czech = "Mouchy sn\u011bzte si mn\u011b...";
    EXPECT_EQ(Widen(czech), L"Mouchy sn\u011bzte si mn\u011b...");
    EXPECT_EQ(Narrow(Widen(czech)), czech);
    // U+1F41D less 0x10000 is 0xF41D: its upper bits 0x3D give D83D, its lower ten 0x01D give
    // DC1D.
    EXPECT_EQ(Widen("\xF0\x9F\x90\x9D"), std::wstring(L"\xD83D\xDC1D"));  // outside the BMP: a pair
    EXPECT_EQ(Widen("a\xFFz"), L"a\uFFFDz");                              // not UTF-8
    EXPECT_EQ(Widen(""), L"");
}

// The flags and the tip vary; the rest are fixed values that the test can recognise. The copy
// stops one byte before the end of the field.
NotifyIconData Data(std::uint32_t flags, const std::string& tip) {
    NotifyIconData d;
    d.owner = 7;
    d.id = 3;
    d.flags = flags;
    d.callbackMessage = 1025;
    d.icon = 2;
    std::memcpy(d.tip, tip.data(), std::min(tip.size(), sizeof d.tip - 1));
    return d;
}

TEST(Win32Pieces, NotifyIconDataFromTheInterfacesData) {
    NOTIFYICONDATAW n;
    // Made-up handles, which have to be passed through unused. They differ from the owner 7 and
    // icon 2 in Data, so the checks show that the arguments win.
    const HWND owner = reinterpret_cast<HWND>(0x1234);
    const HICON icon = reinterpret_cast<HICON>(0x5678);
    FillNotifyIconData(n, Data(kNifMessage | kNifIcon | kNifTip, "Mouchy sn\u011bzte si mn\u011b..."), owner,
                       icon);
    EXPECT_EQ(n.cbSize, sizeof(NOTIFYICONDATAW));
    EXPECT_EQ(n.hWnd, owner);
    EXPECT_EQ(n.uID, 3u);
    EXPECT_EQ(n.uFlags, UINT{NIF_MESSAGE | NIF_ICON | NIF_TIP});
    EXPECT_EQ(n.uCallbackMessage, 1025u);
    EXPECT_EQ(n.hIcon, icon);
    EXPECT_STREQ(n.szTip, L"Mouchy sn\u011bzte si mn\u011b...");

    // Only what the flags say is filled in; bits the shell does not know are left out.
    FillNotifyIconData(n, Data(kNifTip | 0x80, "tip"), owner, icon);
    EXPECT_EQ(n.uFlags, UINT{NIF_TIP});
    // The structure still held 1025 and the icon from the first call, so these zeros prove that it
    // is cleared.
    EXPECT_EQ(n.uCallbackMessage, 0u);
    EXPECT_EQ(n.hIcon, nullptr);
    FillNotifyIconData(n, Data(kNifMessage, "tip"), owner, icon);
    EXPECT_EQ(n.uFlags, UINT{NIF_MESSAGE});
    // The tip was given, but without its flag it is not copied.
    EXPECT_EQ(n.szTip[0], L'\0');

    // The shell's field holds 127 characters; a character outside the BMP is never cut in half.
    std::string longTip(126, 'x');
    longTip += "\xF0\x9F\x90\x9D";  // two UTF-16 units at 127 and 128
    FillNotifyIconData(n, Data(kNifTip, longTip), owner, icon);
    // The pair would need units 127 and 128, and only 127 fit before the terminator. It is dropped
    // whole, which leaves the 126 letters.
    EXPECT_EQ(std::wcslen(n.szTip), 126u);
    EXPECT_EQ(std::wstring(n.szTip), std::wstring(126, L'x'));
}

TEST(Win32Pieces, TheSmallIconAveragesWithoutTransparentColour) {
    Image big;
    big.width = big.height = 4;
    // White shows a wrong average: if transparent pixels counted towards the colour, the red in
    // the top right would turn pink.
    big.pixels.assign(16, 0x00FFFFFF);  // transparent white
    // Top left quarter: opaque red; top right: half red, half transparent; bottom left: green
    // and blue.
    for (int i : {0, 1, 4, 5}) big.pixels[i] = 0xFFFF0000;
    big.pixels[2] = big.pixels[6] = 0xFFFF0000;
    big.pixels[8] = big.pixels[9] = 0xFF00FF00;
    big.pixels[12] = big.pixels[13] = 0xFF0000FF;
    // Each result pixel comes from a 2 x 2 block; the top right one is made of pixels 2, 3, 6 and
    // 7.
    const Image small = ScaleImage(big, 2, 2);
    ASSERT_TRUE(small.Valid());
    EXPECT_EQ(small.At(0, 0), 0xFFFF0000u);
    EXPECT_EQ(small.At(1, 0), 0x80FF0000u);  // half covered, and still pure red
    // Two green and two blue pixels: each channel averages 127.5, rounded up to 0x80, and alpha
    // stays full.
    EXPECT_EQ(small.At(0, 1), 0xFF008080u);
    // With no coverage at all the colour is cleared too, so the white does not survive.
    EXPECT_EQ(small.At(1, 1), 0x00000000u);
    // An empty source gives an invalid image, not a blank one of 16 x 16.
    EXPECT_FALSE(ScaleImage(Image{}, 16, 16).Valid());
}

}  // namespace
