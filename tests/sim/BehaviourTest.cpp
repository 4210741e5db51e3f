// The unit's behaviour through its commands: motion and status bits on a
// test clock, the display mailbox, and what survives a power cycle.

#include "SimFixture.h"

using namespace qzsim;
using namespace qzsim::test;
using namespace std::chrono_literals;

namespace {
// Moving bits for focuser and rotator, used as status masks throughout.
constexpr std::uint16_t FM = status::FocuserMoving, RM = status::RotatorMoving;
}

TEST_F(SimTest, TargetWriteMovesAtTheConfiguredSpeed)
{
    Options o = options();
    o.moveSpeed = 100;
    startWith(o);
    EXPECT_EQ(status() & (FM | status::FocuserOrigin | status::RotatorOrigin), 0) << "no origin at power-up";
    // At a speed of 100 per second the move to 1000 takes 10 s: position 500 and still moving at 5
    // s, then 1000 with the bit cleared.
    write(code::target, 0, be32(1000));
    EXPECT_TRUE(status() & FM);
    clock.advance(5s);
    EXPECT_EQ(read(code::position, 0), 500);
    EXPECT_TRUE(status() & FM);
    clock.advance(5s);
    EXPECT_EQ(read(code::position, 0), 1000);
    EXPECT_FALSE(status() & FM);

    write(code::target, 1, be32(-300)); // the rotator's lower limit is 0
    clock.advance(1s);
    // The target is clamped to 0, so the rotator stays where it was.
    EXPECT_EQ(read(code::position, 1), 0);

    write(code::target, 0, be32(0));
    clock.advance(2s);
    // Command 5 with bit 0 stops the focuser. Heading from 1000 towards 0 at 100 per second, it
    // has covered 200 in 2 s, so it holds at 800.
    ok(5, {0x01});
    EXPECT_FALSE(status() & FM);
    clock.advance(10s);
    EXPECT_EQ(read(code::position, 0), 800) << "stop holds the position";
}

TEST_F(SimTest, TargetsAreClampedToTheLimits)
{
    Options o = options();
    // A speed this high ends any move within the one-second advance, so each case reads a finished
    // position.
    o.moveSpeed = 1e7;
    startWith(o);
    // Shipped limits: focuser 0..500000 tenths of um at 3 per step, rotator
    // 0..3600000 ten-thousandths of a degree at 10 per step.
    struct Case {
        std::uint8_t axis;
        std::int32_t target, expected;
    };
    // Positions are in steps: 500000 / 3 = 166666 is the focuser's top and 3600000 / 10 = 360000
    // the rotator's, while anything below 0 clamps to 0.
    const Case cases[] = {{0, 1000000, 166666}, {0, 166666, 166666}, {0, -5, 0}, {1, 4000000, 360000}, {1, 1234, 1234}};
    for (const auto& c : cases) {
        write(code::target, c.axis, be32(c.target));
        clock.advance(1s);
        EXPECT_EQ(read(code::position, c.axis), c.expected) << c.target;
    }
    write(code::limitMax, 0, be32(30000)); // 10000 steps
    // 20000 steps is beyond the new 10000-step top, so the move stops there.
    write(code::target, 0, be32(20000));
    clock.advance(1s);
    EXPECT_EQ(unit->position(0), 10000) << "a new limit applies to the next move";
}

TEST_F(SimTest, JogRunsUntilStoppedOrAtALimit)
{
    Options o = options();
    o.jogSlowSpeed = 10;
    o.jogFastSpeed = 100;
    startWith(o);
    struct Case {
        std::uint8_t jog;
        int axis;
        std::int32_t after2s;
    };
    // Out/right from 0, then in/left back towards the lower limit 0.
    const Case cases[] = {{0x05, 0, 200}, {0x11, 0, 180}, {0x0A, 1, 200}, {0x22, 1, 180}, {0x01, 0, 200}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.jog));
        ok(4, {c.jog});
        EXPECT_TRUE(status() & (c.axis == 0 ? FM : RM));
        clock.advance(2s);
        EXPECT_EQ(unit->position(c.axis), c.after2s);
        // Command 5 stops each axis whose bit is set: 1 for the focuser, 2 for the rotator.
        ok(5, {static_cast<std::uint8_t>(1 << c.axis)});
        EXPECT_FALSE(status() & (c.axis == 0 ? FM : RM));
    }
    ok(4, {0x15}); // fast in, from 200: reaches 0 after 2 s
    clock.advance(3s);
    EXPECT_EQ(unit->position(0), 0);
    EXPECT_FALSE(status() & FM) << "the lower limit ends the jog";
}

