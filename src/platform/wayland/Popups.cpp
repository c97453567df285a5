/*
 * Lays out, paints and drives the popup menu and the message box. Each constructor measures its
 * texts and fixes the rectangles once; Paint and the pointer handlers only read them. Input
 * updates the highlight and sets done_, which the loop showing the window polls through Done().
 * The menu works in output pixels from the point it opens at, while the box has its own top-left
 * corner at (0, 0).
 */
#include "Popups.h"

#include <algorithm>

namespace platform::wayland {

namespace {

// The desktop's ordinary sans face, at the size the X11 backend's menus and boxes get from Qt.
Font UiFont(bool bold = false) {
    Font f;
    f.pixelHeight = 12;
    f.bold = bold;
    return f;
}

constexpr Color kFace = 0xF0F0F0;
constexpr Color kFrame = 0x8C8C8C;
constexpr Color kText = 0x000000;
constexpr Color kWhite = 0xFFFFFF;
constexpr Color kHighlight = 0x3874D8;
constexpr Color kPressed = 0xDADADA;
constexpr Color kStop = 0xD32F2F;

constexpr int kRowPadding = 5;
constexpr int kSideMargin = 20;
constexpr int kSeparatorHeight = 7;

Rect Inset(const Rect& r, int by) { return {r.left + by, r.top + by, r.right - by, r.bottom - by}; }

// A box of the text's height, centred in r from top to bottom.
Rect MiddleLine(const Rect& r, int lineHeight) {
    // With r from 1 to 24 and a line of 15, top is 1 + 8 / 2 = 5 and the box ends at 20. A line
    // taller than r sticks out of it above and below.
    const int top = r.top + (r.Height() - lineHeight) / 2;
    return {r.left, top, r.right, top + lineHeight};
}

Font WithColor(Font f, Color c) {
    f.color = c;
    return f;
}

}  // namespace

PopupMenu::PopupMenu(PaintingLibrary& text, const std::vector<MenuEntry>& entries, Point at, Size output)
    : entries_(entries) {
    // A sample with a tall letter and a descender sets the row height, so rows are equally high
    // whatever their captions say. A line of 14 gives a row of 24.
    const int lineHeight = text.MeasureText("Ag", UiFont(), kTextLeft, 0).height;
    const int rowHeight = lineHeight + 2 * kRowPadding;
    textTop_ = kRowPadding;
    int width = 80;
    // Starts with the frame's top and bottom lines. Two entries of 24 and a separator of 7 then
    // make 57.
    int height = 2;
    for (const MenuEntry& e : entries_) {
        if (!e.separator)
            width =
                std::max(width, text.MeasureText(e.caption, UiFont(), kTextLeft, 0).width + 2 * kSideMargin);
        height += e.separator ? kSeparatorHeight : rowHeight;
    }
    // Like an X11 menu: moved in from the right edge, opened upwards where there is no room below.
    int left = at.x;
    int top = at.y;
    if (left + width > output.width) left = std::max(0, output.width - width);
    // A menu 57 high opened at y 1060 on an output of 1080 would end at 1117, so it starts at 1003
    // instead. If it fits neither way it is pushed up from the bottom edge, but not above 0.
    if (top + height > output.height)
        top = at.y - height >= 0 ? at.y - height : std::max(0, output.height - height);
    bounds_ = {left, top, left + width, top + height};
    // Separators get a rect too, so an index into rows_ is also an index into entries_ and can be
    // handed out as the choice.
    int y = top + 1;
    for (const MenuEntry& e : entries_) {
        const int h = e.separator ? kSeparatorHeight : rowHeight;
        rows_.push_back({left + 1, y, left + width - 1, y + h});
        y += h;
    }
}

void PopupMenu::Paint(PixelCanvas& canvas) const {
    canvas.FillRect(bounds_, kFrame);
    canvas.FillRect(Inset(bounds_, 1), kFace);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const Rect& r = rows_[i];
        if (entries_[i].separator) {
            const int mid = r.top + r.Height() / 2;
            canvas.FillRect({r.left + 4, mid, r.right - 4, mid + 1}, kFrame);
            continue;
        }
        const bool hot = static_cast<int>(i) == hot_;
        if (hot) canvas.FillRect(r, kHighlight);
        // The row already starts one pixel inside the frame; taking that off puts the caption
        // exactly kSideMargin from the menu's edge.
        canvas.DrawString({r.left + kSideMargin - 1, r.top + textTop_, r.right, r.bottom},
                          entries_[i].caption, WithColor(UiFont(), hot ? kWhite : kText), kTextLeft);
    }
}

int PopupMenu::EntryAt(Point p) const {
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].Contains(p) && !entries_[i].separator) return static_cast<int>(i);
    return -1;
}

bool PopupMenu::PointerAt(Point p) {
    const int hot = EntryAt(p);
    if (hot == hot_) return false;
    hot_ = hot;
    return true;
}

// A press inside only moves the highlight, since the choice is made on release.
bool PopupMenu::Press(Point p) {
    if (!bounds_.Contains(p)) {
        done_ = true;
        choice_ = -1;
    }
    return PointerAt(p);
}

