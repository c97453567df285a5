#include "WaylandBackend.h"

#include <fcntl.h>
#include <linux/input-event-codes.h>
#include <poll.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cerrno>
#include <csignal>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "LayerSurface.h"
#include "Popups.h"
#include "StatusNotifier.h"
#include "platform/Backends.h"

namespace platform::wayland {

namespace {

// SIGTERM and SIGINT reach the loop through a pipe.
int g_signalPipe[2] = {-1, -1};

void OnEndSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] ssize_t n = write(g_signalPipe[1], &byte, 1);
    errno = saved;
}

void SetEndSignals(bool catchThem) {
    struct sigaction sa {};
    sa.sa_handler = catchThem ? OnEndSignal : SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}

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

// The double-click rule of the classic desktops: the same button again within half a second,
// a few pixels from the first press.
constexpr std::uint32_t kDoubleClickMs = 500;
constexpr int kDoubleClickSlop = 4;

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
    if (g_signalPipe[0] < 0 && pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        throw Error("cannot create the signal pipe");
    tray_ = std::make_unique<StatusNotifier>(
        program,
        [this](WindowId owner, std::uint32_t msg, std::uint32_t id, std::uint32_t mouse, Point at) {
            Post([this, owner, msg, id, mouse, at] {
                // The host's click is the only news of the pointer away from our surfaces.
                const Point origin = display_->PrimaryOrigin();
                pointer_ = {at.x - origin.x, at.y - origin.y};
                if (Win* w = Find(owner); w && w->events) w->events->Message(msg, id, mouse);
            });
        },
        [this](IconId icon) {
            const Image* image = icons_.Find(icon);
            if (!image || !image->Valid()) image = icons_.Find(applicationIcon_);
            return image ? *image : Image{};
        },
        [this] { Post([this] { Broadcast(&WindowEvents::NotificationAreaCreated); }); });
}

WaylandBackend::~WaylandBackend() {
    if (endHandler_) SetEndSignals(false);
    tray_.reset();
    windows_.Clear();
    surfaces_.clear();
    if (display_ && !lost_) wl_display_flush(display_->Raw());
    painting_.reset();
}

// ---- windows

WaylandBackend::Win* WaylandBackend::Find(WindowId w) { return windows_.Find(w); }

WindowId WaylandBackend::TopOf(WindowId w) {
    for (Win* win = Find(w); win; win = Find(w)) {
        if (win->kind != WindowKind::Child) return w;
        w = win->parent;
    }
    return 0;
}

Point WaylandBackend::ScreenOrigin(WindowId w) {
    Point p;
    for (Win* win = Find(w); win; win = win->kind == WindowKind::Child ? Find(win->parent) : nullptr) {
        p.x += win->bounds.left;
        p.y += win->bounds.top;
    }
    return p;
}

void WaylandBackend::MarkDirty(WindowId w) {
    if (Win* top = Find(TopOf(w))) top->dirty = true;
}

WindowId WaylandBackend::NewWindow(const WindowParams& params, WindowEvents* events) {
    Win win;
    win.kind = params.kind;
    win.events = events;
    win.bounds = params.bounds;
    win.title = params.title;
    win.background = params.background;
    win.transparent = params.kind == WindowKind::Child && params.transparent;
    win.takesFocus = params.kind != WindowKind::TopLevel || params.takesFocus;
    if (params.kind == WindowKind::Child) {
        Win* parent = Find(params.parent);
        if (!parent || (parent->kind != WindowKind::TopLevel && parent->kind != WindowKind::Child)) return 0;
        win.parent = params.parent;
    }
    const WindowId id = windows_.Add(std::move(win));
    if (params.kind == WindowKind::Child) Find(params.parent)->children.push_back(id);
    return id;
}

void WaylandBackend::CollectTree(WindowId w, std::vector<WindowId>& out) {
    out.push_back(w);
    if (Win* win = Find(w))
        for (WindowId c : win->children) CollectTree(c, out);
}

