#pragma once
// The window-system interface. Toolkit-free: plain values and opaque ids only, so that every
// backend (X11, Wayland, Win32, the in-memory fake) can fill it in completely. Every name here
// survives <windows.h>'s macros, so a backend may include both.
//
// Only top-level windows are system objects. Controls inside a window (buttons, covers) are the
// ui's own: it paints them, hit-tests them and moves the focus between them. Menus and message
// boxes are the system's where it has them (Capabilities) and the ui's own windows elsewhere.
//
// The contract every backend keeps (the contract test in tests/platform runs it on each):
// - Threads: every call is made, and every event delivered, on the GUI thread, inside the event
//   loop or before it starts. No event is delivered from inside a call of the program's, except
//   from Run, RunUntil, TrackPopupMenu and ShowMessageBox.
// - Ids: 0 is "none". A call naming a window or icon that does not exist (never made, or already
//   destroyed) does nothing and returns the neutral value (0, false, an empty size).
// - Windows are created hidden; Show maps them. A window shown later is above the program's
//   windows shown before it; an owned window is kept above its owner; a stay-on-top window is
//   above ordinary windows of every program.
// - DestroyWindow may be called from inside one of that window's own callbacks. No callback
//   reaches its events object after DestroyWindow returns, and the events object may be deleted
//   right after.
// - A hide followed by a show of the same window, with only bounds changes between and inside
//   one callback, may reach the window system as a single move (see VisibilityBatch.h): the
//   visible result is the window shown at the new place, as if it had never been away. A backend
//   whose system needs a real unmap and map says so (Capabilities::realRemap).
// - Mouse capture: the window that gets a button press receives every move and the release of
//   that button, inside it or not, until all buttons are released.
// - Pointer events carry the client point, the same point on the screen, the shift state and the
//   system's event time. Backends deliver every move the system reports; the ui drops those that
//   did not move (the same screen point and buttons as the last pointer event it saw), and turns
//   a second press within DoubleClickTime() and a few pixels of the first into a double click.
// - A popup window (WindowKind::Popup) has the pointer and the keyboard while it is shown: a
//   press outside every popup of the program does not reach anything else and is reported as
//   CloseRequested on the popup (so is the system taking it away); keys go to it.
// - Disabled windows get no pointer or key input; the ui disables the others while a modal
//   window of its own is up, and also drops their input itself.
// - Quit ends Run; a RunUntil running at the time returns at once (before done() holds), and the
//   Run around it then ends too. A Quit made before Run makes that Run return once the events
//   already waiting are handled. Run clears the request when it returns.
// - SystemEvents::EndRequested (the user's session ends, SIGTERM, ...) is called from the event
//   loop; the program must have finished its ending (icons removed) before it returns, since the
//   process may be ended right after.
// - Regions: SetRegion with a list clips to its union, an empty list clips to nothing (the window
//   shows no pixel and takes no input); ClearRegion removes the clipping.
// - The notification area: NotifyIcon(Add) answers at once. Where the system answers later (a
//   bus), Add returns true and a later refusal comes as SystemEvents::TrayIconRefused; nothing
//   waits for the answer. What the user does with an icon comes as SystemEvents::TrayIconEvent.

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

enum class Key { Enter, Escape, Space, Tab, Up, Down, Other };

// A pointer event on a window.
struct MouseEvent {
    MouseButton button = MouseButton::Left;  // presses and releases: the button
    Point client;                            // in the window's client pixels
    Point screen;                            // the same point in screen pixels
    unsigned shift = 0;                      // ShiftFlags just after the event (a press includes its
                                             // button, a release no longer has it)
    std::uint32_t time = 0;                  // the system's event time in milliseconds (wraps)
};

// What a backend tells the owner of a window. Every call comes on the GUI thread from inside the
// event loop.
class WindowEvents {
public:
    virtual ~WindowEvents() = default;
    virtual void Paint(Canvas&) {}
    virtual void MouseDown(const MouseEvent&) {}
    virtual void MouseUp(const MouseEvent&) {}
    virtual void MouseMove(const MouseEvent&) {}
    virtual void KeyDown(Key, unsigned /*shift*/) {}
    virtual void Activated() {}
    // The user asked to close the window; for a popup: a press outside it, or the system took it.
    virtual void CloseRequested() {}
    // The application window was minimized or restored (by the user or by SetWindowState).
    virtual void Minimized() {}
    virtual void Restored() {}
};

