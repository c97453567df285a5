/*
 * Converts between the program's own types and the values Win32 uses for text, colours, mouse and
 * key input, startup state and notification icons, and resamples images. The functions share no
 * state and depend only on their arguments, so they can be called in any order. Input they don't
 * recognise comes back as nullopt or a neutral value such as Key::Other, which leaves the caller
 * to decide what to do with it. Filling the notification icon data is the one step that builds on
 * another here, since the tip passes through the UTF-8 conversion first.
 */
#include "platform/win32/Pieces.h"

#include <algorithm>
#include <cstring>
#include <cwchar>

namespace platform::win32 {

// The first call only measures and the second fills a string of exactly that size. Passing the
// byte count instead of -1 keeps a terminator out of the result and lets embedded zero characters
// through. Empty input returns early because the API treats a length of 0 as an error; a failed
// measurement also gives an empty string.
std::wstring Widen(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (n <= 0) return {};
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string Narrow(const std::wstring& utf16) {
    if (utf16.empty()) return {};
    // For CP_UTF8 the last two arguments must be null, or the call fails.
    const int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0,
                                      nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr,
                        nullptr);
    return out;
}

// COLORREF keeps red in the low byte, the reverse of Color: 0x112233 becomes 0x00332211.
COLORREF ToColorRef(Color c) { return RGB((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF); }

Color FromColorRef(COLORREF c) {
    return (static_cast<Color>(GetRValue(c)) << 16) | (static_cast<Color>(GetGValue(c)) << 8) | GetBValue(c);
}

// A move carries Left only to fill the field, so callers must check the kind before using the
// button. Double-click messages yield nullopt.
std::optional<MouseMessage> DecodeMouseMessage(UINT msg) {
    using K = MouseMessage;
    switch (msg) {
        case WM_MOUSEMOVE:
            return MouseMessage{K::Move, MouseButton::Left};
        case WM_LBUTTONDOWN:
            return MouseMessage{K::Down, MouseButton::Left};
        case WM_LBUTTONUP:
            return MouseMessage{K::Up, MouseButton::Left};
        case WM_RBUTTONDOWN:
            return MouseMessage{K::Down, MouseButton::Right};
        case WM_RBUTTONUP:
            return MouseMessage{K::Up, MouseButton::Right};
        case WM_MBUTTONDOWN:
            return MouseMessage{K::Down, MouseButton::Middle};
        case WM_MBUTTONUP:
            return MouseMessage{K::Up, MouseButton::Middle};
        default:
            return std::nullopt;
    }
}

// The MK_ bits of a mouse message have no flag for Alt, so the caller supplies its state.
unsigned ShiftFromMouseKeys(WPARAM keys, bool alt) {
    unsigned s = 0;
    if (keys & MK_SHIFT) s |= kShift;
    if (keys & MK_CONTROL) s |= kCtrl;
    if (alt) s |= kAlt;
    if (keys & MK_LBUTTON) s |= kLeftButton;
    if (keys & MK_RBUTTON) s |= kRightButton;
    if (keys & MK_MBUTTON) s |= kMiddleButton;
    return s;
}

unsigned ShiftFromModifiers(bool shift, bool ctrl, bool alt) {
    return (shift ? kShift : 0u) | (ctrl ? kCtrl : 0u) | (alt ? kAlt : 0u);
}

bool AnyButton(unsigned shift) { return (shift & (kLeftButton | kRightButton | kMiddleButton)) != 0; }

Key KeyFromVirtualKey(WPARAM vk) {
    switch (vk) {
        case VK_RETURN:
            return Key::Enter;
        case VK_ESCAPE:
            return Key::Escape;
        case VK_SPACE:
            return Key::Space;
        case VK_UP:
            return Key::Up;
        case VK_DOWN:
            return Key::Down;
        case VK_TAB:
            return Key::Tab;
        default:
            return Key::Other;
    }
}

// The halves are signed: 0xFFF6 is -10, not 65526. Without the casts, points left of or above the
// origin would land far off to the right or bottom.
Point PointFromLParam(LPARAM lParam) {
    return {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
}

StartupShow StartupShowFrom(DWORD flags, WORD showWindow) {
    // Without this flag the showWindow field of the startup information holds nothing meaningful.
    if (!(flags & STARTF_USESHOWWINDOW)) return StartupShow::Normal;
    switch (showWindow) {
        case SW_SHOWMINNOACTIVE:
            return StartupShow::MinimizedNoActivate;
        case SW_SHOWMAXIMIZED:
            return StartupShow::Maximized;
        default:
            return StartupShow::Normal;
    }
}

void FillNotifyIconData(NOTIFYICONDATAW& out, const TrayIconParams& in, HWND owner, UINT callbackMessage,
                        HICON icon) {
    // Clears every field first, so those whose NIF_ flag stays unset are zero.
    std::memset(&out, 0, sizeof out);
    out.cbSize = sizeof out;
    out.hWnd = owner;
    out.uID = in.id;
    out.uFlags = NIF_MESSAGE;
    out.uCallbackMessage = callbackMessage;
    if (icon) {
        out.uFlags |= NIF_ICON;
        out.hIcon = icon;
    }
    if (!in.tip.empty()) {
        out.uFlags |= NIF_TIP;
        const std::wstring tip = Widen(in.tip);
        // Cut at a whole character: a surrogate pair is never split.
        size_t n = std::min(tip.size(), std::size(out.szTip) - 1);
        // Only a cut can split a pair, hence n < tip.size(). In a 128-unit buffer, a longer tip
        // with a high surrogate as its 127th unit keeps 126.
        if (n > 0 && n < tip.size() && tip[n - 1] >= 0xD800 && tip[n - 1] < 0xDC00) --n;
        std::wmemcpy(out.szTip, tip.data(), n);
        out.szTip[n] = L'\0';
    }
}

std::optional<TrayEvent> TrayEventFromCallback(LPARAM mouse, Point cursor) {
    TrayEvent e;
    e.screen = cursor;
    switch (static_cast<UINT>(mouse)) {
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN:
        case WM_MBUTTONDOWN:
            e.kind = TrayEvent::Press;
            break;
        case WM_LBUTTONUP:
        case WM_RBUTTONUP:
        case WM_MBUTTONUP:
            e.kind = TrayEvent::Release;
            break;
        case WM_LBUTTONDBLCLK:
        case WM_RBUTTONDBLCLK:
        case WM_MBUTTONDBLCLK:
            e.kind = TrayEvent::DoubleClick;
            break;
        default:
            return std::nullopt;
    }
    // Other messages have already returned, so the default case can only be a middle-button one.
    switch (static_cast<UINT>(mouse)) {
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
        case WM_LBUTTONDBLCLK:
            e.button = MouseButton::Left;
            break;
        case WM_RBUTTONDOWN:
        case WM_RBUTTONUP:
        case WM_RBUTTONDBLCLK:
            e.button = MouseButton::Right;
            break;
        default:
            e.button = MouseButton::Middle;
            break;
    }
    return e;
}

Image ScaleImage(const Image& image, int width, int height) {
    Image out;
    if (!image.Valid() || width <= 0 || height <= 0) return out;
    out.width = width;
    out.height = height;
    out.pixels.assign(static_cast<size_t>(width) * height, 0);
    // Each target pixel averages the source pixels its area covers, weighted by alpha so that
    // transparent pixels lend no colour to their neighbours.
    for (int ty = 0; ty < height; ++ty) {
        const int y0 = ty * image.height / height;
        // At least one source row is taken, so enlarging repeats rows instead of averaging
        // nothing. From 3 rows to 2, the targets cover row 0 and rows 1-2; from 2 to 3, they take
        // rows 0, 0 and 1.
        const int y1 = std::max(y0 + 1, (ty + 1) * image.height / height);
        for (int tx = 0; tx < width; ++tx) {
            const int x0 = tx * image.width / width;
            const int x1 = std::max(x0 + 1, (tx + 1) * image.width / width);
            unsigned long long a = 0, r = 0, g = 0, b = 0, n = 0;
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x) {
                    const std::uint32_t p = image.At(x, y);
                    const unsigned pa = p >> 24;
                    a += pa;
                    r += pa * ((p >> 16) & 0xFF);
                    g += pa * ((p >> 8) & 0xFF);
                    b += pa * (p & 0xFF);
                    ++n;
                }
            std::uint32_t px = 0;
            // Alpha is averaged over all n pixels but colour is divided by the alpha sum, both
            // rounded to nearest. One opaque red and one clear pixel give alpha (255 + 1) / 2 =
            // 128 with red still 255. A fully transparent area stays 0, which also avoids dividing
            // by zero.
            if (a > 0) {
                px = static_cast<std::uint32_t>((a + n / 2) / n) << 24 |
                     static_cast<std::uint32_t>((r + a / 2) / a) << 16 |
                     static_cast<std::uint32_t>((g + a / 2) / a) << 8 |
                     static_cast<std::uint32_t>((b + a / 2) / a);
            }
            out.pixels[static_cast<size_t>(ty) * width + tx] = px;
        }
    }
    return out;
}

}  // namespace platform::win32