void WaylandBackend::DestroyWindow(WindowId w) {
    Win* win = Find(w);
    if (!win) return;
    if (win->kind == WindowKind::Child) {
        MarkDirty(w);
        if (Win* parent = Find(win->parent)) std::erase(parent->children, w);
    }
    std::vector<WindowId> tree;
    CollectTree(w, tree);
    for (WindowId id : tree) {
        Win* gone = Find(id);
        if (gone->surface) {
            if (gone->surface->Key() == pointerSurface_) pointerSurface_ = 0;
            if (gone->surface->Key() == keyboardSurface_) keyboardSurface_ = 0;
            surfaces_.erase(gone->surface->Key());
            gone->surface->SetVisible(false);
            gone->surface->Sync({});
            graveyard_.push_back(std::move(gone->surface));
        }
        if (capture_ == id) capture_ = 0;
        if (lastPress_ && lastPress_->window == id) lastPress_.reset();
        windows_.Remove(id);
    }
}

void WaylandBackend::SetBounds(WindowId w, const Rect& bounds) {
    Win* win = Find(w);
    if (!win || win->bounds == bounds) return;
    if (win->bounds.Width() != bounds.Width() || win->bounds.Height() != bounds.Height()) MarkDirty(w);
    win->bounds = bounds;
    win->motion.Forget();
    if (win->kind == WindowKind::Child) MarkDirty(w);
}

void WaylandBackend::SetTitle(WindowId w, const std::string& title) {
    // Kept for the tests: a layer surface has no title anyone could see.
    if (Win* win = Find(w)) win->title = title;
}

void WaylandBackend::Show(WindowId w, bool) {
    Win* win = Find(w);
    if (!win || win->visible) return;
    win->visible = true;
    if (win->kind == WindowKind::Child) MarkDirty(w);
    if (win->kind != WindowKind::TopLevel) return;
    if (!win->surface) {
        win->surface = std::make_unique<LayerSurface>(*display_, false);
        surfaces_[win->surface->Key()] = {w};
        win->dirty = win->regionChanged = true;
    }
}

void WaylandBackend::Hide(WindowId w) {
    Win* win = Find(w);
    if (!win || !win->visible) return;
    win->visible = false;
    win->motion.Forget();
    if (win->kind == WindowKind::Child) MarkDirty(w);
    if (win->kind == WindowKind::TopLevel) win->hiddenSinceSync = true;
    if (capture_ && TopOf(capture_) == TopOf(w)) capture_ = 0;
}

void WaylandBackend::SetWindowState(WindowId w, WindowState state) {
    Win* win = Find(w);
    if (!win || win->kind != WindowKind::Application || win->state == state) return;
    // No taskbar to minimize to: the state is kept here, and told as a real one would be.
    const WindowState before = win->state;
    win->state = state;
    const bool minimized = state == WindowState::Minimized;
    if (!minimized && before != WindowState::Minimized) return;
    Post([this, w, minimized] {
        if (Win* win = Find(w); win && win->events)
            minimized ? win->events->Minimized() : win->events->Restored();
    });
}

void WaylandBackend::SetEnabled(WindowId w, bool enabled) {
    if (Win* win = Find(w)) win->enabled = enabled;
}

void WaylandBackend::SetRegion(WindowId w, const std::vector<Rect>& rects) {
    Win* win = Find(w);
    if (!win) return;
    win->region = NormalizeRegion(rects);
    win->regionChanged = true;
    MarkDirty(w);
}

void WaylandBackend::ClearRegion(WindowId w) {
    Win* win = Find(w);
    if (!win || !win->region) return;
    win->region.reset();
    win->regionChanged = true;
    MarkDirty(w);
}

void WaylandBackend::SetFocus(WindowId w) {
    if (Win* top = Find(TopOf(w)); top && Find(w)) top->focus = w;
}

void WaylandBackend::Invalidate(WindowId w) {
    if (Find(w)) MarkDirty(w);
}

void WaylandBackend::Update(WindowId w) {
    const WindowId top = TopOf(w);
    if (Win* win = Find(top); win && win->dirty && win->surface) {
        SyncWindow(top);
        wl_display_flush(display_->Raw());
    }
}

Size WaylandBackend::MeasureText(const std::string& text, const Font& font, unsigned flags, int maxWidth) {
    return painting_->MeasureText(text, font, flags, maxWidth);
}

IconId WaylandBackend::CreateIcon(const Image& image) { return icons_.Add(image); }

