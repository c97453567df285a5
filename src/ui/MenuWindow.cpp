/*
 * Shows a list of entries as a popup menu and blocks until one is chosen or the menu is dismissed.
 * The constructor measures the captions once and records where each row starts; painting and hit
 * testing both take their rectangles from those offsets, so they agree. Mouse and key handlers
 * move a shared hot index and end the menu through one function, which sets the flag that the
 * modal loop in Track waits for.
 */
#include "ui/MenuWindow.h"

#include <algorithm>

#include "ui/Application.h"
#include "ui/Cp1250.h"
#include "ui/WindowSystem.h"

namespace {
constexpr int kBorder = 1;
constexpr int kItemPadding = 3;  // above and below an entry's text
constexpr int kSideMargin = 20;
constexpr int kSeparatorHeight = 7;
constexpr int kMinWidth = 100;
constexpr TColor kHotColor = 0x3060C0;
}  // namespace

TMenuWindow::TMenuWindow(TComponent* AOwner, std::vector<TEntry> entries)
    : TCustomControl(AOwner), FEntries(std::move(entries)) {
    FVisible = false;
    FColor = clBtnFace;
    FTabStop = true;
    const platform::Font font = FFont.ToPlatform();
    int width = kMinWidth, y = kBorder;
    for (const TEntry& e : FEntries) {
        FTops.push_back(y);
        if (e.Separator) {
            y += kSeparatorHeight;
            continue;
        }
        const platform::Size s =
            WindowSystem().MeasureText(Cp1250ToUtf8(ShownCaption(e.Caption)), font, platform::kTextLeft, 0);
        width = std::max(width, s.width + 2 * kSideMargin);
        y += s.height + 2 * kItemPadding;
    }
    // One more offset than there are entries, so ItemRect can read FTops[i + 1] for the last one.
    // Two captions 13 pixels high around a separator give 1, 20, 27, 46, and a window height of
    // 47.
    FTops.push_back(y);
    FWidth = width + 2 * kBorder;
    FHeight = y + kBorder;
}

// Done here because virtual calls made from a base destructor would no longer reach this class's
// overrides.
TMenuWindow::~TMenuWindow() { DestroyHandle(); }

void TMenuWindow::CreateParams(platform::WindowParams& params) {
    TCustomControl::CreateParams(params);
    params.kind = platform::WindowKind::Popup;
    params.stayOnTop = true;
    params.skipTaskbar = true;
    params.takesFocus = true;
}

platform::Point TMenuWindow::PlaceOnScreen(platform::Point p, platform::Size box, platform::Size screen) {
    // In 64 bits: a point near INT_MAX plus the menu's size must not overflow.
    auto place = [](long long at, long long size, long long room) {
        // The far edge is clamped before zero, so a menu larger than the screen keeps its top left
        // corner visible. With a room of 1024, size 122 at 1000 moves to 902; size 1100 gives -76,
        // then 0.
        if (at > room - size) at = room - size;
        if (at < 0) at = 0;
        return static_cast<int>(at);
    };
    return {place(p.x, box.width, screen.width), place(p.y, box.height, screen.height)};
}

std::string TMenuWindow::ShownCaption(const std::string& caption) {
    std::string out;
    for (std::size_t i = 0; i < caption.size(); ++i) {
        if (caption[i] == '&') {
            // A doubled ampersand shows as one and a single one vanishes: "&Save && Exit" becomes
            // "Save & Exit".
            if (i + 1 < caption.size() && caption[i + 1] == '&') out += '&', ++i;
            continue;
        }
        out += caption[i];
    }
    return out;
}

platform::Rect TMenuWindow::ItemRect(int i) const {
    return {kBorder, FTops[i], FWidth - kBorder, FTops[i + 1]};
}

int TMenuWindow::ItemAt(platform::Point p) const {
    for (int i = 0; i < static_cast<int>(FEntries.size()); ++i)
        if (!FEntries[i].Separator && ItemRect(i).Contains(p)) return i;
    return -1;
}

