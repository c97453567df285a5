#pragma once

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <array>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Connection.h"
#include "ImageWriter.h"
#include "Keyboard.h"
#include "platform/PixelPainter.h"
#include "platform/Platform.h"
#include "platform/Support.h"
#include "platform/VisibilityBatch.h"

namespace platform::xcb {

class NotificationArea;
}  // namespace platform::xcb

namespace platform::linuxdesktop {
class EndSignals;
}

namespace platform::xcb {

// The native X11 backend, on libxcb.
//
// Every window is an X window of the backend's own; menus and message boxes are the ui's
// windows. Where X11 leaves things to the window manager:
// - A top-level window asks for its place (static gravity, the client area where the program
//   says) and its states (above, off the taskbar); a window that stays on top also keeps them:
//   when another client unmaps, iconifies, moves, reshapes it or strips its states, the backend
//   puts back what the program last asked for, a few times at most while the window manager
//   keeps insisting, and then lets it be and says so once on stderr.
// - A popup is override-redirect and grabs the pointer and the keyboard while it is shown.
// - Nothing on the way of a jump waits for the server: atoms are interned at the start and a
//   move is one ConfigureWindow.
// - At rest the loop sleeps in poll() on the X connection (and the bus) with no timeout.
class XcbBackend final : public Backend {
public:
    XcbBackend(std::unique_ptr<Connection> connection, std::string program);
    ~XcbBackend() override;

    Capabilities GetCapabilities() const override;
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

    bool NotificationAreaPresent() override;
    bool NotifyIcon(NotifyAction action, const TrayIconParams& icon) override;

    Size PrimaryScreenSize() override {
        ReadPrimary();
        return primary_;
    }
    int ScreenPixelsPerInch() override { return connection_->Dpi(); }
    Point CursorPos() override;
    Color SystemColorValue(SystemColor c) override { return DesignedSystemColor(c); }

    void Run() override;
    void RunUntil(const std::function<bool()>& done) override;
    void Quit() override;

    // Runs f from the event loop, as one of the program's callbacks (the contract test's probe).
    void Post(std::function<void()> f);
    // The X window of a window, for tests that look at it from outside.
    xcb_window_t NativeWindow(WindowId w) const;

private:
    // What of a kept window is put back when another hand changes it.
    enum Aspect { kPlace, kShown, kStates, kShape, kAspects };
    struct Win {
        WindowKind kind = WindowKind::TopLevel;
        WindowEvents* events = nullptr;
        WindowParams params;
        xcb_window_t xid = 0;
        xcb_window_t parent = 0;  // where the window manager put it (the root until reparented)
        Rect bounds;              // as the program last asked
        bool shown = false;       // as the program last asked
        bool mapped = false;      // as the server last told
        bool enabled = true;
        bool dirty = true;
        bool boundsPending = false;  // new bounds held back until the batch's show
        std::optional<std::vector<Rect>> region;
        // Keeping the window as asked against other clients.
        bool keep = false;
        int ownUnmaps = 0;               // unmaps of our own still to be reported
        std::deque<Rect> movesInFlight;  // places asked for and not yet reported
        // Repairs of each aspect since the server last showed the window as asked, and the
        // aspects given up: a manager that will not have the window partly off the screen
        // (mutter) still lets it be shown.
        std::array<int, kAspects> tries{};
        std::array<bool, kAspects> lettingGo{};
        bool mappedAnew = false;  // withdrawn and mapped again, not yet in the normal state
    };

    Win* Find(WindowId w);
    WindowId IdOf(xcb_window_t xid) const;
    // Calls f with the window's events inside the hide-and-show batch, if the window still exists.
    void Deliver(WindowId w, const std::function<void(WindowEvents&)>& f);
    void DeliverSystem(const std::function<void(SystemEvents&)>& f);
    void EndBatch();

    void Map(WindowId id, Win& w, bool activate);
    void Unmap(Win& w);
    void Configure(Win& w);
    void WriteSizeHints(Win& w);
    void WriteStates(Win& w);
    void AskStates(Win& w);
    void ApplyShape(Win& w);
    void Activate(Win& w);
    void WriteIcon(Win& w);
    void GrabForPopups();
    // The keymap goes once no shown window takes keys (the fly never does): the next key fetches it.
    void DropKeysIfUnused();

    void Paint(WindowId id, Win& w);
    // True when anything was painted.
    bool PaintDirty();
    PaintingLibrary& Painting();

    void Dispatch(xcb_generic_event_t* ev);
    void OnButton(xcb_button_press_event_t* ev, bool press);
    void OnMotion(xcb_motion_notify_event_t* ev);
    void OnKey(xcb_key_press_event_t* ev);
    void OnConfigure(xcb_configure_notify_event_t* ev);
    void OnUnmap(xcb_unmap_notify_event_t* ev);
    // Maps a kept window that someone else unmapped, iconified or hid, as the program left it.
    void ShowAgain(Win& w);
    void OnProperty(xcb_property_notify_event_t* ev);
    void OnClientMessage(xcb_client_message_event_t* ev);
    void OnShape(xcb_generic_event_t* ev);
    // RandR's primary monitor: asked for, and read when first needed (the start's answer with
    // the first window's place, a change's at once).
    void AskPrimary();
    void ReadPrimary();
    void ForgetStartAnswers();
    // A repair of a kept window: false once it has been tried too often.
    bool MayRepair(Win& w, Aspect aspect);
    // The popup a pointer event at a screen point belongs to, or the topmost one.
    WindowId PopupAt(Point screen, bool& inside) const;
    // The window a pointer event over id goes to: while a popup is open, the popup under the
    // pointer or else the topmost (inside false), e's client point made its own; 0 when gone.
    WindowId PointerTarget(WindowId id, MouseEvent& e, bool& inside);

    void RunOnce();
    bool HandlePending(bool evenIfQuitting);

    std::unique_ptr<Connection> connection_;
    std::string program_;
    xcb_gcontext_t gc_ = 0;
    std::unique_ptr<ImageWriter> writer_;
    Keyboard keyboard_;
    std::unique_ptr<PaintingLibrary> painting_;
    SystemEvents* system_ = nullptr;
    std::map<WindowId, Win> windows_;
    WindowId nextWindow_ = 1;
    IdTable<Image> icons_;
    IconId appIcon_ = 0;
    VisibilityBatch batch_;
    std::vector<WindowId> popups_;  // shown, bottom first
    bool grabbed_ = false;
    xcb_timestamp_t lastTime_ = XCB_CURRENT_TIME;
    Size primary_;
    std::optional<std::pair<xcb_randr_query_version_cookie_t, xcb_randr_get_monitors_cookie_t>> primaryAsked_;
    std::optional<xcb_query_pointer_cookie_t> startPointer_;
    bool freed_ = false;  // paintings or a keymap freed since the loop last slept
    std::unique_ptr<NotificationArea> tray_;
    std::unique_ptr<linuxdesktop::EndSignals> endSignals_;
    bool quit_ = false;
    int wake_[2] = {-1, -1};
    std::deque<std::function<void()>> posted_;
    xcb_window_t leader_ = 0;
    std::uint8_t shapeEvent_ = 0;
};

}  // namespace platform::xcb
