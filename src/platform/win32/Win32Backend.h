#pragma once
// The native Windows backend over the plain Win32 API (user32, gdi32, and shell32 once there is
// an icon for the notification area), built with
// mingw-w64; tested under Wine on X11.
//
//  [x] top-level windows: one class (no CS_DBLCLKS: the program tells double clicks apart
//      itself), WS_POPUP (a caption and border from the system with `frame`), owned by their
//      `owner` (an owned window has no taskbar button and stays above its owner), WS_EX_TOPMOST
//      for stay-on-top, WS_EX_NOACTIVATE and SW_SHOWNA for windows that take no focus
//  [x] popup windows: topmost tool windows that take the focus and the mouse capture while they
//      are shown; a press outside them, or the capture taken away, is CloseRequested
//  [x] the application window: a real top-level window, 0 x 0 at the screen's centre, with a
//      caption and a minimize box; shown, it carries the program's taskbar button. Minimizing it
//      minimizes the program (Windows hides the windows it owns); Minimized and Restored come
//      from its WM_SIZE, by the user or by SetWindowState
//  [x] a hide followed by a show of a visible window inside one callback reaches the system as
//      one SetWindowPos move (VisibilityBatch); bounds set meanwhile wait for the outcome
//  [x] regions: SetWindowRgn from the rectangles (the system owns the region after the call)
//  [x] painting: each WM_PAINT draws into a 32-bit DIB section, copied to the window with BitBlt;
//      pictures are written pixel by pixel, and pixels of alpha 0 are not drawn. Text: DrawTextW
//      in fonts made by CreateFontW with the program's family names and a negative height; every
//      text is UTF-16 from the interface's UTF-8, never an A function
//  [x] input: every mouse message with its screen point and GetMessageTime; mouse capture from a
//      press to the release of the last button (SetCapture, and a low-level mouse hook while a
//      button is held, since Windows captures for a window in the background only what happens
//      over it, and Wine nothing at all)
//  [x] the notification area: Shell_NotifyIconW, the icon at the small-icon size (SM_CXSMICON);
//      the shell's callback messages come to the backend's own window and leave it as typed
//      events at the cursor's place; "TaskbarCreated" as NotificationAreaCreated
//  [x] the menu: SetForegroundWindow on the owner, TrackPopupMenu with TPM_RIGHTBUTTON and
//      TPM_RETURNCMD, then WM_NULL posted to the owner so that a click elsewhere closes it; one
//      at a time
//  [x] message boxes: MessageBoxW with MB_TASKMODAL, MB_ICONSTOP, MB_TOPMOST, owned by the
//      program's topmost window on screen (so that it is above a modal card and the fly), with
//      every other window of the program disabled while it is open
//  [x] ending: WM_QUERYENDSESSION and WM_ENDSESSION, and for a process with a console Ctrl+C,
//      Ctrl+Break and closing the console (SetConsoleCtrlHandler, handled on the GUI thread
//      while the system's thread waits), as EndRequested, finished when the message returns
//  [x] no exception leaves a window procedure or the console handler: they catch everything
//  [ ] a maximizing of a window that takes no focus may still activate it (ShowWindow has no
//      maximize command that does not)
//  [ ] the start-up show commands honoured are SW_SHOWMINNOACTIVE and SW_SHOWMAXIMIZED; any
//      other is a normal start
//  [ ] the icon's menu model is not used: the shell draws no menu of its own
//  [ ] only one backend exists at a time in a process (the window procedure finds it through a
//      static pointer); making a second one throws Error

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/Support.h"
#include "platform/VisibilityBatch.h"
#include "platform/win32/Gdi.h"
#include "platform/win32/WinApi.h"

namespace platform::win32 {

class Win32Backend : public Backend {
public:
    // The system calls a test replaces: the shell's notification area and the message box.
    struct SystemCalls {
        std::function<bool()> notificationArea;  // whether the shell has one now
        std::function<BOOL(DWORD message, NOTIFYICONDATAW* data)> notifyIcon;
        std::function<int(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type)>
            messageBox;
    };
    static SystemCalls RealSystemCalls();

    // Throws Error when the system gives the program no window (say, Wine without a display).
    explicit Win32Backend(SystemCalls calls = RealSystemCalls());
    ~Win32Backend() override;
    Win32Backend(const Win32Backend&) = delete;
    Win32Backend& operator=(const Win32Backend&) = delete;

    Capabilities GetCapabilities() const override;
    void SetSystemEvents(SystemEvents* events) override;

