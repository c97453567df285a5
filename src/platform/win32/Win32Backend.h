#pragma once
// The native Windows backend over the plain Win32 API (user32, gdi32, and shell32 once there is
// an icon for the notification area), built with
// mingw-w64; tested under Wine on X11.
//
// Implements the whole interface:
// - Windows: one class with CS_DBLCLKS. Top-level windows are WS_POPUP (a caption and border
//   from the system with `frame`), owned by their `parent` (an owned window has no taskbar
//   button and stays above its owner), WS_EX_TOPMOST for stay-on-top, WS_EX_NOACTIVATE and
//   SW_SHOWNA for windows that take no focus. Children are WS_CHILD; a transparent child has
//   WS_EX_TRANSPARENT and paints nothing, and its parent's drawing shows through it.
// - The application window is a real top-level window, 0 x 0 at the screen's centre, with a
//   caption and a minimize box: shown, it carries the program's taskbar button. Minimizing it
//   minimizes the program (Windows hides the windows it owns); Minimized and Restored come from
//   its WM_SIZE, by the user or by SetWindowState. Message windows are hidden top-level windows
//   (not HWND_MESSAGE ones, which hear no broadcasts): they get the shell's "TaskbarCreated"
//   (NotificationAreaCreated), WM_DISPLAYCHANGE, and every message from WM_USER on as Message.
// - A hide followed by a show of a visible top-level window inside one callback reaches the
//   system as one SetWindowPos move: the hide waits for the end of the callback and a show
//   before then cancels it.
// - Regions: SetWindowRgn from the rectangles (the system owns the region after the call).
// - Painting: each WM_PAINT draws into a 32-bit DIB section, copied to the window with BitBlt;
//   pictures are written pixel by pixel, and pixels of alpha 0 are not drawn. Text: DrawTextW in
//   fonts made by CreateFontW with the program's family names and a negative height (character
//   height in pixels); every text is UTF-16 from the interface's UTF-8, never an A function.
// - Input: mouse capture from a press to the release of the last button: SetCapture and
//   ReleaseCapture, and a low-level mouse hook while a button is held, since Windows captures
//   for a window in the background (the fly, which never takes the focus) only what happens
//   over it, and Wine nothing at all. Moves that did not move are dropped (the same client
//   position, or the pointer resting where it was when the window was shown or moved).
// - The notification area: Shell_NotifyIconW, the icon at the small-icon size (SM_CXSMICON).
//   The icons wait for the first paint of a top-level window (or for the loop, a menu or a
//   message box, when nothing is shown): an Add before then succeeds when the shell has a
//   notification area (its taskbar window exists) and is carried out once the fly is on screen,
//   with every Modify since; a Modify or Delete of an icon the shell never got asks it nothing.
//   the menu: SetForegroundWindow on the owner, TrackPopupMenu with TPM_RIGHTBUTTON and
//   TPM_RETURNCMD, then WM_NULL posted to the owner so that a click elsewhere closes it.
// - Message boxes: MessageBoxW with MB_TASKMODAL, MB_ICONSTOP, MB_TOPMOST, owned by the
//   program's topmost window on screen (so that it is above a modal card and the fly), with
//   every other window of the program disabled while it is open, as MB_TASKMODAL does for a box
//   without an owner.
// - Ending: WM_QUERYENDSESSION and WM_ENDSESSION, and for a process with a console Ctrl+C,
//   Ctrl+Break and closing the console (SetConsoleCtrlHandler, handled on the GUI thread while
//   the system's thread waits), call the end request handler, which has finished when the
//   message returns.
// - No exception leaves a window procedure or the console handler: they catch everything.
//
// Known limits:
// - A maximizing of a window that takes no focus may still activate it (ShowWindow has no
//   maximize command that does not).
// - The start-up show commands honoured are SW_SHOWMINNOACTIVE and SW_SHOWMAXIMIZED; any other
//   is a normal start.
// - An icon the shell refuses when it is carried out after the first paint stays away until the
//   shell announces a new taskbar (the program adds its icons again then).
// - Only one backend exists at a time in a process (the window procedure finds it through a
//   static pointer); making a second one throws Error.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/Support.h"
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

    bool NotifyIcon(NotifyAction action, const NotifyIconData& data) override;
    int TrackPopupMenu(const std::vector<MenuEntry>& entries, Point screen, WindowId owner) override;

    void ShowMessageBox(const std::string& text, const std::string& caption, MessageIcon icon) override;

    Size PrimaryScreenSize() override;
    int ScreenPixelsPerInch() override;
    Point CursorPos() override;
    TimeOfDay UtcTimeOfDay() override;
    Color SystemColorValue(SystemColor c) override;
    StartupShow StartupShowCommand() override { return startupShow_; }

    void Run() override;
    void RunUntil(const std::function<bool()>& done) override;
    void Quit() override;
    void SetEndRequestHandler(std::function<void()> handler) override;

    // The system's window behind an id (nullptr for none), for tests that send it messages.
    HWND NativeWindow(WindowId w) const;
    // The icon the notification area gets for an icon id (nullptr for none).
    HICON SmallIcon(IconId icon);

