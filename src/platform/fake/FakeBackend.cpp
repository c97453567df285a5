/*
 * Keeps a desktop in memory. The program's calls change entries of windows_, often leaving a line
 * in log, while a test injects input that is checked against that state and passed on to the
 * window's WindowEvents or to system_. Stacking orders the shown windows; WindowAt and TopPopup
 * read that order, and the pointer and key calls pick their target from them. Run and RunUntil
 * take work from pending through TakeOne, which paints dirty windows first. A destroyed window
 * stays in windows_ with a flag set, so calls check Live or Reachable before they act on an id.
 */
#include "platform/fake/FakeBackend.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "platform/Support.h"

namespace platform {

namespace {

std::string Join(std::initializer_list<long long> parts) {
    std::ostringstream s;
    bool first = true;
    for (long long p : parts) {
        if (!first) s << ' ';
        s << p;
        first = false;
    }
    return s.str();
}

// Masks to 24 bits, so the text has six digits whatever the upper byte holds: 0xFF gives
// "#0000FF".
std::string Hex(Color c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "#%06X", static_cast<unsigned>(c & 0xFFFFFF));
    return buf;
}

std::string RectText(const Rect& r) { return Join({r.left, r.top, r.right, r.bottom}); }

}  // namespace

void RecordingCanvas::FillRect(const Rect& r, Color c) {
    ops.push_back("FillRect " + RectText(r) + " " + Hex(c));
}

void RecordingCanvas::DrawImage(Point at, const Image& image) {
    ops.push_back("DrawImage " + Join({at.x, at.y}) + " " + std::to_string(image.width) + "x" +
                  std::to_string(image.height));
}

void RecordingCanvas::DrawString(const Rect& box, const std::string& text, const Font& font, unsigned flags) {
    // Centring wins when both alignment flags are set. A "w" follows the letter for wrapped text,
    // so centred, wrapped text is recorded as "cw".
    const char* align = (flags & kTextCenter) ? "c" : (flags & kTextRight) ? "r" : "l";
    ops.push_back("DrawString " + RectText(box) + " " + align + ((flags & kTextWordWrap) ? "w" : "") + " " +
                  font.family + " " + std::to_string(font.pixelHeight) + (font.bold ? " bold" : "") +
                  (font.italic ? " italic" : "") + " " + Hex(font.color) + " " + text);
}

// Null for an unknown id and for a destroyed window alike, which makes late calls on a dead window
// do nothing.
FakeBackend::Window* FakeBackend::Live(WindowId w) {
    auto it = windows_.find(w);
    return it == windows_.end() || it->second.destroyed ? nullptr : &it->second;
}

// The map is walked in id order, so of several live windows with this title the one created first
// is returned.
WindowId FakeBackend::FindByTitle(const std::string& title) const {
    for (const auto& [id, w] : windows_)
        if (!w.destroyed && w.params.title == title) return id;
    return 0;
}

WindowId FakeBackend::FindByKind(WindowKind kind) const {
    for (const auto& [id, w] : windows_)
        if (!w.destroyed && w.params.kind == kind) return id;
    return 0;
}

bool FakeBackend::Covers(const Window& w, Point screen) const {
    const Rect& b = w.params.bounds;
    if (!b.Contains(screen)) return false;
    if (!w.clipped) return true;
    // Bounds are in screen pixels but region rectangles are in client pixels: with bounds starting
    // at (100, 50), the screen point (110, 60) is tested as (10, 10).
    const Point client{screen.x - b.left, screen.y - b.top};
    for (const Rect& r : w.region)
        if (r.Contains(client)) return true;
    return false;
}

// The gate for injected mouse and key input. Callers rely on it to prove that the id exists before
// they use windows_.at, which throws on an unknown one.
bool FakeBackend::Reachable(WindowId w) const {
    auto it = windows_.find(w);
    if (it == windows_.end() || it->second.destroyed) return false;
    const Window& win = it->second;
    if (!win.visible || !win.enabled || win.params.kind == WindowKind::Application) return false;
    return !(win.clipped && win.region.empty());
}

