// The focuser and rotator driver objects against a scripted host: results,
// error information, call-log lines, link rules, turn choice and folding.

#include "DriverMath.h"
#include "FakeHost.h"
#include "MyFocuser.h"
#include "MyRotator.h"

#include <QLocale>
#include <gtest/gtest.h>

#include <cmath>

#include <ostream>

// Lets GoogleTest print QString values in failure messages as quoted text.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

using namespace qz::ascom;
using qz::test::FakeHost;

namespace {

// A scripted host whose snapshot the tests edit directly; both driver objects read it and log
// through it.
struct DriverFixture : ::testing::Test {
    DriverFixture()
    {
        QLocale::setDefault(QLocale::c());
        host.snap.focuserFeed = 2.5f;
        host.snap.rotatorFeed = 10.0f; // 0.001 degree per step
        // A 25000 limit with feed 2.5 gives the 10000-step maximum the focuser tests expect.
        host.snap.focuserLimitMax = 25000;
        host.snap.focuserLimitValid = true;
        // Plus or minus 3600000 steps at 0.001 degree per step is ten full turns either way.
        host.snap.rotatorLimitMin = -3600000;
        host.snap.rotatorLimitMax = 3600000;
    }
    // Converts degrees to rotator steps at 1000 per degree, rounded; 12.5 degrees becomes 12500
    // steps.
    void setAngle(double degrees)
    {
        host.snap.rotatorPosition = static_cast<std::int32_t>(std::lround(degrees * 1000));
    }
    // An empty QString when nothing has been logged yet.
    QString lastLog() const { return host.logLines().isEmpty() ? QString() : host.logLines().back(); }

    FakeHost host;
    TMyFocuserImpl focuser{host};
    TMyRotatorImpl rotator{host};
};

// Checks the returned code and the recorded error info: description, source ProgID, interface id
// and an empty help file.
void expectError(HRESULT hr, HRESULT code, const QString& description, const QString& progId, const QString& iid)
{
    EXPECT_EQ(hr, code);
    const auto info = TakeErrorInfo();
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->description, description);
    EXPECT_EQ(info->source, progId);
    EXPECT_EQ(info->interfaceId, iid);
    EXPECT_TRUE(info->helpFile.isEmpty());
}

} // namespace

TEST_F(DriverFixture, FocuserConstantsOnAFreshObjectConnectedOrNot)
{
    // The three constants read the same whether the host is linked or not.
    for (bool linked : {false, true}) {
        host.snap.linked = linked;
        host.clearLog();
        WordBool v = 1;
        EXPECT_EQ(focuser.get_Absolute(&v), S_Ok);
        EXPECT_EQ(v, VariantTrue);
        EXPECT_EQ(focuser.get_TempCompAvailable(&v), S_Ok);
        EXPECT_EQ(v, VariantFalse);
        EXPECT_EQ(focuser.get_TempComp(&v), S_Ok);
        EXPECT_EQ(v, VariantFalse);
        // The log shows VariantTrue as -1 and VariantFalse as 0.
        EXPECT_EQ(host.logLines(), (QStringList{"OUT FOC get_Absolute(-1)", "OUT FOC get_TempCompAvailable(0)",
                                                "OUT FOC get_TempComp(0)"}));
    }
}

TEST_F(DriverFixture, FocuserMaxStepAndMaxIncrementFromTheCachedLimit)
{
    std::int32_t v = -1;
    EXPECT_EQ(focuser.get_MaxStep(&v), S_Ok);
    EXPECT_EQ(v, 10000); // (25000 + 1.25) / 2.5 + 0.05 = 10000.55
    EXPECT_EQ(focuser.get_MaxIncrement(&v), S_Ok);
    EXPECT_EQ(v, 10000);
    EXPECT_EQ(host.logLines(), (QStringList{"OUT FOC get_MaxStep(10000)", "OUT FOC get_MaxIncrement(10000)"}));

    // An invalid cached limit reads as 0 steps, not as an error.
    host.snap.focuserLimitValid = false;
    EXPECT_EQ(focuser.get_MaxStep(&v), S_Ok);
    EXPECT_EQ(v, 0);
    host.snap.focuserLimitValid = true;
    // A NaN feed also yields 0 for MaxIncrement, which reads the same value as MaxStep.
    host.snap.focuserFeed = std::nanf("");
    EXPECT_EQ(focuser.get_MaxIncrement(&v), S_Ok);
    EXPECT_EQ(v, 0);
}