TEST_F(SimTest, HomingAcquiresTheOrigin)
{
    Options o = options();
    // Moves to 300 finish inside the first second. Homing at 100 per second then needs 3 s back to
    // 0, so the axis is still moving at 1 s and at its origin by 4 s.
    o.moveSpeed = 1e6;
    o.homingSpeed = 100;
    startWith(o);
    write(code::target, 0, be32(300));
    write(code::target, 1, be32(300));
    clock.advance(1s);
    struct Case {
        std::uint8_t axis;
        std::uint16_t moving, origin;
    };
    for (Case c : {Case{1, FM, status::FocuserOrigin}, Case{2, RM, status::RotatorOrigin}}) {
        // Command 6 numbers the axes from 1 (focuser) and 2 (rotator), one above the register
        // axis, hence c.axis - 1.
        ok(6, {c.axis});
        clock.advance(1s);
        EXPECT_EQ(status() & (c.moving | c.origin), c.moving);
        clock.advance(3s);
        EXPECT_EQ(status() & (c.moving | c.origin), c.origin);
        EXPECT_EQ(read(code::position, c.axis - 1), 0);
    }
    unit->powerCycle();
    EXPECT_EQ(status() & (status::FocuserOrigin | status::RotatorOrigin), 0);

    // Setting the rotator's position marks only the rotator's origin as known.
    write(code::setPosition, 1, be32(1));
    EXPECT_EQ(status() & (status::FocuserOrigin | status::RotatorOrigin), status::RotatorOrigin);
}

TEST_F(SimTest, TorqueBitsAndSleep)
{
    Options o = options();
    o.sleepAfter = 30s;
    o.moveSpeed = 5;
    startWith(o);
    // Commands 8 and 7 with mask 3 turn torque on and off for both axes, as the awake bits show.
    const std::uint16_t awake = status::FocuserAwake | status::RotatorAwake;
    EXPECT_EQ(status() & awake, 0);
    ok(8, {0x03});
    EXPECT_EQ(status() & awake, awake);
    ok(7, {0x03});
    EXPECT_EQ(status() & awake, 0);

    ok(8, {0x03});
    write(code::target, 0, be32(200)); // 40 s of motion: no sleep while it runs
    // The rotator has been idle past the 30 s limit. The focuser moves until 40 s and sleeps at 70
    // s, so it is awake at 51 s and asleep at 71 s.
    clock.advance(31s);
    EXPECT_EQ(status() & awake, status::FocuserAwake) << "the idle rotator fell asleep";
    clock.advance(20s);
    EXPECT_EQ(status() & awake, status::FocuserAwake) << "idle time counts from the end of the move";
    clock.advance(20s);
    EXPECT_EQ(status() & awake, 0);
}

TEST_F(SimTest, DiagnosisTemperatureAndQuadrant)
{
    startWith(options());
    // Raises code 4 on the rotator (axis 1); command 9 clears both the bit and the stored code.
    unit->raiseDiagnosis(1, 4);
    EXPECT_EQ(status() & (status::FocuserDiagnosis | status::RotatorDiagnosis), status::RotatorDiagnosis);
    EXPECT_EQ(read(code::errorCode, 1), 4);
    ok(9);
    EXPECT_EQ(status() & status::RotatorDiagnosis, 0);
    EXPECT_EQ(read(code::errorCode, 1), 0);

    // Drifts one tenth every 4 s, 1.5 degrees either way, and back.
    const std::pair<std::chrono::seconds, int> drift[] = {{0s, 200}, {60s, 215}, {60s, 200}, {60s, 185}, {60s, 200}};
    for (auto [step, expected] : drift) {
        clock.advance(step);
        EXPECT_EQ(read(code::temperature), expected);
    }
    EXPECT_EQ(read(code::semiCircle), 0);
}

