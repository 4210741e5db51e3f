// Temperature compensation on a manual clock: polled readings go in, the
// moves it asks for are applied at once.
#include "TempComp.h"
#include "TempFit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

using namespace qz::device;
using namespace std::chrono_literals;

namespace {

using Clock = TempComp::Clock;

// Result of one run: the moves applied, the focuser position at the end, and the state and reason
// at the end.
struct Trace {
    std::vector<TempCompMove> moves;
    std::int32_t position = 0;
    TempCompState state = TempCompState::Off;
    std::string reason;
};

// Feeds one reading a second for `length`; temperature(t) in tenths of a degree.
struct Rig {
    TempComp comp;
    Clock::time_point now = Clock::time_point{} + 1000h;
    StatusSnapshot status;
    // Passed to feed on each reading as the upper limit of travel; the clamp test lowers it.
    std::int32_t maxStep = 100000;

    Rig(double coefficient, int deadBand = 0)
    {
        TempCompSettings s;
        s.enabled = true;
        s.coefficient = coefficient;
        s.deadBand = deadBand;
        // An empty string from setSettings means the settings were accepted.
        EXPECT_EQ(comp.setSettings(s), "");
        status.valid = true;
        status.stale = false;
        // The focuser starts mid-range at 50000, so moves in both directions have room.
        status.position[0] = 50000;
    }

    Trace run(std::chrono::seconds length, const std::function<std::int32_t(double seconds)>& temperature,
            const std::function<void(double seconds)>& each = {})
    {
        Trace r;
        for (std::chrono::seconds t = 0s; t < length; t += 1s) {
            // The clock advances one second before each reading; the seconds given to temperature
            // and each restart from 0 in every run, so callers add an offset such as drift(600 +
            // s).
            now += 1s;
            if (each)
                each(static_cast<double>(t.count()));
            status.temperature = temperature(static_cast<double>(t.count()));
            // A move is applied at once by setting position[0] to its target, as if the focuser
            // arrived instantly.
            if (auto m = comp.feed(now, status, maxStep)) {
                status.position[0] = m->target;
                r.moves.push_back(*m);
            }
        }
        r.position = status.position[0];
        r.state = comp.state();
        r.reason = comp.reason();
        return r;
    }
};

// 2 degrees per hour, read as the sensor does: in tenths.
std::int32_t drift(double seconds, double perHour = 2.0, double start = 15.0)
{
    // drift(1800) = lround((15 + 2 x 0.5) x 10) = 160.
    return static_cast<std::int32_t>(std::lround((start + perHour * seconds / 3600.0) * 10.0));
}

} // namespace