enum class WindowKind {
    TopLevel,     // bounds in screen pixels; bounds are the client area
    Popup,        // a menu: a top-level window above all others that has the pointer and keys
                  // while it is shown (see the contract above); never framed, never in a taskbar
    Application,  // the window that carries the program's taskbar button; never drawn; Show and
                  // Hide show and hide the button; gets Minimized/Restored. Only where
                  // Capabilities::applicationWindow holds.
};

struct WindowParams {
    WindowKind kind = WindowKind::TopLevel;
    WindowId owner = 0;  // kept above its owner, or 0
    Rect bounds;
    std::string title;  // UTF-8
    Color background = 0xFFFFFF;
    bool frame = false;        // a caption and border from the system around the client area
    bool stayOnTop = false;    // kept above ordinary windows
    bool skipTaskbar = false;  // never listed in a taskbar or pager
    bool takesFocus = true;    // may take the keyboard focus from other programs
};

// What a backend can do. What it cannot, the ui does itself (menus and message boxes from its own
// windows) or does without (no application window).
struct Capabilities {
    bool nativeMenus = false;         // TrackPopupMenu shows the system's menu
    bool nativeMessageBoxes = false;  // ShowMessageBox shows the system's box
    bool applicationWindow = false;   // WindowKind::Application gives a real taskbar button
    bool windowFrames = false;        // WindowParams::frame is drawn by the system
    bool realRemap = false;           // a hide and a show always reach the system as an unmap and a map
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
    std::string caption;  // UTF-8; '&' marks the next letter as the entry's key, "&&" is a '&'
    bool separator = false;
    bool enabled = true;
    bool visible = true;
};

// A notification icon as the program describes it.
struct TrayIconParams {
    std::uint32_t id = 0;  // the program's number for the icon
    IconId icon = 0;       // the picture, or 0 for none
    std::string tip;       // UTF-8; empty: no tooltip
    // The icon's menu, for notification areas that draw it themselves (a D-Bus menu); a choice
    // made there comes back as TrayEvent::MenuItem. May be empty.
    std::vector<MenuEntry> menu;
};

enum class NotifyAction { Add, Modify, Delete };

// What happened to a notification icon.
struct TrayEvent {
    enum Kind {
        Press,              // a button went down over the icon
        Release,            // and up
        DoubleClick,        // a second press of the same button
        ContextMenu,        // the host asks for the icon's menu (a host that draws none)
        Activate,           // the host's primary action (a click it interpreted itself)
        SecondaryActivate,  // the host's secondary action (a middle click)
        MenuItem,           // an entry of the icon's menu was chosen in the host's own menu
    };
    Kind kind = Release;
    MouseButton button = MouseButton::Right;  // Press, Release, DoubleClick
    Point screen;                             // where it happened; the cursor's place when unknown
    int item = -1;                            // MenuItem: the index in TrayIconParams::menu
};

// What a backend tells the program as a whole.
class SystemEvents {
public:
    virtual ~SystemEvents() = default;
    virtual void TrayIconEvent(std::uint32_t /*id*/, const TrayEvent&) {}
    // An icon that Add accepted was refused in the end (no notification area answered).
    virtual void TrayIconRefused(std::uint32_t /*id*/) {}
    // A new notification area came up (the shell or the tray host was restarted).
    virtual void NotificationAreaCreated() {}
    // The primary display changed its size.
    virtual void DisplayChanged() {}
    // The system asks the program to end (see the contract above).
    virtual void EndRequested() {}
};

class Backend {
public:
    virtual ~Backend() = default;

    virtual Capabilities GetCapabilities() const = 0;
    // The program's listener for what is not about one window; set once, before Run.
    virtual void SetSystemEvents(SystemEvents* events) = 0;