TEST_F(DriverFixture, FocuserMaxStepFormulaBothSigns)
{
    // The limit is truncated to 100, then (100 + 0.125) / 0.25 + 0.05 = 400.55 truncates to 400.
    EXPECT_EQ(FocuserMaxStep(100.9, true, 0.25f), 400);   // t = 100
    // Half the feed is subtracted for negative limits: -400.5 + 0.05 = -400.45, which truncates
    // toward zero to -400.
    EXPECT_EQ(FocuserMaxStep(-100.9, true, 0.25f), -400); // (-100 - 0.125) / 0.25 + 0.05
    // A zero feed gives 0 instead of dividing by zero.
    EXPECT_EQ(FocuserMaxStep(500, true, 0.0f), 0);
}

TEST_F(DriverFixture, FocuserPositionAndTheUndecodableMark)
{
    host.snap.focuserPosition = 1520;
    std::int32_t v = 0;
    EXPECT_EQ(focuser.get_Position(&v), S_Ok);
    EXPECT_EQ(v, 1520);
    EXPECT_EQ(lastLog(), "OUT FOC get_Position(1520)");

    // A position holding the int32 maximum is reported as a conversion error, yet the log line
    // still shows the raw value.
    host.snap.focuserPosition = 2147483647;
    expectError(focuser.get_Position(&v), E_ExceptionOccurred, "Conversion error in GET FOCUSER CURRENT POSITION",
                "QZControlPanel.MyFocuser", "{C2E3FE9C-01CD-440C-B8E3-C56EE9E4EDBC}");
    EXPECT_EQ(lastLog(), "OUT FOC get_Position(2147483647)");
}

TEST_F(DriverFixture, FocuserStepSizeTemperatureAndMoving)
{
    host.snap.focuserFeed = 2.5f;
    double d = 0;
    EXPECT_EQ(focuser.get_StepSize(&d), S_Ok);
    // A feed of 2.5 reads as a 0.25 step size. The focuser's log line truncates it to an integer,
    // so it shows 0.
    EXPECT_DOUBLE_EQ(d, 0.25);
    EXPECT_EQ(lastLog(), "OUT FOC get_StepSize(0)");

    // An infinite feed turns into a floating point error, not an infinite step size.
    host.snap.focuserFeed = std::numeric_limits<float>::infinity();
    expectError(focuser.get_StepSize(&d), E_ExceptionOccurred, "Invalid floating point operation",
                "QZControlPanel.MyFocuser", "{C2E3FE9C-01CD-440C-B8E3-C56EE9E4EDBC}");

    // The unit's own reading, not a label's text.
    struct Case {
        bool valid;
        double temperature;
        double value;
        QString log;
    };
    // An invalid reading gives 0 whatever value is stored. -12.7 is returned in full but logged
    // truncated toward zero as -12.
    for (const Case& c : {Case{false, 30, 0, "get_Temperature(0)"}, Case{true, -12.7, -12.7, "get_Temperature(-12)"}}) {
        host.snap.temperatureValid = c.valid;
        host.snap.temperature = c.temperature;
        EXPECT_EQ(focuser.get_Temperature(&d), S_Ok);
        EXPECT_DOUBLE_EQ(d, c.value);
        EXPECT_EQ(lastLog(), "OUT FOC " + c.log);
    }

    WordBool m = 0;
    host.snap.status = status::FocuserMoving | status::RotatorMoving;
    EXPECT_EQ(focuser.get_IsMoving(&m), S_Ok);
    EXPECT_EQ(m, VariantTrue);
    // Only the focuser's moving bit counts: the rotator moving alone reads false.
    host.snap.status = status::RotatorMoving;
    EXPECT_EQ(focuser.get_IsMoving(&m), S_Ok);
    EXPECT_EQ(m, VariantFalse);
    EXPECT_EQ(lastLog(), "OUT FOC get_IsMoving(0)");
}

TEST_F(DriverFixture, FocuserTempCompPutIsNotImplementedWhateverTheValue)
{
    for (WordBool v : {VariantFalse, VariantTrue}) {
        expectError(focuser.set_TempComp(v), E_NotImplemented, "set_TempComp is not implemented in this driver",
                    "QZControlPanel.MyFocuser", "{C2E3FE9C-01CD-440C-B8E3-C56EE9E4EDBC}");
        // The value is logged before the refusal, as -1 for VariantTrue and 0 for VariantFalse.
        EXPECT_EQ(lastLog(), QStringLiteral("IN FOC set_TempComp(%1)").arg(v));
    }
}