TEST(TempComp, FollowsDriftInDeadBandSizedMovesAndNoneForSmallChangesOrNoise)
{
    // Fixed seeds make the flicker and noise cases identical on every run.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> flicker(-1, 1);
    std::uniform_int_distribution<int> noise(-5, 5);
    struct Case {
        const char* name;
        double coefficient;
        int deadBand;
        std::chrono::seconds length;
        std::function<std::int32_t(double)> temperature;
        bool expectMoves;
    } cases[] = {
        {"falling 2 C/h", -40, 0, 4h, [](double s) { return drift(s, -2.0); }, true},
        {"rising 2 C/h", -40, 0, 4h, [](double s) { return drift(s, 2.0); }, true},
        {"positive coefficient", 25, 10, 3h, [](double s) { return drift(s, -3.0); }, true},
        {"change inside the dead band", -40, 10, 2h, [](double s) { return s < 1800 ? 150 : 152; }, false},
        {"sensor flicker of 0.1 C alone", -40, 0, 8h, [&](double) { return 150 + flicker(random); }, false},
        {"noise of 0.5 C alone, wider band", -40, 20, 8h, [&](double) { return 150 + noise(random); }, false},
        {"coefficient 0", 0, 0, 2h, [](double s) { return drift(s, -2.0); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.coefficient, c.deadBand);
        const Trace r = rig.run(c.length, c.temperature);
        const int band = rig.comp.settings().effectiveDeadBand();
        if (!c.expectMoves) {
            EXPECT_TRUE(r.moves.empty()) << r.moves.size() << " moves, first " << r.moves.front().steps;
            continue;
        }
        ASSERT_FALSE(r.moves.empty());
        // Each move is about one dead band (the average crosses it a little at a time).
        for (const TempCompMove& m : r.moves) {
            EXPECT_GE(std::abs(m.steps), band);
            EXPECT_LE(std::abs(m.steps), band + 1);
            // The direction follows coefficient x (temperature - reference): with -40 and a rising
            // temperature the steps are negative.
            EXPECT_EQ(m.steps > 0, c.coefficient * (m.temperature - m.reference) > 0);
        }
        // The focuser stays within one dead band of coefficient x change of the average.
        const double first = r.moves.front().reference;
        // With -40 and an average 2 C above the first reference, expected is 50000 - 80 = 49920.
        const double expected = 50000 + c.coefficient * (*rig.comp.average() - first);
        EXPECT_LE(std::abs(r.position - expected), band) << r.position << " vs " << expected;
    }
}

TEST(TempComp, HeldOrMovingAxesMakeNoMoveAndCatchUpAfterwards)
{
    Rig rig(-40);
    rig.run(10min, [](double s) { return drift(s); });
    rig.comp.hold(rig.now);
    // The offset of 600 s continues the drift from where the first 10 minutes ended.
    Trace r = rig.run(20min, [](double s) { return drift(600 + s); });
    EXPECT_TRUE(r.moves.empty());
    EXPECT_EQ(r.state, TempCompState::Held);
    rig.comp.release();
    r = rig.run(1s, [](double) { return drift(1800); });
    ASSERT_EQ(r.moves.size(), 1u);
    // 20 minutes at 2 C/h is about 0.66 C, times -40 is about -26.7 steps, with a tolerance of 6.
    EXPECT_NEAR(r.moves[0].steps, -40 * 0.66, 6); // the 20 held minutes at once

    // Either axis moving: waiting, no move.
    for (Axis a : {Axis::Focuser, Axis::Rotator}) {
        // Setting the moving flag on either axis alone must stop compensation from moving.
        rig.status.axis[static_cast<int>(a)].moving = true;
        r = rig.run(20min, [](double s) { return drift(1800 + s); });
        EXPECT_TRUE(r.moves.empty());
        EXPECT_EQ(r.state, TempCompState::Waiting);
        rig.status.axis[static_cast<int>(a)].moving = false;
        rig.comp.resetReference(); // as the axis' own move would
    }
    // A hold that is never released ends after the hold limit.
    rig.comp.hold(rig.now);
    // Running 10 minutes past holdLimit makes sure the limit is crossed inside this run.
    r = rig.run(rig.comp.settings().holdLimit + 10min, [](double s) { return drift(5000 + s); });
    EXPECT_FALSE(rig.comp.held());
    EXPECT_FALSE(r.moves.empty());
}

TEST(TempComp, ReferenceResetForgetsTheChangeSoFar)
{
    Rig rig(-40);
    rig.run(3min, [](double) { return 150; });
    rig.comp.hold(rig.now);
    rig.run(10min, [](double) { return 180; }); // +3 C while held
    rig.comp.release();
    rig.comp.resetReference(); // the operator refocused meanwhile
    Trace r = rig.run(10min, [](double) { return 180; });
    EXPECT_TRUE(r.moves.empty());

    // A move it did not ask for (a jog from the window) is seen in the position.
    rig.comp.hold(rig.now);
    rig.run(10min, [](double) { return 150; }); // 3 C colder while held
    // The 3 C drop would call for about +120 steps with -40, yet no move is expected once the
    // position changed by itself.
    rig.status.position[0] -= 500;
    rig.comp.release();
    r = rig.run(10min, [](double) { return 150; });
    EXPECT_TRUE(r.moves.empty());
    // 50000 - 500 = 49500, left as the jog set it.
    EXPECT_EQ(r.position, 49500);
}

TEST(TempComp, BadReadingsPauseWithAReasonAndNeverMove)
{
    struct Case {
        const char* name;
        std::function<std::int32_t(double)> temperature;
        std::chrono::seconds length;
        const char* reason;
    } cases[] = {
        {"absent sensor", [](double s) { return s < 600 ? 150 : -2730; }, 20min, "absent"},
        {"one spike of +15 C", [](double s) { return s == 900 ? drift(s) + 150 : 150; }, 902s, "jumped"},
        {"a step of -12 C", [](double s) { return s < 600 ? 150 : 30; }, 660s, "jumped"},
        {"stuck", [](double) { return 150; }, 2h, "stuck"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(-40);
        const Trace r = rig.run(c.length, c.temperature);
        EXPECT_TRUE(r.moves.empty());
        EXPECT_EQ(r.state, TempCompState::Paused);
        EXPECT_NE(r.reason.find(c.reason), std::string::npos) << r.reason;
    }

    // After a real step the average starts again: the new level is the reference, not a move.
    Rig rig(-40);
    // The same step as the third case, run to 30 minutes, ends in Tracking with no move.
    const Trace r = rig.run(30min, [](double s) { return s < 600 ? 150 : 30; });
    EXPECT_TRUE(r.moves.empty());
    EXPECT_EQ(r.state, TempCompState::Tracking);
}

TEST(TempComp, RefusesTooLargeCoefficientsAndClampsToTheTravel)
{
    TempComp comp;
    EXPECT_EQ(comp.setCoefficient(-40), "");
    const std::string why = comp.setCoefficient(-5000);
    // The refusal names the limit of 1000, and the accepted -40 stays in force.
    EXPECT_NE(why.find("1000"), std::string::npos) << why;
    EXPECT_EQ(comp.settings().coefficient, -40);
    TempCompSettings s;
    s.window = 1s;
    // A 1 s window is refused by setSettings.
    EXPECT_NE(comp.setSettings(s), "");

    Rig rig(-40);
    rig.maxStep = 50010;
    // Falling 2 C/h for 2 h is -4 C, which with -40 asks for +160 steps (50160), beyond 50010, so
    // the last move is clamped to maxStep.
    const Trace r = rig.run(2h, [](double s) { return drift(s, -2.0); });
    EXPECT_EQ(r.position, 50010);
    EXPECT_TRUE(r.moves.back().clamped);
}

TEST(TempFit, RecoversAKnownSlopeWithinItsUncertaintyAndRefusesThinData)
{
    // Focus positions found by an operator: -40 steps per degree plus the
    // scatter of focusing by eye.
    std::mt19937 random(11);
    std::normal_distribution<double> scatter(0.0, 15.0);
    std::vector<TemperaturePoint> points;
    for (int i = 0; i < 30; ++i) {
        // Temperatures run from 4.0 to 15.6 in steps of 0.4, a spread of 11.6.
        const double t = 4.0 + 0.4 * i;
        points.push_back({t, 20000 - 40.0 * t + scatter(random)});
    }
    const TemperatureFit f = fitTemperatureSlope(points);
    ASSERT_TRUE(f.ok()) << f.error;
    EXPECT_EQ(f.count, 30);
    EXPECT_NEAR(f.spread, 11.6, 1e-9);
    EXPECT_GT(f.slopeError, 0.5);
    EXPECT_LT(f.slopeError, 3.0);
    // The slope must lie within three of its own standard errors of -40.
    EXPECT_NEAR(f.slope, -40.0, 3 * f.slopeError);

    struct Case {
        const char* name;
        std::vector<TemperaturePoint> points;
        const char* says;
    } refused[] = {
        {"none", {}, "No recorded"},
        {"four points", {{1, 0}, {3, 1}, {5, 2}, {7, 3}}, "at least 5"},
        {"spread 1.9 C", {{10, 0}, {10.5, 1}, {11, 2}, {11.5, 3}, {11.9, 4}}, "span only 1.90"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        const TemperatureFit r = fitTemperatureSlope(c.points);
        EXPECT_FALSE(r.ok());
        // Each refusal message must contain the listed text; the last case spans 11.9 - 10 = 1.90.
        EXPECT_NE(r.error.find(c.says), std::string::npos) << r.error;
    }
}
