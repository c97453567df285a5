#pragma once
// An in-memory backend for unit tests: a fixed screen, a settable clock, every call recorded,
// and input injected by the test. It draws nothing but keeps the state a window system would,
// and it keeps the contract of Platform.h like every other backend.
//
// What it implements:
//  [x] top-level, popup and application windows; stacking (shown later above, owned above its
//      owner, stay-on-top above ordinary windows, popups above all)
//  [x] a screen pointer (PointerTo, PointerButton) routed as a window system routes it: to the
//      window on top at the point within its region, captured by a press, a press outside a
//      shown popup reported to the popup as CloseRequested
//  [x] input handed to one window directly (MouseMove, MouseDown, ...), with its screen point
//  [x] disabled, hidden and wholly clipped windows refuse input
//  [x] repaints: shown and invalidated windows are painted when the loop runs (PaintPending)
//  [x] the notification area (present or not, restarted), icon events, a late refusal
//  [x] capabilities chosen by the test: with native menus and boxes the fake records them (and
//      a test answers them); without, the ui shows its own
//  [ ] no real drawing: text metrics are made up (see CharWidth, LineHeight)
//  [ ] a hide followed by a show is recorded as the two calls it is (the log shows the
//      program's own order); the fake never batches them

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace platform {

// A canvas that records what is drawn on it, one line a call: "FillRect 0 0 10 10 #FF0000",
// "DrawImage 3 4 104x119", "DrawString 0 0 50 13 c Verdana 11 #000000 text".
class RecordingCanvas : public Canvas {
public:
    std::vector<std::string> ops;
    void FillRect(const Rect& r, Color c) override;
    void DrawImage(Point at, const Image& image) override;
    void DrawString(const Rect& box, const std::string& text, const Font& font, unsigned flags) override;
};

class FakeBackend : public Backend {
public:
    struct Window {
        WindowParams params;
        WindowEvents* events = nullptr;
        bool visible = false;
        bool enabled = true;
        bool active = false;
        WindowState state = WindowState::Normal;
        bool clipped = false;      // a region is set (possibly an empty one)
        std::vector<Rect> region;  // while clipped
        bool destroyed = false;
        bool dirty = false;        // shown or invalidated since its last paint
        unsigned long raised = 0;  // when it was last shown: later ones lie above
        int paints = 0;
    };
    struct Box {
        std::string text, caption;
        MessageIcon icon;
    };

    // Settings of the fake desktop.
    Size screen{1024, 768};
    int pixelsPerInch = 96;
    Point cursor{0, 0};
    TimeOfDay time{12, 34, 56, 789};
    bool notificationAreaPresent = true;
    StartupShow startupShow = StartupShow::Normal;
    Capabilities caps{true, true, true, true, false};
    std::uint32_t doubleClickTime = 500;
    // The system's event clock, in milliseconds; each injected input event advances it by
    // inputInterval, so that separate clicks of a test are never a double click.
    std::uint32_t clock = 0;
    std::uint32_t inputInterval = 1000;

    // Every call that changes something, as text: "Show 1", "SetBounds 1 10 20 114 139", ...
    std::vector<std::string> log;
    std::vector<Box> boxes;
    std::map<std::uint32_t, TrayIconParams> trayIcons;  // by icon id, while added
    std::vector<std::vector<MenuEntry>> menus;
    std::vector<Point> menuPoints;

    // What the next native popup menu returns (-1: dismissed); consumed in order, then -1.
    std::deque<int> menuChoices;
    // Run when a native message box opens (the box is modal: this runs inside it).
    std::function<void(const Box&)> onMessageBox;
    // Run when a native menu opens, before it returns its choice.
    std::function<void()> onMenu;
    // Work for the event loop: Run and RunUntil take these in order. A loop with nothing left
    // to do that has not been told to end raises Error, since a real loop would wait forever.
    std::deque<std::function<void()>> pending;
    void Post(std::function<void()> f) { pending.push_back(std::move(f)); }

    // The window with this id, destroyed ones included; throws when there never was one.
    const Window& Win(WindowId id) const { return windows_.at(id); }
    const std::map<WindowId, Window>& Windows() const { return windows_; }
    WindowId FindByTitle(const std::string& title) const;
    WindowId FindByKind(WindowKind kind) const;  // the first live one
    WindowId FocusedWindow() const { return focus_; }
    bool Quitting() const { return quit_; }
    int IconsAlive() const { return static_cast<int>(icons_.size()); }
    // The shown windows that can be seen (top-level and popup), bottom first.
    std::vector<WindowId> Stacking() const;
    // The shown window whose visible part covers the screen point, or 0.
    WindowId WindowAt(Point screen) const;

    // Input to one window, delivered as the window system would: nothing reaches a hidden,
    // disabled or wholly clipped window. Points are the window's client pixels. Returns whether
    // it was delivered.
    bool MouseMove(WindowId w, Point p, unsigned shift = 0);
    bool MouseDown(WindowId w, MouseButton b, Point p, unsigned shift = 0);
    bool MouseUp(WindowId w, MouseButton b, Point p, unsigned shift = 0);
    bool Click(WindowId w, Point p);                       // left down and up
    bool DoubleClick(WindowId w, MouseButton b, Point p);  // two clicks in quick succession
    bool Key(Key k, unsigned shift = 0);                   // to the popup shown, else the focused window
    // The screen pointer, moved and pressed as a user would.
    void PointerTo(Point screen);
    void PointerButton(MouseButton b, bool press);

    void TrayEvent(std::uint32_t id, const platform::TrayEvent& e);  // over an added icon
    void RefuseIcon(std::uint32_t id);  // the notification area answers an Add with no
    void RestartNotificationArea();     // the area goes away and a new one comes up
    void ChangeScreen(Size size);       // the primary display takes a new size
    void UserMinimize();                // the user minimizes the application from the taskbar
    void UserRestore();
    void RequestEnd();  // SIGTERM
    // Paints the window onto the canvas.
    void Paint(WindowId w, Canvas& c);
    // Paints every shown window that asked for it, as a window system does when it gets to it.
    void PaintPending();

    // Backend
    Capabilities GetCapabilities() const override { return caps; }
    void SetSystemEvents(SystemEvents* events) override { system_ = events; }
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
    bool NotificationAreaPresent() override { return notificationAreaPresent; }
    bool NotifyIcon(NotifyAction action, const TrayIconParams& icon) override;
    int TrackPopupMenu(const std::vector<MenuEntry>& entries, Point screen, WindowId owner) override;
    void ShowMessageBox(const std::string& text, const std::string& caption, MessageIcon icon) override;
    Size PrimaryScreenSize() override { return screen; }
    int ScreenPixelsPerInch() override { return pixelsPerInch; }
    Point CursorPos() override { return cursor; }
    TimeOfDay UtcTimeOfDay() override { return time; }
    Color SystemColorValue(SystemColor c) override;
    std::uint32_t DoubleClickTime() override { return doubleClickTime; }
    StartupShow StartupShowCommand() override { return startupShow; }
    void Run() override;
    void RunUntil(const std::function<bool()>& done) override;
    void Quit() override { quit_ = true; }

    // The fake's text metrics: every character is (height + 1) / 2 pixels wide, a line is
    // height * 13 / 11 pixels high (rounded), so an 11-pixel font gives 13-pixel lines.
    static int LineHeight(int pixelHeight) { return (pixelHeight * 13 + 5) / 11; }
    static int CharWidth(int pixelHeight) { return (pixelHeight + 1) / 2; }

private:
    bool Reachable(WindowId w) const;
    bool Covers(const Window& w, Point screen) const;
    Window* Live(WindowId w);
    MouseEvent Event(WindowId w, MouseButton b, Point client, unsigned shift);
    WindowId TopPopup() const;
    void TakeOne();

    std::map<WindowId, Window> windows_;
    std::map<IconId, Image> icons_;
    SystemEvents* system_ = nullptr;
    WindowId next_ = 1;
    IconId nextIcon_ = 1;
    WindowId focus_ = 0;
    bool quit_ = false;
    unsigned long raises_ = 0;
    // The screen pointer.
    Point pointer_{0, 0};
    unsigned buttons_ = 0;
    WindowId capture_ = 0;
};

}  // namespace platform
