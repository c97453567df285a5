#pragma once
// The window-system interface. Toolkit-free: plain values and opaque ids only, so that every
// backend (Qt on X11, Win32, the in-memory fake) can fill it in completely. Every name here
// survives <windows.h>'s macros, so a backend may include both.
//
// The contract every backend keeps (the contract test in tests/platform runs it on each):
// - Threads: every call is made, and every event delivered, on the GUI thread, inside the event
//   loop or before it starts.
// - Ids: 0 is "none". A call naming a window or icon that does not exist (never made, or already
//   destroyed) does nothing and returns the neutral value (0, false, an empty size).
// - Windows are created hidden, children too; Show maps them. A child is shown only while its
//   parent is; moving or hiding a parent takes its children along.
// - DestroyWindow may be called from inside one of that window's own callbacks. No callback
//   reaches its events object after DestroyWindow returns, and the events object may be deleted
//   right after; children go with their parent.
// - A hide followed by a show of the same top-level window, with only bounds changes between
//   and inside one callback, may reach the window system as a single move: the visible result
//   is the window shown at the new place, as if it had never been away. Backends do this where
//   a window manager would otherwise withdraw and re-manage the window.
// - Mouse capture: the window that gets a button press receives every move and the release of
//   that button, inside it or not, until all buttons are released.
// - Pointer moves that do not move (the same client position and buttons as the last event the
//   window got) are never delivered, nor is an arrival of a window under a resting pointer.
// - Message and application windows are never drawn; they hear the broadcasts:
//   NotificationAreaCreated, DisplayChanged (and on systems with sessions, the session's end
//   arrives through the end request handler).
// - The message box is modal to the whole program: while it is open no other window of the
//   program gets input, and the program's own loops go on (paints, the tray icon's messages).
// - Quit ends Run; a RunUntil running at the time returns at once (before done() holds), and the
//   Run around it then ends too. A Quit made before Run makes that Run return once the events
//   already waiting are handled. Run clears the request when it returns.
// - The end request handler (the user's session ends, SIGTERM, ...) is called from the event loop;
//   the program must have finished its ending (icons removed) before the handler returns, since
//   the process may be ended right after.
// - Regions: SetRegion with a list clips to its union, an empty list clips to nothing (the window
//   shows no pixel and takes no input); ClearRegion removes the clipping.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {

// A failure of the window system itself (no display, a request it refused).
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using WindowId = std::uint32_t;  // 0 is "no window"
using IconId = std::uint32_t;    // 0 is "no icon"

struct Point {
    int x = 0;
    int y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    int width = 0;
    int height = 0;
    bool operator==(const Size&) const = default;
};

// Right and bottom are exclusive.
struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool Empty() const { return right <= left || bottom <= top; }
    bool Contains(Point p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
    bool operator==(const Rect&) const = default;
};

using Color = std::uint32_t;  // 0x00RRGGBB

// 32-bit pixels 0xAARRGGBB, rows top to bottom. Alpha 0 is a fully transparent pixel.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
    std::uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
    // Has a size and a pixel for every place of it.
    bool Valid() const {
        return width > 0 && height > 0 &&
               pixels.size() == static_cast<size_t>(width) * static_cast<size_t>(height);
    }
};

struct Font {
    std::string family;    // as the program names it; the backend maps it to an installed face
    int pixelHeight = 13;  // character height in pixels
    bool bold = false;
    bool italic = false;
    Color color = 0;
    bool operator==(const Font&) const = default;
};

enum TextFlags : unsigned {
    kTextLeft = 0,
    kTextCenter = 1,
    kTextRight = 2,
    kTextWordWrap = 4,
};

// Handed to a window's Paint callback; coordinates are the window's client pixels.
class Canvas {
public:
    virtual ~Canvas() = default;
    virtual void FillRect(const Rect& r, Color c) = 0;
    virtual void DrawImage(Point at, const Image& image) = 0;
    // Text is UTF-8. With kTextWordWrap the text is broken at spaces to fit box's width.
    virtual void DrawString(const Rect& box, const std::string& text, const Font& font, unsigned flags) = 0;

    // A frame of penWidth pixels inside r, drawn as four fills: the pen never leaves r.
    void FrameRect(const Rect& r, Color c, int penWidth) {
        if (penWidth <= 0 || r.Empty()) return;
        const int w = std::min({penWidth, r.Width(), r.Height()});
        FillRect({r.left, r.top, r.right, r.top + w}, c);
        FillRect({r.left, r.bottom - w, r.right, r.bottom}, c);
        if (r.Height() - 2 * w <= 0) return;
        FillRect({r.left, r.top + w, r.left + w, r.bottom - w}, c);
        FillRect({r.right - w, r.top + w, r.right, r.bottom - w}, c);
    }
};

