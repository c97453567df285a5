#pragma once
// What a test can tell from a panel's pixels alone: where the program's icon is drawn, and what
// changed between two screenshots (a menu that opened). Wayland clients and the GNOME shell's
// own menus have no X window to ask.

#include <optional>

#include "Screenshot.h"

namespace e2e {

// A rectangle in root (or output) coordinates; right and bottom exclusive.
struct Box {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    int CentreX() const { return (left + right) / 2; }
    int CentreY() const { return (top + bottom) / 2; }
};

// The notification icon is the fly, whose red eyes no panel's own colours come near: the box of
// the red pixels inside `area` of a screenshot (a scaled icon blends them with their
// neighbours, they stay red), if there are at least `minimum` of them. A point inside the icon.
std::optional<Box> FindFlyIcon(const Screenshot& shot, const Box& area, int minimum = 2);

// The box of the pixels that differ between two screenshots of the same place, leaving out
// `ignore`; nullopt when none differ.
std::optional<Box> Difference(const Screenshot& before, const Screenshot& after, const Box& ignore = {});

}  // namespace e2e
