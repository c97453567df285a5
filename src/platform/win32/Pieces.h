#pragma once
// The backend's translations that need no window: texts, Windows' input messages to the
// interface's values, the notification data, icon pictures. Kept apart so that they are tested
// on their own.

#include <optional>
#include <string>

#include "platform/Platform.h"
#include "platform/win32/WinApi.h"

namespace platform::win32 {

// UTF-8 to UTF-16 and back. Invalid UTF-8 becomes U+FFFD, never an error.
std::wstring Widen(const std::string& utf8);
std::string Narrow(const std::wstring& utf16);

COLORREF ToColorRef(Color c);
Color FromColorRef(COLORREF c);

// A mouse message of a window's client area (the window class asks for no double clicks: the
// program tells them apart itself).
struct MouseMessage {
    enum Kind { Move, Down, Up } kind = Move;
    MouseButton button = MouseButton::Left;  // for Down and Up
};
std::optional<MouseMessage> DecodeMouseMessage(UINT msg);

// The interface's shift state from a mouse message's MK_* flags and whether Alt is held.
unsigned ShiftFromMouseKeys(WPARAM keys, bool alt);
// The same for a key message, from the modifier keys held.
unsigned ShiftFromModifiers(bool shift, bool ctrl, bool alt);
bool AnyButton(unsigned shift);
Key KeyFromVirtualKey(WPARAM vk);

// The client point of a mouse message's lParam (signed: a captured pointer may be left of or
// above the window).
Point PointFromLParam(LPARAM lParam);

// How the program was started, from its STARTUPINFO.
StartupShow StartupShowFrom(DWORD flags, WORD showWindow);

// The shell's notification data for the interface's icon: its mouse actions come to `owner` as
// `callbackMessage`, with the icon handle given (none: no NIF_ICON) and the tip (empty: no
// NIF_TIP).
void FillNotifyIconData(NOTIFYICONDATAW& out, const TrayIconParams& in, HWND owner, UINT callbackMessage,
                        HICON icon);

// What the shell's callback says of a mouse action over an icon (its lParam), as the interface's
// event at the cursor's place; nothing for the moves and what the interface has no word for.
std::optional<TrayEvent> TrayEventFromCallback(LPARAM mouse, Point cursor);

// A picture resampled to another size by averaging (alpha-weighted), for the small icon.
Image ScaleImage(const Image& image, int width, int height);

}  // namespace platform::win32
