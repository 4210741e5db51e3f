// The device session without any window, against the simulated unit on a pty.
#include "Session.h"
#include "Commands.h"
#include "Communicationobjects.h"
#include "Configmodule.h"
#include "Mycom.h"
#include "Simulator.h"
#include "TempDir.h"

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

using namespace qz;
using namespace qz::device;

namespace {

// Each test gets a simulated unit on a pty reached through a COM3 symlink in a private ports
// folder, a configuration loaded from the default file, and a Session whose signals feed the
// counters below.
class SessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The ports folder is set before any port name is resolved, so "COM3" maps into this
        // test's temporary folder and not the user's.
        qputenv("QZ_PORTS_DIR", QByteArray::fromStdString((folder / "ports").string()));
        std::filesystem::create_directories(folder / "ports");
        qzsim::Options o;
        o.configFile = QZ_SOURCE_DIR "/data/config/default/config.xml";
        o.sleepAfter = qzsim::Millis(-1);
        // Runs on the unit's thread after it answered a request, outside its
        // lock, so a fault can land between two exact requests.
        o.trace = [this](const std::string& line) {
            // Only trace lines starting with "request " are passed on; the 8 characters of that
            // prefix are cut off and the text up to " ->" is the request body that the tests
            // match, such as "84 01".
            if (line.rfind("request ", 0) == 0 && onRequest)
                onRequest(line.substr(8, line.find(" ->") - 8));
        };
        unit = std::make_unique<qzsim::Unit>(o);
        ASSERT_TRUE(unit->start()) << unit->lastError();
        // The symlink is what resolvePortPath turns "COM3" into, so the Session opens the
        // simulator's pty by that name.
        std::filesystem::create_symlink(unit->portPath(), folder / "ports" / "COM3");

        comm.SetPort(new MyCOM(std::string()));
        // The configuration is bound to the communication object before loading, and the Session
        // is built only after the load returned an empty error.
        conf.setCommObject(&comm);
        ASSERT_EQ(conf.LoadConfiguration(QZ_SOURCE_DIR "/data/config/default/config.xml"), "");
        session = std::make_unique<Session>(comm, conf);
        // These lambdas have no context object, so Qt calls them directly on the emitting thread
        // and the counters change as soon as each signal is emitted.
        QObject::connect(session.get(), &Session::linkLost, [this] { ++losses; });
        QObject::connect(session.get(), &Session::snapshotUpdated, [this](const StatusSnapshot&) { ++updates; });
        QObject::connect(session.get(), &Session::transferProgress, [this](int, int max) { progressMax = max; });
    }
    void TearDown() override
    {
        // Cleared before the unit goes away, so no trace callback can reach a test lambda whose
        // captured locals are already gone.
        onRequest = nullptr;
        session.reset();
        unit.reset();
        qunsetenv("QZ_PORTS_DIR");
    }

    // Polls until done() or n cycles; true when done() held.
    bool pollUntil(const std::function<bool(const StatusSnapshot&)>& done, int n = 400)
    {
        // Any outcome other than Ok ends the wait with false at once instead of polling a lost
        // link n times.
        for (int i = 0; i < n; ++i) {
            if (session->Poll().outcome != Outcome::Ok)
                return false;
            if (done(session->snapshot()))
                return true;
        }
        return false;
    }
    // Counts both kinds of read the unit answered, so traffic per cycle can be measured as a
    // difference.
    int reads() const { return unit->commandCount(kCmdReadSingle) + unit->commandCount(kCmdReadVectorElement); }

    std::function<void(const std::string&)> onRequest;
    test::TempDir folder;
    std::unique_ptr<qzsim::Unit> unit;
    CommObjClass comm;
    TConf conf;
    std::unique_ptr<Session> session;
    int losses = 0;
    int updates = 0;
    int progressMax = -1;
};

