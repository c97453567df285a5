#include "platform/fake/FakeBackend.h"

#include <sstream>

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
}  // namespace

FakeBackend::Window& FakeBackend::At(WindowId w) {
    auto it = windows_.find(w);
    if (it == windows_.end() || it->second.destroyed)
        throw Error("fake backend: no window " + std::to_string(w));
    return it->second;
}

WindowId FakeBackend::FindByTitle(const std::string& title) const {
    for (const auto& [id, w] : windows_)
        if (!w.destroyed && w.params.title == title) return id;
    return 0;
}

bool FakeBackend::Reachable(WindowId w) const {
    for (WindowId id = w; id;) {
        auto it = windows_.find(id);
        if (it == windows_.end() || it->second.destroyed) return false;
        const Window& win = it->second;
        if (!win.visible || !win.enabled) return false;
        id = win.params.kind == WindowKind::Child ? win.params.parent : 0;
    }
    return true;
}

WindowId FakeBackend::CreateWindow(const WindowParams& params, WindowEvents* events) {
    const WindowId id = next_++;
    Window w;
    w.params = params;
    w.events = events;
    windows_[id] = w;
    log.push_back("CreateWindow " + std::to_string(id) + " " + params.title);
    return id;
}

void FakeBackend::DestroyWindow(WindowId w) {
    At(w).destroyed = true;
    if (focus_ == w) focus_ = 0;
    log.push_back("DestroyWindow " + std::to_string(w));
}

void FakeBackend::SetBounds(WindowId w, const Rect& b) {
    At(w).params.bounds = b;
    log.push_back("SetBounds " + Join({w, b.left, b.top, b.right, b.bottom}));
}

void FakeBackend::SetTitle(WindowId w, const std::string& title) { At(w).params.title = title; }

void FakeBackend::Show(WindowId w, bool activate) {
    Window& win = At(w);
    win.visible = true;
    log.push_back(std::string(activate ? "Show " : "ShowNoActivate ") + std::to_string(w));
    if (activate && win.params.kind == WindowKind::TopLevel && win.params.takesFocus) {
        for (auto& [id, other] : windows_) other.active = id == w;
        win.events->Activated();
    }
}

void FakeBackend::Hide(WindowId w) {
    Window& win = At(w);
    win.visible = false;
    win.active = false;
    log.push_back("Hide " + std::to_string(w));
}

void FakeBackend::SetEnabled(WindowId w, bool enabled) {
    At(w).enabled = enabled;
    log.push_back(std::string(enabled ? "Enable " : "Disable ") + std::to_string(w));
}

void FakeBackend::SetRegion(WindowId w, const std::vector<Rect>& rects) {
    At(w).region = rects;
    log.push_back("SetRegion " + std::to_string(w) + " " + std::to_string(rects.size()));
}

void FakeBackend::SetFocus(WindowId w) {
    At(w);
    focus_ = w;
}

void FakeBackend::Invalidate(WindowId) {}
void FakeBackend::Update(WindowId w) { log.push_back("Update " + std::to_string(w)); }

Size FakeBackend::MeasureText(const std::string& text, const Font& font, unsigned flags, int maxWidth) {
    const int cw = CharWidth(font.pixelHeight), lh = LineHeight(font.pixelHeight);
    // Counts characters, not bytes, of the UTF-8 text.
    auto chars = [](const std::string& s) {
        int n = 0;
        for (unsigned char c : s) n += (c & 0xC0) != 0x80;
        return n;
    };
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
    return {widest, std::max(lines, 1) * lh};
}

IconId FakeBackend::CreateIcon(const Image& image) {
    const IconId id = nextIcon_++;
    icons_[id] = image;
    return id;
}

void FakeBackend::DestroyIcon(IconId icon) { icons_.erase(icon); }

void FakeBackend::SetApplicationIcon(IconId icon) {
    log.push_back("SetApplicationIcon " + std::to_string(icon));
}

bool FakeBackend::NotifyIcon(NotifyAction action, const NotifyIconData& data) {
    switch (action) {
        case NotifyAction::Add:
            log.push_back("NotifyIcon Add " + std::string(data.tip));
            if (!notificationAreaPresent) return false;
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
    if (menuChoices.empty()) return -1;
    const int choice = menuChoices.front();
    menuChoices.pop_front();
    return choice;
}

void FakeBackend::MessageBox(const std::string& text, const std::string& caption, MessageIcon icon) {
    boxes.push_back({text, caption, icon});
    log.push_back("MessageBox " + caption + ": " + text);
    if (onMessageBox) onMessageBox(boxes.back());
}

void FakeBackend::Run() {
    quit_ = false;
    while (!quit_ && !pending.empty()) {
        auto f = std::move(pending.front());
        pending.pop_front();
        f();
    }
    // With nothing left to do, the fake's loop ends as if the user had quit.
    quit_ = true;
}

void FakeBackend::RunUntil(const std::function<bool()>& done) {
    while (!done()) {
        if (pending.empty()) throw Error("fake backend: a nested loop would wait forever");
        auto f = std::move(pending.front());
        pending.pop_front();
        f();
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
    MouseUp(w, MouseButton::Left, p);
    return true;
}

bool FakeBackend::Key(platform::Key k, unsigned shift) {
    if (!focus_ || !Reachable(focus_)) return false;
    windows_.at(focus_).events->KeyDown(k, shift);
    return true;
}

void FakeBackend::TrayMouse(std::uint32_t id, std::uint32_t mouseMessage) {
    auto it = trayIcons.find(id);
    if (it == trayIcons.end()) return;
    const NotifyIconData data = it->second;
    windows_.at(data.owner).events->Message(data.callbackMessage, data.id, mouseMessage);
}

void FakeBackend::RestartNotificationArea() {
    trayIcons.clear();
    for (auto& [id, w] : windows_)
        if (!w.destroyed && w.params.kind == WindowKind::Message) w.events->NotificationAreaCreated();
}

void FakeBackend::RequestEnd() {
    if (endHandler_) endHandler_();
}

void FakeBackend::Paint(WindowId w, Canvas& c) { At(w).events->Paint(c); }

}  // namespace platform