TEST_F(DriverFixture, FocuserMoveHaltAndSetup)
{
    // The focuser's move is passed to the host unchanged, in steps.
    EXPECT_EQ(focuser.Move(1520), S_Ok);
    EXPECT_EQ(host.focuserMoves, std::vector<std::int32_t>{1520});
    EXPECT_EQ(lastLog(), "IN FOC Move(1520)");

    // The owner's verdict reaches the client as it came.
    host.moveResult = {E_InvalidOperation, "The focuser is moving"};
    expectError(focuser.Move(1600), E_InvalidOperation, "The focuser is moving", "QZControlPanel.MyFocuser",
                "{C2E3FE9C-01CD-440C-B8E3-C56EE9E4EDBC}");
    host.moveResult = {};
    // An exception thrown by the host becomes E_ExceptionOccurred, with the exception's text as
    // the description.
    host.onFocuserMove = [] { throw std::runtime_error("port gone"); };
    expectError(focuser.Move(7), E_ExceptionOccurred, "port gone", "QZControlPanel.MyFocuser",
                "{C2E3FE9C-01CD-440C-B8E3-C56EE9E4EDBC}");

    EXPECT_EQ(focuser.Halt(), S_Ok);
    // The focuser halts as axis 0; the rotator uses axis 1.
    EXPECT_EQ(host.halts, std::vector<int>{0});
    EXPECT_EQ(lastLog(), "IN FOC Halt()");

    const int lines = host.logLines().size();
    // SetupDialog opens mode 2 for the focuser and writes no log line.
    EXPECT_EQ(focuser.SetupDialog(), S_Ok);
    EXPECT_EQ(host.setupModes, std::vector<int>{2});
    EXPECT_EQ(host.logLines().size(), lines);
}

TEST_F(DriverFixture, LinkWriteRulesAndConnectionError)
{
    WordBool v = 0;
    EXPECT_EQ(focuser.set_Link(VariantTrue), S_Ok);
    EXPECT_EQ(focuser.get_Link(&v), S_Ok);
    EXPECT_EQ(v, VariantTrue);
    EXPECT_EQ(host.logLines(), (QStringList{"IN FOC set_Link(-1)", "OUT FOC get_Link(-1)"}));

    // 1 is not the automation true: it gives the link back.
    EXPECT_EQ(focuser.set_Link(1), S_Ok);
    EXPECT_EQ(host.clientCount, 0);
    EXPECT_EQ(host.disconnects, 1);
    EXPECT_EQ(focuser.get_Link(&v), S_Ok);
    EXPECT_EQ(v, VariantFalse);

    host.connectError = "Serial port not valid!";
    // A failed connect wraps the host's message with the device name and leaves the link flag
    // false and the count at 0. The IN line is logged before the failure.
    expectError(rotator.set_Connected(VariantTrue), E_ExceptionOccurred,
                "Rotator connection error (Serial port not valid!)", "QZControlPanel.MyRotator",
                "{49003324-8DE2-4986-BC7D-4D85E1C4CF6B}");
    EXPECT_EQ(rotator.linkFlag(), VariantFalse);
    EXPECT_EQ(host.clientCount, 0);
    EXPECT_EQ(lastLog(), "IN ROT set_Connected(-1)");
    expectError(focuser.set_Link(VariantTrue), E_ExceptionOccurred, "Focuser connection error (Serial port not valid!)",
                "QZControlPanel.MyFocuser", "{C2E3FE9C-01CD-440C-B8E3-C56EE9E4EDBC}");
}