    WindowId NewWindow(const WindowParams& params, WindowEvents* events) override;
    void DestroyWindow(WindowId w) override;
    void SetBounds(WindowId w, const Rect& bounds) override;
    void SetTitle(WindowId w, const std::string& title) override;
    void Show(WindowId w, bool activate) override;
    void Hide(WindowId w) override;
    void SetWindowState(WindowId w, WindowState state) override;
    void SetEnabled(WindowId w, bool enabled) override;
    void SetRegion(WindowId w, const std::vector<Rect>& rects) override;
    void ClearRegion(WindowId w) override;
    void SetFocus(WindowId w) override;
    void Invalidate(WindowId w) override;
    void Update(WindowId w) override;

    Size MeasureText(const std::string& text, const Font& font, unsigned flags, int maxWidth) override;

    IconId CreateIcon(const Image& image) override;
    void DestroyIcon(IconId icon) override;
    void SetApplicationIcon(IconId icon) override;

    bool NotificationAreaPresent() override;
    bool NotifyIcon(NotifyAction action, const TrayIconParams& icon) override;
    int TrackPopupMenu(const std::vector<MenuEntry>& entries, Point screen, WindowId owner) override;

    void ShowMessageBox(const std::string& text, const std::string& caption, MessageIcon icon) override;

    Size PrimaryScreenSize() override;
    int ScreenPixelsPerInch() override;
    Point CursorPos() override;
    TimeOfDay UtcTimeOfDay() override;
    Color SystemColorValue(SystemColor c) override;
    std::uint32_t DoubleClickTime() override;
    StartupShow StartupShowCommand() override { return startupShow_; }

    void Run() override;
    void RunUntil(const std::function<bool()>& done) override;
    void Quit() override;

    // Runs f from the loop as one of the program's callbacks, for the tests' runners.
    void Post(std::function<void()> f);

    // The system's window behind an id (nullptr for none), for tests that send it messages.
    HWND NativeWindow(WindowId w) const;
    // The icon the notification area gets for an icon id (nullptr for none).
    HICON SmallIcon(IconId icon);

private:
    struct WindowRecord {
        HWND hwnd = nullptr;
        WindowKind kind = WindowKind::TopLevel;
        WindowEvents* events = nullptr;
        Rect bounds;  // client area, screen pixels
        Color background = 0xFFFFFF;
        bool frame = false;
        bool owned = false;
        WindowId owner = 0;
        bool takesFocus = true;
        bool visible = false;        // as the program last asked
        bool boundsPending = false;  // set while a hide was held: the move waits for its outcome
        bool minimized = false;      // application windows, as last reported
        bool iconSet = false;        // holds the application's icon
        unsigned buttonsDown = 0;    // kLeftButton ...: pressed over this window, not yet released
    };
    struct IconRecord {
        Image image;
        HICON small = nullptr;
        HICON big = nullptr;
    };

    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    static BOOL WINAPI ConsoleHandler(DWORD type);
    static LRESULT CALLBACK LowLevelMouse(int code, WPARAM wParam, LPARAM lParam);
    void EndGrab();
    LRESULT Handle(WindowId id, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    LRESULT HandleInternal(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    bool HandleMouse(WindowId id, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    MouseEvent EventOf(HWND hwnd, MouseButton b, LPARAM lParam, unsigned shift) const;
    void Paint(WindowId id, HWND hwnd);

    WindowRecord* Find(WindowId w);
    const WindowRecord* Find(WindowId w) const;
    WindowEvents* Events(WindowId w);
    RECT OuterRect(const WindowRecord& rec, const Rect& client) const;
    void MoveNow(WindowRecord& rec, bool activate);
    void HideNow(WindowId w);
    // A nested loop is about to run: the hides held back go now.
    void HideHeld();
    static bool ShowsIcon(const WindowRecord& rec);
    void ApplyIcon(WindowRecord& window);
    void IconBeforeShowing(WindowId w);
    HICON IconAt(IconRecord& icon, bool small);
    void RunEndRequest();
    void DispatchBatch();
    bool Shell(DWORD message, const TrayIconParams& icon);
    void Tell(void (SystemEvents::*event)());

    SystemCalls calls_;
    HINSTANCE instance_ = nullptr;
    HWND internal_ = nullptr;  // hears the session's end and the console's requests; owns menus
    HDC measureDc_ = nullptr;
    UINT taskbarCreated_ = 0;
    StartupShow startupShow_ = StartupShow::Normal;
    IdTable<WindowRecord> windows_;
    IdTable<IconRecord> icons_;
    IconId appIcon_ = 0;
    FontCache fonts_;
    VisibilityBatch batch_;
    bool quit_ = false;
    bool ending_ = false;
    SingleEntry menus_;
    SystemEvents* system_ = nullptr;
    HANDLE consoleDone_ = nullptr;
    // The program's notification icons the shell has, by id.
    std::map<std::uint32_t, TrayIconParams> trayIcons_;
    WindowId grabWindow_ = 0;  // the window a held button was pressed over
    HHOOK grabHook_ = nullptr;
};

}  // namespace platform::win32
