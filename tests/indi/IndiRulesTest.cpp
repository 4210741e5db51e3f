// The INDI driver's own decisions: angle folding into the unit's window,
// sync offsets, focuser travel and the end of a move.
#include "IndiRules.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace qz::indi;
using qz::device::AngleWindow;

TEST(IndiRules, AnINDIAngleFindsTheCameraAngleTheWindowAccepts)
{
    const struct {
        double indi;
        AngleWindow window;
        double camera;
        std::optional<double> expected;
    } cases[] = {
        {90, {0, 360}, 0, 90},
        {0, {0, 360}, 10, 0},    // both ends are included: 0 (where park goes) and 360
        {0, {0, 360}, 350, 360}, // the nearer of the two
        {359.9, {0, 360}, 10, 359.9},
        {270, {-180, 180}, 0, -90},  // folded back into the window
        {180, {-180, 180}, 90, 180}, // +180 and -180 both on the bounds: the nearer
        {180, {-180, 180}, -90, -180},
        {179.9, {-180, 180}, 0, 179.9},
        {0.5, {1, 359}, 10, std::nullopt},
        {90, {-360, 360}, -200, -270}, // two candidates: the nearer turn
        {90, {-360, 360}, 10, 90},
        {20, {-170, 190}, 0, 20}, // an offset of +10 shifts the window
        {185, {-170, 190}, 100, 185},
        {NAN, {0, 360}, 0, std::nullopt},
        {INFINITY, {0, 360}, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<double> got = CameraTargetFor(c.indi, c.window, c.camera);
        ASSERT_EQ(got.has_value(), c.expected.has_value())
            << c.indi << " in (" << c.window.min << ", " << c.window.max << ")";
        if (got) {
            EXPECT_NEAR(*got, *c.expected, 1e-9) << c.indi;
        }
    }
}

TEST(IndiRules, SyncTakesTheSmallestOffset)
{
    EXPECT_NEAR(SyncOffsetFor(10, 5, 0), 5, 1e-9);
    EXPECT_NEAR(SyncOffsetFor(359, 1, 0), -2, 1e-9); // not +358
    EXPECT_NEAR(SyncOffsetFor(0, 355, 3), 8, 1e-9);
}

TEST(IndiRules, FocuserTravelIsTheUnitsLimitsInStepsNeverNegative)
{
    // 3 tenths of a micrometre per step, 0 to 50 mm.
    FocuserRange r = FocuserTravel(0, 500000, 3.0f);
    EXPECT_EQ(r.min, 0);
    EXPECT_EQ(r.max, qz::device::FocuserMaxStep(500000, 3.0f));
    EXPECT_TRUE(r.admits(r.max));
    EXPECT_FALSE(r.admits(r.max + 1));
    EXPECT_FALSE(r.admits(-1));
    r = FocuserTravel(-100000, 100000, 3.0f);
    EXPECT_EQ(r.min, 0);
    EXPECT_EQ(RelativeTarget(100, false, 300), -200);
    EXPECT_EQ(RelativeTarget(2147483647, true, 4294967295u), 2147483647LL + 4294967295LL);
}

TEST(IndiRules, AMoveIsBusyUntilTheUnitShowedItAndStopped)
{
    MoveWatch w;
    EXPECT_FALSE(w.update(false, 0));
    w.start(500);
    EXPECT_TRUE(w.update(false, 0)); // not started yet
    EXPECT_TRUE(w.update(true, 100));
    EXPECT_FALSE(w.update(false, 450)); // stopped short (a limit, an abort)
    // Started and ended between two polls: the position tells.
    w.start(500);
    EXPECT_FALSE(w.update(false, 500));
    // A move the unit never shows ends after a few polls.
    w.start();
    int polls = 0;
    while (w.update(false, 0))
        ++polls;
    EXPECT_EQ(polls, MoveWatch::StartCycles - 1);
    EXPECT_TRUE(w.update(true, 0)); // someone else's move still reads busy
}

TEST(IndiRules, DiagnosisTexts)
{
    EXPECT_EQ(DiagnosisText(1), "Bad configuration");
    EXPECT_EQ(DiagnosisText(2), "Homing sensor error");
    EXPECT_EQ(DiagnosisText(3), "Driver firmware error");
    EXPECT_EQ(DiagnosisText(4), "Motor driver alarm");
    EXPECT_EQ(DiagnosisText(7), "???");
}

// A client's number is used only when finite, inside the advertised range
// and, where steps are meant, whole; the refusal says which rule it broke.
TEST(IndiRules, ClientNumbersAreCheckedBeforeUse)
{
    const NumberLimits angle{0, 360, false};
    const NumberLimits steps{0, 100000, true};
    const NumberLimits unbounded{0, 0, true};
    const struct {
        double value;
        NumberLimits limits;
        const char* refusal;
        std::optional<std::int32_t> whole;
    } cases[] = {
        {90.5, angle, "", std::nullopt},
        {360, angle, "", 360},
        {std::nan(""), angle, "nan is not a number", std::nullopt},
        {INFINITY, steps, "inf is not a number", std::nullopt},
        {1e308, angle, "1e+308 is outside 0 to 360", std::nullopt},
        {4294967296.0, angle, "4294967296 is outside 0 to 360", std::nullopt},
        {-1, angle, "-1 is outside 0 to 360", std::nullopt},
        {720.5, angle, "720.5 is outside 0 to 360", std::nullopt},
        {-359.5, angle, "-359.5 is outside 0 to 360", std::nullopt},
        {99999.5, steps, "99999.5 is not a whole number", std::nullopt},
        {-0.9, steps, "-0.9 is outside 0 to 100000", std::nullopt},
        {20, steps, "", 20},
        {-5, unbounded, "", -5},
        {1e12, unbounded, "", std::nullopt}, // whole, but no step count
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(NumberRefusal(c.value, c.limits), c.refusal);
        EXPECT_EQ(WholeNumber(c.value, c.limits), c.whole);
    }
    EXPECT_TRUE(CountsWholeNumbers("FOCUS_BACKLASH_STEPS"));
    EXPECT_TRUE(CountsWholeNumbers("Presets"));
    EXPECT_FALSE(CountsWholeNumbers("ABS_ROTATOR_ANGLE"));
}