std::vector<WindowId> FakeBackend::Stacking() const {
    // Popups above everything, then stay-on-top windows, then the others; an owned window is in
    // its owner's layer at least and above it; otherwise the one shown later lies above.
    struct Key {
        int layer;
        double raised;
    };
    std::map<WindowId, Key> keys;
    std::function<Key(WindowId)> key = [&](WindowId id) -> Key {
        // Each key is worked out once and kept, since several windows may share an owner.
        if (auto k = keys.find(id); k != keys.end()) return k->second;
        const Window& w = windows_.at(id);
        Key k{w.params.kind == WindowKind::Popup ? 2
              : w.params.stayOnTop               ? 1
                                                 : 0,
              static_cast<double>(w.raised)};
        keys[id] = k;  // a cycle of owners ends here
        // A hidden owner still counts here; a destroyed one, or the application window, does not
        // lift what it owns.
        if (auto o = windows_.find(w.params.owner); o != windows_.end() && o->first != id &&
                                                    !o->second.destroyed &&
                                                    o->second.params.kind != WindowKind::Application) {
            const Key ok = key(o->first);
            k.layer = std::max(k.layer, ok.layer);
            // Show numbers are whole, so the half places an owned window just above its owner:
            // owner shown 3rd, owned window 1st, gives 3.5, below a window shown 4th. The maximum
            // keeps a window's own later show.
            k.raised = std::max(k.raised, ok.raised + 0.5);
        }
        keys[id] = k;
        return k;
    };
    std::vector<WindowId> ids;
    for (const auto& [id, w] : windows_)
        if (!w.destroyed && w.visible && w.params.kind != WindowKind::Application) ids.push_back(id);
    for (WindowId id : ids) key(id);
    std::stable_sort(ids.begin(), ids.end(), [&](WindowId a, WindowId b) {
        const Key ka = keys[a], kb = keys[b];
        return ka.layer != kb.layer ? ka.layer < kb.layer : ka.raised < kb.raised;
    });
    return ids;
}

WindowId FakeBackend::WindowAt(Point screen) const {
    // The order runs from the bottom up, so it is walked backwards and the first hit is the
    // topmost window.
    const std::vector<WindowId> order = Stacking();
    for (auto it = order.rbegin(); it != order.rend(); ++it)
        if (Covers(windows_.at(*it), screen)) return *it;
    return 0;
}

WindowId FakeBackend::TopPopup() const {
    const std::vector<WindowId> order = Stacking();
    for (auto it = order.rbegin(); it != order.rend(); ++it)
        if (windows_.at(*it).params.kind == WindowKind::Popup) return *it;
    return 0;
}

// The window starts hidden and is neither painted nor given input until Show. The events pointer
// is kept, not owned: it must stay valid until DestroyWindow, after which nothing is called
// through it.
WindowId FakeBackend::NewWindow(const WindowParams& params, WindowEvents* events) {
    const WindowId id = next_++;
    Window w;
    w.params = params;
    w.events = events;
    windows_[id] = w;
    log.push_back("NewWindow " + std::to_string(id) + " " + params.title);
    return id;
}

void FakeBackend::DestroyWindow(WindowId w) {
    Window* win = Live(w);
    if (!win) return;
    // The entry is marked, not erased, so Win can still read it and a loop over windows_, such as
    // PaintPending, survives a handler that destroys a window.
    win->destroyed = true;
    win->visible = false;
    if (focus_ == w) focus_ = 0;
    if (capture_ == w) capture_ = 0;
    log.push_back("DestroyWindow " + std::to_string(w));
}

void FakeBackend::SetBounds(WindowId w, const Rect& b) {
    Window* win = Live(w);
    if (!win) return;
    win->params.bounds = b;
    log.push_back("SetBounds " + std::to_string(w) + " " + RectText(b));
}

void FakeBackend::SetTitle(WindowId w, const std::string& title) {
    if (Window* win = Live(w)) win->params.title = title;
}

void FakeBackend::Show(WindowId w, bool activate) {
    Window* win = Live(w);
    if (!win) return;
    // Only a change from hidden to shown raises and repaints; showing a visible window again
    // leaves its place in the stacking alone.
    if (!win->visible) {
        win->visible = true;
        win->dirty = true;
        win->raised = ++raises_;
    }
    log.push_back(std::string(activate ? "Show " : "ShowNoActivate ") + std::to_string(w));
    // The log line and state are in place before Activated is called, because the handler may call
    // back into the backend.
    if (activate && win->params.kind != WindowKind::Application && win->params.takesFocus) {
        for (auto& [id, other] : windows_) other.active = id == w;
        focus_ = w;
        win->events->Activated();
    }
}

// focus_ is kept, so keys meant for this window are refused by Reachable while it is hidden. The
// capture is dropped, so the pointer goes back to whatever lies under it.
void FakeBackend::Hide(WindowId w) {
    Window* win = Live(w);
    if (!win) return;
    win->visible = false;
    win->active = false;
    if (capture_ == w) capture_ = 0;
    log.push_back("Hide " + std::to_string(w));
}

