/*
 * Checks the random screen position against exact numbers: the time of day in milliseconds becomes
 * the seed, one draw gives left and a second gives top. The seed is the global RandSeed, which
 * each draw moves on, so a position depends on both the starting time and the order of the two
 * draws.
 */
#include "app/placement.h"

#include <gtest/gtest.h>

using placement::NextPosition;
using placement::Position;
using platform::TimeOfDay;

TEST(Placement, WorkedExamplesOn1024x768) {
    struct Case {
        TimeOfDay time;
        std::uint32_t seedAfterReseed, seedAfterFirst, seedAfterSecond;
        Position expected;
    };
    const Case cases[] = {
        {{12, 34, 56, 789}, 45296789u, 2099557098u, 1162356371u, {476, 194}},
        {{0, 0, 0, 0}, 0u, 1u, 134775814u, {0, 22}},
    };
    // The two draws are made by hand first, then NextPosition must give the same pair: 974 is 1024
    // - 50 and 718 is 768 - 50. From seed 0 the steps are 1 and 134775814, and 134775814 * 718 /
    // 2^32 is 22.5, hence top 22.
    for (const auto& c : cases) {
        placement::Randomize(c.time);
        EXPECT_EQ(placement::RandSeed, c.seedAfterReseed);
        EXPECT_EQ(placement::Random(974), c.expected.left);
        EXPECT_EQ(placement::RandSeed, c.seedAfterFirst);
        EXPECT_EQ(placement::Random(718), c.expected.top);
        EXPECT_EQ(placement::RandSeed, c.seedAfterSecond);
        EXPECT_EQ(NextPosition(c.time, 1024, 768), c.expected);
    }
}

TEST(Placement, SameMillisecondSamePlaceWhateverCameBefore) {
    const TimeOfDay t{9, 15, 30, 250};
    const Position first = NextPosition(t, 1920, 1080);
    placement::RandSeed = 0xDEADBEEF;  // state left over from anything else
    placement::Random(12345);
    EXPECT_EQ(NextPosition(t, 1920, 1080), first);
    // A seed larger by 1 comes out of the first step larger by 134775813, which is about 58 pixels
    // of the 1870 possible, so the two places cannot coincide.
    EXPECT_NE(NextPosition({9, 15, 30, 251}, 1920, 1080), first);
}

TEST(Placement, StaysInsideTheMarginOverAWholeSecond) {
    for (int ms = 0; ms < 1000; ++ms) {
        const Position p = NextPosition({23, 59, 59, ms}, 1024, 768);
        ASSERT_GE(p.left, 0);
        ASSERT_LE(p.left, 1024 - 51);
        ASSERT_GE(p.top, 0);
        ASSERT_LE(p.top, 768 - 51);
    }
}

TEST(Placement, DisplaysOfFiftyPixelsAndNarrowerPinTheAxisToZero) {
    const int sizes[] = {50, 49, 1, 0};
    for (int s : sizes) {
        for (int ms = 0; ms < 50; ++ms) {
            const Position p = NextPosition({1, 2, 3, ms}, s, 768);
            EXPECT_EQ(p.left, 0) << "width " << s;
            EXPECT_LE(p.top, 768 - 51);
            EXPECT_EQ(NextPosition({1, 2, 3, ms}, 1024, s).top, 0) << "height " << s;
        }
    }
    // The generator still steps for a zero-width draw, so the top is the same as it would be
    // on a wide display.
    EXPECT_EQ(NextPosition({12, 34, 56, 789}, 50, 768).top, 194);
}

TEST(Placement, TheLastMillisecondOfTheDay) {
    placement::Randomize({23, 59, 59, 999});
    EXPECT_EQ(placement::RandSeed, 86399999u);
}