TEST_F(DriverFixture, TwoClientsShareOneLink)
{
    TMyFocuserImpl a{host};
    TMyRotatorImpl b{host};
    ASSERT_EQ(a.set_Link(VariantTrue), S_Ok); // link down: connects
    EXPECT_EQ(host.connects, 1);
    EXPECT_EQ(host.clientCount, 1);
    // A client's second take and a give-back without a take count nothing.
    ASSERT_EQ(a.set_Link(VariantTrue), S_Ok);
    EXPECT_EQ(host.clientCount, 1);
    ASSERT_EQ(b.set_Connected(VariantFalse), S_Ok);
    EXPECT_EQ(host.clientCount, 1);
    EXPECT_EQ(host.disconnects, 0);
    ASSERT_EQ(b.set_Connected(VariantTrue), S_Ok); // link up: counted only
    EXPECT_EQ(host.connects, 1);
    EXPECT_EQ(host.clientCount, 2);
    ASSERT_EQ(a.set_Link(VariantFalse), S_Ok);
    EXPECT_EQ(host.clientCount, 1);
    // The link stays up while B still holds it.
    EXPECT_TRUE(host.snap.linked);
    WordBool v = 0;
    EXPECT_EQ(b.get_Connected(&v), S_Ok);
    EXPECT_EQ(v, VariantTrue);
    EXPECT_EQ(a.get_Link(&v), S_Ok);
    // A reads false because its own flag is clear, even though the link is up.
    EXPECT_EQ(v, VariantFalse);

    // The operator disconnects at the panel: B's next read is false and
    // clears its flag; the count stays.
    host.snap.linked = false;
    EXPECT_EQ(b.get_Connected(&v), S_Ok);
    EXPECT_EQ(v, VariantFalse);
    EXPECT_EQ(b.linkFlag(), VariantFalse);
    host.snap.linked = true;
    EXPECT_EQ(b.get_Connected(&v), S_Ok);
    // The link is back, but B's flag was cleared by the earlier read, so B stays false until it
    // takes the link again.
    EXPECT_EQ(v, VariantFalse);
    EXPECT_EQ(host.clientCount, 1);
    // B's give-back still releases its earlier take, even though its flag was cleared. As the last
    // holder, it brings the link down.
    EXPECT_EQ(b.set_Connected(VariantFalse), S_Ok);
    EXPECT_EQ(host.disconnects, 1);
    EXPECT_EQ(host.clientCount, 0);
}

TEST_F(DriverFixture, RotatorPositionFoldsTheCameraAngle)
{
    struct Case {
        double r;
        float expected;
    };
    // Angles fold into [0, 360): -90 becomes 270, 360 becomes 0, 725 becomes 5.
    for (const Case& c : {Case{-90, 270}, Case{360, 0}, Case{725, 5}, Case{10.5, 10.5f}}) {
        setAngle(c.r);
        float v = -1;
        EXPECT_EQ(rotator.get_Position(&v), S_Ok);
        EXPECT_FLOAT_EQ(v, c.expected) << c.r;
    }
    // The offset joins the camera angle.
    host.snap.rotatorPosition = 0;
    // -30000 steps is -30 degrees, so mechanical 0 plus the offset folds to 330.
    host.snap.rotatorOffset = -30000;
    float v = 0;
    EXPECT_EQ(rotator.get_Position(&v), S_Ok);
    EXPECT_FLOAT_EQ(v, 330);
    EXPECT_EQ(lastLog(), "OUT ROT get_Position(330)");
}

TEST_F(DriverFixture, RotatorTurnChoice)
{
    struct Case {
        double limitMax;
        double r;
        float angle;
        double driven;
    };
    // Each case is traced from the current angle R. From R >= 0 the target is tried as given; from
    // R < 0 it is tried one turn lower, and the result must lie strictly inside the limits.
    const Case cases[] = {
        {3600000, 10, 350, 350},  // R >= 0 and 350 below the maximum
        {3600000, -10, 350, -10}, // R < 0: -10 is above -360
        {3600000, -10, 0, 0},     // -360 is not above -360
        {1800000, 10, 200, -160}, // 200 is past a 180 degree maximum
    };
    for (const Case& c : cases) {
        host.rotatorMoves.clear();
        host.snap.rotatorLimitMax = c.limitMax;
        setAngle(c.r);
        EXPECT_EQ(rotator.MoveAbsolute(c.angle), S_Ok);
        ASSERT_EQ(host.rotatorMoves.size(), 1u);
        EXPECT_DOUBLE_EQ(host.rotatorMoves[0], c.driven) << c.r << " " << c.angle;
    }
    // With offset 5 the bounds shift by 5 degrees, and 30 stays the chosen turn.
    EXPECT_EQ(ChooseTurn(30, 10, -3600000, 3600000, 5), 30);  // offset shifts the bounds
    // A 355-degree maximum rejects 356, so the turn one lower, 356 - 360 = -4, is driven.
    EXPECT_EQ(ChooseTurn(356, 10, -3600000, 3550000, 0), -4); // 356 is not below 355
}

