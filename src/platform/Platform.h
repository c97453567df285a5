#pragma once
// The window-system interface. Toolkit-free: plain values and opaque ids only, so that every
// backend (Qt on X11, Win32, the in-memory fake) can fill it in completely.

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
    kTextWordWrap = 2,
};

// Handed to a window's Paint callback; coordinates are the window's client pixels.
class Canvas {
public:
    virtual ~Canvas() = default;
    virtual void FillRect(const Rect& r, Color c) = 0;
    virtual void FrameRect(const Rect& r, Color c, int penWidth) = 0;
    virtual void DrawImage(Point at, const Image& image) = 0;
    // Text is UTF-8. With kTextWordWrap the text is broken at spaces to fit box's width.
    virtual void DrawText(const Rect& box, const std::string& text, const Font& font, unsigned flags) = 0;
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
    virtual void Deactivated() {}
    virtual void CloseRequested() {}
    // A message posted to a message window (see NotifyIconData::callbackMessage).
    virtual void Message(std::uint32_t /*msg*/, std::uint64_t /*wParam*/, std::int64_t /*lParam*/) {}
    // A new notification area came up (the shell or the tray host was restarted).
    virtual void NotificationAreaCreated() {}
};

enum class WindowKind {
    TopLevel,  // bounds in screen pixels; bounds are the client area (no frame)
    Child,     // bounds in the parent's client pixels
    Message,   // never shown; only receives Message() and NotificationAreaCreated()
};

struct WindowParams {
    WindowKind kind = WindowKind::TopLevel;
    WindowId parent = 0;  // Child only
    Rect bounds;
    std::string title;  // UTF-8
    Color background = 0xFFFFFF;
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
};

enum class MessageIcon { None, Stop };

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
    virtual WindowId CreateWindow(const WindowParams& params, WindowEvents* events) = 0;
    virtual void DestroyWindow(WindowId w) = 0;
    virtual void SetBounds(WindowId w, const Rect& bounds) = 0;
    virtual void SetTitle(WindowId w, const std::string& title) = 0;
    // Show maps the window; with activate it also becomes the active window where the window
    // accepts focus. Showing and hiding a visible or hidden window again is harmless.
    virtual void Show(WindowId w, bool activate) = 0;
    virtual void Hide(WindowId w) = 0;
    virtual void SetEnabled(WindowId w, bool enabled) = 0;
    // Clips the window to the union of the rectangles (client pixels) for both drawing and
    // input. An empty list removes the clipping.
    virtual void SetRegion(WindowId w, const std::vector<Rect>& rects) = 0;
    virtual void SetFocus(WindowId w) = 0;    // keyboard focus to this window (or child)
    virtual void Invalidate(WindowId w) = 0;  // repaint soon
    virtual void Update(WindowId w) = 0;      // repaint now if anything is pending

    // Text measuring, with the same font mapping as Canvas::DrawText. With kTextWordWrap,
    // maxWidth limits the line width.
    virtual Size MeasureText(const std::string& text, const Font& font, unsigned flags, int maxWidth) = 0;

    // Icons.
    virtual IconId CreateIcon(const Image& image) = 0;
    virtual void DestroyIcon(IconId icon) = 0;
    virtual void SetApplicationIcon(IconId icon) = 0;

    // The notification area. Returns false when the shell refuses.
    virtual bool NotifyIcon(NotifyAction action, const NotifyIconData& data) = 0;
    // A popup menu at a screen point, tracking the right button. Returns the index of the chosen
    // entry, or -1 when the menu was dismissed.
    virtual int TrackPopupMenu(const std::vector<MenuEntry>& entries, Point screen, WindowId owner) = 0;

    // A modal message box. Returns when the user has dismissed it.
    virtual void MessageBox(const std::string& text, const std::string& caption, MessageIcon icon) = 0;

    // The desktop.
    virtual Size PrimaryScreenSize() = 0;
    virtual int ScreenPixelsPerInch() = 0;
    virtual Point CursorPos() = 0;
    virtual TimeOfDay UtcTimeOfDay() = 0;

    // The event loop. RunUntil runs a nested loop that returns once done() holds; done() is
    // checked after every batch of events. Quit ends Run.
    virtual void Run() = 0;
    virtual void RunUntil(const std::function<bool()>& done) = 0;
    virtual void Quit() = 0;
    // Called from the event loop when the system asks the program to end (SIGTERM or SIGINT on
    // X11, the end of the session elsewhere).
    virtual void SetEndRequestHandler(std::function<void()> handler) = 0;
};

// The backend this build is made for. Throws Error when it cannot start (say, no display).
std::unique_ptr<Backend> CreateNativeBackend(int& argc, char** argv);

}  // namespace platform