enum class MouseButton { Left, Right, Middle };

// Buttons held and modifier keys at the time of an input event.
enum ShiftFlags : unsigned {
    kShift = 1u << 0,
    kAlt = 1u << 1,
    kCtrl = 1u << 2,
    kLeftButton = 1u << 3,
    kRightButton = 1u << 4,
    kMiddleButton = 1u << 5,
};

enum class Key { Enter, Escape, Space, Tab, Other };

// What a backend tells the owner of a window. Every call comes on the GUI thread from inside the
// event loop. Mouse positions are client pixels.
class WindowEvents {
public:
    virtual ~WindowEvents() = default;
    virtual void Paint(Canvas&) {}
    virtual void MouseDown(MouseButton, Point, unsigned /*shift*/) {}
    virtual void MouseUp(MouseButton, Point, unsigned /*shift*/) {}
    virtual void MouseMove(Point, unsigned /*shift*/) {}
    virtual void DoubleClick(MouseButton, Point, unsigned /*shift*/) {}
    virtual void KeyDown(Key, unsigned /*shift*/) {}
    virtual void Activated() {}
    virtual void CloseRequested() {}
    // The application window was minimized or restored (by the user or by SetWindowState).
    virtual void Minimized() {}
    virtual void Restored() {}
    // A message posted to a message window (see NotifyIconData::callbackMessage).
    virtual void Message(std::uint32_t /*msg*/, std::uint64_t /*wParam*/, std::int64_t /*lParam*/) {}
    // A new notification area came up (the shell or the tray host was restarted).
    virtual void NotificationAreaCreated() {}
    // The primary display changed its size.
    virtual void DisplayChanged() {}
};

enum class WindowKind {
    TopLevel,     // bounds in screen pixels; bounds are the client area
    Child,        // bounds in the parent's client pixels
    Message,      // never shown; receives Message() and the broadcasts
    Application,  // the window that carries the program's taskbar button where the system has
                  // one; never drawn; Show and Hide show and hide the button; receives the
                  // broadcasts and Minimized/Restored. Where there is no taskbar button it is a
                  // window in name only.
};

struct WindowParams {
    WindowKind kind = WindowKind::TopLevel;
    WindowId parent = 0;  // Child: the parent. TopLevel: the owner (kept above it), or 0.
    Rect bounds;
    std::string title;  // UTF-8
    Color background = 0xFFFFFF;
    bool frame = false;        // TopLevel: a caption and border from the system around the client area
    bool stayOnTop = false;    // TopLevel: kept above ordinary windows
    bool skipTaskbar = false;  // TopLevel: never listed in a taskbar or pager
    bool takesFocus = true;    // TopLevel: may take the keyboard focus from other programs
    bool transparent = false;  // Child: paints nothing; what the parent draws shows through
};

struct TimeOfDay {
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
    bool operator==(const TimeOfDay&) const = default;
};

// The time of day of a count of milliseconds since midnight (taken modulo one day).
TimeOfDay TimeOfDayFromMilliseconds(long long ms);
// The system clock's UTC time of day.
TimeOfDay SystemUtcTimeOfDay();

enum class MessageIcon { None, Stop };

// How the system asked the program to show itself at start-up.
enum class StartupShow { Normal, MinimizedNoActivate, Maximized };

enum class WindowState { Normal, Minimized, Maximized };

enum class SystemColor { ButtonFace, ButtonText, Window, WindowText };

struct MenuEntry {
    std::string caption;  // UTF-8
    bool separator = false;
};

// The shell notification data. The values are the program's own; a backend maps them onto its
// notification area.
struct NotifyIconData {
    WindowId owner = 0;  // a Message window; mouse messages over the icon are posted to it
    std::uint32_t id = 0;
    std::uint32_t flags = 0;  // kNifMessage | kNifIcon | kNifTip
    std::uint32_t callbackMessage = 0;
    IconId icon = 0;
    char tip[256] = {};  // UTF-8, zero-terminated: room for 63 characters of any script
};

enum NotifyFlags : std::uint32_t { kNifMessage = 1, kNifIcon = 2, kNifTip = 4 };
enum class NotifyAction { Add, Modify, Delete };

