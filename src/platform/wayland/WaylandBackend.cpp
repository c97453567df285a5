#include "WaylandBackend.h"

#include <fcntl.h>
#include <linux/input-event-codes.h>
#include <poll.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "LayerSurface.h"
#include "platform/Backends.h"
#include "platform/linux/NoNotificationArea.h"

namespace platform::wayland {

namespace {

// "/usr/bin/foo" gives "foo". A missing or empty argv[0], or one ending in a slash, gives the
// fixed name.
std::string ProgramName(int argc, char** argv) {
    if (argc > 0 && argv[0] && *argv[0]) {
        std::string name = std::filesystem::path(argv[0]).filename().string();
        if (!name.empty()) return name;
    }
    return "Kulifa2";
}

std::optional<MouseButton> MapButton(std::uint32_t code) {
    switch (code) {
        case BTN_LEFT:
            return MouseButton::Left;
        case BTN_RIGHT:
            return MouseButton::Right;
        case BTN_MIDDLE:
            return MouseButton::Middle;
        default:
            return std::nullopt;
    }
}

}  // namespace

}  // namespace platform::wayland

namespace platform {

std::unique_ptr<Backend> CreateWaylandBackend(int& argc, char** argv) {
    auto display = std::make_unique<wayland::Display>();
    return std::make_unique<wayland::WaylandBackend>(std::move(display), wayland::ProgramName(argc, argv));
}

}  // namespace platform

