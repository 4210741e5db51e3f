// Moves, jog and axis settings of the device layer against the simulated
// unit on a pty: the exact requests on the wire, the bounds, and what is left
// behind when the unit refuses or goes away.
#include "Motion.h"

#include "Communicationobjects.h"
#include "Configmodule.h"
#include "Mycom.h"
#include "Session.h"
#include "Simulator.h"
#include "StepUnits.h"
#include "TempDir.h"

#include <QByteArray>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

using namespace qz;
using namespace qz::device;

namespace {

// Request bodies (command byte and payload) as the simulator's trace shows them.
std::string hexBytes(std::vector<int> bytes)
{
    std::string s;
    char b[4];
    for (int v : bytes) {
        std::snprintf(b, sizeof b, "%02X ", v & 0xFF);
        s += b;
    }
    if (!s.empty())
        s.pop_back();
    return s;
}
std::string writeVector(int code, int column, std::int32_t v, int size = 4)
{
    std::vector<int> b{129, code, column};
    for (int i = size - 1; i >= 0; --i)
        b.push_back(static_cast<int>((static_cast<std::uint32_t>(v) >> (8 * i)) & 0xFF));
    return hexBytes(b);
}
std::string writeSingle(int code, std::int32_t v)
{
    std::vector<int> b{131, code};
    for (int i = 3; i >= 0; --i)
        b.push_back(static_cast<int>((static_cast<std::uint32_t>(v) >> (8 * i)) & 0xFF));
    return hexBytes(b);
}
const std::string ReadStatus = "84 01";
const std::string ReadFocPosition = "80 02 00";
const std::string Save = "0B";
const std::string TorqueOn = "08 03";
constexpr int Target = 3, OffsetCode = 7, LimitMin = 8, LimitMax = 9, Backlash = 10;
// The wire of writes that end with the store: torque on and the status read
// that mark a restart, the writes, the check, the store, the check.
std::vector<std::string> stored(std::vector<std::string> writes)
{
    std::vector<std::string> w{TorqueOn, ReadStatus};
    w.insert(w.end(), writes.begin(), writes.end());
    w.insert(w.end(), {ReadStatus, Save, ReadStatus});
    return w;
}

class MotionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qputenv("QZ_PORTS_DIR", QByteArray::fromStdString((folder / "ports").string()));
        std::filesystem::create_directories(folder / "ports");
        qzsim::Options o;
        o.configFile = QZ_SOURCE_DIR "/data/config/default/config.xml";
        o.sleepAfter = qzsim::Millis(-1);
        o.trace = [this](const std::string& line) {
            if (line.rfind("request ", 0) != 0)
                return;
            const std::size_t end = line.find(" ->");
            const std::string body = line.substr(8, end - 8);
            {
                std::lock_guard<std::mutex> lock(mutex);
                wire.push_back(body);
            }
            // On the unit's thread after its answer, outside its lock.
            if (onRequest)
                onRequest(body);
        };
        unit = std::make_unique<qzsim::Unit>(o);
        ASSERT_TRUE(unit->start()) << unit->lastError();
        link();
        comm.SetPort(new MyCOM(std::string()));
        conf.setCommObject(&comm);
        ASSERT_EQ(conf.LoadConfiguration(QZ_SOURCE_DIR "/data/config/default/config.xml"), "");
        session = std::make_unique<Session>(comm, conf);
        motion = std::make_unique<Motion>(*session);
    }
    void TearDown() override
    {
        onRequest = nullptr;
        motion.reset();
        session.reset();
        unit.reset();
        qunsetenv("QZ_PORTS_DIR");
    }
    void link()
    {
        std::filesystem::remove(folder / "ports" / "COM3");
        std::filesystem::create_symlink(unit->portPath(), folder / "ports" / "COM3");
    }
    void connect()
    {
        ASSERT_TRUE(session->Connect("COM3", true).ok());
        ASSERT_EQ(session->Poll().outcome, Outcome::Ok);
        clear();
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex);
        wire.clear();
    }
    std::vector<std::string> sent()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return wire;
    }
    bool unitMoving(int axis) const
    {
        return unit->statusRegister() & (axis == 0 ? qzsim::status::FocuserMoving : qzsim::status::RotatorMoving);
    }

    std::function<void(const std::string&)> onRequest;
    test::TempDir folder;
    std::unique_ptr<qzsim::Unit> unit;
    CommObjClass comm;
    TConf conf;
    std::unique_ptr<Session> session;
    std::unique_ptr<Motion> motion;
    std::mutex mutex;
    std::vector<std::string> wire;
};

