#pragma once
// An in-memory backend for unit tests: a fixed screen, a settable clock, every call recorded,
// and input injected by the test. It draws nothing but keeps the state a window system would,
// and it keeps the contract of Platform.h like every other backend.
//
// Limits: text metrics are made up (see CharWidth, LineHeight); a hide followed by a show is
// recorded as the two calls it is (the log shows the program's own order).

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

    // Every call that changes something, as text: "Show 1", "SetBounds 1 10 20 114 139", ...
    std::vector<std::string> log;
    std::vector<Box> boxes;
    std::map<std::uint32_t, NotifyIconData> trayIcons;  // by icon id, while added
    std::vector<std::vector<MenuEntry>> menus;
    std::vector<Point> menuPoints;

    // What the next popup menu returns (-1: dismissed); consumed in order, then -1.
    std::deque<int> menuChoices;
    // Run when a message box opens (the box is modal: this runs inside it).
    std::function<void(const Box&)> onMessageBox;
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

    // Input, delivered as the window system would: nothing reaches a hidden or disabled window
    // (or a child of one), nor any window while a message box is open. Returns whether it was
    // delivered.
    bool MouseMove(WindowId w, Point p, unsigned shift = 0);
    bool MouseDown(WindowId w, MouseButton b, Point p, unsigned shift = 0);
    bool MouseUp(WindowId w, MouseButton b, Point p, unsigned shift = 0);
    bool DoubleClick(WindowId w, MouseButton b, Point p, unsigned shift = 0);
    bool Click(WindowId w, Point p);                               // left down and up
    bool Key(Key k, unsigned shift = 0);                           // to the focused window
    void TrayMouse(std::uint32_t id, std::uint32_t mouseMessage);  // over an added icon
    void RestartNotificationArea();  // the area goes away and a new one comes up
    void ChangeScreen(Size size);    // the primary display takes a new size
    void UserMinimize();             // the user minimizes the application from the taskbar
    void UserRestore();
    void RequestEnd();  // SIGTERM
    // Paints the window (and its visible children at their places) onto the canvas.
    void Paint(WindowId w, Canvas& c);

    // Backend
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
    Size PrimaryScreenSize() override { return screen; }
    int ScreenPixelsPerInch() override { return pixelsPerInch; }
    Point CursorPos() override { return cursor; }
    TimeOfDay UtcTimeOfDay() override { return time; }
    Color SystemColorValue(SystemColor c) override;
    StartupShow StartupShowCommand() override { return startupShow; }
    void Run() override;
    void RunUntil(const std::function<bool()>& done) override;
    void Quit() override { quit_ = true; }
    void SetEndRequestHandler(std::function<void()> handler) override { endHandler_ = std::move(handler); }

    // The fake's text metrics: every character is (height + 1) / 2 pixels wide, a line is
    // height * 13 / 11 pixels high (rounded), so an 11-pixel font gives 13-pixel lines.
    static int LineHeight(int pixelHeight) { return (pixelHeight * 13 + 5) / 11; }
    static int CharWidth(int pixelHeight) { return (pixelHeight + 1) / 2; }

private:
    bool Reachable(WindowId w) const;
    Window* Live(WindowId w);
    void Broadcast(void (WindowEvents::*event)());
    void TakeOne();

    std::map<WindowId, Window> windows_;
    std::map<IconId, Image> icons_;
    WindowId next_ = 1;
    IconId nextIcon_ = 1;
    WindowId focus_ = 0;
    bool quit_ = false;
    int boxesOpen_ = 0;
    std::function<void()> endHandler_;
};

}  // namespace platform