    // Windows. The events object must outlive the window.
    virtual WindowId NewWindow(const WindowParams& params, WindowEvents* events) = 0;
    virtual void DestroyWindow(WindowId w) = 0;
    virtual void SetBounds(WindowId w, const Rect& bounds) = 0;
    virtual void SetTitle(WindowId w, const std::string& title) = 0;
    // Show maps the window; with activate it also becomes the active window where the window
    // accepts focus. Showing and hiding a visible or hidden window again is harmless.
    virtual void Show(WindowId w, bool activate) = 0;
    virtual void Hide(WindowId w) = 0;
    // Minimizing the application window minimizes the program; restoring it brings it back.
    virtual void SetWindowState(WindowId w, WindowState state) = 0;
    virtual void SetEnabled(WindowId w, bool enabled) = 0;
    // Clips the window to the union of the rectangles (client pixels) for drawing and input.
    virtual void SetRegion(WindowId w, const std::vector<Rect>& rects) = 0;
    virtual void ClearRegion(WindowId w) = 0;
    virtual void SetFocus(WindowId w) = 0;    // keyboard focus to this window
    virtual void Invalidate(WindowId w) = 0;  // repaint soon
    virtual void Update(WindowId w) = 0;      // repaint now if anything is pending

    // Text measuring, with the same font mapping as Canvas::DrawString. With kTextWordWrap,
    // maxWidth limits the line width.
    virtual Size MeasureText(const std::string& text, const Font& font, unsigned flags, int maxWidth) = 0;

    // Icons. An image that is not Valid() gives an icon that shows nothing.
    virtual IconId CreateIcon(const Image& image) = 0;
    virtual void DestroyIcon(IconId icon) = 0;
    virtual void SetApplicationIcon(IconId icon) = 0;

    // Whether the desktop has a notification area, as far as is known now without waiting (a
    // backend whose answer comes later says true, and refuses later).
    virtual bool NotificationAreaPresent() = 0;
    // The notification area. Returns false when the shell refuses at once. The program adds its
    // icons again on NotificationAreaCreated; a backend that has moved them into the new area
    // itself takes that Add as a change.
    virtual bool NotifyIcon(NotifyAction action, const TrayIconParams& icon) = 0;

    // Capabilities::nativeMenus: the system's popup menu at a screen point, tracking the right
    // button. Returns the index of the chosen entry, or -1 when the menu was dismissed. Elsewhere
    // -1 at once.
    virtual int TrackPopupMenu(const std::vector<MenuEntry>& /*entries*/, Point /*screen*/, WindowId /*owner*/) {
        return -1;
    }
    // Capabilities::nativeMessageBoxes: the system's message box, modal to the whole program;
    // returns when the user has dismissed it. Elsewhere nothing.
    virtual void ShowMessageBox(const std::string& /*text*/, const std::string& /*caption*/, MessageIcon /*icon*/) {}

    // The desktop.
    virtual Size PrimaryScreenSize() = 0;
    virtual int ScreenPixelsPerInch() = 0;
    virtual Point CursorPos() = 0;
    virtual TimeOfDay UtcTimeOfDay() { return SystemUtcTimeOfDay(); }
    virtual Color SystemColorValue(SystemColor c) = 0;
    // The longest time between the two presses of a double click, in milliseconds.
    virtual std::uint32_t DoubleClickTime() { return 500; }
    // How the program was asked to show itself when it was started.
    virtual StartupShow StartupShowCommand() { return StartupShow::Normal; }

    // The event loop. RunUntil runs a nested loop that returns once done() holds; done() is
    // checked after every batch of events. Quit ends Run (see the contract above).
    virtual void Run() = 0;
    virtual void RunUntil(const std::function<bool()>& done) = 0;
    virtual void Quit() = 0;
};

// The backend this build is made for. Throws Error when it cannot start (say, no display).
std::unique_ptr<Backend> CreateNativeBackend(int& argc, char** argv);

// Tells the user that the program could not start, where no backend could be made: on the
// terminal, or in a message box where a program has no terminal.
void ReportStartupFailure(const std::string& program, const std::string& message);

}  // namespace platform