TEST_F(MotionTest, FocuserMoveWakesReadsWritesAndWaitsForTheStart)
{
    EXPECT_EQ(motion->MoveFocuserTo(500).outcome, Outcome::NotConnected);
    EXPECT_TRUE(sent().empty());

    connect();
    ASSERT_TRUE(session->Torque(false).ok());
    ASSERT_EQ(session->Poll().outcome, Outcome::Ok); // the snapshot now says asleep
    clear();

    const MoveResult r = motion->MoveFocuserTo(500);
    ASSERT_TRUE(r.ok()) << int(r.stage);
    EXPECT_TRUE(r.started);
    EXPECT_EQ(sent(), (std::vector<std::string>{TorqueOn, ReadFocPosition, writeVector(Target, 0, 500), ReadStatus}));

    // While the cached bit says moving, a second move sends nothing.
    clear();
    EXPECT_EQ(motion->MoveFocuserTo(900).outcome, Outcome::Busy);
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(motion->HaltAxis(Axis::Focuser).ok());
    EXPECT_EQ(sent(), std::vector<std::string>{"05 01"});

    // Micrometres through the cached feed (0.3 um per step): 30 um is 100 steps.
    for (int i = 0; i < 5 && motion->values().focuserMoving; ++i)
        session->Poll();
    EXPECT_EQ(motion->MoveFocuserToMicrometres(30).steps, 100);
    EXPECT_EQ(unit->parameter("PC_target", 0), 100);
}

// A target past the travel (0 to 50000 um, 0.3 um a step) is refused before
// anything is sent, in steps and in micrometres alike, and the result names
// the travel; a target on a limit goes out.
TEST_F(MotionTest, FocuserTargetsOutsideTheTravelAreRefusedBeforeSending)
{
    connect();
    const struct {
        std::function<MoveResult(Motion&)> move;
        std::optional<std::int32_t> steps; // on the wire; none: refused
    } cases[] = {
        {[](Motion& m) { return m.MoveFocuserToMicrometres(60000); }, std::nullopt},
        {[](Motion& m) { return m.MoveFocuserTo(200000); }, std::nullopt},
        {[](Motion& m) { return m.MoveFocuserToMicrometres(50000.05); }, std::nullopt},
        {[](Motion& m) { return m.MoveFocuserToMicrometres(-0.3); }, std::nullopt},
        {[](Motion& m) { return m.MoveFocuserTo(-1); }, std::nullopt},
        {[](Motion& m) { return m.MoveFocuserToMicrometres(50000); }, FocuserUnitsToSteps(50000, 3.0f)},
        {[](Motion& m) { return m.MoveFocuserTo(0); }, 0},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(motion->HaltAxis(Axis::Focuser).ok());
        ASSERT_EQ(session->Poll().outcome, Outcome::Ok);
        clear();
        const MoveResult r = c.move(*motion);
        SCOPED_TRACE(r.steps);
        EXPECT_DOUBLE_EQ(r.travel.minMicrometres, 0);
        EXPECT_DOUBLE_EQ(r.travel.maxMicrometres, 50000);
        EXPECT_EQ(r.travel.maxSteps, FocuserUnitsToSteps(50000, 3.0f));
        if (c.steps) {
            EXPECT_EQ(r.outcome, Outcome::Ok);
            EXPECT_EQ(unit->parameter("PC_target", 0), *c.steps);
        } else {
            EXPECT_EQ(r.outcome, Outcome::OutOfRange);
            EXPECT_TRUE(sent().empty());
        }
    }
}