TEST_F(SessionTest, ConnectsPollsAndMovesWithoutAWindow)
{
    // Before Connect, Poll reports NotConnected and the snapshot is not yet valid.
    EXPECT_EQ(session->Poll().outcome, Outcome::NotConnected);
    EXPECT_FALSE(session->snapshot().valid);

    // The lower-case name resolves to the same COM3 symlink.
    const ConnectResult c = session->Connect("com3", true);
    ASSERT_TRUE(c.ok()) << int(c.outcome);
    EXPECT_TRUE(session->IsLinked());
    EXPECT_GT(progressMax, 0); // the upload reported its progress
    StatusSnapshot s = session->snapshot();
    EXPECT_TRUE(s.valid && !s.stale && s.linked);
    EXPECT_TRUE(s.driver.known);
    EXPECT_EQ(s.driver.text, comm.IdentityText());
    EXPECT_TRUE(s.displayConnected);

    // These values are set on the unit directly; the checks below expect them in the snapshot
    // after one full cycle of Session::Phases polls.
    unit->setParameter("temperature", 0, -15);
    unit->setParameter("semiCircle_rotator", 0, 2);
    unit->raiseDiagnosis(9, 4);
    const int before = reads();
    // Each poll reports its phase index, so Phases polls visit 0 to Phases-1 once each.
    for (int i = 0; i < Session::Phases; ++i)
        EXPECT_EQ(session->Poll().phase, i);
    // Three reads per cycle plus one in phases 3 to 7.
    EXPECT_EQ(reads() - before, 8 * 3 + 5);
    s = session->snapshot();
    EXPECT_TRUE(s.awake); // the connection woke the driver
    EXPECT_EQ(s.temperature, -15);
    EXPECT_EQ(s.semicircle, 2);
    // The diagnosis raised with (9, 4) shows on axis[1] with errorCode[1] equal to 4, while
    // axis[0] stays clear.
    EXPECT_TRUE(s.axis[1].diagnosis);
    EXPECT_FALSE(s.axis[0].diagnosis);
    EXPECT_EQ(s.errorCode[1], 4);
    EXPECT_GE(s.cycle, 8u);

    const CommandResult m = session->MoveTo(Axis::Focuser, 500);
    ASSERT_TRUE(m.ok()) << m.linkError;
    // MoveTo reaches the unit as its PC_target parameter for index 0.
    EXPECT_EQ(unit->parameter("PC_target", 0), 500);
    bool sawMoving = false;
    // sawMoving stays true once any poll saw the focuser moving, so a short move is still caught.
    ASSERT_TRUE(pollUntil([&](const StatusSnapshot& x) {
        sawMoving = sawMoving || x.moving(Axis::Focuser);
        return x.position[0] == 500 && x.knownStill(Axis::Focuser);
    }));
    EXPECT_TRUE(sawMoving);
    EXPECT_EQ(losses, 0);

    // After Disconnect the snapshot keeps its values but is stale, and knownStill is false, so a
    // stopped axis is not claimed from old data.
    session->Disconnect();
    s = session->snapshot();
    EXPECT_TRUE(s.stale);
    EXPECT_FALSE(s.linked);
    EXPECT_FALSE(s.knownStill(Axis::Focuser));
}

TEST_F(SessionTest, EachConnectFailureHasItsOutcome)
{
    // No COM9 symlink exists in the ports folder, so the port cannot be opened.
    EXPECT_EQ(session->Connect("COM9", true).outcome, ConnectOutcome::PortNotOpen);
    unit->setSilent(true);
    // The port opens but the silent unit never answers, which gives a different outcome from the
    // one above.
    EXPECT_EQ(session->Connect("COM3", true).outcome, ConnectOutcome::NoAnswer);
    EXPECT_FALSE(session->IsLinked());
    EXPECT_EQ(session->Poll().outcome, Outcome::NotConnected);
    // Failed connects never emit linkLost, since no link was ever established.
    EXPECT_EQ(losses, 0);
}