private:
    struct WindowRecord {
        HWND hwnd = nullptr;
        WindowKind kind = WindowKind::TopLevel;
        WindowEvents* events = nullptr;
        WindowId parent = 0;
        Rect bounds;  // client area: screen pixels, or the parent's client pixels for a child
        Color background = 0xFFFFFF;
        bool frame = false;
        bool takesFocus = true;  // for a child: whether its top-level window does
        bool transparent = false;
        bool visible = false;  // as the program last asked
        bool hidePending = false;
        int hideDepth = 0;  // the callback depth the pending hide waits for
        bool boundsPending = false;
        bool minimized = false;  // application windows, as last reported
        bool trackingLeave = false;
        bool iconSet = false;  // holds the application's icon
        unsigned buttonsDown = 0;  // kLeftButton ...: pressed over this window, not yet released
        MotionFilter motion;
        std::optional<POINT> rest;  // where the pointer rested when the window was shown or moved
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
    void Paint(WindowId id, HWND hwnd);

    WindowRecord* Find(WindowId w);
    const WindowRecord* Find(WindowId w) const;
    WindowEvents* Events(WindowId w);
    RECT OuterRect(const WindowRecord& rec, const Rect& client) const;
    void MoveNow(WindowRecord& rec, bool activate);
    static std::optional<POINT> PointerNow();
    void RememberRest(WindowRecord& rec, std::optional<POINT> pointerBefore);
    void FlushHides(int depth);
    static bool ShowsIcon(const WindowRecord& rec);
    void ApplyIcon(WindowRecord& window);
    void IconBeforeShowing(WindowId w);
    HICON IconAt(IconRecord& icon, bool small);
    void RunEndRequest();
    void DispatchBatch();
    bool Shell(DWORD message, const NotifyIconData& data);
    // NIM_ADD for the icon; one the shell refuses is forgotten unless `keepIfRefused`.
    bool PlaceIcon(const std::pair<WindowId, std::uint32_t>& key, bool keepIfRefused);
    void StartDocking();
    bool AnyShown() const;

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
    int depth_ = 0;  // window procedure calls under way
    bool quit_ = false;
    bool ending_ = false;
    std::function<void()> endHandler_;
    HANDLE consoleDone_ = nullptr;
    // The program's notification icons by owner and id; placed: the shell has it.
    struct TrayEntry {
        NotifyIconData data;
        bool placed = false;
    };
    std::map<std::pair<WindowId, std::uint32_t>, TrayEntry> trayIcons_;
    bool docking_ = false;  // icons go to the shell at once
    WindowId grabWindow_ = 0;  // the window a held button was pressed over
    HHOOK grabHook_ = nullptr;
};

}  // namespace platform::win32