void TMenuWindow::PaintControl(TCanvas& canvas) {
    canvas.FillRect({0, 0, FWidth, FHeight}, FColor);
    canvas.FrameRect({0, 0, FWidth, FHeight}, clBlack, kBorder);
    for (int i = 0; i < static_cast<int>(FEntries.size()); ++i) {
        const platform::Rect r = ItemRect(i);
        if (FEntries[i].Separator) {
            const int mid = (r.top + r.bottom) / 2;
            canvas.FillRect({r.left + 2, mid, r.right - 2, mid + 1}, 0x808080);
            continue;
        }
        // A copy, so the white of the hot entry does not stick to FFont.
        TFont font = FFont;
        if (i == FHot) {
            canvas.FillRect(r, kHotColor);
            font.Color = clWhite;
        }
        canvas.TextRect({r.left + kSideMargin, r.top + kItemPadding, r.right, r.bottom - kItemPadding},
                        ShownCaption(FEntries[i].Caption), font, platform::kTextLeft);
    }
}

void TMenuWindow::SetHot(int i) {
    if (i == FHot) return;
    FHot = i;
    Invalidate();
}

void TMenuWindow::Step(int by) {
    const int n = static_cast<int>(FEntries.size());
    int i = FHot;
    for (int tries = 0; tries < n; ++tries) {
        // With nothing hot, stepping down starts at the first entry and up at the last. Adding n
        // keeps the remainder from going negative: from 0 of 3, up gives (0 - 1 + 3) % 3 = 2.
        // Counting tries ends the search when there are only separators.
        i = i < 0 ? (by > 0 ? 0 : n - 1) : (i + by + n) % n;
        if (!FEntries[i].Separator) {
            SetHot(i);
            return;
        }
    }
}

void TMenuWindow::Finish(int chosen) {
    // The first result stands; input handled before the loop notices FDone cannot replace it.
    if (FDone) return;
    FDone = true;
    FChosen = chosen;
}

// A press only starts what the release decides.
void TMenuWindow::WndMouseDown(platform::MouseButton, platform::Point, unsigned) {}

void TMenuWindow::WndDoubleClick(platform::MouseButton, platform::Point, unsigned) {}

// Leaving the entries gives -1, which also clears a highlight set by the keyboard.
void TMenuWindow::WndMouseMove(platform::Point p, unsigned) { SetHot(ItemAt(p)); }

void TMenuWindow::WndMouseUp(platform::MouseButton, platform::Point p, unsigned) {
    // Either button chooses, as a menu that tracks the right button does; a release that did
    // not start on this menu (the one that opened it) chooses only where the pointer now is.
    const int i = ItemAt(p);
    if (i >= 0) Finish(i);
}

void TMenuWindow::WndKeyDown(platform::Key k, unsigned) {
    switch (k) {
        case platform::Key::Up:
            Step(-1);
            break;
        case platform::Key::Down:
        case platform::Key::Tab:
            Step(1);
            break;
        case platform::Key::Enter:
        case platform::Key::Space:
            if (FHot >= 0) Finish(FHot);
            break;
        case platform::Key::Escape:
            Finish(-1);
            break;
        default:
            break;
    }
}

int TMenuWindow::Track(platform::Point at) {
    const platform::Point place = PlaceOnScreen(at, {FWidth, FHeight}, WindowSystem().PrimaryScreenSize());
    SetBounds(place.x, place.y, FWidth, FHeight);
    // Without this reset a second Track would end at once with the old result.
    FDone = false;
    FChosen = -1;
    FHot = -1;
    Application->PushModal(this);
    // Undoes the modal state on return and on an exception alike; FHandle is tested because the
    // window may not have been created yet. The return value is read before this runs.
    struct Leave {
        TMenuWindow* menu;
        ~Leave() {
            Application->PopModal(menu);
            if (menu->FHandle) WindowSystem().Hide(menu->FHandle);
            menu->DestroyHandle();
        }
    } leave{this};
    FVisible = true;
    WindowSystem().Show(Handle(), true);
    Application->ProcessUntil([this] { return FDone; });
    FVisible = false;
    return FChosen;
}