// Mouse messages over a notification icon, as posted in lParam with the callback message.
enum TrayMouse : std::uint32_t {
    kTrayMouseMove = 512,
    kTrayLeftDown = 513,
    kTrayLeftUp = 514,
    kTrayLeftDouble = 515,
    kTrayRightDown = 516,
    kTrayRightUp = 517,
    kTrayRightDouble = 518,
    kTrayMiddleDown = 519,
    kTrayMiddleUp = 520,
};

class Backend {
public:
    virtual ~Backend() = default;

    // Windows. The events object must outlive the window.
    virtual WindowId NewWindow(const WindowParams& params, WindowEvents* events) = 0;
    virtual void DestroyWindow(WindowId w) = 0;
    virtual void SetBounds(WindowId w, const Rect& bounds) = 0;
    virtual void SetTitle(WindowId w, const std::string& title) = 0;
    // Show maps the window; with activate it also becomes the active window where the window
    // accepts focus. Showing and hiding a visible or hidden window again is harmless.
    virtual void Show(WindowId w, bool activate) = 0;
    virtual void Hide(WindowId w) = 0;
    // Top-level and application windows. Minimizing the application window minimizes the
    // program; restoring it brings the program back.
    virtual void SetWindowState(WindowId w, WindowState state) = 0;
    virtual void SetEnabled(WindowId w, bool enabled) = 0;
    // Clips the window to the union of the rectangles (client pixels) for drawing and input.
    virtual void SetRegion(WindowId w, const std::vector<Rect>& rects) = 0;
    virtual void ClearRegion(WindowId w) = 0;
    virtual void SetFocus(WindowId w) = 0;    // keyboard focus to this window (or child)
    virtual void Invalidate(WindowId w) = 0;  // repaint soon
    virtual void Update(WindowId w) = 0;      // repaint now if anything is pending

    // Text measuring, with the same font mapping as Canvas::DrawString. With kTextWordWrap,
    // maxWidth limits the line width.
    virtual Size MeasureText(const std::string& text, const Font& font, unsigned flags, int maxWidth) = 0;

    // Icons. An image that is not Valid() gives an icon that shows nothing.
    virtual IconId CreateIcon(const Image& image) = 0;
    virtual void DestroyIcon(IconId icon) = 0;
    virtual void SetApplicationIcon(IconId icon) = 0;

    // The notification area. Returns false when the shell refuses (Add: when there is no
    // notification area at all). The program adds its icons again on NotificationAreaCreated; a
    // backend that has moved them into the new area itself takes that Add as a change.
    virtual bool NotifyIcon(NotifyAction action, const NotifyIconData& data) = 0;
    // A popup menu at a screen point, tracking the right button. Returns the index of the chosen
    // entry, or -1 when the menu was dismissed (a click elsewhere, Esc).
    virtual int TrackPopupMenu(const std::vector<MenuEntry>& entries, Point screen, WindowId owner) = 0;

    // A message box, modal to the whole program. Returns when the user has dismissed it.
    virtual void ShowMessageBox(const std::string& text, const std::string& caption, MessageIcon icon) = 0;

    // The desktop.
    virtual Size PrimaryScreenSize() = 0;
    virtual int ScreenPixelsPerInch() = 0;
    virtual Point CursorPos() = 0;
    virtual TimeOfDay UtcTimeOfDay() { return SystemUtcTimeOfDay(); }
    virtual Color SystemColorValue(SystemColor c) = 0;
    // How the program was asked to show itself when it was started.
    virtual StartupShow StartupShowCommand() { return StartupShow::Normal; }

    // The event loop. RunUntil runs a nested loop that returns once done() holds; done() is
    // checked after every batch of events. Quit ends Run (see the contract above).
    virtual void Run() = 0;
    virtual void RunUntil(const std::function<bool()>& done) = 0;
    virtual void Quit() = 0;
    // Called from the event loop when the system asks the program to end (SIGTERM, SIGINT, SIGHUP or
    // SIGQUIT on X11, the end of the session elsewhere). An empty handler restores the default.
    virtual void SetEndRequestHandler(std::function<void()> handler) = 0;
};

// The backend this build is made for. Throws Error when it cannot start (say, no display).
std::unique_ptr<Backend> CreateNativeBackend(int& argc, char** argv);

// Tells the user that the program could not start, where no backend could be made: on the
// terminal, or in a message box where a program has no terminal.
void ReportStartupFailure(const std::string& program, const std::string& message);

}  // namespace platform
