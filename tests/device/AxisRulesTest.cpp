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
        {10.0, 0.25f, 400},       {-10.0, 0.25f, -400}, {0.0, 0.25f, 0}, {10.0, 3.0f, 33},
        {0.3, 3.0f, 1},           {-0.3, 3.0f, -1},     {10.0, 0.0f, 0}, // an unconfigured axis never yields a target
        {1e12, 3.0f, 2147483647},                                        // saturates, never wraps
    };
    for (const Case& c : cases)
        EXPECT_EQ(FocuserUnitsToSteps(c.micrometres, c.feed), c.steps) << c.micrometres << " um, feed " << c.feed;
    EXPECT_EQ(FocuserUnitsToSteps(std::nan(""), 3.0f), 0);
    EXPECT_EQ(FocuserUnitsToSteps(1.0, std::nanf("")), 0);
}

TEST(UnitsToSteps, RotatorTable)
{
    // With 0.001 degree per step (sR = 10, 3.6 arcseconds a step) the half
    // step is 1.8 arcseconds: an angle of whole steps lands on that step, and
    // the boundary between two steps lies half a step past each.
    struct Case {
        double arcseconds;
        float feed;
        std::int32_t steps;
    } cases[] = {
        {0, 10.0f, 0},
        {3.6, 10.0f, 1},
        {3600, 10.0f, 1000},
        {-3600, 10.0f, -1000},
        {45 * 3600, 10.0f, 45000},
        {90 * 3600, 10.0f, 90000},
        {360 * 3600, 10.0f, 360000},
        {1.6, 10.0f, 0},
        {1.62, 10.0f, 1},
        {-1.62, 10.0f, -1},
        {1.5, 10.0f, 0},
        {-1.8, 10.0f, -1},
        {3600, 25.0f, 400},
        {3600, 0.0f, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RotatorUnitsToSteps(c.arcseconds, c.feed), c.steps) << c.arcseconds << " arcsec, feed " << c.feed;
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

    // The travel a move accepts, ends included, in micrometres and in steps of 0.3 um.
    const FocuserTravel t = FocuserTravelOf(0, 500000, 3.0f);
    EXPECT_DOUBLE_EQ(t.maxMicrometres, 50000);
    EXPECT_EQ(t.maxSteps, FocuserUnitsToSteps(50000, 3.0f));
    EXPECT_TRUE(t.admitsSteps(0));
    EXPECT_TRUE(t.admitsSteps(t.maxSteps));
    EXPECT_FALSE(t.admitsSteps(t.maxSteps + 1));
    EXPECT_FALSE(t.admitsSteps(200000)); // 60000 um
    EXPECT_FALSE(t.admitsSteps(-1));
    EXPECT_TRUE(t.admitsMicrometres(50000));
    EXPECT_FALSE(t.admitsMicrometres(50000.05));

    EXPECT_TRUE(BacklashValid(250));
    EXPECT_FALSE(BacklashValid(251));
    EXPECT_FALSE(BacklashValid(-1));
}

TEST(RotatorWindow, InclusiveRoundedMoveAndTruncatedEntry)
{
    const AngleWindow w = RotatorMoveWindow(0, -1800000, 1800000);
    EXPECT_TRUE(w.admits(180.0));
    EXPECT_TRUE(w.admits(179.9));
    EXPECT_TRUE(w.admits(-180.0));
    EXPECT_FALSE(w.admits(180.001));
    EXPECT_FALSE(w.admits(-180.001));
    const AngleWindow park = RotatorMoveWindow(0, 0, 3600000);
    EXPECT_TRUE(park.admits(0)); // where Park goes
    EXPECT_TRUE(park.admits(360));
    EXPECT_FALSE(park.admits(-0.001));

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
    // The sign is the degrees field's minus, not whether its value is zero.
    EXPECT_DOUBLE_EQ(DmsToDegrees(0, 30, 0), 0.5);
    EXPECT_DOUBLE_EQ(DmsToDegrees(0, 30, 0, true), -0.5);
    EXPECT_DOUBLE_EQ(DmsToDegrees(10, 30, 0), 10.5);
    EXPECT_DOUBLE_EQ(DmsToDegrees(-10, 30, 0), -10.5);
    EXPECT_DOUBLE_EQ(DmsToDegrees(-10, 30, 0, true), -10.5);
    EXPECT_DOUBLE_EQ(DmsToDegrees(0, 0, 36), 0.01);

    EXPECT_DOUBLE_EQ(ReduceAngle(-0.5), 359.5);
    EXPECT_DOUBLE_EQ(ReduceAngle(360), 0);
    EXPECT_DOUBLE_EQ(ReduceAngle(725), 5);
    EXPECT_DOUBLE_EQ(ReduceAngle(-720), 0);

    struct Case {
        double typed, camera, lower, upper, target;
    } cases[] = {
        {359.5, 5, -180, 180, -0.5},  // from +5 with bound 180: the short way back through zero
        {359.5, 5, -180, 360, 359.5}, // with bound 360 the typed angle is reachable
        {90, 5, -180, 180, 90},       {270, -5, -180, 180, -90}, // from a negative angle the alternative is preferred
        {90, -5, -180, 180, 90}, // the alternative -270 is below the lower bound: keep 90
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(ChooseTurn(c.typed, c.camera, c.lower, c.upper), c.target) << c.typed << " from " << c.camera;
}

TEST(RotatorEntry, OffsetAndLimits)
{
    // 0 30' 0" is +1800 arcseconds, "-0" 30' 0" is -1800: offsets below one degree have both signs.
    EXPECT_EQ(OffsetSteps(0, 30, 0, false, 10.0f), 500);
    EXPECT_EQ(OffsetSteps(0, 30, 0, true, 10.0f), -500);
    EXPECT_EQ(OffsetSteps(0, 0, 0, false, 10.0f), 0);
    EXPECT_EQ(OffsetSteps(1, 0, 0, false, 10.0f), 1000);
    EXPECT_EQ(OffsetSteps(-20, 0, 0, true, 10.0f), -20000);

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
        {Axis::Focuser, false, true, 0x11},  {Axis::Focuser, true, true, 0x15},  {Axis::Focuser, false, false, 0x01},
        {Axis::Focuser, true, false, 0x05},  {Axis::Rotator, false, true, 0x22}, {Axis::Rotator, true, true, 0x2A},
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
