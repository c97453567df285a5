#pragma once
// Where the fly goes when it escapes: a pure function of the time of day (to the millisecond)
// and the primary display's size, drawn from the program's one pseudo-random generator.

#include <cstdint>

namespace placement {

struct TimeOfDay {
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

struct Position {
    int left = 0;
    int top = 0;
    bool operator==(const Position&) const = default;
};

// The process-wide generator state.
extern std::uint32_t RandSeed;

// RandSeed := milliseconds since midnight.
void Randomize(const TimeOfDay& t);

// Steps the generator and returns a number in 0 .. n - 1 for n > 0 (0 for n = 0). A negative n
// is treated as 0: a display narrower or lower than the margin pins the fly to that edge.
int Random(int n);

// Reseeds from the clock, then Left := Random(W - 50), Top := Random(H - 50), in that order.
Position NextPosition(const TimeOfDay& t, int screenWidth, int screenHeight);

}  // namespace placement