void WaylandBackend::DestroyIcon(IconId icon) { icons_.Remove(icon); }

void WaylandBackend::SetApplicationIcon(IconId icon) { applicationIcon_ = icon; }

bool WaylandBackend::NotifyIcon(NotifyAction action, const NotifyIconData& data) {
    if (!Find(data.owner)) return false;
    return tray_->Notify(action, data);
}

Size WaylandBackend::PrimaryScreenSize() { return display_->PrimarySize(); }

Color WaylandBackend::SystemColorValue(SystemColor c) {
    // The values the forms were designed with; a layer-shell desktop has no palette to follow.
    return DesignedSystemColor(c);
}

void WaylandBackend::Broadcast(void (WindowEvents::*event)()) {
    std::vector<WindowId> targets;
    for (const auto& [id, win] : windows_)
        if (win.kind == WindowKind::Message || win.kind == WindowKind::Application) targets.push_back(id);
    for (WindowId id : targets)
        if (Win* win = Find(id); win && win->events) (win->events->*event)();
}

// ---- painting

void WaylandBackend::PaintTree(WindowId id, PixelCanvas& canvas) {
    Win* win = Find(id);
    if (!win) return;
    const int width = win->bounds.Width();
    const int height = win->bounds.Height();
    canvas.Save();
    canvas.Clip({{0, 0, width, height}});
    if (win->region) canvas.Clip(*win->region);
    if (!win->transparent) {
        canvas.FillRect({0, 0, width, height}, win->background);
        if (win->events) win->events->Paint(canvas);
    }
    const std::vector<WindowId> children = Find(id) ? Find(id)->children : std::vector<WindowId>{};
    for (WindowId c : children) {
        Win* child = Find(c);
        if (!child || !child->visible) continue;
        canvas.Save();
        canvas.Translate({child->bounds.left, child->bounds.top});
        PaintTree(c, canvas);
        canvas.Restore();
    }
    canvas.Restore();
}

void WaylandBackend::SyncWindow(WindowId id) {
    Win* win = Find(id);
    if (!win || !win->surface) return;
    LayerSurface& s = *win->surface;
    const bool visible = win->visible && !win->bounds.Empty();
    s.SetVisible(visible);
    // A window hidden and shown again goes off the screen and comes back, even at the same
    // place: only a new mapping makes the compositor look again at what is under the pointer.
    if (visible && win->hiddenSinceSync) s.Remap();
    win->hiddenSinceSync = false;
    s.SetGeometry({win->bounds.left, win->bounds.top}, {win->bounds.Width(), win->bounds.Height()});
    s.SetKeyboard(win->takesFocus);
    if (win->regionChanged) {
        s.SetInputRegion(win->region);
        win->regionChanged = false;
    }
    if (win->dirty) s.Invalidate();
    win->dirty = false;
    s.Sync([this, id](PixelCanvas& canvas) { PaintTree(id, canvas); });
}

void WaylandBackend::SyncSurfaces() {
    for (WindowId id : windows_.Ids())
        if (Win* win = Find(id); win && win->kind == WindowKind::TopLevel) SyncWindow(id);
    if (menuSurface_) menuSurface_->Sync([this](PixelCanvas& c) { menu_->Paint(c); });
    if (boxSurface_) boxSurface_->Sync([this](PixelCanvas& c) { box_->Paint(c); });
}

// ---- input

LayerSurface* WaylandBackend::SurfaceByKey(std::uint32_t key, WindowId* window) {
    *window = 0;
    if (!key) return nullptr;
    if (menuSurface_ && menuSurface_->Key() == key) return menuSurface_;
    if (boxSurface_ && boxSurface_->Key() == key) return boxSurface_;
    auto it = surfaces_.find(key);
    if (it == surfaces_.end()) return nullptr;
    Win* win = Find(it->second.window);
    if (!win || !win->surface) return nullptr;
    *window = it->second.window;
    return win->surface.get();
}

bool WaylandBackend::Reachable(WindowId w) {
    if (boxesOpen_ > 0 || menu_) return false;
    for (Win* win = Find(w); win; win = win->kind == WindowKind::Child ? Find(win->parent) : nullptr) {
        if (!win->visible || !win->enabled || !win->events) return false;
        if (win->kind != WindowKind::Child) return true;
    }
    return false;
}

