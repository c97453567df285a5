#pragma once
// Where the fly goes when it escapes: a pure function of the time of day (to the millisecond)
// and the primary display's size, drawn from the program's one pseudo-random generator.

#include <cstdint>

#include "platform/Platform.h"

namespace placement {

// The fly keeps this far from the right and bottom edges of the display: its place is drawn
// from 0 .. size - kMargin - 1.
constexpr int kMargin = 50;

struct Position {
    int left = 0;
    int top = 0;
    bool operator==(const Position&) const = default;
};

// The process-wide generator state.
extern std::uint32_t RandSeed;

// RandSeed := milliseconds since midnight.
void Randomize(const platform::TimeOfDay& t);

// Steps the generator and returns a number in 0 .. n - 1 for n > 0 (0 for n = 0). A negative n
// is treated as 0: a display narrower or lower than the margin pins the fly to that edge.
int Random(int n);

// The next coordinate for a display extent (width for Left, height for Top).
int DrawCoordinate(int screenExtent);

// Reseeds from the clock, then Left := DrawCoordinate(W), Top := DrawCoordinate(H), in that
// order: what the fly's escape does, in one call.
Position NextPosition(const platform::TimeOfDay& t, int screenWidth, int screenHeight);

}  // namespace placement