TEST_F(DriverFixture, RotatorRelativeMoves)
{
    host.snap.rotatorLimitMax = 3600000;
    setAngle(350);
    // 350 + 30 = 380 folds to 20 and is driven to 20.
    EXPECT_EQ(rotator.Move(30), S_Ok);
    setAngle(10);
    EXPECT_EQ(rotator.Move(-30), S_Ok); // the long way round, not to -20
    ASSERT_EQ(host.rotatorMoves.size(), 2u);
    EXPECT_NEAR(host.rotatorMoves[0], 20, 1e-9);
    // 10 - 30 = -20 folds to 340, which from a positive R is below the 360 maximum.
    EXPECT_NEAR(host.rotatorMoves[1], 340, 1e-9);
    EXPECT_EQ(lastLog(), "IN ROT Move(-30)");

    host.moveResult = {E_InvalidOperation, "The rotator is moving"};
    // A refusal from the host's move is passed back from both relative and absolute moves.
    EXPECT_EQ(rotator.Move(5), E_InvalidOperation);
    EXPECT_EQ(rotator.MoveAbsolute(5), E_InvalidOperation);
}

TEST_F(DriverFixture, RotatorAbsoluteAngleRange)
{
    // Valid targets lie in [0, 360). 360, negatives and NaN are refused with E_InvalidValue before
    // any move reaches the host.
    for (float bad : {360.0f, -0.5f, std::nanf("")}) {
        expectError(rotator.MoveAbsolute(bad), E_InvalidValue, "Not valid angle", "QZControlPanel.MyRotator",
                    "{49003324-8DE2-4986-BC7D-4D85E1C4CF6B}");
    }
    EXPECT_TRUE(host.rotatorMoves.empty());
    EXPECT_EQ(rotator.MoveAbsolute(0), S_Ok);
    EXPECT_EQ(rotator.MoveAbsolute(359.99f), S_Ok);
    EXPECT_EQ(host.rotatorMoves.size(), 2u);
    // The float argument is logged widened to double, so 359.99f shows as 359.989990234375.
    EXPECT_EQ(lastLog(), "IN ROT MoveAbsolute(359.989990234375)");
}

TEST_F(DriverFixture, RotatorReverseTargetStepSizeAndMoving)
{
    // Reverse is mandatory but the unit turns one way: it reads false, and
    // only false may be written.
    WordBool b = 5;
    EXPECT_EQ(rotator.get_Reverse(&b), S_Ok);
    // The value 5 placed in b is overwritten with 0.
    EXPECT_EQ(b, 0);
    EXPECT_EQ(lastLog(), "OUT ROT get_Reverse(0)");
    EXPECT_EQ(rotator.set_Reverse(VariantFalse), S_Ok);
    EXPECT_EQ(lastLog(), "IN ROT set_Reverse(0)");
    expectError(rotator.set_Reverse(VariantTrue), E_NotImplemented, "set_Reverse is not implemented in this driver",
                "QZControlPanel.MyRotator", "{49003324-8DE2-4986-BC7D-4D85E1C4CF6B}");
    EXPECT_EQ(lastLog(), "IN ROT set_Reverse(-1)");
    EXPECT_EQ(rotator.get_CanReverse(&b), S_Ok);
    EXPECT_EQ(b, 0);

    float f = 0;
    host.snap.rotatorTarget = 12.3;
    EXPECT_EQ(rotator.get_TargetPosition(&f), S_Ok);
    EXPECT_FLOAT_EQ(f, 12.3f);
    // The float target is logged after widening to double, which shows 12.3f as 12.3000001907349.
    EXPECT_EQ(lastLog(), "OUT ROT get_TargetPosition(12.3000001907349)");

    EXPECT_EQ(rotator.get_StepSize(&f), S_Ok);
    // With the fixture's feed of 10 the rotator's step reads 0.001 degree.
    EXPECT_FLOAT_EQ(f, 0.001f);

    host.snap.status = status::RotatorMoving;
    EXPECT_EQ(rotator.get_IsMoving(&b), S_Ok);
    EXPECT_EQ(b, VariantTrue);
    host.snap.status = status::FocuserMoving;
    EXPECT_EQ(rotator.get_IsMoving(&b), S_Ok);
    EXPECT_EQ(b, VariantFalse);

    EXPECT_EQ(rotator.Halt(), S_Ok);
    EXPECT_EQ(host.halts, std::vector<int>{1});
    EXPECT_EQ(rotator.SetupDialog(), S_Ok);
    // SetupDialog opens mode 1 for the rotator.
    EXPECT_EQ(host.setupModes, std::vector<int>{1});
}

