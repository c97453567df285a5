#pragma once
// The two windows the backend draws itself, since a layer-shell compositor has neither: the
// popup menu and the message box. Each is laid out once, painted on a pixel canvas, and told
// about the pointer and the keys in its own surface's logical pixels.

#include <string>
#include <vector>

#include "platform/PixelPainter.h"
#include "platform/Platform.h"

namespace platform::wayland {

// A menu drawn on a transparent surface over the whole output: a press anywhere outside the
// menu dismisses it, as a pointer grab would on X11.
class PopupMenu {
public:
    // at: the point the menu opens at (its top-left corner, moved in to fit on the output).
    PopupMenu(PaintingLibrary& text, const std::vector<MenuEntry>& entries, Point at, Size output);

    void Paint(PixelCanvas& canvas) const;
    // Each returns whether the menu needs painting again.
    bool PointerAt(Point p);
    bool Press(Point p);
    bool Release(Point p);
    bool KeyDown(Key key);

    bool Done() const { return done_; }
    int Choice() const { return choice_; }  // the chosen entry, -1 when dismissed
    Rect Bounds() const { return bounds_; }

private:
    int EntryAt(Point p) const;  // -1 outside an entry or on a separator

    std::vector<MenuEntry> entries_;
    std::vector<Rect> rows_;
    int textTop_ = 0;  // of a caption within its row  // output pixels, one per entry
    Rect bounds_;
    int hot_ = -1;
    bool done_ = false;
    int choice_ = -1;
};

// A message box: a caption line, a stop icon, the text and an OK button. Closed by the button,
// Enter, Esc or Space.
class MessageBoxView {
public:
    MessageBoxView(PaintingLibrary& text, const std::string& message, const std::string& caption,
                   MessageIcon icon);

    Size PreferredSize() const { return size_; }
    void Paint(PixelCanvas& canvas) const;
    bool PointerAt(Point p);
    bool Press(Point p);
    bool Release(Point p);
    bool KeyDown(Key key);
    bool Done() const { return done_; }

private:
    std::string text_;
    std::string caption_;
    MessageIcon icon_;
    Size size_;
    Rect captionBar_;
    Rect captionText_;
    Rect iconBox_;
    Rect textBox_;
    Rect button_;
    Rect buttonText_;
    bool hot_ = false;
    bool pressed_ = false;
    bool done_ = false;
};

}  // namespace platform::wayland