void FakeBackend::SetWindowState(WindowId w, WindowState state) {
    Window* win = Live(w);
    if (!win || win->state == state) return;
    const WindowState before = win->state;
    win->state = state;
    // Indexed by the enum's value, so the names must keep the order of WindowState.
    static const char* const kNames[] = {"Normal", "Minimized", "Maximized"};
    log.push_back(std::string("SetWindowState ") + std::to_string(w) + " " + kNames[static_cast<int>(state)]);
    // Other windows just store the state. The application hears Restored on leaving Minimized,
    // whether to Normal or Maximized; going from Normal to Maximized raises no event.
    if (win->params.kind != WindowKind::Application) return;
    if (state == WindowState::Minimized)
        win->events->Minimized();
    else if (before == WindowState::Minimized)
        win->events->Restored();
}

void FakeBackend::SetEnabled(WindowId w, bool enabled) {
    Window* win = Live(w);
    if (!win) return;
    win->enabled = enabled;
    log.push_back(std::string(enabled ? "Enable " : "Disable ") + std::to_string(w));
}

void FakeBackend::SetRegion(WindowId w, const std::vector<Rect>& rects) {
    Window* win = Live(w);
    if (!win) return;
    // An empty list is not the same as ClearRegion: clipped stays true with nothing to hit, and
    // Reachable then refuses the window.
    win->clipped = true;
    win->region = rects;
    log.push_back("SetRegion " + std::to_string(w) + " " + std::to_string(rects.size()));
}

void FakeBackend::ClearRegion(WindowId w) {
    Window* win = Live(w);
    if (!win) return;
    win->clipped = false;
    win->region.clear();
    log.push_back("ClearRegion " + std::to_string(w));
}

void FakeBackend::SetFocus(WindowId w) {
    if (Live(w)) focus_ = w;
}

void FakeBackend::Invalidate(WindowId w) {
    if (Window* win = Live(w)) win->dirty = true;
}
void FakeBackend::Update(WindowId w) {
    if (Live(w)) log.push_back("Update " + std::to_string(w));
}

Size FakeBackend::MeasureText(const std::string& text, const Font& font, unsigned flags, int maxWidth) {
    const int cw = CharWidth(font.pixelHeight), lh = LineHeight(font.pixelHeight);
    // Counts characters, not bytes, of the UTF-8 text.
    auto chars = [](const std::string& s) {
        int n = 0;
        // Continuation bytes have the form 10xxxxxx and are skipped, so a two-byte letter counts
        // once.
        for (unsigned char c : s) n += (c & 0xC0) != 0x80;
        return n;
    };
    // Without wrapping, or with no usable width, the whole text is one line, line breaks counted
    // as ordinary characters.
    if (!(flags & kTextWordWrap) || maxWidth <= 0) return {chars(text) * cw, lh};
    std::istringstream words(text);
    std::string word;
    int lines = 0, lineWidth = 0, widest = 0;
    while (words >> word) {
        const int w = chars(word) * cw;
        if (lines == 0 || (lineWidth > 0 && lineWidth + cw + w > maxWidth)) {
            ++lines;
            lineWidth = w;
        } else {
            lineWidth += (lineWidth > 0 ? cw : 0) + w;
        }
        widest = std::max(widest, lineWidth);
    }
    // Text without words still takes the height of one line.
    return {widest, std::max(lines, 1) * lh};
}

IconId FakeBackend::CreateIcon(const Image& image) {
    const IconId id = nextIcon_++;
    // An invalid image still gets an id, backed by an empty image, and counts in IconsAlive until
    // destroyed.
    icons_[id] = image.Valid() ? image : Image{};
    return id;
}

void FakeBackend::DestroyIcon(IconId icon) { icons_.erase(icon); }

void FakeBackend::SetApplicationIcon(IconId icon) {
    log.push_back("SetApplicationIcon " + std::to_string(icon));
}

// Logs the attempt before deciding, so refused calls show in the log too. Add replaces an icon
// with the same id; Modify and Delete fail when the id is not there.
bool FakeBackend::NotifyIcon(NotifyAction action, const TrayIconParams& icon) {
    switch (action) {
        case NotifyAction::Add:
            log.push_back("NotifyIcon Add " + icon.tip);
            if (!notificationAreaPresent) return false;
            trayIcons[icon.id] = icon;
            return true;
        case NotifyAction::Modify:
            log.push_back("NotifyIcon Modify " + icon.tip);
            if (!trayIcons.count(icon.id)) return false;
            trayIcons[icon.id] = icon;
            return true;
        case NotifyAction::Delete:
            log.push_back("NotifyIcon Delete");
            return trayIcons.erase(icon.id) > 0;
    }
    return false;
}

