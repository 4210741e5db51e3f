/*
 * Checks the display-unit helpers: rounding halves to even, conversion between micrometres and
 * microinches in both directions, and the unit labels.
 */
#include "LengthUnit.h"

#include <gtest/gtest.h>

using namespace qz::settings;

TEST(LengthUnit, RoundsHalvesToEven)
{
    // Ties go to the even neighbour on both signs (2.5 to 2, -1.5 to -2), values off the half
    // round normally, and 1e15 + 0.5 is exactly representable as a double, so it is a real tie at
    // a large magnitude.
    const std::pair<double, double> cases[] = {
        {0.5, 0},  {1.5, 2},  {2.5, 2},    {3.5, 4}, {-0.5, 0}, {-1.5, -2},         {-2.5, -2},
        {2.49, 2}, {2.51, 3}, {-2.51, -3}, {7, 7},   {0, 0},    {1e15 + 0.5, 1e15},
    };
    for (auto [in, out] : cases)
        EXPECT_EQ(RoundHalfEven(in), out) << in;
}

TEST(LengthUnit, ConvertsBothWays)
{
    struct Case {
        double value;
        bool inches;
        double shown; // ToDisplayUnit(value)
        double typed; // FromDisplayUnit(value)
    };
    // Both directions round to a whole number: 1000 um shows as 39370.08 and so 39370 uin, while
    // 1000 typed uin is 25.4 um and so 25; 0.0127 shows as just over 0.5 and goes up to 1.
    const Case cases[] = {
        {25.4, true, 1000, 1},                                 // 25.4 um is 1000 uin; 25.4 uin is 0.645 um -> 1
        {1000, true, 39370, 25},                               // typed 1000 uin -> 25.4 um -> 25
        {12.7, true, 500, 0},                                  // 12.7 uin -> 0.3226 um -> 0
        {0.0127, true, 1, 0},                                  // 0.5000000033 uin: just above the half
        {-25.4, true, -1000, -1},     {1500, true, 59055, 38}, // 59055.1185; 38.1 -> 38
        {25.4, false, 25.4, 25.4},                             // micrometres pass through unchanged
        {-3.25, false, -3.25, -3.25},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ToDisplayUnit(c.value, c.inches), c.shown) << c.value << " " << c.inches;
        EXPECT_EQ(FromDisplayUnit(c.value, c.inches), c.typed) << c.value << " " << c.inches;
    }
    EXPECT_EQ(UnitText(true), "uin");
    EXPECT_EQ(UnitText(false), "um");
}
