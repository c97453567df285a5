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
#include "platform/linux/EndSignals.h"
#include "platform/linux/StatusNotifierTray.h"

namespace platform::wayland {

class LayerSurface;

// The native Wayland backend, for compositors with the layer-shell protocol.
//
//  [x] top-level windows: surfaces on the overlay layer, placed by their margins from the
//      primary output's top-left corner
//  [x] popup windows: a surface covering the whole output, drawn only at the popup's place (on
//      a subsurface of that size, where the compositor has them) and see-through elsewhere,
//      that takes the keyboard exclusively while it is shown; a press anywhere outside the
//      popup's place is CloseRequested (one layer surface: a compositor orders surfaces within
//      a layer as it likes)
//  [x] regions as the surface's input region and the painted part
//  [x] a hide and a show are a real unmap and map (Capabilities::realRemap): only a new mapping
//      makes the compositor look again at what is under a resting pointer
//  [x] every pointer motion with its output point and the compositor's time (a surface that
//      arrives under a resting pointer learns the pointer's place from the compositor's enter,
//      which reports no motion and is not delivered as one)
//  [x] notification icons as StatusNotifierItems with their D-Bus menus (platform/linux), typed
//      events with the host's point; none placed within the wait: the stderr line and a refusal
//  [x] SIGHUP, SIGQUIT, SIGINT and SIGTERM as EndRequested; output changes as DisplayChanged
//  [ ] no menus or message boxes of the system's: the ui draws its own (Capabilities)
//  [ ] no application window, no minimizing or maximizing, no frames (Capabilities)
//  [ ] no global pointer position: CursorPos is the last position seen on our own surfaces (or
//      the one the notification host gave with its last request)
//  [ ] Shift, Ctrl and Alt are known only while one of our surfaces has the keyboard
//  [x] stacking as on other systems: ordinary windows, then stay-on-top ones, then popups, each
//      kind in the order shown, the latest highest, an owned window above its owner. All of
//      them are on the overlay layer (a fullscreen window covers the top one), and layer-shell
//      gives a client no way to raise a surface, while compositors order a layer differently:
//      sway by when a surface's role was made, the newest lowest; KWin by when it was mapped,
//      the newest highest. Where the order must change, every shown surface gets a new role,
//      asked for from the top down, and all are mapped from the bottom up, which both
//      readings put in the same order
//  [ ] a window that takes focus takes the keyboard whenever it is shown (exclusively, while
//      it is shown), since a layer surface cannot ask for the focus later
//  [ ] input and painting run from the backend's own queue, never from inside libwayland's or
//      sd-bus's callbacks, so that the program may open nested loops from any handler
class WaylandBackend final : public Backend,
                             private InputSink,
                             private linuxdesktop::StatusNotifierTray::Listener {
public:
    WaylandBackend(std::unique_ptr<Display> display, const std::string& program);
    ~WaylandBackend() override;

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

    Size PrimaryScreenSize() override;
    int ScreenPixelsPerInch() override { return 96; }
    Point CursorPos() override { return pointer_; }
    Color SystemColorValue(SystemColor c) override;

    void Run() override;
    void RunUntil(const std::function<bool()>& done) override;
    void Quit() override { quit_ = true; }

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
        Rect bounds;
        std::string title;
        Color background = 0xFFFFFF;
        bool takesFocus = true;
        bool stayOnTop = false;
        WindowId owner = 0;
        bool visible = false;
        bool enabled = true;
        std::optional<std::vector<Rect>> region;
        // A popup's covers the whole output (see above).
        std::unique_ptr<LayerSurface> surface;
        bool dirty = true;
        bool regionChanged = true;
        bool hiddenSinceSync = false;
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

    // StatusNotifierTray::Listener: called from inside the tray's Process; each queues its work.
    void TrayIconEvent(std::uint32_t id, const TrayEvent& event) override;
    void TrayIconUnplaced(std::uint32_t id) override;
    void NotificationAreaCreated() override;

    // One turn of the loop: the queued work if there is any, else a wait for the compositor,
    // the bus or a signal.
    void Step();
    void Turn(int timeoutMs);
    // The compositor is gone (or dropped us): said once, and the program is asked to end.
    void ConnectionLost();
    bool RunTasks();
    void SyncSurfaces();
    // 0 for an ordinary window, 1 for a stay-on-top one, 2 for a popup; an owned window is
    // never below its owner's.
    int Band(WindowId id, int depth = 0);
    // The shown windows with surfaces, in the order wanted, lowest first.
    std::vector<WindowId> WantedStack();
    // Brings the surfaces into the wanted order, renewing them where it must.
    void Restack();
    void SyncWindow(WindowId id);
    void Wait(int timeoutMs = -1);
    // The compositor has described its outputs (Display::Settle); false once the connection is
    // lost, which is then handled.
    bool Settled();
    // Gives the tray the icons asked for while a window was being drawn.
    void AddWaitingIcons();

    Win* Find(WindowId w);
    bool Reachable(WindowId w);
    // The shown popup shown last, or 0.
    WindowId OpenPopup();
    void Tell(void (SystemEvents::*event)());
    void Bury(std::unique_ptr<LayerSurface> surface);

    void HandlePointer(std::uint32_t surfaceKey, double x, double y, bool arrival);
    void HandleButton(std::uint32_t time, std::uint32_t button, bool pressed);
    void HandleKey(Key key);
    WindowId WindowOfSurface(std::uint32_t key);
    // Where the window's client area is on its surface.
    Point ClientOnSurface(const Win& win) const;
    MouseEvent EventFor(WindowId w, MouseButton b) const;

    std::unique_ptr<Display> display_;
    std::string program_;
    bool lost_ = false;
    std::unique_ptr<PaintingLibrary> painting_;
    IdTable<Win> windows_;
    std::vector<WindowId> shownOrder_;  // shown windows, in the order they were shown
    // The windows whose surfaces the compositor shows in a known order, lowest first; and while
    // a restacking waits for the compositor, the order it is making.
    std::vector<WindowId> knownStack_;
    std::vector<WindowId> makingStack_;
    // Surfaces of destroyed windows, kept until the loop is out of whatever callback destroyed
    // them (a window's paint may destroy it while its surface is being drawn).
    std::vector<std::unique_ptr<LayerSurface>> graveyard_;
    IdTable<Image> icons_;
    IconId applicationIcon_ = 0;
    std::unique_ptr<linuxdesktop::StatusNotifierTray> tray_;
    struct WaitingIcon {
        TrayIconParams params;
        std::vector<Image> pictures;
    };
    std::vector<WaitingIcon> waitingIcons_;                 // in the order asked for
    bool drawing_ = false;                                  // a window's Paint is running
    std::unique_ptr<linuxdesktop::EndSignals> endSignals_;  // while the program listens
    std::deque<std::function<void()>> tasks_;
    bool quit_ = false;
    SystemEvents* system_ = nullptr;

    // The pointer, as far as our surfaces have seen it.
    std::uint32_t pointerSurface_ = 0;  // key of the surface under it, 0 for none of ours
    Point pointer_;                     // in output pixels
    std::uint32_t time_ = 0;            // of the last pointer event
    unsigned buttons_ = 0;              // kLeftButton | kRightButton | kMiddleButton held
    Point grabOrigin_;                  // the surface's place at the press that started the grab
    WindowId capture_ = 0;              // the window that got the press
    bool swallowing_ = false;           // the buttons held went down outside a popup

    std::uint32_t keyboardSurface_ = 0;
};

}  // namespace platform::wayland