WindowId WaylandBackend::HitTest(WindowId id, Point client) {
    Win* win = Find(id);
    if (!win) return 0;
    for (auto it = win->children.rbegin(); it != win->children.rend(); ++it) {
        Win* child = Find(*it);
        if (!child || !child->visible || !child->bounds.Contains(client)) continue;
        const Point local{client.x - child->bounds.left, client.y - child->bounds.top};
        if (child->region && std::none_of(child->region->begin(), child->region->end(),
                                          [&](const Rect& r) { return r.Contains(local); }))
            continue;
        return HitTest(*it, local);
    }
    return id;
}

void WaylandBackend::PointerEnter(wl_surface* surface, double x, double y) {
    const std::uint32_t key = LayerSurface::KeyOf(surface);
    // Asked now, in the order the compositor's messages came: a surface that has just come
    // under a resting pointer is told so before the compositor answers our sync.
    WindowId top = 0;
    LayerSurface* s = SurfaceByKey(key, &top);
    const bool arriving = s && s->Arriving();
    Post([this, key, x, y, arriving] {
        pointerSurface_ = key;
        HandlePointer(key, x, y, arriving);
    });
}

void WaylandBackend::PointerLeave(wl_surface* surface) {
    const std::uint32_t key = LayerSurface::KeyOf(surface);
    Post([this, key] {
        if (key != pointerSurface_) return;
        pointerSurface_ = 0;
        WindowId top = 0;
        if (SurfaceByKey(key, &top) && top) {
            std::vector<WindowId> tree;
            CollectTree(top, tree);
            for (WindowId id : tree)
                if (Win* win = Find(id)) win->motion.Forget();
        }
    });
}

void WaylandBackend::PointerMotion(std::uint32_t, double x, double y) {
    Post([this, x, y] { HandlePointer(pointerSurface_, x, y, false); });
}

void WaylandBackend::PointerButton(std::uint32_t time, std::uint32_t button, bool pressed) {
    Post([this, time, button, pressed] { HandleButton(time, button, pressed); });
}

void WaylandBackend::KeyboardEnter(wl_surface* surface) {
    const std::uint32_t key = LayerSurface::KeyOf(surface);
    Post([this, key] {
        keyboardSurface_ = key;
        WindowId top = 0;
        if (SurfaceByKey(key, &top) && top)
            if (Win* win = Find(top); win && win->events) win->events->Activated();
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
        Broadcast(&WindowEvents::DisplayChanged);
    });
}

void WaylandBackend::HandlePointer(std::uint32_t surfaceKey, double x, double y, bool arrival) {
    WindowId top = 0;
    LayerSurface* surface = SurfaceByKey(surfaceKey, &top);
    if (!surface) return;
    localX_ = x;
    localY_ = y;
    // While a button is held the compositor goes on counting from where the surface was at the
    // press, even when the surface has moved since: only output positions are safe to compare.
    const Point origin = buttons_ ? grabOrigin_ : surface->ShownOrigin();
    const Point at{origin.x + static_cast<int>(std::floor(x)), origin.y + static_cast<int>(std::floor(y))};
    // A repeat of the last position is no move, and neither is the arrival of the surface under
    // a resting pointer.
    const bool moved = !arrival && (!pointerKnown_ || at != pointer_ || buttons_ != lastButtons_);
    pointer_ = at;
    pointerKnown_ = true;
    lastButtons_ = buttons_;
    if (!moved) return;

    if (surface == menuSurface_) {
        if (menu_->PointerAt(at)) menuSurface_->Invalidate();
        return;
    }
    if (surface == boxSurface_) {
        if (box_->PointerAt({static_cast<int>(x), static_cast<int>(y)})) boxSurface_->Invalidate();
        return;
    }
    WindowId target = capture_;
    if (!target || !Find(target)) {
        // Without a capture a window hears only of the pointer over itself, as on X11.
        Win* win = Find(top);
        const Point client{at.x - win->bounds.left, at.y - win->bounds.top};
        const bool inside = Rect{0, 0, win->bounds.Width(), win->bounds.Height()}.Contains(client) &&
                            (!win->region || std::any_of(win->region->begin(), win->region->end(),
                                                         [&](const Rect& r) { return r.Contains(client); }));
        if (!inside) return;
        target = HitTest(top, client);
    }
    DeliverMove(target, buttons_ | display_->Modifiers());
}