// The unit goes away in the middle of polling, in three ways: the snapshot
// turns stale (keeping the last values, never "not moving" as fresh news),
// the loss is reported once, and nothing more is sent until a new connect.
TEST_F(SessionTest, ALostUnitMakesTheSnapshotStaleAndIsReportedOnce)
{
    // Each fault is applied in the middle of a move, and the same checks must hold for all three.
    const struct {
        const char* name;
        std::function<void(qzsim::Unit&)> fault;
    } cases[] = {
        {"unplugged", [](qzsim::Unit& u) { u.unplug(); }},
        {"silent", [](qzsim::Unit& u) { u.setSilent(true); }},
        {"garbage", [](qzsim::Unit& u) { u.corruptNextReplies(1000); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An earlier case may have unplugged the unit; it is replugged and the symlink recreated
        // to point at the pty path the unit now reports.
        if (!unit->running() || unit->portPath().empty()) {
            ASSERT_TRUE(unit->replug());
            std::filesystem::remove(folder / "ports" / "COM3");
            std::filesystem::create_symlink(unit->portPath(), folder / "ports" / "COM3");
        }
        // Faults left over from the previous case are cleared before connecting again.
        unit->setSilent(false);
        unit->corruptNextReplies(0);
        losses = 0;
        ASSERT_TRUE(session->Connect("COM3", true).ok());
        // A far target keeps the focuser moving, so the fault always lands during motion.
        unit->setParameter("PC_target", 0, 200000);
        ASSERT_TRUE(pollUntil([](const StatusSnapshot& x) { return x.moving(Axis::Focuser); }));

        c.fault(*unit);
        const PollResult r = session->Poll();
        EXPECT_EQ(r.outcome, Outcome::LinkError);
        // repaired means a repair was attempted within this poll, even though the poll still ends
        // in LinkError.
        EXPECT_TRUE(r.repaired);
        const StatusSnapshot s = session->snapshot();
        EXPECT_TRUE(s.stale);
        EXPECT_TRUE(s.valid);
        EXPECT_TRUE(s.moving(Axis::Focuser)); // the last values read, marked stale
        EXPECT_FALSE(s.knownStill(Axis::Focuser));
        EXPECT_FALSE(session->IsLinked());
        // After the loss, the status_register cell of the configuration document reads 0.
        EXPECT_EQ(conf.GetDeviceValue("QZ", "status_register", 0, 0).toLongLong(), 0);

        // Reads are counted before and after one more poll to show that nothing is sent once the
        // link is lost.
        const int sent = reads();
        EXPECT_EQ(session->Poll().outcome, Outcome::NotConnected);
        EXPECT_EQ(reads(), sent);
        EXPECT_EQ(losses, 1);
        // Setting the target to the current position stops the focuser, so the next case starts
        // from rest.
        unit->setParameter("PC_target", 0, unit->position(0)); // stop where it is
    }
}

TEST_F(SessionTest, ALostReplyIsRepairedWithinTheCycle)
{
    ASSERT_TRUE(session->Connect("COM3", true).ok());
    const int identifications = unit->commandCount(kCmdIdentify);
    unit->dropNextReplies(4); // both attempts of a transaction, twice
    const PollResult r = session->Poll();
    EXPECT_EQ(r.outcome, Outcome::Ok);
    EXPECT_TRUE(r.repaired);
    EXPECT_TRUE(session->IsLinked());
    EXPECT_FALSE(session->snapshot().stale);
    // The repair identifies the unit exactly once more, which is how it confirms the same unit is
    // still there.
    EXPECT_EQ(unit->commandCount(kCmdIdentify), identifications + 1);
    EXPECT_EQ(losses, 0);
}

// Checks that each request builder produces the listed command number and a single payload byte;
// the reset request has no payload at all.
TEST(Commands, PayloadsOfTheMotionCommands)
{
    const struct {
        Request r;
        std::uint8_t command;
        std::uint8_t byte;
    } cases[] = {
        {jogStartRequest(Axis::Focuser, false, true), 4, 0x11},
        {jogStartRequest(Axis::Focuser, true, true), 4, 0x15},
        {jogStartRequest(Axis::Focuser, false, false), 4, 0x01},
        {jogStartRequest(Axis::Focuser, true, false), 4, 0x05},
        {jogStartRequest(Axis::Rotator, false, true), 4, 0x22},
        {jogStartRequest(Axis::Rotator, true, true), 4, 0x2A},
        {jogStartRequest(Axis::Rotator, false, false), 4, 0x02},
        {jogStartRequest(Axis::Rotator, true, false), 4, 0x0A},
        {stopRequest(Axis::Focuser), 5, 1},
        {stopRequest(Axis::Rotator), 5, 2},
        {homingRequest(Axis::Focuser), 6, 1},
        {homingRequest(Axis::Rotator), 6, 2},
        {torqueRequest(false), 7, 3},
        {torqueRequest(true), 8, 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.r.command, c.command);
        // ASSERT ends the test before payload[0] is read from a payload of another size.
        ASSERT_EQ(c.r.payload.size(), 1u);
        EXPECT_EQ(c.r.payload[0], c.byte) << int(c.command);
    }
    EXPECT_EQ(resetDiagnosisRequest().command, 9);
    EXPECT_TRUE(resetDiagnosisRequest().payload.empty());
}

TEST_F(SessionTest, CommandsReachTheUnitAndReportRefusals)
{
    // Before Connect, commands return NotConnected, and the unit's counters below show nothing was
    // sent.
    EXPECT_EQ(session->Torque(true).outcome, Outcome::NotConnected);
    EXPECT_EQ(session->Stop(Axis::Focuser).outcome, Outcome::NotConnected);
    EXPECT_EQ(unit->commandCount(kCmdTorqueOn) + unit->commandCount(kCmdStop), 0);

    ASSERT_TRUE(session->Connect("COM3", true).ok());
    EXPECT_TRUE(session->Torque(false).ok());
    // The limit of 3 polls bounds how soon the torque change must appear in the snapshot.
    ASSERT_TRUE(pollUntil([](const StatusSnapshot& x) { return !x.awake; }, 3));
    EXPECT_TRUE(session->WakeDriver());
    ASSERT_TRUE(pollUntil([](const StatusSnapshot& x) { return x.awake; }, 3));

    EXPECT_TRUE(session->JogStart(Axis::Rotator, true, false).ok());
    ASSERT_TRUE(pollUntil([](const StatusSnapshot& x) { return x.moving(Axis::Rotator); }, 20));
    EXPECT_TRUE(session->JogStop(Axis::Rotator).ok());
    ASSERT_TRUE(pollUntil([](const StatusSnapshot& x) { return x.knownStill(Axis::Rotator); }));

    EXPECT_TRUE(session->Home(Axis::Focuser).ok());
    EXPECT_EQ(unit->commandCount(kCmdHomingStart), 1);
    ASSERT_TRUE(pollUntil([](const StatusSnapshot& x) { return x.axis[0].origin && !x.moving(Axis::Focuser); }));

    unit->raiseDiagnosis(1, 2);
    EXPECT_TRUE(session->ResetDiagnosis().ok());
    EXPECT_EQ(unit->commandCount(kCmdResetDiagnosis), 2);
    ASSERT_TRUE(pollUntil([](const StatusSnapshot& x) { return !x.axis[0].diagnosis; }, 3));

    std::int32_t v = 0;
    ASSERT_TRUE(session->WriteParameter("backlash_steps", 0, 37).ok());
    ASSERT_TRUE(session->ReadParameter("backlash_steps", 0, v).ok());
    EXPECT_EQ(v, 37);
    // An unknown parameter name yields Failed, not Refused or LinkError.
    EXPECT_EQ(session->ReadParameter("no_such_parameter", 0, v).outcome, Outcome::Failed);

    // Two refusals are queued so both attempts of the Stop transaction are refused and the refusal
    // becomes its final result.
    unit->refuseNextRequests(2, static_cast<std::uint8_t>(qzsim::DeviceError::BadArgument));
    const CommandResult r = session->Stop(Axis::Focuser);
    EXPECT_EQ(r.outcome, Outcome::Refused);
    EXPECT_EQ(r.deviceCode, static_cast<int>(qzsim::DeviceError::BadArgument));
    EXPECT_TRUE(session->IsLinked()); // a refusal is an answer, not a lost link
}

TEST_F(SessionTest, SharedLinkCountsItsClients)
{
    // The link is taken with false and then dropped, so the client count starts from a fresh,
    // unlinked state.
    ASSERT_TRUE(session->Connect("COM3", false).ok());
    session->Disconnect();
    EXPECT_TRUE(session->SetClientConnected(false).ok()); // give-back without take
    EXPECT_EQ(session->clientCount(), 0);
    EXPECT_TRUE(session->SetClientConnected(true).ok());
    EXPECT_TRUE(session->IsLinked());
    // A second take only raises the count; releasing one of two leaves the link up, and the last
    // release closes it.
    EXPECT_TRUE(session->SetClientConnected(true).ok());
    EXPECT_EQ(session->clientCount(), 2);
    EXPECT_TRUE(session->SetClientConnected(false).ok());
    EXPECT_TRUE(session->IsLinked());
    EXPECT_TRUE(session->SetClientConnected(false).ok());
    EXPECT_FALSE(session->IsLinked());
    EXPECT_EQ(session->clientCount(), 0);
}

// Another thread copies the snapshot while cycles run; each copy is whole
// (a register and the bits made from it never disagree).
TEST_F(SessionTest, SnapshotIsReadableFromAnotherThreadWhilePolling)
{
    ASSERT_TRUE(session->Connect("COM3", true).ok());
    unit->setParameter("PC_target", 0, 3000);
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::atomic<int> copies{0};
    // The reader copies the snapshot in a tight loop until stop is set, while this thread runs the
    // polls.
    std::thread reader([&] {
        while (!stop) {
            const StatusSnapshot s = session->snapshot();
            // A copy is torn when moving() disagrees with the FocMoving bit of the statusRegister
            // in that same copy.
            if (s.moving(Axis::Focuser) != hasBits(s.statusRegister, status::FocMoving))
                ++torn;
            ++copies;
        }
    });
    for (int i = 0; i < 20; ++i)
        session->Poll();
    // The reader is stopped and joined before its counters are checked.
    stop = true;
    reader.join();
    EXPECT_EQ(torn, 0);
    EXPECT_GT(copies, 0);
}

TEST(DeviceLayer, LinksNoWidgets)
{
    // QZ_DEVICE_LINKS and QZ_CONFIG_LINKS are build-time strings naming the libraries each layer
    // links.
    const std::string own = QZ_DEVICE_LINKS;
    EXPECT_EQ(own.find("Widgets"), std::string::npos) << own;
    EXPECT_EQ(own.find("qzui"), std::string::npos) << own;
    const std::string config = QZ_CONFIG_LINKS;
    // If the configuration layer still links Widgets, the test is skipped rather than failed.
    if (config.find("Widgets") != std::string::npos)
        GTEST_SKIP() << "the configuration document still links Qt Widgets: " << config;
}

} // namespace

namespace {

// The cells a download writes, in the order it writes them.
int persistentCells(TConf& conf)
{
    // Each property listed by ListProperties("QZ", 1) counts 1 if it is Single and its vector
    // length otherwise; two singles and one vector of 4 give 6.
    int n = 0;
    for (const QString& mname : conf.ListProperties("QZ", 1)) {
        const XmlNode p = conf.FindProperty("QZ", -1, mname);
        n += TConf::DescribeProperty(p).shape == PropShape::Single ? 1 : TConf::VectorLength(p);
    }
    return n;
}

void setConfigValue(TConf& conf, const char* mname, int value)
{
    const XmlNode p = conf.FindProperty("QZ", -1, QString::fromLatin1(mname));
    // Writes the value into the cell at row 0, column 0 of the property's configData.
    TConf::FindCell(TConf::FindRow(p.child("configData"), 0), 0)->cell.text().set(value);
}

bool isWrite(const std::string& body)
{
    // rfind(prefix, 0) == 0 is a prefix test: bodies starting with "81 " or "83 " are counted as
    // writes.
    return body.rfind("81 ", 0) == 0 || body.rfind("83 ", 0) == 0;
}

} // namespace

// A unit that restarts part-way loses the writes made before the restart;
// the store after it would keep a mix. Whatever happens between the first
// write and the store, only a clean run reports the set stored, and a unit
// that restarted never stores half of it.
TEST_F(SessionTest, ADownloadIsReportedStoredOnlyWhenTheUnitStoredItWhole)
{
    ASSERT_TRUE(session->Connect("COM3", true).ok());
    // cells is the number of writes a full download makes; the fault hook uses writes == cells to
    // recognise the last one.
    const int cells = persistentCells(conf);
    ASSERT_GT(cells, 10);
    enum class Fault { None, RestartMidway, RestartAfterLastWrite, RestartBeforeStore, StoreRefused, SilentAfterLastWrite };
    const struct {
        const char* name;
        Fault fault;
        Outcome outcome;
        int stores;    // store commands the unit answered (a refusal is an answer, and it is tried twice)
        bool newValue; // backlash_steps after the next restart is the new value
    } cases[] = {
        {"no fault", Fault::None, Outcome::Ok, 1, true},
        {"restart after a third of the writes", Fault::RestartMidway, Outcome::Restarted, 0, false},
        {"restart between the last write and the store", Fault::RestartAfterLastWrite, Outcome::Restarted, 0, false},
        {"restart just before the store", Fault::RestartBeforeStore, Outcome::Restarted, 1, false},
        {"store refused", Fault::StoreRefused, Outcome::Refused, 2, false},
        {"silent after the last write", Fault::SilentAfterLastWrite, Outcome::LinkError, 0, false},
    };
    int value = 400;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(unit->setParameter("backlash_steps", 0, 5));
        // After the power cycle the unit holds only its stored values, so storedBefore is what the
        // previous case actually stored, not the 5 set just above.
        unit->powerCycle(); // the unit's stored backlash stays whatever the last case left
        const std::int32_t storedBefore = *unit->parameter("backlash_steps", 0);
        ASSERT_TRUE(session->Connect("COM3", false).ok());
        // ++value gives each case a fresh value (401, 402 and so on), so a store from an earlier
        // case cannot pass for this one.
        setConfigValue(conf, "backlash_steps", ++value);
        const int storesBefore = unit->commandCount(kCmdStoreParameters);
        int writes = 0, statusReads = 0;
        // Runs on the unit's thread after each answered request, counting writes and "84 01"
        // requests and injecting the case's fault at an exact point in that sequence.
        onRequest = [&](const std::string& body) {
            writes += isWrite(body);
            statusReads += body == "84 01";
            const bool lastWrite = isWrite(body) && writes == cells;
            switch (c.fault) {
            case Fault::None: break;
            case Fault::RestartMidway:
                // With 30 cells, for example, the restart follows the 10th write.
                if (isWrite(body) && writes == cells / 3)
                    unit->powerCycle();
                break;
            case Fault::RestartAfterLastWrite:
                if (lastWrite)
                    unit->powerCycle();
                break;
            case Fault::RestartBeforeStore:
                if (body == "84 01" && statusReads == 2) // the check before the store
                    unit->powerCycle();
                break;
            case Fault::StoreRefused:
                // Two refusals cover both attempts of the store, which is why this case expects
                // two answered store commands.
                if (body == "84 01" && statusReads == 2)
                    unit->refuseNextRequests(2);
                break;
            case Fault::SilentAfterLastWrite:
                if (lastWrite)
                    unit->setSilent(true);
                break;
            }
        };
        const TransferResult t = session->DownloadConfiguration();
        // The hook is removed before the faults are cleared, so nothing is injected during the
        // clean-up.
        onRequest = nullptr;
        unit->setSilent(false);
        unit->refuseNextRequests(0);
        EXPECT_EQ(t.outcome, c.outcome) << t.error.toStdString();
        // In every case all writes are sent; the faults decide only what happens to them
        // afterwards.
        EXPECT_EQ(writes, cells);
        EXPECT_EQ(unit->commandCount(kCmdStoreParameters) - storesBefore, c.stores);
        if (c.outcome == Outcome::Restarted) {
            EXPECT_TRUE(t.error.contains("restarted")) << t.error.toStdString();
        }
        // A last power cycle shows what the unit really stored, independent of its live values.
        unit->powerCycle();
        EXPECT_EQ(*unit->parameter("backlash_steps", 0), c.newValue ? value : storedBefore);
    }
}

