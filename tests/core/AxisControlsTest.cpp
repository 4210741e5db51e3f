// The window's focuser and rotator controls against the simulated unit:
// messages, field colours, the D/M/S turn choice and the jog buttons.
#include "AxisControls.h"

#include "Communicationobjects.h"
#include "Configmodule.h"
#include "PanelFixture.h"
#include "RequestLog.h"
#include "ui_Maindromifoc.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>

#include <gtest/gtest.h>

#include <algorithm>

using namespace qz;
using namespace qz::test;

namespace {

// Fixture around PanelFixture that starts the simulated unit, widens the rotator limits, builds
// the panel and clears the dialogs, so each test sees only the boxes its own actions raise.
class AxisControls : public ::testing::Test {
protected:
    // Rotator limits -180..+180 degrees; -reg unlocks the limit fields.
    void start(bool connected = true)
    {
        qzsim::Options o;
        o.sleepAfter = qzsim::Millis(-1);
        f.startUnit(o);
        // Column 1 is the rotator; 1800000 is shown as 180 degrees, so these limits read -180 and
        // 180 in the window.
        f.unit->setParameter("position_range_limit_min", 1, -1800000);
        f.unit->setParameter("position_range_limit_max", 1, 1800000);
        f.makePanel({"QZControlPanel", "-reg"});
        if (connected) {
            ASSERT_EQ(f.connect(), "");
            // One poll fills the panel's cache with the limits just set before any field is
            // checked.
            f.tick();
        }
        f.dialogs.clear();
    }
    // Writes straight into the panel's cached document, not to the unit, so the panel acts on the
    // value without waiting for a poll.
    void setCached(const char* name, int column, std::int32_t v)
    {
        f.panel->conf().SetDeviceValue("QZ", name, 0, column, v);
    }
    Ui::TDromiFoc& ui() { return f.panel->form(); }
    // Enabled first, because the panel may have disabled the action for its current state and
    // trigger would then do nothing.
    void trigger(QAction* a)
    {
        a->setEnabled(true);
        a->trigger();
    }
    PanelFixture f;
};

TEST_F(AxisControls, FocuserGoToAndItsTargetColours)
{
    // Built unconnected so that the first GoTo meets the not-connected check before any field is
    // validated.
    start(false);
    ui().FOCTargetPositionManual->setText("30");
    trigger(ui().FOCGoTo);
    EXPECT_EQ(f.dialogs.boxTexts(), QStringList{"Device not connected!"});

    ASSERT_EQ(f.connect(), "");
    f.tick();
    // Cached limits 0..500000 tenths: 0..50000 um.
    const struct {
        const char* text;
        bool valid;
    } colours[] = {{"30", true},    {"0", true},    {"50000", true}, {"50000.1", false},
                   {"-0.5", false}, {"abc", false}, {"1,5", true},   {"inf", false}};
    for (const auto& c : colours) {
        ui().FOCTargetPositionManual->setText(c.text);
        EXPECT_EQ(core::FieldValid(ui().FOCTargetPositionManual), c.valid) << c.text;
    }

    f.dialogs.clear();
    ui().FOCTargetPositionManual->setText("abc");
    trigger(ui().FOCGoTo); // not a number: says what is expected, sends nothing
    EXPECT_EQ(f.dialogs.boxTexts(), QStringList{core::NotANumberText()});
    EXPECT_EQ(f.unit->parameter("PC_target", 0), 0);
    f.dialogs.clear();
    ui().FOCTargetPositionManual->setText("30");
    trigger(ui().FOCGoTo);
    EXPECT_EQ(f.unit->parameter("PC_target", 0), 100); // 30 um of 0.3 um steps
    EXPECT_TRUE(f.dialogs.boxTexts().isEmpty());
    // A successful GoTo leaves the poll timer running to follow the move.
    EXPECT_TRUE(f.timer().isActive());
    // While the focuser moves a new target is ignored.
    ui().FOCTargetPositionManual->setText("60");
    ASSERT_TRUE(f.panel->motion().movingCached(device::Axis::Focuser)); // the start wait saw it
    trigger(ui().FOCGoTo);
    // The target stays at 100 steps, the 30 um one, since a move was already under way.
    EXPECT_EQ(f.unit->parameter("PC_target", 0), 100);
}

TEST_F(AxisControls, LimitAndBacklashMessages)
{
    start();
    // The fields show the cached focuser limits of 0..500000 tenths as 0 and 50000 um, and the
    // rotator ones as degrees.
    EXPECT_EQ(ui().LabPositionLimitMaxFOC->text(), "50000");
    EXPECT_EQ(ui().LabPositionLimitMinFOC->text(), "0");
    EXPECT_EQ(ui().LabPositionLimitMaxROT->text(), "180");
    EXPECT_EQ(ui().LabPositionLimitMinROT->text(), "-180");
    EXPECT_EQ(ui().LabFOCBacklash->text(), "0");

    // Running total of display notifications, raised by one for each accepted limit set below.
    int notified = f.unit->displayNotifications();
    const struct {
        const char* name;
        QLineEdit* field[2];
        const char* text[2];
        QAction* action;
        QString message; // empty: accepted
    } cases[] = {
        {"focuser limits past the bound",
         {ui().LabPositionLimitMaxFOC, ui().LabPositionLimitMinFOC},
         {"100000.1", "0"},
         ui().SetPositionLimitsFOC,
         "Not valid limits! Limits: [-1000000;+1000000]"},
        {"focuser limits at the bound",
         {ui().LabPositionLimitMaxFOC, ui().LabPositionLimitMinFOC},
         {"100000", "0"},
         ui().SetPositionLimitsFOC,
         ""},
        {"backlash 251",
         {ui().LabFOCBacklash, ui().LabFOCBacklash},
         {"251", "251"},
         ui().SetBacklashFOC,
         "Not valid limits! Limits: [0;250] um"},
        {"backlash 30", {ui().LabFOCBacklash, ui().LabFOCBacklash}, {"30", "30"}, ui().SetBacklashFOC, ""},
        {"rotator limits past 360",
         {ui().LabPositionLimitMaxROT, ui().LabPositionLimitMinROT},
         {"361", "-270"},
         ui().SetPositionLimitsROT,
         "Not valid limits! Limits: [-360;+360]"},
        {"rotator limits",
         {ui().LabPositionLimitMaxROT, ui().LabPositionLimitMinROT},
         {"270", "-270"},
         ui().SetPositionLimitsROT,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        f.dialogs.clear();
        c.field[0]->setText(c.text[0]);
        c.field[1]->setText(c.text[1]);
        trigger(c.action);
        EXPECT_EQ(f.dialogs.boxTexts(), c.message.isEmpty() ? QStringList() : QStringList{c.message});
        // An accepted limit set tells the display (it hears of it after its answer delay).
        if (c.message.isEmpty() && c.action != ui().SetBacklashFOC) {
            ++notified;
            EXPECT_TRUE(waitFor([&] { return f.unit->displayNotifications() == notified; }));
        }
    }
    // The accepted 100000 um is stored in tenths as 1000000, the figure the refusal message names
    // as its bound.
    EXPECT_EQ(f.unit->parameter("position_range_limit_max", 0), 1000000);
    // 30 um of backlash at 0.3 um a step is 100 steps.
    EXPECT_EQ(f.unit->parameter("backlash_steps", 0), 100);
    // The rotator minimum of -270 degrees is stored as -2700000, in the same units as the limits
    // set in start.
    EXPECT_EQ(f.unit->parameter("position_range_limit_min", 1), -2700000);

    ui().LabFOCBacklash->setText("251");
    EXPECT_FALSE(core::FieldValid(ui().LabFOCBacklash));
    ui().LabPositionLimitMinROT->setText("-200");
    EXPECT_FALSE(core::FieldValid(ui().LabPositionLimitMinROT));
    ui().LabPositionLimitMinROT->setText("-210");
    EXPECT_TRUE(core::FieldValid(ui().LabPositionLimitMinROT));
}

// In micro-inches every focuser length is shown and typed in that unit; the
// unit still receives micrometres and steps.
TEST_F(AxisControls, MicroInchesAndClientMoves)
{
    // Written before start so that the panel reads use_inches when it is built.
    f.writeCfgIni("[SETUP]\ncomPort=COM3\nuse_inches=1\n");
    start();
    // 50000 um divided by 0.0254 um per micro-inch gives 1968503.9, shown rounded as 1968504.
    EXPECT_EQ(ui().LabPositionLimitMaxFOC->text(), "1968504"); // 50000 um
    const struct {
        const char* backlash;
        QString message;
    } cases[] = {{"9863", "Not valid limits! Limits: [0;9843] uin"}, // 251 um
                 {"1181", ""}};                                      // 30 um: 100 steps
    for (const auto& c : cases) {
        f.dialogs.clear();
        ui().LabFOCBacklash->setText(c.backlash);
        trigger(ui().SetBacklashFOC);
        EXPECT_EQ(f.dialogs.boxTexts(), c.message.isEmpty() ? QStringList() : QStringList{c.message}) << c.backlash;
    }
    // 1181 uin is 29.997 um, which still gives the same 100 steps as the 30 um case in
    // micrometres.
    EXPECT_EQ(f.unit->parameter("backlash_steps", 0), 100);

    f.panel->axisControls().ClientMoveFocuser(100);
    EXPECT_EQ(ui().FOCTargetPositionManual->text(), "1181.0");
    EXPECT_EQ(f.unit->parameter("PC_target", 0), 100);
    f.panel->axisControls().ClientMoveRotator(12.3456);
    // The rotator field shows three decimals, so 12.3456 reads back as 12.346 while the step
    // target is computed from the full value.
    EXPECT_EQ(ui().ROTTargetPositionManual->text(), "12.346");
    EXPECT_EQ(f.unit->parameter("PC_target", 1), device::RotatorUnitsToSteps(12.3456f * 3600.0f, 10.0f));
}

TEST_F(AxisControls, LimitsNeedTheRegisterSwitch)
{
    // Started without the -reg argument that start passes.
    qzsim::Options o;
    o.sleepAfter = qzsim::Millis(-1);
    ASSERT_EQ(f.startConnected(o), "");
    ui().LabPositionLimitMaxFOC->setText("100");
    trigger(ui().SetPositionLimitsFOC);
    // Without that switch the limit set is ignored and the cached maximum of 500000 tenths stays
    // on the unit.
    EXPECT_EQ(f.unit->parameter("position_range_limit_max", 0), 500000);
}

TEST_F(AxisControls, RotatorGoToRefusesOutsideTheWindowAndParksAtTheMechanicalZero)
{
    start();
    ui().ROTTargetPositionManual->setText("180.5");
    trigger(ui().ROTGoTo);
    EXPECT_EQ(f.dialogs.boxTexts(), QStringList{"Rotation angle not allowed (-180.0 ; 180.0)"});
    EXPECT_EQ(f.unit->parameter("PC_target", 1), 0);

    f.dialogs.clear();
    ui().ROTTargetPositionManual->setText("179.9");
    trigger(ui().ROTGoTo);
    EXPECT_TRUE(f.dialogs.boxTexts().isEmpty());
    // 179.9 lies inside the window, goes out as steps and is shown back with three decimals.
    EXPECT_EQ(f.unit->parameter("PC_target", 1), device::RotatorUnitsToSteps(179.9f * 3600.0f, 10.0f));
    EXPECT_EQ(ui().ROTTargetPositionManual->text(), "179.900");
    trigger(ui().ROTHalt);

    // Set on both the unit and the cache so the panel knows of the 10-degree offset at once.
    f.unit->setParameter("offset_rotatore", 0, 10000);
    setCached("offset_rotatore", 0, 10000);
    trigger(ui().GoToPark);
    // Park sends step 0 whatever the camera offset is.
    EXPECT_EQ(f.unit->parameter("PC_target", 1), 0);
    EXPECT_TRUE(f.dialogs.boxTexts().isEmpty());
}

// A refusal at each step ends in its own message; the focuser's also shows the
// panel as not connected until the next connection.
TEST_F(AxisControls, RefusedMovesSayWhereTheyStopped)
{
    start();
    // Two refusals cover both the request and its retry, so the move fails for good.
    f.unit->refuseNextRequests(2); // the request and its retry
    ui().ROTTargetPositionManual->setText("20");
    trigger(ui().ROTGoTo);
    // The rotator failure names the write that failed and the column it was sent for.
    EXPECT_EQ(f.dialogs.boxTexts(), QStringList{"Write error (Write error download serialcode 3 - col:1)"});
    EXPECT_EQ(f.unit->parameter("PC_target", 1), 0);

    f.dialogs.clear();
    f.unit->refuseNextRequests(2);
    ui().FOCTargetPositionManual->setText("30");
    trigger(ui().FOCGoTo);
    EXPECT_EQ(f.dialogs.boxTexts(), QStringList{"Communication error: unable setting target position"});
    EXPECT_EQ(f.unit->parameter("PC_target", 0), 0);
    // After the focuser failure the poll timer is stopped, the panel being treated as not
    // connected.
    EXPECT_FALSE(f.timer().isActive());
}

TEST_F(AxisControls, DecimalAndDmsEntriesFollowEachOther)
{
    start();
    QLineEdit* dec = ui().ROTTargetPositionManual;
    QLineEdit* dms[3] = {ui().ROTTargetPositionManualGrad, ui().ROTTargetPositionManualPrimi,
                         ui().ROTTargetPositionManualSecondi};
    const struct {
        // Rotator limits use 10000 a degree, so 1800000 is 180 degrees and 3600000 is 360.
        std::int32_t offsetSteps; // 1000 steps a degree
        std::int32_t limitMax;
        const char* d;
        const char* m;
        const char* s;
        const char* target;
    } turns[] = {
        {0, 1800000, "-0", "30", "0", "-0.500"},    // 359.5 lies past the upper bound: the other way round
        {0, 3600000, "-0", "30", "0", "359.500"},   // within the bound
        {0, 1800000, "0", "30", "0", "0.500"},      // "0" without a minus is positive
        {-5000, 1800000, "10", "0", "0", "10.000"}, // from a negative camera angle, -350 is past the lower bound
        {-5000, 1800000, "350", "0", "0", "-10.000"},
        {0, 1800000, "400", "0", "0", "0.000"}, // the degree field keeps 0..360
    };
    for (const auto& c : turns) {
        SCOPED_TRACE(c.target);
        setCached("offset_rotatore", 0, c.offsetSteps);
        setCached("position_range_limit_max", 1, c.limitMax);
        // A poll so that the panel picks up the cached offset and limit before the fields are
        // typed into.
        f.tick();
        for (QLineEdit* e : dms)
            e->setText("");
        dms[0]->setText(c.d);
        dms[1]->setText(c.m);
        dms[2]->setText(c.s);
        EXPECT_EQ(dec->text(), c.target);
        EXPECT_TRUE(core::FieldValid(dec));
    }
    // The last case's 400 was clamped to 360, and 360 degrees 0' 0" maps back to 0.000.
    EXPECT_EQ(dms[0]->text(), "360");

    setCached("offset_rotatore", 0, 0);
    setCached("position_range_limit_max", 1, 1800000);
    const struct {
        const char* text;
        bool valid;
        const char* d;
        const char* m;
    } entries[] = {{"-90", true, "270", "0"}, {"12.5", true, "12", "30"}, {"181", false, "0", "0"}};
    for (const auto& c : entries) {
        SCOPED_TRACE(c.text);
        dec->setText(c.text);
        EXPECT_EQ(core::FieldValid(dec), c.valid);
        EXPECT_EQ(core::FieldValid(dms[0]), c.valid);
        EXPECT_EQ(dms[0]->text(), c.d);
        EXPECT_EQ(dms[1]->text(), c.m);
    }
    dec->setText("abc"); // not a number: nothing changes
    EXPECT_FALSE(core::FieldValid(dec));
    EXPECT_EQ(dms[0]->text(), "0");
}

TEST_F(AxisControls, CameraOffsetSetAndResetAskFirst)
{
    // Built unconnected so that the first click meets the connection check before it asks
    // anything.
    start(false);
    trigger(ui().ROTSetZERO);
    EXPECT_EQ(f.dialogs.boxTexts(), QStringList{"DromiFoc not connected!"});

    ASSERT_EQ(f.connect(), "");
    const QString setQuestion =
        QStringLiteral("The camera rotation angle will be set relative to the QZ zero. Proceed?");
    ui().OffsetGradi->setText("-0"); // kept as typed: its minus signs the minutes
    EXPECT_EQ(ui().OffsetGradi->text(), "-0");
    ui().OffsetPrimi->setText("30");
    ui().OffsetSecondi->setText("0");
    f.dialogs.clear();
    f.dialogs.answers = {Answer::No};
    trigger(ui().ROTSetZERO);
    EXPECT_EQ(f.dialogs.boxTexts(), QStringList{setQuestion});
    // The question carries the window title as its caption.
    EXPECT_EQ(f.dialogs.boxes[0].caption, f.panel->windowTitle());
    // Answering No leaves the offset on the unit untouched.
    EXPECT_EQ(f.unit->parameter("offset_rotatore", 0), 0);

    const int notified = f.unit->displayNotifications();
    f.dialogs.answers = {Answer::Yes};
    trigger(ui().ROTSetZERO);
    // The minus on the degree field gives the minutes their sign: 30' is half a degree, and -0.5
    // degrees at 1000 steps a degree is -500.
    EXPECT_EQ(f.unit->parameter("offset_rotatore", 0), -500); // -0 30' 0" at 1000 steps a degree
    EXPECT_TRUE(waitFor([&] { return f.unit->displayNotifications() == notified + 1; }));
    f.tick(); // the fields show the offset back with its sign
    // The fields are refilled from the cache the poll just updated.
    f.panel->axisControls().RefreshLimitFields();
    EXPECT_EQ(ui().OffsetGradi->text(), "-0");
    EXPECT_EQ(ui().OffsetPrimi->text(), "30");

    f.dialogs.clear();
    f.dialogs.answers = {Answer::Yes};
    trigger(ui().AllineaOffsetTRUEValue);
    EXPECT_EQ(f.dialogs.boxTexts(), QStringList{"Reset the camera rotation angle?"});
    // Confirming the reset zeroes both the fields and the unit's offset.
    EXPECT_EQ(ui().OffsetPrimi->text(), "0");
    EXPECT_EQ(f.unit->parameter("offset_rotatore", 0), 0);

    // The degree field keeps -20..20 and turns red on text.
    ui().OffsetGradi->setText("25");
    EXPECT_EQ(ui().OffsetGradi->text(), "20");
    ui().OffsetGradi->setText("x");
    EXPECT_FALSE(core::FieldValid(ui().OffsetGradi));
    ui().OffsetSecondi->setText("75");
    // The seconds field is clamped to 60 in the same way the degree field is clamped to 20.
    EXPECT_EQ(ui().OffsetSecondi->text(), "60");
}

TEST_F(AxisControls, JogButtonsAndHaltWithoutAConnection)
{
    start();
    // A manual timer stands in for the jog timer so the test fires each tick itself; the panel
    // takes ownership through the unique_ptr while the raw pointer is kept for checks.
    auto* timer = new core::ManualTickTimer;
    f.panel->axisControls().focuserJog().setTimer(std::unique_ptr<core::TickTimer>(timer));
    emit ui().ButtonFOCOUT->pressed();
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), 50);
    timer->onTick();
    // The first tick shortens the repeat from 50 ms to 10 ms and marks the jog in the panel
    // context.
    EXPECT_EQ(timer->interval(), 10);
    EXPECT_TRUE(f.panel->context().focuserJog);
    timer->onTick();
    emit ui().ButtonFOCOUT->released();
    EXPECT_FALSE(timer->isActive());
    EXPECT_FALSE(f.panel->context().focuserJog);
    // Releasing the button stops the repeat and sends exactly one stop, after which the unit's
    // status shows the focuser no longer moving.
    EXPECT_EQ(f.unit->commandCount(kCmdStop), 1);
    EXPECT_FALSE(f.unit->statusRegister() & qzsim::status::FocuserMoving);