void WaylandBackend::DeliverMove(WindowId target, unsigned shift) {
    if (!Reachable(target)) return;
    Win* win = Find(target);
    const Point origin = ScreenOrigin(target);
    const Point client{pointer_.x - origin.x, pointer_.y - origin.y};
    if (!win->motion.TakeMove(client, shift & (kLeftButton | kRightButton | kMiddleButton))) return;
    win->events->MouseMove(client, shift);
}

void WaylandBackend::HandleButton(std::uint32_t time, std::uint32_t code, bool pressed) {
    const auto button = MapButton(code);
    if (!button) return;
    WindowId top = 0;
    LayerSurface* surface = SurfaceByKey(pointerSurface_, &top);
    if (pressed && !buttons_ && surface) grabOrigin_ = surface->ShownOrigin();
    if (pressed)
        buttons_ |= ButtonFlag(*button);
    else
        buttons_ &= ~ButtonFlag(*button);
    lastButtons_ = buttons_;

    if (surface && surface == menuSurface_) {
        if (pressed ? menu_->Press(pointer_) : menu_->Release(pointer_)) menuSurface_->Invalidate();
        return;
    }
    if (surface && surface == boxSurface_) {
        const Point local{static_cast<int>(localX_), static_cast<int>(localY_)};
        if (pressed ? box_->Press(local) : box_->Release(local)) boxSurface_->Invalidate();
        return;
    }

    WindowId target = 0;
    if (!pressed && capture_) {
        target = capture_;
    } else if (surface && top) {
        const Point origin = ScreenOrigin(top);
        target = HitTest(top, {pointer_.x - origin.x, pointer_.y - origin.y});
    }
    if (pressed && !capture_) capture_ = target;
    if (!buttons_) capture_ = 0;
    if (!target || !Reachable(target)) return;

    Win* win = Find(target);
    const Point origin = ScreenOrigin(target);
    const Point client{pointer_.x - origin.x, pointer_.y - origin.y};
    const unsigned shift = buttons_ | display_->Modifiers();
    win->motion.Saw(client, buttons_);
    if (!pressed) {
        win->events->MouseUp(*button, client, shift);
        return;
    }
    const bool dbl = lastPress_ && lastPress_->window == target && lastPress_->button == *button &&
                     time - lastPress_->time <= kDoubleClickMs &&
                     std::abs(client.x - lastPress_->at.x) <= kDoubleClickSlop &&
                     std::abs(client.y - lastPress_->at.y) <= kDoubleClickSlop;
    if (dbl) {
        lastPress_.reset();
        win->events->DoubleClick(*button, client, shift);
    } else {
        lastPress_ = Press{target, *button, time, client};
        win->events->MouseDown(*button, client, shift);
    }
}

void WaylandBackend::HandleKey(Key key) {
    if (boxSurface_ && keyboardSurface_ == boxSurface_->Key()) {
        box_->KeyDown(key);
        return;
    }
    if (menuSurface_ && keyboardSurface_ == menuSurface_->Key()) {
        menu_->KeyDown(key);
        return;
    }
    WindowId top = 0;
    if (!SurfaceByKey(keyboardSurface_, &top) || !top) return;
    Win* win = Find(top);
    WindowId target = win->focus && Find(win->focus) && TopOf(win->focus) == top ? win->focus : top;
    if (!Reachable(target)) return;
    Find(target)->events->KeyDown(key, display_->Modifiers());
}

// ---- the menu and the message box

int WaylandBackend::TrackPopupMenu(const std::vector<MenuEntry>& entries, Point screen, WindowId) {
    if (menu_ || entries.empty()) return -1;
    const Size output = display_->PrimarySize();
    PopupMenu menu(*painting_, entries, screen, output);
    LayerSurface surface(*display_, true);
    surface.SetKeyboard(true);
    surface.SetVisible(true);
    menu_ = &menu;
    menuSurface_ = &surface;
    // The buttons were pressed over another client's surface; their releases do not come here.
    buttons_ = lastButtons_ = 0;
    capture_ = 0;
    while (!quit_ && !menu.Done()) Step();
    menu_ = nullptr;
    menuSurface_ = nullptr;
    if (pointerSurface_ == surface.Key()) pointerSurface_ = 0;
    if (keyboardSurface_ == surface.Key()) keyboardSurface_ = 0;
    return menu.Choice();
}