TEST(StoreGuard, ARestartIsTheLossOfTheAwakeBitsWithNoOriginKept)
{
    constexpr std::uint32_t awake = status::AwakeLow | status::AwakeHigh;
    const struct {
        std::uint32_t before, after;
        bool restart;
    } cases[] = {
        {awake, awake, false},
        {awake | status::FocMoving, awake, false},
        {awake, 0, true},
        {awake, status::AwakeLow, true},
        {awake | status::FocOrigin, status::FocOrigin, false}, // fell asleep, kept its origin
        {awake | status::FocOrigin, 0, true},
        {awake | status::RotOrigin, status::FocOrigin, true}, // an origin acquired since does not count
        {0, 0, false},
    };
    // By these cases, losing either awake bit is a restart unless an origin that was set before is
    // still set afterwards, and 0 to 0 is no restart.
    for (const auto& c : cases)
        EXPECT_EQ(Session::restartBetween(c.before, c.after), c.restart) << c.before << " -> " << c.after;
}

// A repair reopens the port by name; whoever answers there must be the unit
// of the connection, or the session ends and says what changed.
TEST_F(SessionTest, ARepairThatFindsAnotherUnitDisconnectsAndSaysWhatChanged)
{
    ASSERT_TRUE(session->Connect("COM3", true).ok());
    ASSERT_EQ(session->Poll().outcome, Outcome::Ok);

    // The hand display went with the glitch.
    unit->setDisplayPresent(false);
    // Four dropped replies force a repair within this poll, and the repair finds the display
    // missing.
    unit->dropNextReplies(4);
    PollResult r = session->Poll();
    EXPECT_EQ(r.outcome, Outcome::LinkError);
    EXPECT_TRUE(r.repaired && r.unitChanged);
    EXPECT_TRUE(r.error.contains("hand display connected before, not now")) << r.error.toStdString();
    EXPECT_FALSE(session->IsLinked());
    // The port is actually closed, not merely marked as unlinked.
    EXPECT_FALSE(comm.GetPort()->IsOpen());
    EXPECT_EQ(losses, 1);

    // Another unit (another driver version) now under the port's name: the
    // link's own reopen after a failed attempt finds it.
    unit->setDisplayPresent(true);
    ASSERT_TRUE(session->Connect("COM3", true).ok());
    qzsim::Options o;
    o.configFile = QZ_SOURCE_DIR "/data/config/default/config.xml";
    // Only versionMinor differs from the first unit's identity.
    o.identity.versionMinor = 5;
    qzsim::Unit other(o);
    ASSERT_TRUE(other.start()) << other.lastError();
    std::filesystem::remove(folder / "ports" / "COM3");
    // Repointing the symlink makes a reopen of "COM3" reach the other unit's pty.
    std::filesystem::create_symlink(other.portPath(), folder / "ports" / "COM3");
    // Silencing the first unit makes the link fail and reopen the port by name, which then finds
    // the other unit.
    unit->setSilent(true);
    r = session->Poll();
    EXPECT_EQ(r.outcome, Outcome::LinkError);
    EXPECT_TRUE(r.unitChanged);
    EXPECT_TRUE(r.error.contains("driver 1.4 (M:258 C:3 MS:7) before, 1.5 (M:258 C:3 MS:7) now"))
        << r.error.toStdString();
    EXPECT_FALSE(session->IsLinked());
    EXPECT_EQ(losses, 2);
    EXPECT_EQ(session->Poll().outcome, Outcome::NotConnected); // nothing goes to the other unit from now on
}
