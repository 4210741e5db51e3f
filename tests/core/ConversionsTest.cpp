/*
 * Checks the pure conversions that turn axis parameters into feed per step, steps into display
 * units, angles into degree, minute and second texts, and numbers, temperatures and registers into
 * fixed texts. Each test feeds known inputs and compares against hand-worked results, often from a
 * table.
 */
#include "Conversions.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace qz::core;

namespace {

// The default parameter set: 0.3 um per step on the focuser, 0.001 deg on the rotator.
const FeedFactors DefaultFocuser{48000, 1, 5, 1, 200, 16};
const FeedFactors DefaultRotator{3600000, 1, 225, 2, 200, 16};

TEST(FeedPerStep, DefaultAxesAndMissingConfiguration)
{
    EXPECT_FLOAT_EQ(FeedPerStep(DefaultFocuser), 3.0f);
    EXPECT_FLOAT_EQ(FeedPerStep(DefaultRotator), 10.0f);
    // An empty document reads zeros: the conversions must then show 0, not garbage.
    const float none = FeedPerStep(FeedFactors{});
    // All-zero factors give a non-finite feed rather than zero, and StepsToUnits is expected to
    // map that feed to 0 on both axes.
    EXPECT_FALSE(std::isfinite(none));
    EXPECT_EQ(StepsToUnits(1000, Axis::Focuser, none), 0.0f);
    EXPECT_EQ(StepsToUnits(1000, Axis::Rotator, none), 0.0f);
}

// Every expected value in the table fits steps × feed / 10 on the focuser and steps × feed / 10000
// on the rotator. For example, 1234 × 10 / 10000 = 1.234.
TEST(StepsToUnits, Table)
{
    struct Case {
        double steps;
        Axis axis;
        float feed;
        float expected;
    } cases[] = {
        {400, Axis::Focuser, 0.25f, 10.0f},
        {-400, Axis::Focuser, 0.25f, -10.0f}, // symmetric with +400
        {-1, Axis::Focuser, 3.0f, -0.3f},
        {1, Axis::Focuser, 3.0f, 0.3f},
        {0, Axis::Focuser, 3.0f, 0.0f},
        {1000, Axis::Rotator, 10.0f, 1.0f},
        {-1000, Axis::Rotator, 10.0f, -1.0f},
        {0, Axis::Rotator, 10.0f, 0.0f},
        {360000, Axis::Rotator, 10.0f, 360.0f},
        {1234, Axis::Rotator, 10.0f, 1.234f},
        // 0.05 arcsecond nudge away from zero, then 3 decimals
        {1, Axis::Rotator, 10.0f, 0.001f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(StepsToUnits(c.steps, c.axis, c.feed), c.expected) << c.steps << " steps, axis " << int(c.axis);
}

// The sign stays on the degrees text even when they are zero, as in -0.5 giving "-0" 30' 0". An
// angle that rounds to nothing, such as -0.0001° (0.36"), loses its sign. For 359.99°, 0.99 × 60 =
// 59.4 minutes and 0.4 × 60 = 24 seconds.
TEST(SplitAngle, Table)
{
    struct Case {
        double angle;
        const char* d;
        const char* m;
        const char* s;
    } cases[] = {
        {0, "0", "0", "0"},          {-0.5, "-0", "30", "0"},  {10.5, "10", "30", "0"}, {-10.5, "-10", "30", "0"},
        {359.99, "359", "59", "24"}, {1.2345, "1", "14", "4"}, {0.5, "0", "30", "0"},   {-0.0001, "0", "0", "0"},
    };
    for (const Case& c : cases) {
        const Dms r = SplitAngle(c.angle);
        EXPECT_EQ(r.degrees, c.d) << c.angle;
        EXPECT_EQ(r.minutes, c.m) << c.angle;
        EXPECT_EQ(r.seconds, c.s) << c.angle;
    }
}

TEST(NumberTexts, PointDecimalsRoundingAndNoNegativeZero)
{
    EXPECT_EQ(FormatFixed(12.25, 1), "12.2"); // halves of a binary exact value go to even
    EXPECT_EQ(FormatFixed(12.35, 1), "12.3"); // 12.35 is slightly below in binary
    EXPECT_EQ(FormatFixed(0.125, 2), "0.12");
    EXPECT_EQ(FormatFixed(0.375, 2), "0.38");
    // -0.04 rounds to zero at one decimal, and the text must not keep the minus sign.
    EXPECT_EQ(FormatFixed(-0.04, 1), "0.0");
    EXPECT_EQ(FormatFixed(-1.5, 3), "-1.500");
    EXPECT_EQ(FormatFixed(1234567.891, 2), "1234567.89");
    // The temperature input is in tenths of a degree, so 215 gives "21.5".
    EXPECT_EQ(FormatTemperature(215), "21.5");
    EXPECT_EQ(FormatTemperature(-15), "-1.5");
    // Register texts are always eight upper-case hex digits, zero-padded.
    EXPECT_EQ(FormatRegister(0x4405), "00004405");
    EXPECT_EQ(FormatRegister(0xABCDEF12u), "ABCDEF12");
}

} // namespace