    // Stop while disconnected connects for the stop and disconnects again.
    f.panel->SetConnection(true, false);
    trigger(ui().FOCHalt);
    EXPECT_EQ(f.unit->commandCount(kCmdStop), 2);
    EXPECT_FALSE(f.panel->comm().IsConnected());
    EXPECT_TRUE(f.dialogs.boxTexts().isEmpty());
}

// Commas are decimal points; STOP! empties the target and says so; Park
// shows where it sends the rotator.
TEST_F(AxisControls, CommaTargetsStopAndParkLeaveNoStaleTarget)
{
    start();
    // Accepted with a comma as the decimal point.
    ui().FOCTargetPositionManual->setText("1500,5");
    EXPECT_TRUE(core::FieldValid(ui().FOCTargetPositionManual));
    trigger(ui().FOCGoTo);
    EXPECT_TRUE(f.dialogs.boxTexts().isEmpty());
    EXPECT_EQ(f.unit->parameter("PC_target", 0), device::FocuserUnitsToSteps(1500.5, 3.0f));
    trigger(ui().FOCHalt);
    EXPECT_EQ(ui().FOCTargetPositionManual->text(), "");
    // The placeholder keeps the target exactly as it was typed, comma included.
    EXPECT_EQ(ui().FOCTargetPositionManual->placeholderText(), "stopped (was 1500,5)");
    EXPECT_EQ(ui().StatusBar->currentMessage(), "Move stopped by STOP!");

    ui().ROTTargetPositionManual->setText("45,5");
    EXPECT_EQ(ui().ROTTargetPositionManualGrad->text(), "45");
    EXPECT_EQ(ui().ROTTargetPositionManualPrimi->text(), "30");
    trigger(ui().ROTGoTo);
    // 45.5 degrees at 1000 steps a degree gives 45500; the comma also split the entry into 45
    // degrees 30 minutes above.
    EXPECT_EQ(f.unit->parameter("PC_target", 1), 45500);
    trigger(ui().ROTHalt);
    EXPECT_EQ(ui().ROTTargetPositionManual->text(), "");

    ui().ROTTargetPositionManual->setText("abc");
    trigger(ui().ROTGoTo);
    EXPECT_EQ(f.dialogs.boxTexts(), QStringList{core::NotANumberText()});

    f.unit->setParameter("offset_rotatore", 0, 10000);
    setCached("offset_rotatore", 0, 10000);
    ui().ROTTargetPositionManual->setText("120");
    trigger(ui().GoToPark);
    EXPECT_EQ(f.unit->parameter("PC_target", 1), 0);
    EXPECT_EQ(ui().ROTTargetPositionManual->text(), "10.000"); // step 0 is the camera angle of the offset
}

