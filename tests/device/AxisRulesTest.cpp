#include "AxisRules.h"
#include "Commands.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace qz::device;

namespace {

TEST(UnitsToSteps, FocuserTable)
{
    struct Case {
        double micrometres;
        float feed;
        std::int32_t steps;
    } cases[] = {
        {10.0, 0.25f, 400},   {-10.0, 0.25f, -400}, {0.0, 0.25f, 0},
        {10.0, 3.0f, 33},     {0.3, 3.0f, 1},       {-0.3, 3.0f, -1},
        {10.0, 0.0f, 0},      // an unconfigured axis never yields a target
        {1e12, 3.0f, 2147483647}, // saturates, never wraps
    };
    for (const Case& c : cases)
        EXPECT_EQ(FocuserUnitsToSteps(c.micrometres, c.feed), c.steps) << c.micrometres << " um, feed " << c.feed;
    EXPECT_EQ(FocuserUnitsToSteps(std::nan(""), 3.0f), 0);
    EXPECT_EQ(FocuserUnitsToSteps(1.0, std::nanf("")), 0);
}

TEST(UnitsToSteps, RotatorTable)
{
    // With 0.001 degree per step (sR = 10) the half-feed term adds 5 arcseconds before the division.
    struct Case {
        double arcseconds;
        std::int32_t steps;
    } cases[] = {
        {0, 1}, {3600, 1001}, {-3600, -1001}, {360 * 3600, 360001}, {-1.8, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RotatorUnitsToSteps(c.arcseconds, 10.0f), c.steps) << c.arcseconds << " arcsec";
}

TEST(FocuserMaxStep, FromTheMaximumLimit)
{
    EXPECT_EQ(FocuserMaxStep(1000.0, 0.25f), 4000); // 1000 tenths = 100 um
    EXPECT_EQ(FocuserMaxStep(std::nullopt, 0.25f), 0);
}

TEST(FocuserLimits, Bounds)
{
    EXPECT_TRUE(CheckFocuserLimits(100000, 0).valid);
    EXPECT_EQ(CheckFocuserLimits(100000, -5.5).maxTenths, 1000000);
    EXPECT_EQ(CheckFocuserLimits(100000, -5.55).minTenths, -55);
    EXPECT_FALSE(CheckFocuserLimits(100000.1, 0).valid);
    EXPECT_FALSE(CheckFocuserLimits(10, 10).valid);
    EXPECT_FALSE(CheckFocuserLimits(-100000, -200000).valid);
    EXPECT_TRUE(CheckFocuserLimits(-99999, -200000).valid); // the minimum has no bound of its own
    EXPECT_FALSE(CheckFocuserLimits(std::nan(""), 0).valid);

    EXPECT_TRUE(FocuserTargetWithinLimits(0, 0, 1000));
    EXPECT_TRUE(FocuserTargetWithinLimits(100, 0, 1000));
    EXPECT_FALSE(FocuserTargetWithinLimits(100.1, 0, 1000));
    EXPECT_FALSE(FocuserTargetWithinLimits(-0.1, 0, 1000));

    EXPECT_TRUE(BacklashValid(250));
    EXPECT_FALSE(BacklashValid(251));
    EXPECT_FALSE(BacklashValid(-1));
}

TEST(RotatorWindow, ExclusiveRoundedMoveAndTruncatedEntry)
{
    const AngleWindow w = RotatorMoveWindow(0, -1800000, 1800000);
    EXPECT_FALSE(w.admits(180.0));
    EXPECT_TRUE(w.admits(179.9));
    EXPECT_FALSE(w.admits(-180.0));

    const AngleWindow shifted = RotatorMoveWindow(10, -1800000, 1800000);
    EXPECT_DOUBLE_EQ(shifted.min, -170);
    EXPECT_DOUBLE_EQ(shifted.max, 190);

    // 179.5 degrees: the move rounds to even (180), the entry truncates (179).
    EXPECT_DOUBLE_EQ(RotatorMoveWindow(0, -1795000, 1795000).max, 180);
    EXPECT_DOUBLE_EQ(RotatorEntryWindow(0, -1795000, 1795000).max, 179);
    EXPECT_DOUBLE_EQ(RotatorEntryWindow(0, -1795000, 1795000).min, -179);
}

TEST(RotatorEntry, DmsAndTurnChoice)
{
    EXPECT_DOUBLE_EQ(DmsToDegrees(0, 30, 0), -0.5);
    EXPECT_DOUBLE_EQ(DmsToDegrees(10, 30, 0), 10.5);
    EXPECT_DOUBLE_EQ(DmsToDegrees(-10, 30, 0), -10.5);

    EXPECT_DOUBLE_EQ(ReduceAngle(-0.5), 359.5);
    EXPECT_DOUBLE_EQ(ReduceAngle(360), 0);
    EXPECT_DOUBLE_EQ(ReduceAngle(725), 5);
    EXPECT_DOUBLE_EQ(ReduceAngle(-720), 0);

    struct Case {
        double typed, camera, lower, upper, target;
    } cases[] = {
        {359.5, 5, -180, 180, -0.5},   // from +5 with bound 180: the short way back through zero
        {359.5, 5, -180, 360, 359.5},  // with bound 360 the typed angle is reachable
        {90, 5, -180, 180, 90},
        {270, -5, -180, 180, -90},     // from a negative angle the alternative is preferred
        {90, -5, -180, 180, 90}, // the alternative -270 is below the lower bound: keep 90
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(ChooseTurn(c.typed, c.camera, c.lower, c.upper), c.target)
            << c.typed << " from " << c.camera;
}

TEST(RotatorEntry, OffsetAndLimits)
{
    // 0 30' 0" is -1800 arcseconds: a positive offset below one degree cannot be entered.
    EXPECT_EQ(OffsetSteps(0, 30, 0, 10.0f), RotatorUnitsToSteps(-1800, 10.0f));
    EXPECT_EQ(OffsetSteps(0, 0, 0, 10.0f), 0); // not the one step RotatorUnitsToSteps(0) gives
    EXPECT_EQ(OffsetSteps(1, 0, 0, 10.0f), 1001);

    EXPECT_TRUE(RotatorLimitsValid(-360, 360));
    EXPECT_FALSE(RotatorLimitsValid(-360, 361));
    EXPECT_FALSE(RotatorLimitsValid(10, 10));
    EXPECT_FALSE(RotatorLimitsValid(-400, -360));
    EXPECT_TRUE(RotatorMinFieldPlausible(-210));
    EXPECT_FALSE(RotatorMinFieldPlausible(-209));
    EXPECT_TRUE(RotatorMaxFieldPlausible(360));
    EXPECT_FALSE(RotatorMaxFieldPlausible(361));
}

TEST(CommandBytes, JogStopAndHoming)
{
    struct Case {
        Axis axis;
        bool fast, inward;
        std::uint8_t byte;
    } cases[] = {
        {Axis::Focuser, false, true, 0x11}, {Axis::Focuser, true, true, 0x15},
        {Axis::Focuser, false, false, 0x01}, {Axis::Focuser, true, false, 0x05},
        {Axis::Rotator, false, true, 0x22}, {Axis::Rotator, true, true, 0x2A},
        {Axis::Rotator, false, false, 0x02}, {Axis::Rotator, true, false, 0x0A},
    };
    for (const Case& c : cases) {
        const Request r = jogStartRequest(c.axis, c.fast, c.inward);
        EXPECT_EQ(r.command, 4);
        EXPECT_EQ(r.payload, std::vector<std::uint8_t>{c.byte}) << int(c.axis) << c.fast << c.inward;
    }
    EXPECT_EQ(stopRequest(Axis::Focuser).payload, std::vector<std::uint8_t>{1});
    EXPECT_EQ(stopRequest(Axis::Rotator).payload, std::vector<std::uint8_t>{2});
    EXPECT_EQ(homingRequest(Axis::Rotator).payload, std::vector<std::uint8_t>{2});
}

} // namespace