void WaylandBackend::ShowMessageBox(const std::string& text, const std::string& caption, MessageIcon icon) {
    MessageBoxView view(*painting_, text, caption, icon);
    LayerSurface surface(*display_, false);
    const Size output = display_->PrimarySize();
    const Size size = view.PreferredSize();
    surface.SetGeometry(
        {std::max(0, (output.width - size.width) / 2), std::max(0, (output.height - size.height) / 2)}, size);
    surface.SetKeyboard(true);
    surface.SetVisible(true);
    MessageBoxView* outerBox = box_;
    LayerSurface* outerSurface = boxSurface_;
    box_ = &view;
    boxSurface_ = &surface;
    ++boxesOpen_;
    while (!quit_ && !view.Done()) Step();
    --boxesOpen_;
    box_ = outerBox;
    boxSurface_ = outerSurface;
    if (pointerSurface_ == surface.Key()) pointerSurface_ = 0;
    if (keyboardSurface_ == surface.Key()) keyboardSurface_ = 0;
    surface.SetVisible(false);
    surface.Sync({});
    wl_display_flush(display_->Raw());
}

// ---- the loop

bool WaylandBackend::RunTasks() {
    // This batch only: what the tasks post waits for the next turn, after the caller's check.
    std::size_t n = tasks_.size();
    if (n == 0) return false;
    while (n-- > 0 && !tasks_.empty()) {
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
        task();
    }
    return true;
}

void WaylandBackend::Step() { Turn(-1); }

void WaylandBackend::Pump(int timeoutMs) {
    Turn(timeoutMs);
    RunTasks();
}

void WaylandBackend::Turn(int timeoutMs) {
    graveyard_.clear();
    if (RunTasks()) return;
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
        if (endHandler_) endHandler_();
        std::fflush(nullptr);
        std::exit(1);
    });
}

std::optional<WaylandBackend::Committed> WaylandBackend::ShownWindow(const std::string& title) {
    for (auto& [id, win] : windows_) {
        if (win.kind != WindowKind::TopLevel || win.title != title || !win.surface || !win.surface->Shown())
            continue;
        const Point at = win.surface->ShownOrigin();
        const Size size = win.surface->SentSize();
        return Committed{{at.x, at.y, at.x + size.width, at.y + size.height}, win.surface->InputRegion()};
    }
    return std::nullopt;
}

void WaylandBackend::Wait(int timeoutMs) {
    wl_display* d = display_->Raw();
    std::vector<pollfd> fds;
    fds.push_back({g_signalPipe[0], POLLIN, 0});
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
    int timeout = timeoutMs;
    tray_->AddPollFds(fds, timeout);
    int r;
    do {
        r = poll(fds.data(), fds.size(), timeout);
    } while (r < 0 && errno == EINTR);
    if (reading) {
        const short revents = fds[1].revents;
        if (r > 0 && (revents & POLLIN)) {
            if (wl_display_read_events(d) < 0) ConnectionLost();
        } else {
            wl_display_cancel_read(d);
            if (revents & (POLLERR | POLLHUP)) ConnectionLost();
        }
        if (!lost_ && wl_display_dispatch_pending(d) < 0) ConnectionLost();
    }
    tray_->Process();
    if (fds[0].revents & POLLIN) {
        char buf[64];
        bool any = false;
        while (read(g_signalPipe[0], buf, sizeof buf) > 0) any = true;
        if (any && endHandler_)
            Post([this] {
                if (endHandler_) endHandler_();
            });
    }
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
        SyncSurfaces();
        wl_display_flush(display_->Raw());
    }
    quit_ = false;
}

void WaylandBackend::RunUntil(const std::function<bool()>& done) {
    while (!quit_ && !done()) Step();
}

void WaylandBackend::SetEndRequestHandler(std::function<void()> handler) {
    endHandler_ = std::move(handler);
    SetEndSignals(static_cast<bool>(endHandler_));
}

}  // namespace platform::wayland