// No earlier press in the menu is required, so dragging onto an entry and letting go picks it. A
// release off the entries leaves the menu open.
bool PopupMenu::Release(Point p) {
    const int entry = EntryAt(p);
    if (entry >= 0) {
        done_ = true;
        choice_ = entry;
    }
    return PointerAt(p);
}

// Enter and Space take the highlighted entry, which only the pointer sets; without one they do
// nothing. The result is false because no key changes the look.
bool PopupMenu::KeyDown(Key key) {
    if (key == Key::Escape) {
        done_ = true;
        choice_ = -1;
    } else if ((key == Key::Enter || key == Key::Space) && hot_ >= 0) {
        done_ = true;
        choice_ = hot_;
    }
    return false;
}

namespace {

constexpr int kCaptionHeight = 24;
constexpr int kMargin = 14;
constexpr int kIconSize = 32;
constexpr int kMaxTextWidth = 420;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 25;

}  // namespace

MessageBoxView::MessageBoxView(PaintingLibrary& text, const std::string& message, const std::string& caption,
                               MessageIcon icon)
    : text_(message), caption_(caption), icon_(icon) {
    const Size textSize = text.MeasureText(text_, UiFont(), kTextWordWrap, kMaxTextWidth);
    const Size captionSize = text.MeasureText(caption_, UiFont(true), kTextLeft, 0);
    const int lineHeight = text.MeasureText("Ag", UiFont(), kTextLeft, 0).height;
    const int iconWidth = icon_ == MessageIcon::Stop ? kIconSize + kMargin : 0;
    const int contentWidth = std::max({iconWidth + textSize.width, kButtonWidth, captionSize.width});
    const int width = std::max(240, contentWidth + 2 * kMargin);
    const int bodyHeight = std::max(textSize.height, icon_ == MessageIcon::Stop ? kIconSize : 0);
    // A stop box with text of 200 by 15 is 14 + 46 + 200 + 14 = 274 wide and 24 + 14 + 32 + 14 +
    // 25 + 14 = 123 high. The text is then centred beside the taller icon, from y 46.
    const int height = kCaptionHeight + kMargin + bodyHeight + kMargin + kButtonHeight + kMargin;
    size_ = {width, height};
    captionBar_ = {1, 1, width - 1, kCaptionHeight};
    captionText_ = MiddleLine({kMargin, 1, width - kMargin, kCaptionHeight}, captionSize.height);
    const int bodyTop = kCaptionHeight + kMargin;
    iconBox_ = {kMargin, bodyTop, kMargin + kIconSize, bodyTop + kIconSize};
    const int textLeft = kMargin + iconWidth;
    const int textTop = bodyTop + std::max(0, (bodyHeight - textSize.height) / 2);
    textBox_ = {textLeft, textTop, textLeft + textSize.width, textTop + textSize.height};
    const int buttonTop = height - kMargin - kButtonHeight;
    const int buttonLeft = (width - kButtonWidth) / 2;
    button_ = {buttonLeft, buttonTop, buttonLeft + kButtonWidth, buttonTop + kButtonHeight};
    buttonText_ = MiddleLine(button_, lineHeight);
}

void MessageBoxView::Paint(PixelCanvas& canvas) const {
    canvas.FillRect({0, 0, size_.width, size_.height}, kFrame);
    canvas.FillRect({1, 1, size_.width - 1, size_.height - 1}, kWhite);
    canvas.FillRect(captionBar_, kFace);
    canvas.DrawString(captionText_, caption_, WithColor(UiFont(true), kText), kTextLeft);
    if (icon_ == MessageIcon::Stop) {
        canvas.FillEllipse(iconBox_, kStop);
        // 10 for an icon of 32, so the cross runs from 10 to 22 inside the disc.
        const int c = kIconSize / 4 + 2;
        canvas.DrawLine({iconBox_.left + c, iconBox_.top + c}, {iconBox_.right - c, iconBox_.bottom - c},
                        kWhite, 3);
        canvas.DrawLine({iconBox_.right - c, iconBox_.top + c}, {iconBox_.left + c, iconBox_.bottom - c},
                        kWhite, 3);
    }
    canvas.DrawString(textBox_, text_, WithColor(UiFont(), kText), kTextWordWrap);
    canvas.FillRect(button_, hot_ ? kHighlight : kFrame);
    canvas.FillRect(Inset(button_, 1), pressed_ ? kPressed : kFace);
    canvas.DrawString(buttonText_, "OK", WithColor(UiFont(), kText), kTextCenter);
}

bool MessageBoxView::PointerAt(Point p) {
    const bool hot = button_.Contains(p);
    if (hot == hot_) return false;
    hot_ = hot;
    return true;
}

bool MessageBoxView::Press(Point p) {
    PointerAt(p);
    // Remembers whether the press began on the button: Release closes the box only if both ends of
    // the click were there, so sliding off cancels it.
    pressed_ = hot_;
    return true;
}

bool MessageBoxView::Release(Point p) {
    PointerAt(p);
    if (pressed_ && hot_) done_ = true;
    pressed_ = false;
    return true;
}

bool MessageBoxView::KeyDown(Key key) {
    if (key == Key::Enter || key == Key::Escape || key == Key::Space) done_ = true;
    return false;
}

}  // namespace platform::wayland