namespace platform::wayland {

WaylandBackend::WaylandBackend(std::unique_ptr<Display> display, const std::string& program)
    : display_(std::move(display)), program_(program) {
    painting_ = PaintingLibrary::Start(program);
    display_->SetSink(this);
    linuxdesktop::StatusNotifierTray::Listener& listener = *this;
    tray_ = std::make_unique<linuxdesktop::StatusNotifierTray>(program, listener);
}

WaylandBackend::~WaylandBackend() {
    endSignals_.reset();
    tray_.reset();
    windows_.Clear();
    if (display_ && !lost_) wl_display_flush(display_->Raw());
    painting_.reset();
}

Capabilities WaylandBackend::GetCapabilities() const {
    Capabilities caps;
    caps.realRemap = true;
    return caps;
}

void WaylandBackend::SetSystemEvents(SystemEvents* events) {
    system_ = events;
    // The signals end the process outright while nobody listens.
    if (!events)
        endSignals_.reset();
    else if (!endSignals_)
        endSignals_ = std::make_unique<linuxdesktop::EndSignals>(
            [this] { Post([this] { Tell(&SystemEvents::EndRequested); }); });
}

void WaylandBackend::Tell(void (SystemEvents::*event)()) {
    if (system_) (system_->*event)();
}

// ---- windows

WaylandBackend::Win* WaylandBackend::Find(WindowId w) { return windows_.Find(w); }

WindowId WaylandBackend::NewWindow(const WindowParams& params, WindowEvents* events) {
    // A layer-shell desktop has no taskbar button to carry (Capabilities).
    if (params.kind == WindowKind::Application) return 0;
    Win win;
    win.kind = params.kind;
    win.events = events;
    win.bounds = params.bounds;
    win.title = params.title;
    win.background = params.background;
    win.takesFocus = params.kind == WindowKind::Popup || params.takesFocus;
    win.stayOnTop = params.stayOnTop;
    win.owner = params.owner;
    return windows_.Add(std::move(win));
}

void WaylandBackend::Bury(std::unique_ptr<LayerSurface> surface) {
    if (!surface) return;
    if (surface->Key() == pointerSurface_) pointerSurface_ = 0;
    if (surface->Key() == keyboardSurface_) keyboardSurface_ = 0;
    surface->SetVisible(false);
    surface->Sync({});
    graveyard_.push_back(std::move(surface));
}

void WaylandBackend::DestroyWindow(WindowId w) {
    Win* win = Find(w);
    if (!win) return;
    Bury(std::move(win->surface));
    if (capture_ == w) capture_ = 0;
    std::erase(shownOrder_, w);
    windows_.Remove(w);
}

void WaylandBackend::SetBounds(WindowId w, const Rect& bounds) {
    Win* win = Find(w);
    if (!win || win->bounds == bounds) return;
    if (win->bounds.Width() != bounds.Width() || win->bounds.Height() != bounds.Height()) win->dirty = true;
    win->bounds = bounds;
}

void WaylandBackend::SetTitle(WindowId w, const std::string& title) {
    // Kept for the tests: a layer surface has no title anyone could see.
    if (Win* win = Find(w)) win->title = title;
}

void WaylandBackend::Show(WindowId w, bool) {
    Win* win = Find(w);
    if (!win || win->visible) return;
    win->visible = true;
    shownOrder_.push_back(w);
    if (!win->surface) {
        win->surface = std::make_unique<LayerSurface>(*display_, win->kind == WindowKind::Popup);
        win->dirty = win->regionChanged = true;
    }
}

void WaylandBackend::Hide(WindowId w) {
    Win* win = Find(w);
    if (!win || !win->visible) return;
    win->visible = false;
    win->hiddenSinceSync = true;
    std::erase(shownOrder_, w);
    if (capture_ == w) capture_ = 0;
    // A popup leaves nothing behind: its surface, which covers the output, goes with it.
    if (win->kind == WindowKind::Popup) {
        Bury(std::move(win->surface));
        if (swallowing_ && !buttons_) swallowing_ = false;
    }
}

void WaylandBackend::SetWindowState(WindowId, WindowState) {
    // No taskbar to minimize to, no maximizing on a layer surface.
}

void WaylandBackend::SetEnabled(WindowId w, bool enabled) {
    if (Win* win = Find(w)) win->enabled = enabled;
}

void WaylandBackend::SetRegion(WindowId w, const std::vector<Rect>& rects) {
    Win* win = Find(w);
    if (!win) return;
    win->region = NormalizeRegion(rects);
    win->regionChanged = true;
    win->dirty = true;
}

void WaylandBackend::ClearRegion(WindowId w) {
    Win* win = Find(w);
    if (!win || !win->region) return;
    win->region.reset();
    win->regionChanged = true;
    win->dirty = true;
}

void WaylandBackend::SetFocus(WindowId) {
    // A layer surface takes the keyboard when it is mapped, as it asked; there is no later focus.
}

void WaylandBackend::Invalidate(WindowId w) {
    if (Win* win = Find(w)) win->dirty = true;
}

void WaylandBackend::Update(WindowId w) {
    if (Win* win = Find(w); win && win->dirty && win->surface && Settled()) {
        SyncWindow(w);
        wl_display_flush(display_->Raw());
    }
}

Size WaylandBackend::MeasureText(const std::string& text, const Font& font, unsigned flags, int maxWidth) {
    return painting_->MeasureText(text, font, flags, maxWidth);
}

IconId WaylandBackend::CreateIcon(const Image& image) { return icons_.Add(image); }

void WaylandBackend::DestroyIcon(IconId icon) { icons_.Remove(icon); }

void WaylandBackend::SetApplicationIcon(IconId icon) { applicationIcon_ = icon; }

// The bus answers later: a refusal comes as TrayIconRefused once the wait for a host is over.
bool WaylandBackend::NotificationAreaPresent() { return true; }

bool WaylandBackend::NotifyIcon(NotifyAction action, const TrayIconParams& icon) {
    auto pictures = [&] {
        const Image* image = icons_.Find(icon.icon);
        if (!image || !image->Valid()) image = icons_.Find(applicationIcon_);
        return image ? std::vector<Image>{*image} : std::vector<Image>{};
    };
    // An icon asked for while a window is being drawn (the program shows its icons once its
    // first window is) waits until that picture has gone to the compositor: the bus's start-up
    // would hold up the first picture of the program, and the icon loses nothing by it.
    auto waiting = std::find_if(waitingIcons_.begin(), waitingIcons_.end(),
                                [&](const WaitingIcon& w) { return w.params.id == icon.id; });
    switch (action) {
        case NotifyAction::Add:
            if (waiting != waitingIcons_.end() || (drawing_ && !tray_->Has(icon.id))) {
                if (waiting == waitingIcons_.end()) waiting = waitingIcons_.emplace(waitingIcons_.end());
                *waiting = {icon, pictures()};
                return true;
            }
            if (tray_->Add(icon, pictures())) return true;
            // No session bus: no notification area can ever take the icon.
            linuxdesktop::ReportNoNotificationArea(program_);
            return false;
        case NotifyAction::Modify:
            if (waiting == waitingIcons_.end()) return tray_->Modify(icon, pictures());
            *waiting = {icon, pictures()};
            return true;
        case NotifyAction::Delete:
            if (waiting == waitingIcons_.end()) return tray_->Delete(icon.id);
            waitingIcons_.erase(waiting);
            return true;
    }
    return false;
}

void WaylandBackend::AddWaitingIcons() {
    std::vector<WaitingIcon> waiting;
    waiting.swap(waitingIcons_);
    for (WaitingIcon& w : waiting) {
        if (tray_->Add(w.params, std::move(w.pictures))) continue;
        // As a refusal at once would have been: said on stderr, and the program told.
        linuxdesktop::ReportNoNotificationArea(program_);
        Post([this, id = w.params.id] {
            if (system_) system_->TrayIconRefused(id);
        });
    }
}

void WaylandBackend::TrayIconEvent(std::uint32_t id, const TrayEvent& e) {
    Post([this, id, e] {
        // The host's request is the only news of the pointer away from our surfaces.
        const Point origin = display_->PrimaryOrigin();
        TrayEvent local = e;
        local.screen = {e.screen.x - origin.x, e.screen.y - origin.y};
        pointer_ = local.screen;
        if (system_) system_->TrayIconEvent(id, local);
    });
}

void WaylandBackend::TrayIconUnplaced(std::uint32_t id) {
    // A layer-shell desktop has no other kind of notification area to try.
    Post([this, id] {
        if (!tray_->Has(id)) return;
        linuxdesktop::ReportNoNotificationArea(program_);
        if (system_) system_->TrayIconRefused(id);
    });
}

void WaylandBackend::NotificationAreaCreated() {
    Post([this] { Tell(&SystemEvents::NotificationAreaCreated); });
}

Size WaylandBackend::PrimaryScreenSize() {
    Settled();
    return display_->PrimarySize();
}

bool WaylandBackend::Settled() {
    if (lost_) return false;
    if (display_->Settle()) return true;
    ConnectionLost();
    return false;
}

Color WaylandBackend::SystemColorValue(SystemColor c) {
    // The values the forms were designed with; a layer-shell desktop has no palette to follow.
    return DesignedSystemColor(c);
}

// ---- painting

void WaylandBackend::SyncWindow(WindowId id) {
    Win* win = Find(id);
    if (!win || !win->surface) return;
    LayerSurface& s = *win->surface;
    const bool popup = win->kind == WindowKind::Popup;
    const bool visible = win->visible && !win->bounds.Empty();
    s.SetVisible(visible);
    // A window hidden and shown again goes off the screen and comes back, even at the same
    // place: only a new mapping makes the compositor look again at what is under the pointer.
    if (visible && win->hiddenSinceSync) s.Remap();
    win->hiddenSinceSync = false;
    if (popup) {
        s.SetGeometry({0, 0}, display_->PrimarySize());
        s.SetContent(win->bounds);
    } else
        s.SetGeometry({win->bounds.left, win->bounds.top}, {win->bounds.Width(), win->bounds.Height()});
    s.SetKeyboard(win->takesFocus);
    // A popup's surface takes every press on the output.
    if (win->regionChanged) {
        s.SetInputRegion(popup ? std::nullopt : win->region);
        win->regionChanged = false;
    }
    if (win->dirty) s.Invalidate();
    win->dirty = false;
    s.Sync([this, id](PixelCanvas& canvas) {
        Win* w = Find(id);
        if (!w) return;
        canvas.Save();
        canvas.Translate(ClientOnSurface(*w));
        canvas.Clip({{0, 0, w->bounds.Width(), w->bounds.Height()}});
        if (w->region) canvas.Clip(*w->region);
        canvas.FillRect({0, 0, w->bounds.Width(), w->bounds.Height()}, w->background);
        if (w->events) {
            drawing_ = true;
            // A paint that throws leaves the loop's handlers to report it; the flag goes back.
            struct Drawn {
                bool& flag;
                ~Drawn() { flag = false; }
            } drawn{drawing_};
            w->events->Paint(canvas);
        }
        canvas.Restore();
    });
}

int WaylandBackend::Band(WindowId id, int depth) {
    const Win* win = Find(id);
    if (!win) return 0;
    if (win->kind == WindowKind::Popup) return 2;
    const int own = win->stayOnTop ? 1 : 0;
    // A chain of owners is short; a loop is cut.
    return win->owner && win->owner != id && depth < 8 ? std::max(own, Band(win->owner, depth + 1)) : own;
}

std::vector<WindowId> WaylandBackend::WantedStack() {
    std::vector<WindowId> stack;
    for (WindowId id : shownOrder_)
        if (const Win* win = Find(id); win && win->surface && !win->bounds.Empty()) stack.push_back(id);
    std::stable_sort(stack.begin(), stack.end(),
                     [this](WindowId a, WindowId b) { return Band(a) < Band(b); });
    // An owned window shown before its owner goes just above it (both are of one band then).
    // Each move puts one window above its owner for good, unless owners go round in a loop,
    // which the count of moves cuts short.
    std::size_t moves = stack.size() * stack.size();
    for (bool moved = true; moved && moves > 0; --moves) {
        moved = false;
        for (auto it = stack.begin(); it != stack.end() && !moved; ++it) {
            const auto owner = std::find(it + 1, stack.end(), Find(*it)->owner);
            if (owner == stack.end()) continue;
            std::rotate(it, it + 1, owner + 1);
            moved = true;
        }
    }
    return stack;
}

void WaylandBackend::Restack() {
    const std::vector<WindowId> wanted = WantedStack();
    auto isWanted = [&](WindowId id) { return std::find(wanted.begin(), wanted.end(), id) != wanted.end(); };
    // Hidden windows leave the order of the others as it was, on every compositor.
    std::erase_if(knownStack_, [&](WindowId id) { return !isWanted(id); });
    for (WindowId id : makingStack_)
        if (Win* win = Find(id); win && win->surface && !isWanted(id)) win->surface->HoldMap(false);
    std::erase_if(makingStack_, [&](WindowId id) { return !isWanted(id); });
    // One surface is in order wherever the compositor puts it.
    if (wanted.size() <= 1) {
        for (WindowId id : wanted) Find(id)->surface->HoldMap(false);
        knownStack_ = wanted;
        makingStack_.clear();
        return;
    }
    if (makingStack_.empty() && wanted == knownStack_) return;
    if (!makingStack_.empty() && makingStack_ == wanted) {
        // The new roles were asked for top first; once the compositor has configured them all,
        // they are mapped bottom first.
        for (WindowId id : wanted)
            if (!Find(id)->surface->ReadyToMap()) return;
        for (WindowId id : wanted) {
            Find(id)->surface->HoldMap(false);
            Find(id)->dirty = true;
            SyncWindow(id);
        }
        knownStack_ = wanted;
        makingStack_.clear();
        return;
    }
    // The order must change (or changed again while it was being made): every surface starts
    // afresh.
    for (auto it = wanted.rbegin(); it != wanted.rend(); ++it) {
        Win* win = Find(*it);
        win->surface->Renew();
        win->surface->HoldMap(true);
        win->regionChanged = win->dirty = true;
        win->hiddenSinceSync = false;
        SyncWindow(*it);
    }
    knownStack_.clear();
    makingStack_ = wanted;
}

void WaylandBackend::SyncSurfaces() {
    if (!Settled()) return;
    Restack();
    for (WindowId id : windows_.Ids()) SyncWindow(id);
}

// ---- input

WindowId WaylandBackend::WindowOfSurface(std::uint32_t key) {
    if (!key) return 0;
    for (auto& [id, win] : windows_)
        if (win.surface && win.surface->Key() == key) return id;
    return 0;
}

Point WaylandBackend::ClientOnSurface(const Win& win) const {
    if (win.kind != WindowKind::Popup) return {0, 0};
    return {win.bounds.left, win.bounds.top};
}

bool WaylandBackend::Reachable(WindowId w) {
    Win* win = Find(w);
    return win && win->visible && win->enabled && win->events;
}

WindowId WaylandBackend::OpenPopup() {
    for (auto it = shownOrder_.rbegin(); it != shownOrder_.rend(); ++it)
        if (Win* win = Find(*it); win && win->kind == WindowKind::Popup) return *it;
    return 0;
}

MouseEvent WaylandBackend::EventFor(WindowId w, MouseButton b) const {
    MouseEvent e;
    e.button = b;
    e.screen = pointer_;
    if (const Win* win = windows_.Find(w))
        e.client = {pointer_.x - win->bounds.left, pointer_.y - win->bounds.top};
    e.shift = buttons_ | display_->Modifiers();
    e.time = time_;
    return e;
}

void WaylandBackend::PointerEnter(wl_surface* surface, double x, double y) {
    const std::uint32_t key = LayerSurface::KeyOf(surface);
    // Asked now, in the order the compositor's messages came: a surface that has just come
    // under a resting pointer is told so before the compositor answers our sync.
    Win* win = Find(WindowOfSurface(key));
    const bool arriving = win && win->surface->Arriving();
    Post([this, key, x, y, arriving] {
        pointerSurface_ = key;
        HandlePointer(key, x, y, arriving);
    });
}

void WaylandBackend::PointerLeave(wl_surface* surface) {
    const std::uint32_t key = LayerSurface::KeyOf(surface);
    Post([this, key] {
        if (key == pointerSurface_) pointerSurface_ = 0;
        // While buttons are held the pointer leaves nothing but a surface that went away (a
        // menu closed by the press): the compositor's grab ends with it, and the releases go
        // wherever the pointer is then, most likely to another client.
        buttons_ = 0;
        swallowing_ = false;
        capture_ = 0;
    });
}

void WaylandBackend::PointerMotion(std::uint32_t time, double x, double y) {
    Post([this, time, x, y] {
        time_ = time;
        HandlePointer(pointerSurface_, x, y, false);
    });
}

void WaylandBackend::PointerButton(std::uint32_t time, std::uint32_t button, bool pressed) {
    Post([this, time, button, pressed] { HandleButton(time, button, pressed); });
}

void WaylandBackend::KeyboardEnter(wl_surface* surface) {
    const std::uint32_t key = LayerSurface::KeyOf(surface);
    Post([this, key] {
        keyboardSurface_ = key;
        if (Win* win = Find(WindowOfSurface(key)); win && win->events) win->events->Activated();
    });
}

void WaylandBackend::KeyboardLeave(wl_surface* surface) {
    const std::uint32_t key = LayerSurface::KeyOf(surface);
    Post([this, key] {
        if (key == keyboardSurface_) keyboardSurface_ = 0;
    });
}

void WaylandBackend::KeyPressed(Key key) {
    Post([this, key] { HandleKey(key); });
}

void WaylandBackend::OutputsChanged() {
    Post([this] {
        for (auto& [id, win] : windows_)
            if (win.surface) win.dirty = true;
        Tell(&SystemEvents::DisplayChanged);
    });
}

void WaylandBackend::HandlePointer(std::uint32_t surfaceKey, double x, double y, bool arrival) {
    const WindowId top = WindowOfSurface(surfaceKey);
    Win* win = Find(top);
    if (!win) return;
    // While a button is held the compositor goes on counting from where the surface was at the
    // press, even when the surface has moved since: only output positions are safe to compare.
    const Point origin = buttons_ ? grabOrigin_ : win->surface->ShownOrigin();
    pointer_ = {origin.x + static_cast<int>(std::floor(x)), origin.y + static_cast<int>(std::floor(y))};
    // A surface that came under a resting pointer learns where the pointer is: no motion was
    // reported, so none is delivered.
    if (arrival || swallowing_) return;
    WindowId target = capture_;
    if (!target || !Find(target)) {
        // Without a capture a window hears only of the pointer over itself, as on X11.
        const Point client{pointer_.x - win->bounds.left, pointer_.y - win->bounds.top};
        const bool inside = Rect{0, 0, win->bounds.Width(), win->bounds.Height()}.Contains(client) &&
                            (!win->region || std::any_of(win->region->begin(), win->region->end(),
                                                         [&](const Rect& r) { return r.Contains(client); }));
        if (!inside) return;
        target = top;
    }
    if (!Reachable(target)) return;
    Find(target)->events->MouseMove(EventFor(target, MouseButton::Left));
}

void WaylandBackend::HandleButton(std::uint32_t time, std::uint32_t code, bool pressed) {
    const auto button = MapButton(code);
    if (!button) return;
    time_ = time;
    const WindowId top = WindowOfSurface(pointerSurface_);
    Win* topWin = Find(top);
    if (pressed && !buttons_ && topWin) grabOrigin_ = topWin->surface->ShownOrigin();
    // The release of a press we never heard of, or forgot as its grab ended, is no one's.
    if (!pressed && !(buttons_ & ButtonFlag(*button))) return;
    const bool first = pressed && !buttons_;
    if (pressed)
        buttons_ |= ButtonFlag(*button);
    else
        buttons_ &= ~ButtonFlag(*button);

    // A press outside the open popup's place (its surface covers the output) dismisses it and
    // reaches nothing else, nor do the releases of what was pressed then.
    if (first) {
        if (const WindowId popup = OpenPopup()) {
            Win* p = Find(popup);
            const bool onIt = top == popup && p->bounds.Contains(pointer_);
            if (!onIt) {
                swallowing_ = true;
                if (p->events) p->events->CloseRequested();
            }
        }
    }
    if (swallowing_) {
        if (!buttons_) swallowing_ = false;
        return;
    }

    WindowId target = 0;
    if (!pressed && capture_)
        target = capture_;
    else if (topWin)
        target = top;
    if (pressed && !capture_) capture_ = target;
    if (!buttons_) capture_ = 0;
    if (!target || !Reachable(target)) return;
    const MouseEvent e = EventFor(target, *button);
    if (pressed)
        Find(target)->events->MouseDown(e);
    else
        Find(target)->events->MouseUp(e);
}

void WaylandBackend::HandleKey(Key key) {
    // The open popup has the keyboard exclusively.
    WindowId target = OpenPopup();
    if (!target) target = WindowOfSurface(keyboardSurface_);
    if (!Reachable(target)) return;
    Find(target)->events->KeyDown(key, display_->Modifiers());
}

// ---- the loop

bool WaylandBackend::RunTasks() {
    // This batch only: what the tasks post waits for the next turn, after the caller's check.
    std::size_t n = tasks_.size();
    if (n == 0) return false;
    // The second test is needed because a task may open a menu or a box, whose inner loop runs the
    // rest of this batch. For the same reason a task is taken off the queue before it is called.
    while (n-- > 0 && !tasks_.empty()) {
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
        task();
    }
    return true;
}

void WaylandBackend::Step() { Turn(-1); }

void WaylandBackend::Pump(int timeoutMs) {
    // Events read during the wait are only queued by it; running them here means they are handled
    // before Pump returns.
    Turn(timeoutMs);
    RunTasks();
}

void WaylandBackend::Turn(int timeoutMs) {
    graveyard_.clear();
    if (RunTasks()) {
        // Work that keeps posting more must not starve the compositor, the bus or a signal:
        // a look at them without waiting follows every batch.
        if (tasks_.empty()) return;
        if (!lost_) SyncSurfaces();
        Wait(0);
        return;
    }
    if (!lost_) {
        if (wl_display_dispatch_pending(display_->Raw()) < 0) ConnectionLost();
        if (!tasks_.empty()) return;
        SyncSurfaces();
    }
    Wait(timeoutMs);
}

void WaylandBackend::ConnectionLost() {
    if (lost_) return;
    lost_ = true;
    std::fprintf(stderr, "%s: %s\n", program_.c_str(), display_->WhatBroke().c_str());
    // The session is over: the program closes its forms (and with them the icon) as it does when
    // the session ends, and then ends with an error, as on X11. Nothing more goes to the compositor.
    Post([this] {
        Tell(&SystemEvents::EndRequested);
        std::fflush(nullptr);
        std::exit(1);
    });
}

std::optional<WaylandBackend::Committed> WaylandBackend::ShownWindow(const std::string& title) {
    for (auto& [id, win] : windows_) {
        if (win.title != title || !win.surface || !win.surface->Shown()) continue;
        const Point at = win.surface->ShownOrigin();
        const Size size = win.surface->SentSize();
        return Committed{{at.x, at.y, at.x + size.width, at.y + size.height}, win.surface->InputRegion()};
    }
    return std::nullopt;
}

void WaylandBackend::Wait(int timeoutMs) {
    wl_display* d = display_->Raw();
    std::vector<pollfd> fds;
    bool reading = false;
    if (!lost_) {
        while (wl_display_prepare_read(d) != 0) {
            if (wl_display_dispatch_pending(d) < 0) {
                ConnectionLost();
                return;
            }
            if (!tasks_.empty()) return;
        }
        reading = true;
        // Everything we asked for goes out before we sleep; a full socket is waited on as well.
        const bool flushed = wl_display_flush(d) >= 0;
        if (!flushed && errno != EAGAIN) {
            wl_display_cancel_read(d);
            ConnectionLost();
            return;
        }
        fds.push_back({wl_display_get_fd(d), static_cast<short>(POLLIN | (flushed ? 0 : POLLOUT)), 0});
        display_->LoadArrow();
    }
    // The pictures drawn are on their way, none still waiting for the compositor's configure:
    // now the icons asked for while they were drawn.
    if (!waitingIcons_.empty() && std::none_of(windows_.begin(), windows_.end(), [](const auto& w) {
            return w.second.surface && w.second.surface->PictureWaiting();
        }))
        AddWaitingIcons();
    int timeout = tasks_.empty() ? timeoutMs : 0;
    tray_->AddPollFds(fds, timeout);
    if (endSignals_) endSignals_->AddPollFds(fds, timeout);
    int r;
    do {
        r = poll(fds.data(), fds.size(), timeout);
    } while (r < 0 && errno == EINTR);
    if (reading) {
        const short revents = fds[0].revents;
        if (r > 0 && (revents & POLLIN)) {
            if (wl_display_read_events(d) < 0) ConnectionLost();
        } else {
            wl_display_cancel_read(d);
            if (revents & (POLLERR | POLLHUP)) ConnectionLost();
        }
        if (!lost_ && wl_display_dispatch_pending(d) < 0) ConnectionLost();
    }
    tray_->Process();
    if (endSignals_) endSignals_->Process();
}

void WaylandBackend::Run() {
    if (quit_) {
        // A Quit that came before Run: what is already waiting is handled, then Run ends.
        wl_display_dispatch_pending(display_->Raw());
        RunTasks();
        SyncSurfaces();
        wl_display_flush(display_->Raw());
    } else {
        while (!quit_) Step();
        // Shows the effects of the last tasks, such as windows they hid, which no further turn
        // would send.
        SyncSurfaces();
        wl_display_flush(display_->Raw());
    }
    // Inner loops leave quit_ set so that one Quit ends them all; it is cleared here so that Run
    // can be used again.
    quit_ = false;
}

void WaylandBackend::RunUntil(const std::function<bool()>& done) {
    while (!quit_ && !done()) Step();
}

}  // namespace platform::wayland
