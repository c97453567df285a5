/*
 * Draws the fly's place from a linear congruential generator seeded with the time of day; every
 * draw changes the shared RandSeed.
 */
#include "app/placement.h"

namespace placement {

std::uint32_t RandSeed = 0;

namespace {
constexpr std::uint32_t kMultiplier = 0x08088405u;  // 134775813
}  // namespace

void Randomize(const platform::TimeOfDay& t) {
    RandSeed = static_cast<std::uint32_t>(((t.hour * 60 + t.minute) * 60 + t.second) * 1000 + t.millisecond);
}

int Random(int n) {
    RandSeed = RandSeed * kMultiplier + 1;  // wraps modulo 2^32
    // Comes after the step, so an empty range still advances the generator.
    if (n <= 0) return 0;
    // Scales by the high half of the product: n = 974 with RandSeed = 2^31 gives 487.
    return static_cast<int>((static_cast<std::uint64_t>(static_cast<std::uint32_t>(n)) * RandSeed) >> 32);
}

int DrawCoordinate(int screenExtent) { return Random(screenExtent - kMargin); }

Position NextPosition(const platform::TimeOfDay& t, int screenWidth, int screenHeight) {
    Randomize(t);
    Position p;
    p.left = DrawCoordinate(screenWidth);
    p.top = DrawCoordinate(screenHeight);
    return p;
}

}  // namespace placement
