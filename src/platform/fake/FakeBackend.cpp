/*
 * Plays the window system in memory: the program's calls change Window records and leave text
 * lines in log, and the test's input calls come back out through each window's WindowEvents.
 * Window ids pass through Live, which ignores destroyed windows, while injected mouse and key
 * input must also pass Reachable. Run and RunUntil share the pending queue and the quit_ flag, so
 * a nested loop takes work from the same queue as the outer one. Painting walks from a window down
 * to its children, shifting each child's drawing to its place.
 */
#include "platform/fake/FakeBackend.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "platform/Support.h"

namespace platform {

namespace {

// Puts single spaces between the numbers and none at the ends: {3, 4} gives "3 4", an empty list
// gives "".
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

std::string Hex(Color c) {
    char buf[16];
    // The mask keeps the value to six digits, so the text with its terminator takes 8 of the 16
    // bytes.
    std::snprintf(buf, sizeof buf, "#%06X", static_cast<unsigned>(c & 0xFFFFFF));
    return buf;
}

std::string RectText(const Rect& r) { return Join({r.left, r.top, r.right, r.bottom}); }

// Draws a child window's pixels at its place in the parent.
class OffsetCanvas : public Canvas {
public:
    OffsetCanvas(Canvas& target, Point by) : target_(target), by_(by) {}
    void FillRect(const Rect& r, Color c) override { target_.FillRect(Move(r), c); }
    void DrawImage(Point at, const Image& image) override {
        target_.DrawImage({at.x + by_.x, at.y + by_.y}, image);
    }
    void DrawString(const Rect& box, const std::string& text, const Font& font, unsigned flags) override {
        target_.DrawString(Move(box), text, font, flags);
    }

private:
    // Adds the offset to all four edges, so the size stays the same: {0, 0, 10, 10} moved by (5,
    // 7) becomes {5, 7, 15, 17}.
    Rect Move(const Rect& r) const {
        return {r.left + by_.x, r.top + by_.y, r.right + by_.x, r.bottom + by_.y};
    }
    // Held by reference, so the target must outlive this canvas; Paint keeps both alive through
    // its recursion.
    Canvas& target_;
    Point by_;
};

}  // namespace

void RecordingCanvas::FillRect(const Rect& r, Color c) {
    ops.push_back("FillRect " + RectText(r) + " " + Hex(c));
}

void RecordingCanvas::DrawImage(Point at, const Image& image) {
    ops.push_back("DrawImage " + Join({at.x, at.y}) + " " + std::to_string(image.width) + "x" +
                  std::to_string(image.height));
}

void RecordingCanvas::DrawString(const Rect& box, const std::string& text, const Font& font, unsigned flags) {
    // Centre wins when both the centre and right flags are set; with neither, the text counts as
    // left-aligned.
    const char* align = (flags & kTextCenter) ? "c" : (flags & kTextRight) ? "r" : "l";
    ops.push_back("DrawString " + RectText(box) + " " + align + ((flags & kTextWordWrap) ? "w" : "") + " " +
                  font.family + " " + std::to_string(font.pixelHeight) + (font.bold ? " bold" : "") +
                  (font.italic ? " italic" : "") + " " + Hex(font.color) + " " + text);
}

// Gives null for an unknown id, for 0 and for a destroyed window. The pointer stays good while
// other windows are added, since map entries do not move and destroyed ones are kept.
FakeBackend::Window* FakeBackend::Live(WindowId w) {
    auto it = windows_.find(w);
    return it == windows_.end() || it->second.destroyed ? nullptr : &it->second;
}

WindowId FakeBackend::FindByTitle(const std::string& title) const {
    // The map is ordered by id, so of several matches the earliest created live window is found.
    // Ids start at 1, which leaves 0 free to mean none.
    for (const auto& [id, w] : windows_)
        if (!w.destroyed && w.params.title == title) return id;
    return 0;
}

WindowId FakeBackend::FindByKind(WindowKind kind) const {
    for (const auto& [id, w] : windows_)
        if (!w.destroyed && w.params.kind == kind) return id;
    return 0;
}

bool FakeBackend::Reachable(WindowId w) const {
    if (boxesOpen_ > 0) return false;
    // Climbs from a child through its parents and stops at the first window of another kind. One
    // hidden, disabled or destroyed window on the way blocks the input.
    for (WindowId id = w; id;) {
        auto it = windows_.find(id);
        if (it == windows_.end() || it->second.destroyed) return false;
        const Window& win = it->second;
        if (!win.visible || !win.enabled) return false;
        // A top-level window clipped to an empty region has no place left to hit. A non-empty
        // region is not compared with the pointer position.
        if (win.params.kind == WindowKind::TopLevel && win.clipped && win.region.empty()) return false;
        id = win.params.kind == WindowKind::Child ? win.params.parent : 0;
    }
    return true;
}

WindowId FakeBackend::NewWindow(const WindowParams& params, WindowEvents* events) {
    // A child needs a live parent; a refused call uses up no id and leaves no log line.
    if (params.kind == WindowKind::Child && !Live(params.parent)) return 0;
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
    // The entry is marked, not erased, so Win can still show it to a test. It also keeps the loop
    // below valid while the recursive calls go through the same map.
    win->destroyed = true;
    win->visible = false;
    if (focus_ == w) focus_ = 0;
    log.push_back("DestroyWindow " + std::to_string(w));
    // Children go with their parent.
    for (auto& [id, other] : windows_)
        if (!other.destroyed && other.params.kind == WindowKind::Child && other.params.parent == w)
            DestroyWindow(id);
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
    win->visible = true;
    log.push_back(std::string(activate ? "Show " : "ShowNoActivate ") + std::to_string(w));
    // Only a top-level window that takes focus becomes active, and it then is the only active one.
    // The state and the log line are in place before Activated runs, since the handler may call
    // back in here.
    if (activate && win->params.kind == WindowKind::TopLevel && win->params.takesFocus) {
        for (auto& [id, other] : windows_) other.active = id == w;
        win->events->Activated();
    }
}

void FakeBackend::Hide(WindowId w) {
    Window* win = Live(w);
    if (!win) return;
    // focus_ is left alone: keys to a hidden window are stopped by Reachable and arrive again once
    // it is shown.
    win->visible = false;
    win->active = false;
    log.push_back("Hide " + std::to_string(w));
}

void FakeBackend::SetWindowState(WindowId w, WindowState state) {
    Window* win = Live(w);
    // Asking for the current state does nothing, so it gives neither a log line nor an event.
    if (!win || win->state == state) return;
    const WindowState before = win->state;
    win->state = state;
    // Indexed by the enum's value, so the names must keep the order of WindowState.
    static const char* const kNames[] = {"Normal", "Minimized", "Maximized"};
    log.push_back(std::string("SetWindowState ") + std::to_string(w) + " " + kNames[static_cast<int>(state)]);
    if (win->params.kind != WindowKind::Application) return;
    // Restored follows any step out of Minimized, even straight to Maximized; going between Normal
    // and Maximized sends no event.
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
    // Clipping is a flag of its own because an empty list means that nothing is left of the
    // window, while ClearRegion means that there is no clipping.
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
    // A hidden or disabled window may take the focus here; Key checks whether it can be reached
    // when a key is sent.
    if (Live(w)) focus_ = w;
}

// Leaves no trace in the log; painting happens when Paint is called.
void FakeBackend::Invalidate(WindowId) {}
void FakeBackend::Update(WindowId w) {
    if (Live(w)) log.push_back("Update " + std::to_string(w));
}

Size FakeBackend::MeasureText(const std::string& text, const Font& font, unsigned flags, int maxWidth) {
    const int cw = CharWidth(font.pixelHeight), lh = LineHeight(font.pixelHeight);
    // Counts characters, not bytes, of the UTF-8 text.
    auto chars = [](const std::string& s) {
        int n = 0;
        // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so a two-byte letter
        // counts once.
        for (unsigned char c : s) n += (c & 0xC0) != 0x80;
        return n;
    };
    // Without wrapping, or without a positive width to wrap to, the whole text is one line and a
    // line break in it counts as a character.
    if (!(flags & kTextWordWrap) || maxWidth <= 0) return {chars(text) * cw, lh};
    std::istringstream words(text);
    std::string word;
    int lines = 0, lineWidth = 0, widest = 0;
    while (words >> word) {
        const int w = chars(word) * cw;
        // Greedy wrapping: at pixel height 11 a character is 6 wide, so "aaa bb cc" within 40 puts
        // "aaa bb" on one line (18 + 6 + 12 = 36). Adding "cc" would make 54, so it starts a
        // second line and the result is 36 by 26. A word wider than maxWidth keeps a line to
        // itself, and the result is then wider than maxWidth.
        if (lines == 0 || (lineWidth > 0 && lineWidth + cw + w > maxWidth)) {
            ++lines;
            lineWidth = w;
        } else {
            lineWidth += (lineWidth > 0 ? cw : 0) + w;
        }
        widest = std::max(widest, lineWidth);
    }
    // Text without words still has the height of one line.
    return {widest, std::max(lines, 1) * lh};
}

IconId FakeBackend::CreateIcon(const Image& image) {
    const IconId id = nextIcon_++;
    // An invalid image still gets an id, with an empty picture behind it, and counts in IconsAlive
    // until destroyed.
    icons_[id] = image.Valid() ? image : Image{};
    return id;
}

void FakeBackend::DestroyIcon(IconId icon) { icons_.erase(icon); }

void FakeBackend::SetApplicationIcon(IconId icon) {
    log.push_back("SetApplicationIcon " + std::to_string(icon));
}

// Each action is logged before it is checked, so failed attempts show in the log too. Adding an id
// that is already there replaces its data.
bool FakeBackend::NotifyIcon(NotifyAction action, const NotifyIconData& data) {
    switch (action) {
        case NotifyAction::Add:
            log.push_back("NotifyIcon Add " + std::string(data.tip));
            if (!notificationAreaPresent || !Live(data.owner)) return false;
            trayIcons[data.id] = data;
            return true;
        case NotifyAction::Modify:
            log.push_back("NotifyIcon Modify " + std::string(data.tip));
            if (!trayIcons.count(data.id)) return false;
            trayIcons[data.id] = data;
            return true;
        case NotifyAction::Delete:
            log.push_back("NotifyIcon Delete");
            return trayIcons.erase(data.id) > 0;
    }
    return false;
}

int FakeBackend::TrackPopupMenu(const std::vector<MenuEntry>& entries, Point screen, WindowId) {
    menus.push_back(entries);
    menuPoints.push_back(screen);
    log.push_back("TrackPopupMenu " + Join({screen.x, screen.y}));
    // The menu and its position are recorded even when no choice is queued, which counts as
    // dismissed.
    if (menuChoices.empty()) return -1;
    const int choice = menuChoices.front();
    menuChoices.pop_front();
    return choice;
}

void FakeBackend::ShowMessageBox(const std::string& text, const std::string& caption, MessageIcon icon) {
    boxes.push_back({text, caption, icon});
    log.push_back("MessageBox " + caption + ": " + text);
    // A count and not a flag, since onMessageBox may open another box; Reachable refuses input
    // until the last one is closed.
    ++boxesOpen_;
    try {
        if (onMessageBox) onMessageBox(boxes.back());
    } catch (...) {
        // A callback that throws must not leave the count raised, or all later mouse and key input
        // would be refused.
        --boxesOpen_;
        throw;
    }
    --boxesOpen_;
}

Color FakeBackend::SystemColorValue(SystemColor c) {
    return DesignedSystemColor(c);
}

void FakeBackend::TakeOne() {
    // The work is taken off the queue before it runs, because it may post more or enter a nested
    // loop. The queue must not be empty here.
    auto f = std::move(pending.front());
    pending.pop_front();
    f();
}

void FakeBackend::Run() {
    // The count is fixed before the first item runs, so work posted meanwhile stays queued for a
    // later loop. The queue is checked as well, because an item may itself take work from it.
    if (quit_) {
        // Quit came first: what was already waiting is still handled.
        for (std::size_t n = pending.size(); n > 0 && !pending.empty(); --n) TakeOne();
    } else {
        // Quit is noticed between items: the current one finishes and the rest stay pending.
        while (!quit_) {
            if (pending.empty())
                throw Error("fake backend: Run would wait forever (nothing pending, no Quit)");
            TakeOne();
        }
    }
    // Cleared so that the next Run does not end on an old Quit.
    quit_ = false;
}

void FakeBackend::RunUntil(const std::function<bool()>& done) {
    // quit_ is read but not cleared, so a Quit inside a nested loop also ends the Run around it.
    // The condition is tested before each item, and nothing runs if it already holds.
    while (!quit_ && !done()) {
        if (pending.empty()) throw Error("fake backend: a nested loop would wait forever");
        TakeOne();
    }
}

bool FakeBackend::MouseMove(WindowId w, Point p, unsigned shift) {
    if (!Reachable(w)) return false;
    windows_.at(w).events->MouseMove(p, shift);
    return true;
}

bool FakeBackend::MouseDown(WindowId w, MouseButton b, Point p, unsigned shift) {
    if (!Reachable(w)) return false;
    windows_.at(w).events->MouseDown(b, p, shift);
    return true;
}

bool FakeBackend::MouseUp(WindowId w, MouseButton b, Point p, unsigned shift) {
    if (!Reachable(w)) return false;
    windows_.at(w).events->MouseUp(b, p, shift);
    return true;
}

bool FakeBackend::DoubleClick(WindowId w, MouseButton b, Point p, unsigned shift) {
    if (!Reachable(w)) return false;
    windows_.at(w).events->DoubleClick(b, p, shift);
    return true;
}

bool FakeBackend::Click(WindowId w, Point p) {
    if (!MouseDown(w, MouseButton::Left, p)) return false;
    // The press may hide or disable the window; the release is then not delivered, yet the click
    // still counts as delivered.
    MouseUp(w, MouseButton::Left, p);
    return true;
}

// The type needs its namespace here because the method of the same name hides it.
bool FakeBackend::Key(platform::Key k, unsigned shift) {
    if (!focus_ || !Reachable(focus_)) return false;
    windows_.at(focus_).events->KeyDown(k, shift);
    return true;
}

void FakeBackend::TrayMouse(std::uint32_t id, std::uint32_t mouseMessage) {
    auto it = trayIcons.find(id);
    if (it == trayIcons.end()) return;
    // Copied because the handler may delete the icon, which would destroy the entry while its data
    // is in use.
    const NotifyIconData data = it->second;
    if (Window* owner = Live(data.owner)) owner->events->Message(data.callbackMessage, data.id, mouseMessage);
}

void FakeBackend::Broadcast(void (WindowEvents::*event)()) {
    // Ids are collected first and looked up again before each call: a window destroyed by an
    // earlier handler is skipped, and one created meanwhile does not get the event.
    std::vector<WindowId> targets;
    for (const auto& [id, w] : windows_)
        if (!w.destroyed &&
            (w.params.kind == WindowKind::Message || w.params.kind == WindowKind::Application))
            targets.push_back(id);
    // Each call may create or destroy windows.
    for (WindowId id : targets)
        if (Window* w = Live(id)) (w->events->*event)();
}

void FakeBackend::RestartNotificationArea() {
    // Emptied before the event goes out, so that icons added again by the handlers stay.
    trayIcons.clear();
    Broadcast(&WindowEvents::NotificationAreaCreated);
}

void FakeBackend::ChangeScreen(Size size) {
    // Set first, so that handlers asking for PrimaryScreenSize get the new size.
    screen = size;
    Broadcast(&WindowEvents::DisplayChanged);
}

void FakeBackend::UserMinimize() {
    // Goes through SetWindowState, so the log and the events are the same as for the program's own
    // call.
    if (WindowId app = FindByKind(WindowKind::Application)) SetWindowState(app, WindowState::Minimized);
}

void FakeBackend::UserRestore() {
    if (WindowId app = FindByKind(WindowKind::Application)) SetWindowState(app, WindowState::Normal);
}

void FakeBackend::RequestEnd() {
    if (endHandler_) endHandler_();
}

void FakeBackend::Paint(WindowId w, Canvas& c) {
    Window* win = Live(w);
    if (!win) return;
    // The parent paints first and its children over it, in order of creation.
    win->events->Paint(c);
    std::vector<WindowId> children;
    for (const auto& [id, other] : windows_)
        if (!other.destroyed && other.visible && other.params.kind == WindowKind::Child &&
            other.params.parent == w)
            children.push_back(id);
    for (WindowId id : children) {
        const Rect& b = windows_.at(id).params.bounds;
        // Offsets add up through the levels: a child at (10, 20) holding a child at (5, 5) puts
        // the inner one's origin at (15, 25).
        OffsetCanvas sub(c, {b.left, b.top});
        Paint(id, sub);
    }
}

}  // namespace platform
