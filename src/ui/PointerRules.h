#pragma once
// The ui's rules for the pointer events every backend delivers as the system reports them:
// moves that did not move are dropped, and a second press close to the first in time and place
// is a double click. Written once here, so that every window system behaves alike.

#include <cstdint>

#include "platform/Platform.h"

class TPointerRules {
public:
    // Whether a move is news: the screen point or the buttons differ from the last pointer event
    // seen on any window. A window appearing under a resting pointer gets a move to where the
    // pointer already was, which is no touch. Remembers the move either way.
    bool TakeMove(const platform::MouseEvent& e);
    // A press on window w: whether it completes a double click (the same button on the same
    // window within doubleClickTime milliseconds and kSlop pixels of the first press).
    bool TakePress(platform::WindowId w, const platform::MouseEvent& e, std::uint32_t doubleClickTime);
    void TakeRelease(const platform::MouseEvent& e);
    // Where the pointer rests before anything was reported (the first window is about to show).
    void Seed(platform::Point screen);
    bool Seeded() const { return FHave; }

    // How far, in pixels each way, the second press of a double click may land from the first.
    static constexpr int kSlop = 2;

private:
    void Saw(const platform::MouseEvent& e);

    bool FHave = false;
    platform::Point FLast;
    unsigned FButtons = 0;
    // The press a second one may complete a double click with.
    bool FPressed = false;
    platform::WindowId FPressWindow = 0;
    platform::MouseButton FPressButton = platform::MouseButton::Left;
    platform::Point FPressPoint;
    std::uint32_t FPressTime = 0;
};
