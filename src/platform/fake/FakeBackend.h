#pragma once
// An in-memory backend for unit tests: a fixed screen, a settable clock, every call recorded,
// and input injected by the test. It draws nothing but keeps the state a window system would.

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace platform {

class FakeBackend : public Backend {
public:
    struct Window {
        WindowParams params;
        WindowEvents* events = nullptr;
        bool visible = false;
        bool enabled = true;
        bool active = false;
        std::vector<Rect> region;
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
    // Work for the event loop: Run and RunUntil take these in order. RunUntil with nothing left
    // to do and done() still false raises Error, since a real loop would wait forever.
    std::deque<std::function<void()>> pending;
    void Post(std::function<void()> f) { pending.push_back(std::move(f)); }

    const Window& Win(WindowId id) const { return windows_.at(id); }
    const std::map<WindowId, Window>& Windows() const { return windows_; }
    WindowId FindByTitle(const std::string& title) const;
    WindowId FocusedWindow() const { return focus_; }
    bool Quitting() const { return quit_; }
    int IconsAlive() const { return static_cast<int>(icons_.size()); }

    // Input, delivered as the window system would: nothing reaches a hidden or disabled window
    // (or a child of one). Returns whether it was delivered.
    bool MouseMove(WindowId w, Point p, unsigned shift = 0);
    bool MouseDown(WindowId w, MouseButton b, Point p, unsigned shift = 0);
    bool MouseUp(WindowId w, MouseButton b, Point p, unsigned shift = 0);
    bool DoubleClick(WindowId w, MouseButton b, Point p, unsigned shift = 0);
    bool Click(WindowId w, Point p);                               // left down and up
    bool Key(Key k, unsigned shift = 0);                           // to the focused window
    void TrayMouse(std::uint32_t id, std::uint32_t mouseMessage);  // over an added icon
    void RestartNotificationArea();  // the area goes away and a new one comes up
    void RequestEnd();               // SIGTERM
    void Paint(WindowId w, Canvas& c);

    // Backend
    WindowId CreateWindow(const WindowParams& params, WindowEvents* events) override;
    void DestroyWindow(WindowId w) override;
    void SetBounds(WindowId w, const Rect& bounds) override;
    void SetTitle(WindowId w, const std::string& title) override;
    void Show(WindowId w, bool activate) override;
    void Hide(WindowId w) override;
    void SetEnabled(WindowId w, bool enabled) override;
    void SetRegion(WindowId w, const std::vector<Rect>& rects) override;
    void SetFocus(WindowId w) override;
    void Invalidate(WindowId w) override;
    void Update(WindowId w) override;
    Size MeasureText(const std::string& text, const Font& font, unsigned flags, int maxWidth) override;
    IconId CreateIcon(const Image& image) override;
    void DestroyIcon(IconId icon) override;
    void SetApplicationIcon(IconId icon) override;
    bool NotifyIcon(NotifyAction action, const NotifyIconData& data) override;
    int TrackPopupMenu(const std::vector<MenuEntry>& entries, Point screen, WindowId owner) override;
    void MessageBox(const std::string& text, const std::string& caption, MessageIcon icon) override;
    Size PrimaryScreenSize() override { return screen; }
    int ScreenPixelsPerInch() override { return pixelsPerInch; }
    Point CursorPos() override { return cursor; }
    TimeOfDay UtcTimeOfDay() override { return time; }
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
    Window& At(WindowId w);

    std::map<WindowId, Window> windows_;
    std::map<IconId, Image> icons_;
    WindowId next_ = 1;
    IconId nextIcon_ = 1;
    WindowId focus_ = 0;
    bool quit_ = false;
    std::function<void()> endHandler_;
};

}  // namespace platform
