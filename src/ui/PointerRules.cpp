/*
 * Judges pointer events against remembered state. Moves, presses and releases all pass through
 * Saw, so a move is compared with the last event of whatever kind, while a press is also compared
 * with the press before it.
 */
#include "ui/PointerRules.h"

#include <cstdlib>

namespace {
constexpr unsigned kButtons = platform::kLeftButton | platform::kRightButton | platform::kMiddleButton;
}

void TPointerRules::Saw(const platform::MouseEvent& e) {
    FHave = true;
    FLast = e.screen;
    FButtons = e.shift & kButtons;
}

void TPointerRules::Seed(platform::Point screen) {
    FHave = true;
    FLast = screen;
    FButtons = 0;
}

bool TPointerRules::TakeMove(const platform::MouseEvent& e) {
    const bool news = !FHave || e.screen != FLast || (e.shift & kButtons) != FButtons;
    Saw(e);
    return news;
}

// Unsigned subtraction keeps the interval right across the wrap: presses at 4294967290 and 10 are
// 16 ms apart.
bool TPointerRules::TakePress(platform::WindowId w, const platform::MouseEvent& e,
                              std::uint32_t doubleClickTime) {
    Saw(e);
    // The difference of two wrapping millisecond counts.
    const std::uint32_t elapsed = e.time - FPressTime;
    // Widened first, as the difference of two ints far apart could overflow.
    const long long dx = static_cast<long long>(e.screen.x) - FPressPoint.x;
    const long long dy = static_cast<long long>(e.screen.y) - FPressPoint.y;
    const bool second = FPressed && w == FPressWindow && e.button == FPressButton &&
                        elapsed <= doubleClickTime && std::llabs(dx) <= kSlop && std::llabs(dy) <= kSlop;
    // A third press starts over: it is a single press again.
    FPressed = !second;
    FPressWindow = w;
    FPressButton = e.button;
    FPressPoint = e.screen;
    FPressTime = e.time;
    return second;
}

void TPointerRules::TakeRelease(const platform::MouseEvent& e) { Saw(e); }