// From the window and from the saved positions alike: a focuser target past
// the travel is refused naming the limits and nothing goes out; a rotator
// entry saved at 0.000 after a park goes to exactly step 0, and FOC+ROT moves
// the focuser half too.
TEST(AxisControlsWire, TravelLimitsAndTheParkedHistoryEntryOnTheWire)
{
    PanelFixture f;
    QDir().mkpath(f.configDir);
    {
        QFile history(f.configDir + "/history.ini");
        ASSERT_TRUE(history.open(QIODevice::WriteOnly));
        // Two saved positions: A holds 30 um and 0 degrees; B holds 60000 um, past the 50000 um
        // travel, and 45 degrees.
        history.write("[{A}]\nfoc=30\nrot=0\ncomment=parked\n[{B}]\nfoc=60000\nrot=45\ncomment=far\n");
    }
    RequestLog log;
    qzsim::Options o;
    o.sleepAfter = qzsim::Millis(-1);
    // The log is attached before the unit starts so that it sees every request the unit receives.
    log.attach(o);
    f.startUnit(o);
    // The rotator is moved away from step 0, so that a later return to step 0 shows up in the log
    // as a real target.
    f.unit->setParameter("PC_target", 1, 2000); // the rotator away from its zero
    ASSERT_TRUE(waitFor([&] { return f.unit->position(1) == 2000; }));
    f.makePanel();
    ASSERT_EQ(f.connect(), "");
    f.tick();
    Ui::TDromiFoc& ui = f.panel->form();
    // Drains the log and counts the requests that begin with the prefix this helper is named for.
    const auto focuserTargets = [&] {
        int n = 0;
        for (const std::string& r : log.take())
            n += r.rfind("81 03 00", 0) == 0;
        return n;
    };
    const QString refusal = "Focuser target outside the limits [0.0; 50000.0] um";

    // Discards the traffic of the connection and the first poll.
    log.take();
    ui.FOCTargetPositionManual->setText("60000");
    ui.FOCGoTo->trigger();
    EXPECT_EQ(f.dialogs.boxTexts(), QStringList{refusal});
    EXPECT_EQ(focuserTargets(), 0);
    // A refused target is not treated as a lost link, unlike the write failure that stops the
    // timer in the refused-move test.
    EXPECT_TRUE(f.timer().isActive()); // a refusal is not a lost link

    f.dialogs.clear();
    // Row 1 is entry B, whose focuser position is past the travel.
    ui.HistoryPositions->setCurrentRow(1);
    ui.GotoSavedHistoryFOC->trigger();
    EXPECT_EQ(f.dialogs.boxTexts(), QStringList{refusal});
    EXPECT_EQ(focuserTargets(), 0);

    f.dialogs.clear();
    ui.HistoryPositions->setCurrentRow(0);
    // Row 0 is entry A; the FOC+ROT action sends both its rotator and its focuser target.
    ui.GotoSavedHistoryQZ->trigger();
    EXPECT_TRUE(f.dialogs.boxTexts().isEmpty());
    const std::vector<std::string> sent = log.take();
    EXPECT_NE(std::find(sent.begin(), sent.end(), "81 03 01 00 00 00 00"), sent.end());
    EXPECT_NE(std::find(sent.begin(), sent.end(), "81 03 00 00 00 00 64"), sent.end()); // 30 um: 100 steps
}

} // namespace