// Angles to exact steps on the wire (1000 steps a degree): a whole number of
// steps lands on that step, a limit is inside the window, and a D/M/S entry
// takes its sign from the degrees field's own minus.
TEST_F(MotionTest, RotatorAnglesLandOnTheirExactStepsWithinTheInclusiveWindow)
{
    connect();
    const float sR = motion->values().rotatorFeed;
    ASSERT_FLOAT_EQ(sR, 10.0f);
    struct Dms {
        const char* degrees; // as typed, so "-0" keeps its sign
        int minutes, seconds;
    };
    const struct {
        std::int32_t limitMin, limitMax; // ten-thousandths of a degree
        std::int32_t offsetSteps;
        double target;                     // camera angle, unless dms is given
        std::optional<Dms> dms;            // D/M/S as typed in the target fields
        std::optional<std::int32_t> steps; // PC_target[1] on the wire; none: refused, nothing sent
    } cases[] = {
        {0, 3600000, 0, 45.0, {}, 45000},
        {0, 3600000, 0, 90.0, {}, 90000},
        {0, 3600000, 0, 0.0, {}, 0}, // where Park goes, and a history entry saved after it
        {0, 3600000, 0, 360.0, {}, 360000},
        {0, 3600000, 0, 0.001, {}, 1},
        {0, 3600000, 0, 12.345, {}, 12345},
        {0, 3600000, 0, -0.001, {}, std::nullopt},
        {0, 3600000, 0, 360.001, {}, std::nullopt},
        {-1800000, 1800000, 0, 180.0, {}, 180000},
        {-1800000, 1800000, 0, -180.0, {}, -180000},
        {-1800000, 1800000, 0, -45.0, {}, -45000},
        {-1800000, 1800000, 0, 180.5, {}, std::nullopt},
        {-1800000, 1800000, 10000, 190.0, {}, 180000}, // an offset of +10 degrees shifts the window
        {-1800000, 1800000, 10000, -170.0, {}, -180000},
        {-1800000, 1800000, 10000, -170.5, {}, std::nullopt},
        {-1800000, 1800000, 0, 0, Dms{"0", 30, 0}, 500},
        {-1800000, 1800000, 0, 0, Dms{"-0", 30, 0}, -500},
        {-1800000, 1800000, 0, 0, Dms{"-10", 0, 36}, -10010},
        {-1800000, 1800000, 0, 0, Dms{"45", 0, 0}, 45000},
        {0, 3600000, 0, 0, Dms{"-0", 30, 0}, std::nullopt},
    };
    for (const auto& c : cases) {
        double target = c.target;
        if (c.dms) {
            const QString d = QString::fromLatin1(c.dms->degrees);
            target = DmsToDegrees(d.toInt(), c.dms->minutes, c.dms->seconds, d.startsWith(QLatin1Char('-')));
        }
        SCOPED_TRACE(target);
        ASSERT_TRUE(session->WriteParameter("position_range_limit_min", 1, c.limitMin).ok());
        ASSERT_TRUE(session->WriteParameter("position_range_limit_max", 1, c.limitMax).ok());
        ASSERT_TRUE(session->WriteParameter("offset_rotatore", 0, c.offsetSteps).ok());
        ASSERT_TRUE(motion->HaltAxis(Axis::Rotator).ok());
        ASSERT_EQ(session->Poll().outcome, Outcome::Ok);
        clear();
        const MoveResult r = motion->MoveRotatorTo(target);
        if (c.steps) {
            EXPECT_EQ(r.outcome, Outcome::Ok);
            ASSERT_GE(sent().size(), 2u);
            EXPECT_EQ(sent()[0], writeVector(Target, 1, *c.steps));
            EXPECT_EQ(sent()[1], ReadStatus);
        } else {
            EXPECT_EQ(r.outcome, Outcome::OutOfRange);
            EXPECT_DOUBLE_EQ(r.window.min, c.limitMin / 10000.0 + c.offsetSteps / 1000.0);
            EXPECT_DOUBLE_EQ(r.window.max, c.limitMax / 10000.0 + c.offsetSteps / 1000.0);
            EXPECT_TRUE(sent().empty());
        }
    }

    // Park goes to the mechanical zero whatever the camera offset.
    ASSERT_TRUE(motion->HaltAxis(Axis::Rotator).ok());
    ASSERT_EQ(session->Poll().outcome, Outcome::Ok);
    clear();
    EXPECT_TRUE(motion->Park().ok());
    EXPECT_EQ(sent(), std::vector<std::string>{writeVector(Target, 1, 0)});
}