TEST(DriverMath, FoldAngle)
{
    struct Case {
        double in, out;
    };
    // -0.0 and whole turns either way fold to 0; -720.5 folds to 359.5.
    for (const Case& c : {Case{0, 0}, Case{360, 0}, Case{-0.0, 0}, Case{-360, 0}, Case{725, 5}, Case{-90, 270},
                          Case{-720.5, 359.5}, Case{359.999, 359.999}}) {
        EXPECT_DOUBLE_EQ(FoldAngle(c.in), c.out) << c.in;
    }
    // Even a huge input must land in [0, 360).
    const double huge = FoldAngle(1e300);
    EXPECT_TRUE(huge >= 0 && huge < 360);
}

TEST(DriverMath, LogNumbersUseTheLocaleWithoutGrouping)
{
    // The locale sets the decimal separator, but digits are never grouped: no thousands separator
    // in 12345.5.
    EXPECT_EQ(LogNumber(12345.5, QLocale(QLocale::English)), "12345.5");
    EXPECT_EQ(LogNumber(12.5, QLocale(QLocale::Italian)), "12,5");
    // 12.3f widened to double is printed with 15 significant digits.
    EXPECT_EQ(LogNumber(static_cast<double>(12.3f), QLocale::c()), "12.3000001907349");
}

TEST_F(DriverFixture, EveryMemberWritesItsLogLine)
{
    host.snap.linked = true;
    host.snap.status = status::FocuserMoving | status::RotatorMoving;
    host.snap.focuserPosition = 1520;
    host.snap.temperature = 21.5;
    host.snap.temperatureValid = true;
    setAngle(12.5);
    host.snap.rotatorTarget = 45;
    WordBool b = 0;
    std::int32_t i = 0;
    double d = 0;
    float f = 0;
    focuser.get_Absolute(&b);
    focuser.get_IsMoving(&b);
    focuser.set_Link(VariantTrue);
    focuser.get_Link(&b);
    focuser.get_MaxIncrement(&i);
    focuser.get_MaxStep(&i);
    focuser.get_Position(&i);
    focuser.get_StepSize(&d);
    focuser.get_TempComp(&b);
    focuser.set_TempComp(VariantFalse);
    focuser.get_TempCompAvailable(&b);
    focuser.get_Temperature(&d);
    focuser.Halt();
    focuser.SetupDialog();
    focuser.Move(1600);
    rotator.get_CanReverse(&b);
    rotator.set_Connected(VariantTrue);
    rotator.get_Connected(&b);
    rotator.get_IsMoving(&b);
    rotator.get_Position(&f);
    rotator.get_Reverse(&b);
    rotator.set_Reverse(VariantFalse);
    rotator.get_StepSize(&f);
    rotator.get_TargetPosition(&f);
    rotator.Halt();
    rotator.Move(1.5f);
    rotator.MoveAbsolute(90);
    rotator.SetupDialog();
    // SetupDialog calls add no line, so the list holds one entry for every other call, in call
    // order.
    EXPECT_EQ(host.logLines(), (QStringList{"OUT FOC get_Absolute(-1)",
                                            "OUT FOC get_IsMoving(-1)",
                                            "IN FOC set_Link(-1)",
                                            "OUT FOC get_Link(-1)",
                                            "OUT FOC get_MaxIncrement(10000)",
                                            "OUT FOC get_MaxStep(10000)",
                                            "OUT FOC get_Position(1520)",
                                            "OUT FOC get_StepSize(0)",
                                            "OUT FOC get_TempComp(0)",
                                            "IN FOC set_TempComp(0)",
                                            "OUT FOC get_TempCompAvailable(0)",
                                            "OUT FOC get_Temperature(21)",
                                            "IN FOC Halt()",
                                            "IN FOC Move(1600)",
                                            "OUT ROT get_CanReverse(0)",
                                            "IN ROT set_Connected(-1)",
                                            "OUT ROT get_Connected(-1)",
                                            "OUT ROT get_IsMoving(-1)",
                                            "OUT ROT get_Position(12.5)",
                                            "OUT ROT get_Reverse(0)",
                                            "IN ROT set_Reverse(0)",
                                            "OUT ROT get_StepSize(0.00100000004749745)",
                                            "OUT ROT get_TargetPosition(45)",
                                            "IN ROT Halt()",
                                            "IN ROT Move(1.5)",
                                            "IN ROT MoveAbsolute(90)"}));
    // Takes the error info left pending by set_TempComp's refusal, so none stays behind after the
    // test.
    TakeErrorInfo();
}