int FakeBackend::TrackPopupMenu(const std::vector<MenuEntry>& entries, Point screen, WindowId) {
    if (!caps.nativeMenus) return -1;
    menus.push_back(entries);
    menuPoints.push_back(screen);
    log.push_back("TrackPopupMenu " + Join({screen.x, screen.y}));
    // Runs before menuChoices is read, so the handler can still queue the answer to this very
    // menu.
    if (onMenu) onMenu();
    if (menuChoices.empty()) return -1;
    const int choice = menuChoices.front();
    menuChoices.pop_front();
    return choice;
}

void FakeBackend::ShowMessageBox(const std::string& text, const std::string& caption, MessageIcon icon) {
    if (!caps.nativeMessageBoxes) return;
    boxes.push_back({text, caption, icon});
    log.push_back("MessageBox " + caption + ": " + text);
    if (onMessageBox) onMessageBox(boxes.back());
}

Color FakeBackend::SystemColorValue(SystemColor c) { return DesignedSystemColor(c); }

// Paints first, then runs one item. The item leaves the queue before it is called, because it may
// post more work or start a nested loop that takes from the same queue.
void FakeBackend::TakeOne() {
    PaintPending();
    if (pending.empty()) return;
    auto f = std::move(pending.front());
    pending.pop_front();
    f();
}

void FakeBackend::PaintPending() {
    for (auto& [id, w] : windows_) {
        if (w.destroyed || !w.visible || !w.dirty || w.params.kind == WindowKind::Application) continue;
        RecordingCanvas ignored;
        Paint(id, ignored);
    }
}

// After an early Quit the count is fixed at the start: with two items waiting, two rounds run, and
// work they post stays in pending.
void FakeBackend::Run() {
    if (quit_) {
        // Quit came first: what was already waiting is still handled.
        for (std::size_t n = pending.size(); n > 0 && !pending.empty(); --n) TakeOne();
    } else {
        while (!quit_) {
            if (pending.empty())
                throw Error("fake backend: Run would wait forever (nothing pending, no Quit)");
            TakeOne();
        }
    }
    // Reset so that Run can be used again. RunUntil leaves the flag set, so a Quit inside a nested
    // loop also ends the Run around it.
    quit_ = false;
}

void FakeBackend::RunUntil(const std::function<bool()>& done) {
    // Painting comes before the first test of done, so windows already shown are painted even if
    // the loop has nothing to wait for.
    PaintPending();
    while (!quit_ && !done()) {
        if (pending.empty()) throw Error("fake backend: a nested loop would wait forever");
        TakeOne();
    }
}

MouseEvent FakeBackend::Event(WindowId w, MouseButton b, Point client, unsigned shift) {
    MouseEvent e;
    e.button = b;
    e.client = client;
    const Rect& bounds = windows_.at(w).params.bounds;
    e.screen = {bounds.left + client.x, bounds.top + client.y};
    e.shift = shift;
    // The event carries the time before the step: with the default interval, a press at 0 is
    // followed by its release at 1000.
    e.time = clock;
    clock += inputInterval;
    return e;
}

bool FakeBackend::MouseMove(WindowId w, Point p, unsigned shift) {
    if (!Reachable(w)) return false;
    const MouseEvent e = Event(w, MouseButton::Left, p, shift);
    windows_.at(w).events->MouseMove(e);
    return true;
}

bool FakeBackend::MouseDown(WindowId w, MouseButton b, Point p, unsigned shift) {
    if (!Reachable(w)) return false;
    // The shift state includes the button going down, while MouseUp takes it out for the button
    // being released.
    const MouseEvent e = Event(w, b, p, shift | ButtonFlag(b));
    windows_.at(w).events->MouseDown(e);
    return true;
}

bool FakeBackend::MouseUp(WindowId w, MouseButton b, Point p, unsigned shift) {
    if (!Reachable(w)) return false;
    const MouseEvent e = Event(w, b, p, shift & ~ButtonFlag(b));
    windows_.at(w).events->MouseUp(e);
    return true;
}

bool FakeBackend::Click(WindowId w, Point p) {
    if (!MouseDown(w, MouseButton::Left, p)) return false;
    MouseUp(w, MouseButton::Left, p);
    return true;
}

