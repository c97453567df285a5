#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Display.h"
#include "platform/PixelPainter.h"
#include "platform/Platform.h"
#include "platform/Support.h"

namespace platform::wayland {

class LayerSurface;
class StatusNotifier;
class PopupMenu;
class MessageBoxView;

// The native Wayland backend, for compositors with the layer-shell protocol.
//
// Every top-level window is a surface on the overlay layer, placed by its margins from the
// primary output's top-left corner; child windows are drawn into their top-level's buffer and
// found by hit-testing there. Where Wayland differs from a classic window system:
// - There is no global pointer position: CursorPos is the last position seen on our own surfaces
//   (or the one the notification host gave with its last click).
// - Shift, Ctrl and Alt are known only while one of our surfaces has the keyboard; otherwise
//   mouse events carry none of them.
// - Windows cannot be minimized or maximized, a frame is not drawn, an owner is not passed on,
//   and a window that takes focus takes the keyboard whenever it is shown (exclusively, while
//   it is shown), since a layer surface cannot ask for the focus later.
// - The application window is a window in name only, as on X11.
// - Input and painting run from the backend's own queue, never from inside libwayland's or
//   sd-bus's callbacks, so that the program may open nested loops from any handler.
class WaylandBackend final : public Backend, private InputSink {
public:
    WaylandBackend(std::unique_ptr<Display> display, const std::string& program);
    ~WaylandBackend() override;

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
    int ScreenPixelsPerInch() override { return 96; }
    Point CursorPos() override { return pointer_; }
    Color SystemColorValue(SystemColor c) override;

    void Run() override;
    void RunUntil(const std::function<bool()>& done) override;
    void Quit() override { quit_ = true; }
    void SetEndRequestHandler(std::function<void()> handler) override;

    // For the contract test's runner, which drives the loop and looks at what the compositor
    // was told (a Wayland client cannot ask the compositor about another's surfaces):
    // runs f from the loop once it gets to it;
    void Post(std::function<void()> task) { tasks_.push_back(std::move(task)); }
    // one turn of the loop, waiting at most this long for something to happen;
    void Pump(int timeoutMs);
    // the place and size of the top-level window with this title while its surface is on the
    // screen, and the part of it that takes input (nullopt: all of it).
    struct Committed {
        Rect bounds;
        std::optional<std::vector<Rect>> input;
    };
    std::optional<Committed> ShownWindow(const std::string& title);

private:
    struct Win {
        WindowKind kind = WindowKind::TopLevel;
        WindowEvents* events = nullptr;
        WindowId parent = 0;             // children only
        std::vector<WindowId> children;  // bottom to top
        Rect bounds;
        std::string title;
        Color background = 0xFFFFFF;
        bool transparent = false;
        bool takesFocus = true;
        bool visible = false;
        bool enabled = true;
        std::optional<std::vector<Rect>> region;
        WindowState state = WindowState::Normal;
        MotionFilter motion;
        // Top-levels:
        std::unique_ptr<LayerSurface> surface;
        bool dirty = true;
        bool regionChanged = true;
        bool hiddenSinceSync = false;
        WindowId focus = 0;  // the window of this top-level that gets the keys
    };
    // One of our surfaces the compositor's input events can name.
    struct SurfaceOwner {
        WindowId window = 0;  // a top-level window, or 0 for the menu or the message box
    };

    // InputSink: called from inside libwayland's dispatch; each queues its work.
    void PointerEnter(wl_surface* surface, double x, double y) override;
    void PointerLeave(wl_surface* surface) override;
    void PointerMotion(std::uint32_t time, double x, double y) override;
    void PointerButton(std::uint32_t time, std::uint32_t button, bool pressed) override;
    void KeyboardEnter(wl_surface* surface) override;
    void KeyboardLeave(wl_surface* surface) override;
    void KeyPressed(Key key) override;
    void OutputsChanged() override;

    // One turn of the loop: the queued work if there is any, else a wait for the compositor,
    // the bus or a signal.
    void Step();
    void Turn(int timeoutMs);
    // The compositor is gone (or dropped us): said once, and the program is asked to end.
    void ConnectionLost();
    bool RunTasks();
    void SyncSurfaces();
    void SyncWindow(WindowId id);
    void Wait(int timeoutMs = -1);

    Win* Find(WindowId w);
    WindowId TopOf(WindowId w);
    Point ScreenOrigin(WindowId w);  // of the client area, in output pixels
    bool Reachable(WindowId w);
    WindowId HitTest(WindowId top, Point client);
    void PaintTree(WindowId id, PixelCanvas& canvas);
    void MarkDirty(WindowId w);
    void Broadcast(void (WindowEvents::*event)());
    void CollectTree(WindowId w, std::vector<WindowId>& out);

    void HandlePointer(std::uint32_t surfaceKey, double x, double y, bool arrival);
    void HandleButton(std::uint32_t time, std::uint32_t button, bool pressed);
    void HandleKey(Key key);
    void DeliverMove(WindowId target, unsigned shift);
    LayerSurface* SurfaceByKey(std::uint32_t key, WindowId* window);

    std::unique_ptr<Display> display_;
    std::string program_;
    bool lost_ = false;
    std::unique_ptr<PaintingLibrary> painting_;
    IdTable<Win> windows_;
    std::map<std::uint32_t, SurfaceOwner> surfaces_;  // by surface key
    // Surfaces of destroyed windows, kept until the loop is out of whatever callback destroyed
    // them (a window's paint may destroy it while its surface is being drawn).
    std::vector<std::unique_ptr<LayerSurface>> graveyard_;
    IdTable<Image> icons_;
    IconId applicationIcon_ = 0;
    std::unique_ptr<StatusNotifier> tray_;
    std::deque<std::function<void()>> tasks_;
    bool quit_ = false;
    std::function<void()> endHandler_;

    // The pointer, as far as our surfaces have seen it.
    std::uint32_t pointerSurface_ = 0;  // key of the surface under it, 0 for none of ours
    double localX_ = 0, localY_ = 0;    // its last position on that surface
    Point pointer_;                     // in output pixels
    bool pointerKnown_ = false;
    unsigned buttons_ = 0;      // kLeftButton | kRightButton | kMiddleButton held
    unsigned lastButtons_ = 0;  // with the last position that was delivered
    Point grabOrigin_;          // the surface's place at the press that started the grab
    WindowId capture_ = 0;      // the window that got the press
    struct Press {
        WindowId window = 0;
        MouseButton button = MouseButton::Left;
        std::uint32_t time = 0;
        Point at;
    };
    std::optional<Press> lastPress_;  // for double clicks

    std::uint32_t keyboardSurface_ = 0;

    // Our own popups while they are open.
    PopupMenu* menu_ = nullptr;
    LayerSurface* menuSurface_ = nullptr;
    MessageBoxView* box_ = nullptr;
    LayerSurface* boxSurface_ = nullptr;
    int boxesOpen_ = 0;
};

}  // namespace platform::wayland