TEST_F(SimTest, TemperatureDriftsOnTheModelClockWithBoundedNoise)
{
    Options o = options();
    o.temperatureDriftPerMinute = -0.5;
    o.temperatureNoise = 0.3;
    startWith(o);
    // 0.5 degrees a minute down from 20.0, never more than 0.3 off the line.
    for (int minute = 0; minute <= 10; ++minute) {
        // Readings are in tenths: 20.0 less 0.5 a minute is 200 - 5 per minute, and the 0.3 degree
        // noise allows 3 tenths either way.
        const int line = 200 - 5 * minute;
        const int t = read(code::temperature);
        EXPECT_LE(std::abs(t - line), 3) << "minute " << minute;
        clock.advance(60s);
    }
}

TEST_F(SimTest, DisplayMailbox)
{
    Options o = options();
    o.displayAnswerDelay = 50ms;
    startWith(o);
    EXPECT_TRUE(status() & status::DisplayConnected);

    // Writing 0 then 3 posts a request. The mailbox still shows 3 until the 50 ms display delay
    // passes, then holds 252, with the identity bytes in entries 1 to 6.
    write(code::mailbox, 0, {0});
    write(code::mailbox, 0, {3});
    EXPECT_EQ(read(code::mailbox, 0), 3) << "the display answers after its delay";
    clock.advance(50ms);
    EXPECT_EQ(read(code::mailbox, 0), 252);
    const Bytes identity{0x03, 0x02, 2, 1, 1, 4};
    for (std::uint8_t e = 1; e <= 6; ++e)
        EXPECT_EQ(read(code::mailbox, e), identity[e - 1u]) << int(e);

    struct Case {
        std::uint8_t request, answer;
    };
    // Each request gets its fixed answer once the delay passes; after these three, the unit
    // reports one display notification.
    for (Case c : {Case{2, 253}, Case{1, 1}, Case{9, 255}}) {
        write(code::mailbox, 0, {c.request});
        clock.advance(50ms);
        EXPECT_EQ(read(code::mailbox, 0), c.answer) << int(c.request);
    }
    EXPECT_EQ(unit->displayNotifications(), 1);

    // With the display gone, its status bit clears and a request stays unanswered even after 5 s.
    unit->setDisplayPresent(false);
    EXPECT_FALSE(status() & status::DisplayConnected);
    write(code::mailbox, 0, {3});
    clock.advance(5s);
    EXPECT_EQ(read(code::mailbox, 0), 3) << "nobody answers";
    unit->setDisplayPresent(true);
    EXPECT_TRUE(status() & status::DisplayConnected);
}

TEST_F(SimTest, StoredParametersSurviveAPowerCycleAndFactoryResetRestoresTheFile)
{
    Options o = options();
    o.factoryResetTime = 1000ms;
    o.semiCircle = 1;
    startWith(o);
    EXPECT_EQ(read(code::semiCircle), 1);
    // Command 131 sets a parameter by register code in working memory only; command 11 stores the
    // working values so they survive a power cycle.
    ok(131, {code::semiCircle, 2});
    unit->powerCycle();
    EXPECT_EQ(read(code::semiCircle), 1) << "not stored: lost";

    ok(131, {code::semiCircle, 2});
    write(code::limitMax, 0, be32(123));
    ok(11);
    write(code::limitMax, 0, be32(456)); // after the store: lost again
    unit->powerCycle();
    EXPECT_EQ(read(code::semiCircle), 2);
    EXPECT_EQ(read(code::limitMax, 0), 123);

    // Command 12 starts a factory reset: the unit answers it, then ignores the line in Resetting
    // mode for factoryResetTime. After that it answers again, with the shipped values in both the
    // working and the stored copy.
    ok(12);
    ASSERT_TRUE(pc->send(requestFrame(2), false));
    EXPECT_TRUE(pc->drain(50ms).empty()) << "silent while resetting";
    EXPECT_EQ(unit->lineMode(), LineMode::Resetting);
    clock.advance(1000ms);
    EXPECT_EQ(ok(2).size(), 7u);
    EXPECT_EQ(read(code::semiCircle), 0);
    unit->powerCycle();
    EXPECT_EQ(read(code::limitMax, 0), 500000) << "the stored copy is reset too";
}