bool FakeBackend::DoubleClick(WindowId w, MouseButton b, Point p) {
    const std::uint32_t interval = inputInterval;
    // Presses and releases come 10 ms apart, so the second press is 20 ms after the first. Adding
    // the normal interval at the end keeps the next input from joining this pair.
    inputInterval = 10;
    bool delivered = MouseDown(w, b, p) && MouseUp(w, b, p) && MouseDown(w, b, p);
    // The last release does not affect the result, as the second press may already have closed or
    // disabled the window.
    if (delivered) MouseUp(w, b, p);
    inputInterval = interval;
    clock += interval;
    return delivered;
}

bool FakeBackend::Key(platform::Key k, unsigned shift) {
    const WindowId popup = TopPopup();
    // A shown popup takes the key even if it is disabled; the key is then refused, not passed to
    // the focused window.
    const WindowId target = popup ? popup : focus_;
    if (!target || !Reachable(target)) return false;
    windows_.at(target).events->KeyDown(k, shift);
    return true;
}

void FakeBackend::PointerTo(Point screen) {
    pointer_ = cursor = screen;
    // While a button is held, moves go to the window that took the press, even outside its bounds,
    // where client points can be negative.
    const WindowId w = capture_ ? capture_ : WindowAt(screen);
    if (!w || !Reachable(w)) return;
    const Rect& b = windows_.at(w).params.bounds;
    MouseEvent e = Event(w, MouseButton::Left, {screen.x - b.left, screen.y - b.top}, buttons_);
    windows_.at(w).events->MouseMove(e);
}

void FakeBackend::PointerButton(MouseButton button, bool press) {
    const unsigned flag = ButtonFlag(button);
    if (press) {
        buttons_ |= flag;
        const WindowId at = WindowAt(pointer_);
        // A press outside every popup closes the top one and reaches nothing else.
        if (const WindowId popup = TopPopup();
            popup && (!at || windows_.at(at).params.kind != WindowKind::Popup)) {
            windows_.at(popup).events->CloseRequested();
            return;
        }
        // A second button pressed during a drag keeps the first capture.
        if (!capture_) capture_ = at;
        if (!capture_ || !Reachable(capture_)) return;
        const Rect& b = windows_.at(capture_).params.bounds;
        windows_.at(capture_).events->MouseDown(
            Event(capture_, button, {pointer_.x - b.left, pointer_.y - b.top}, buttons_));
        return;
    }
    buttons_ &= ~flag;
    // Remembered before the capture is dropped, so the last release still reaches the window that
    // took the press. With left and right held, releasing left keeps the capture and releasing
    // right ends it.
    const WindowId w = capture_;
    if (!buttons_) capture_ = 0;
    if (!w || !Reachable(w)) return;
    const Rect& b = windows_.at(w).params.bounds;
    windows_.at(w).events->MouseUp(Event(w, button, {pointer_.x - b.left, pointer_.y - b.top}, buttons_));
}

void FakeBackend::TrayEvent(std::uint32_t id, const platform::TrayEvent& e) {
    if (!trayIcons.count(id) || !system_) return;
    system_->TrayIconEvent(id, e);
}

void FakeBackend::RefuseIcon(std::uint32_t id) {
    // Erased before the program is told, so that an Add made from the handler is kept.
    trayIcons.erase(id);
    if (system_) system_->TrayIconRefused(id);
}

void FakeBackend::RestartNotificationArea() {
    // The icons go first; those the program adds again in answer to NotificationAreaCreated
    // remain.
    trayIcons.clear();
    if (system_) system_->NotificationAreaCreated();
}

void FakeBackend::ChangeScreen(Size size) {
    // Stored first, so that PrimaryScreenSize already gives the new size inside DisplayChanged.
    screen = size;
    if (system_) system_->DisplayChanged();
}

// Goes through SetWindowState, so it is logged and raises Minimized just as the program's own call
// would.
void FakeBackend::UserMinimize() {
    if (WindowId app = FindByKind(WindowKind::Application)) SetWindowState(app, WindowState::Minimized);
}

void FakeBackend::UserRestore() {
    if (WindowId app = FindByKind(WindowKind::Application)) SetWindowState(app, WindowState::Normal);
}

void FakeBackend::RequestEnd() {
    if (system_) system_->EndRequested();
}

void FakeBackend::Paint(WindowId w, Canvas& c) {
    Window* win = Live(w);
    if (!win || win->params.kind == WindowKind::Application) return;
    // Cleared before the handler runs, so an Invalidate made while painting marks the window for
    // another paint. Visibility is not checked here: a test can paint a hidden window directly.
    win->dirty = false;
    ++win->paints;
    win->events->Paint(c);
}

}  // namespace platform