TEST_F(MotionTest, AxisSettingsAreCheckedWrittenAndStored)
{
    connect();
    const struct {
        const char* name;
        std::function<SettingResult(Motion&)> run;
        Outcome outcome;
        std::vector<std::string> wire;
    } cases[] = {
        {"focuser limits at the bound",
         [](Motion& m) { return m.SetFocuserLimits(100000, -5); },
         Outcome::Ok,
         stored({writeVector(LimitMax, 0, 1000000), writeVector(LimitMin, 0, -50)})},
        {"focuser limits past the bound",
         [](Motion& m) { return m.SetFocuserLimits(100000.1, 0); },
         Outcome::OutOfRange,
         {}},
        {"focuser limits max not above min",
         [](Motion& m) { return m.SetFocuserLimits(10, 10); },
         Outcome::OutOfRange,
         {}},
        {"backlash 30 um",
         [](Motion& m) { return m.SetFocuserBacklash(30); },
         Outcome::Ok,
         stored({writeVector(Backlash, 0, 100, 2)})},
        {"backlash 251 um", [](Motion& m) { return m.SetFocuserBacklash(251); }, Outcome::OutOfRange, {}},
        {"rotator limits",
         [](Motion& m) { return m.SetRotatorLimits(-270, 270); },
         Outcome::Ok,
         stored({writeVector(LimitMax, 1, 2700000), writeVector(LimitMin, 1, -2700000)})},
        {"rotator limits past 360", [](Motion& m) { return m.SetRotatorLimits(-270, 361); }, Outcome::OutOfRange, {}},
        {"camera offset 0 30' 0\" is +1800\"",
         [](Motion& m) { return m.SetCameraOffset(0, 30, 0); },
         Outcome::Ok,
         {writeSingle(OffsetCode, 500)}},
        {"camera offset -0 30' 0\" is -1800\"",
         [](Motion& m) { return m.SetCameraOffset(0, 30, 0, true); },
         Outcome::Ok,
         {writeSingle(OffsetCode, -500)}},
        {"camera offset reset is zero steps",
         [](Motion& m) { return m.ResetCameraOffset(); },
         Outcome::Ok,
         {writeSingle(OffsetCode, 0)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clear();
        const SettingResult r = c.run(*motion);
        EXPECT_EQ(r.outcome, c.outcome);
        EXPECT_EQ(r.stage, c.outcome == Outcome::OutOfRange ? SettingStage::Invalid : SettingStage::None);
        EXPECT_EQ(sent(), c.wire);
    }
    EXPECT_EQ(unit->parameter("position_range_limit_max", 1), 2700000);
    EXPECT_EQ(motion->values().focuserMaxStep, FocuserUnitsToSteps(100000, 3.0f));

    // A refused first write: the second is still made, nothing is stored.
    clear();
    bool refusing = false;
    onRequest = [&](const std::string& body) {
        if (body == ReadStatus && !refusing) {
            refusing = true;
            unit->refuseNextRequests(2); // the first write and its one retry
        }
    };
    const SettingResult refused = motion->SetFocuserLimits(200, 0);
    onRequest = nullptr;
    EXPECT_EQ(refused.outcome, Outcome::Refused);
    EXPECT_EQ(refused.stage, SettingStage::Write);
    EXPECT_FALSE(refused.error.isEmpty());
    EXPECT_EQ(sent(), (std::vector<std::string>{TorqueOn, ReadStatus, writeVector(LimitMax, 0, 2000),
                                                writeVector(LimitMax, 0, 2000), writeVector(LimitMin, 0, 0)}));
}

// A restart between the first write and the store: the setting is reported
// as not stored, and the unit never keeps half of it.
TEST_F(MotionTest, ASettingWhoseUnitRestartedPartWayIsNotReportedStored)
{
    connect();
    ASSERT_TRUE(motion->SetFocuserLimits(5000, 10).ok());
    const struct {
        const char* name;
        std::function<SettingResult(Motion&)> run;
        std::string restartAfter; // the request after whose answer the unit restarts
        int stores;
    } cases[] = {
        {"between the two limits", [](Motion& m) { return m.SetFocuserLimits(3000, 20); },
         writeVector(LimitMax, 0, 30000), 0},
        {"after the last limit", [](Motion& m) { return m.SetFocuserLimits(3000, 20); },
         writeVector(LimitMin, 0, 200), 0},
        {"after the backlash", [](Motion& m) { return m.SetFocuserBacklash(30); }, writeVector(Backlash, 0, 100, 2),
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clear();
        const int stores = unit->commandCount(kCmdStoreParameters);
        bool restarted = false;
        onRequest = [&](const std::string& body) {
            if (body == c.restartAfter && !restarted) {
                restarted = true;
                unit->powerCycle();
            }
        };
        const SettingResult r = c.run(*motion);
        onRequest = nullptr;
        EXPECT_EQ(r.outcome, Outcome::Restarted);
        EXPECT_EQ(r.stage, SettingStage::Save);
        EXPECT_TRUE(r.error.contains("restarted")) << r.error.toStdString();
        EXPECT_EQ(unit->commandCount(kCmdStoreParameters), stores + c.stores);
        unit->powerCycle();
        EXPECT_EQ(unit->parameter("position_range_limit_max", 0), 50000);
        EXPECT_EQ(unit->parameter("position_range_limit_min", 0), 100);
        EXPECT_EQ(unit->parameter("backlash_steps", 0), 0);
        ASSERT_TRUE(session->Connect("COM3", false).ok());
    }
}

TEST_F(MotionTest, RefusedOrVanishedUnitEndsTheMoveWithItsStage)
{
    connect();
    unit->refuseNextRequests(2);
    MoveResult r = motion->MoveFocuserTo(100);
    EXPECT_EQ(r.outcome, Outcome::Refused);
    EXPECT_EQ(r.stage, MoveStage::ReadPosition);
    EXPECT_EQ(unit->parameter("PC_target", 0), 0); // no target went out

    unit->setSilent(true);
    r = motion->MoveRotatorTo(20);
    EXPECT_EQ(r.outcome, Outcome::LinkError);
    EXPECT_EQ(r.stage, MoveStage::WriteTarget); // reported, not taken for a running move
    EXPECT_FALSE(r.started);
}

// Jog: press, the first tick asks whether the axis moves, later ticks read
// the position, the release stops it. A release before the unit reports the
// move sends no stop; a stop the line swallowed goes out when the link is back.
TEST_F(MotionTest, JogPressHoldRelease)
{
    connect();
    Motion::JogStep s = motion->JogPress(Axis::Focuser, false, false);
    EXPECT_EQ(s.event, Motion::JogEvent::Started);
    EXPECT_EQ(s.next, Motion::JogStartDelay);
    EXPECT_EQ(motion->JogPress(Axis::Focuser, false, false).event, Motion::JogEvent::Ignored);
    s = motion->JogTick(Axis::Focuser);
    EXPECT_EQ(s.event, Motion::JogEvent::Running);
    EXPECT_EQ(s.next, Motion::JogInterval);
    EXPECT_EQ(motion->JogTick(Axis::Focuser).event, Motion::JogEvent::Running);
    EXPECT_EQ(motion->JogRelease(Axis::Focuser).event, Motion::JogEvent::Stopped);
    EXPECT_EQ(sent(), (std::vector<std::string>{"04 01", ReadStatus, ReadFocPosition, "05 01"}));
    EXPECT_FALSE(unitMoving(0));

    // The rotator, fast and to the right, released before the first tick: it moves, so it is stopped.
    clear();
    EXPECT_EQ(motion->JogPress(Axis::Rotator, true, false).event, Motion::JogEvent::Started);
    EXPECT_EQ(motion->JogRelease(Axis::Rotator).event, Motion::JogEvent::Stopped);
    EXPECT_EQ(sent(), (std::vector<std::string>{"04 0A", ReadStatus, "05 02"}));
    EXPECT_FALSE(unitMoving(1));
}

TEST_F(MotionTest, JogThatNeverStartsSendsNoStop)
{
    connect();
    ASSERT_EQ(unit->position(0), 0); // at the minimum limit: jogging IN does not move
    for (bool releaseFirst : {true, false}) {
        SCOPED_TRACE(releaseFirst);
        clear();
        EXPECT_EQ(motion->JogPress(Axis::Focuser, false, true).event, Motion::JogEvent::Started);
        const Motion::JogStep s = releaseFirst ? motion->JogRelease(Axis::Focuser) : motion->JogTick(Axis::Focuser);
        EXPECT_EQ(s.event, Motion::JogEvent::Ended);
        EXPECT_EQ(motion->JogRelease(Axis::Focuser).event, Motion::JogEvent::None);
        EXPECT_EQ(sent(), (std::vector<std::string>{"04 11", ReadStatus}));
        EXPECT_EQ(motion->jogPhase(Axis::Focuser), Motion::JogPhase::Idle);
    }
    EXPECT_EQ(unit->commandCount(kCmdStop), 0);
}

TEST_F(MotionTest, JogStopLostWithTheLineGoesOutWhenTheUnitIsBack)
{
    connect();
    ASSERT_EQ(motion->JogPress(Axis::Focuser, false, false).event, Motion::JogEvent::Started);
    ASSERT_EQ(motion->JogTick(Axis::Focuser).event, Motion::JogEvent::Running);

    unit->unplug();
    EXPECT_EQ(session->Poll().outcome, Outcome::LinkError);
    const Motion::JogStep s = motion->JogTick(Axis::Focuser);
    EXPECT_EQ(s.event, Motion::JogEvent::StopFailed);
    EXPECT_TRUE(motion->stopPending(Axis::Focuser));
    EXPECT_EQ(motion->jogPhase(Axis::Focuser), Motion::JogPhase::Idle);

    ASSERT_TRUE(unit->replug());
    link();
    ASSERT_TRUE(unitMoving(0)); // the unit kept jogging while the line was gone
    ASSERT_TRUE(session->Connect("COM3", false).ok());
    EXPECT_FALSE(motion->stopPending(Axis::Focuser));
    EXPECT_FALSE(unitMoving(0));
}

} // namespace
