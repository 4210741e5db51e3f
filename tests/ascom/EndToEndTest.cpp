// HTTP clients against the real driver server over the unit's owner and the
// simulated unit, with no window: the shared link, moves of both axes read
// back, the refusals, and the exact bytes on the wire.

#include "AlpacaServer.h"
#include "Configmodule.h"
#include "DriverServer.h"
#include "HttpClient.h"
#include "PanelFixture.h"
#include "PositionHistory.h"
#include "ProgramFolder.h"
#include "TempCompSettings.h"
#include "Unit.h"
#include "UnitHost.h"

#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QMessageBox>
#include <QTcpServer>
#include <QJsonArray>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

using namespace qz::ascom;
using qz::test::HttpClient;

namespace {

struct EndToEnd : ::testing::Test {
    EndToEnd()
    {
        // Pins the default QLocale to C, so anything formatted through QLocale does not depend on
        // the machine running the tests.
        QLocale::setDefault(QLocale::c());
        qzsim::Options o;
        const auto start = qzsim::Clock::now();
        // The simulated unit and the Unit below read the same model clock, a fixed start plus
        // elapsedMs. Changing elapsedMs moves time for both at once, and no wall time enters the
        // tests.
        o.now = [this, start] { return start + std::chrono::milliseconds(elapsedMs.load()); };
        // Each trace line is stored under traceMutex because it comes from the unit's thread. The
        // onRequest hook runs only after the lock is released, so a hook that calls requests()
        // does not block on the non-recursive mutex.
        o.trace = [this](const std::string& line) {
            const QString l = QString::fromStdString(line);
            {
                std::lock_guard lock(traceMutex);
                trace.push_back(l);
            }
            if (onRequest)
                onRequest(l);
        };
        f.startUnit(std::move(o));
        qz::device::Unit::Options u;
        // With a manual timer the Unit polls only when runFor calls onTick, so every poll cycle in
        // a test happens exactly where the test asks for it.
        u.pollTimer = std::make_unique<qz::device::ManualTickTimer>();
        u.clock = [this, start] { return start + std::chrono::milliseconds(elapsedMs.load()); };
        unit = std::make_unique<qz::device::Unit>(std::move(u));
        // An empty string from LoadConfiguration means the file loaded without error.
        EXPECT_EQ(unit->conf().LoadConfiguration(QZ_SOURCE_DIR "/data/config/default/config.xml"), QString());
        unit->setPortName("COM3");
        host = std::make_unique<UnitHost>(*unit);
        // These signals may arrive from other threads, so both lists are appended under the same
        // mutex as the trace. logText and the notices check call processEvents first to deliver
        // any queued emissions.
        QObject::connect(host.get(), &UnitHost::logLine, [this](const QString& l) {
            std::lock_guard lock(traceMutex);
            log << l;
        });
        QObject::connect(host.get(), &UnitHost::clientNotice, [this](const QString& n) {
            std::lock_guard lock(traceMutex);
            notices << n;
        });
        AlpacaOptions a;
        // Port 0 lets the system choose a free port, which server->port() reports to the client.
        // Discovery is off, so no UDP listener is opened.
        a.port = 0;
        a.discovery = false;
        server = std::make_unique<AlpacaServer>(*host, com, a);
        // The result is kept rather than asserted here, and each test stops at its first line when
        // the server could not start.
        started = server->start();
        client = std::make_unique<HttpClient>(server->port());
    }
    // The explicit resets run before any member is destroyed. They remove the client, server, host
    // and unit in that order, each before what it was built on. Without them, reverse declaration
    // order would destroy com before host and unit.
    ~EndToEnd() override
    {
        client.reset();
        server.reset();
        host.reset();
        unit.reset();
    }
    // A trace line reads like "request 84 01 -> …". section keeps only the text before " -> ", so
    // tests compare the bytes sent and not the unit's replies.
    QStringList requests()
    {
        std::lock_guard lock(traceMutex);
        QStringList out;
        for (const QString& t : trace)
            out << t.section(" -> ", 0, 0);
        return out;
    }
    void clearTrace()
    {
        std::lock_guard lock(traceMutex);
        trace.clear();
    }
    QString logText()
    {
        // Delivers any queued logLine signals before the text is joined.
        QCoreApplication::processEvents();
        std::lock_guard lock(traceMutex);
        return log.join('\n');
    }
    // Model time passes; the unit's cadence runs one cycle.
    void runFor(int ms)
    {
        // Time is advanced before the tick, so the cycle sees the new time. One call runs exactly
        // one cycle whatever ms is, and runFor(0) runs a cycle with no time passing.
        elapsedMs += ms;
        unit->pollTimer().onTick();
    }
    // Returns the Alpaca "Value" member of a GET reply. An error reply without it gives an
    // undefined QJsonValue, which fails any equality check.
    QJsonValue value(const QByteArray& path) { return client->get(path).json()["Value"]; }
    // Alpaca errors arrive with HTTP 200, so the status is asserted here. The returned ErrorNumber
    // is 0 on success, and ErrorMessage is kept in lastMessage for message checks.
    int put(const QByteArray& path, const QByteArray& form)
    {
        const auto r = client->put(path, form);
        EXPECT_EQ(r.status, 200) << path.data();
        lastMessage = r.json()["ErrorMessage"].toString();
        return r.json()["ErrorNumber"].toInt();
    }

    qz::test::PanelFixture f;
    std::function<void(const QString&)> onRequest; // the unit's thread, after each request
    std::atomic<long long> elapsedMs{0};
    std::mutex traceMutex;
    QStringList trace;
    QStringList log;
    QStringList notices;
    QString lastMessage;
    std::unique_ptr<qz::device::Unit> unit;
    std::unique_ptr<UnitHost> host;
    // The COM server runs in standalone mode; its objectCount is checked once every client has
    // gone.
    ComServer com{StartMode::Standalone};
    std::unique_ptr<AlpacaServer> server;
    bool started = false;
    std::unique_ptr<HttpClient> client;
};

} // namespace

// The link is shared across devices. The first Connected=True opens it, and only the last
// Connected=False closes it. Each client's Connected read reflects its own state, so client 1
// reads false while the link stays up for client 2.
TEST_F(EndToEnd, TwoClientsShareThePanelsLink)
{
    ASSERT_TRUE(started);
    EXPECT_EQ(value("/api/v1/focuser/0/connected?ClientID=1"), QJsonValue(false));
    EXPECT_EQ(put("/api/v1/focuser/0/connected", "Connected=True&ClientID=1"), 0); // connects
    EXPECT_TRUE(unit->IsLinked());
    EXPECT_EQ(put("/api/v1/rotator/0/connected", "Connected=True&ClientID=2"), 0);
    EXPECT_EQ(unit->clientCount(), 2);
    EXPECT_EQ(put("/api/v1/focuser/0/connected", "Connected=False&ClientID=1"), 0);
    EXPECT_TRUE(unit->IsLinked());
    EXPECT_EQ(value("/api/v1/rotator/0/connected?ClientID=2"), QJsonValue(true));
    EXPECT_EQ(value("/api/v1/focuser/0/connected?ClientID=1"), QJsonValue(false));
    EXPECT_EQ(put("/api/v1/rotator/0/connected", "Connected=False&ClientID=2"), 0); // disconnects
    EXPECT_FALSE(unit->IsLinked());
    EXPECT_EQ(unit->clientCount(), 0);
    // After the last disconnect the COM server must hold no objects either.
    EXPECT_EQ(com.objectCount(), 0);
    EXPECT_EQ(value("/api/v1/rotator/0/connected?ClientID=2"), QJsonValue(false));
}

TEST_F(EndToEnd, MovesBothAxesAndReadsThemBack)
{
    ASSERT_TRUE(started);
    ASSERT_EQ(put("/api/v1/focuser/0/connected", "Connected=True&ClientID=7"), 0);
    ASSERT_EQ(put("/api/v1/rotator/0/connected", "Connected=True&ClientID=7"), 0);
    // One poll cycle with no model time, so the unit's values are read before the first GET.
    runFor(0);
    EXPECT_EQ(value("/api/v1/focuser/0/maxstep?ClientID=7"), QJsonValue(166667)); // (500000 + 1.5) / 3 + 0.05
    EXPECT_DOUBLE_EQ(value("/api/v1/focuser/0/stepsize?ClientID=7").toDouble(), 3.0 * 0.1);

    clearTrace();
    ASSERT_EQ(put("/api/v1/focuser/0/move", "Position=1000&ClientID=7"), 0);
    // The present position (code 2, element 0), PC_target (code 3) element 0 :=
    // 1000 big-endian, then the status register (code 1) until the axis moves.
    EXPECT_EQ(requests(), (QStringList{"request 80 02 00", "request 81 03 00 00 00 03 E8", "request 84 01"}));

    clearTrace();
    ASSERT_EQ(put("/api/v1/rotator/0/moveabsolute", "Position=90&ClientID=7"), 0);
    // PC_target element 1 := UnitsToSteps(90 * 3600 arcseconds) = 90000 (0x00015F90),
    // then the status register.
    EXPECT_EQ(requests(), (QStringList{"request 81 03 01 00 01 5F 90", "request 84 01"}));
    // The target is read back in degrees straight after the move, before any poll.
    EXPECT_NEAR(value("/api/v1/rotator/0/targetposition?ClientID=7").toDouble(), 90.0, 1e-6);

    // The first cycle must see both axes moving. 120 s of model time then passes with a cycle, and
    // the further cycle after it is the one whose at-rest reads are checked.
    runFor(100);
    EXPECT_EQ(value("/api/v1/focuser/0/ismoving?ClientID=7"), QJsonValue(true));
    EXPECT_EQ(value("/api/v1/rotator/0/ismoving?ClientID=7"), QJsonValue(true));
    runFor(120000);
    runFor(100);
    EXPECT_EQ(value("/api/v1/focuser/0/ismoving?ClientID=7"), QJsonValue(false));
    EXPECT_EQ(value("/api/v1/rotator/0/ismoving?ClientID=7"), QJsonValue(false));
    EXPECT_EQ(value("/api/v1/focuser/0/position?ClientID=7"), QJsonValue(1000));
    EXPECT_NEAR(value("/api/v1/rotator/0/position?ClientID=7").toDouble(), 90.0, 1e-6);

    clearTrace();
    ASSERT_EQ(put("/api/v1/rotator/0/halt", "ClientID=7"), 0);
    // A rotator halt sends a single command, with no status read after it.
    EXPECT_EQ(requests(), QStringList{"request 05 02"});

    // IN lines record client calls and OUT lines record answers; both must appear in the host's
    // log.
    const QString log = logText();
    EXPECT_TRUE(log.contains(" [IN] [FOC]:Move(1000)"));
    EXPECT_TRUE(log.contains(" [IN] [ROT]:MoveAbsolute(90)"));
    EXPECT_TRUE(log.contains(" [OUT] [ROT]:get_IsMoving(0)"));
    EXPECT_EQ(put("/api/v1/focuser/0/connected", "Connected=False&ClientID=7"), 0);
    EXPECT_EQ(put("/api/v1/rotator/0/connected", "Connected=False&ClientID=7"), 0);
    // Once the same client has given back both devices, no client remains and the link closes.
    EXPECT_FALSE(unit->IsLinked());
}

// The move itself reads the status register (request 84 01 above), so IsMoving is already true
// when the PUT returns, without waiting for a poll cycle.
TEST_F(EndToEnd, IsMovingIsTrueWhenTheMoveReturns)
{
    ASSERT_TRUE(started);
    ASSERT_EQ(put("/api/v1/focuser/0/connected", "Connected=True&ClientID=5"), 0);
    ASSERT_EQ(put("/api/v1/rotator/0/connected", "Connected=True&ClientID=5"), 0);
    runFor(0);
    // No poll between the move and the read.
    ASSERT_EQ(put("/api/v1/focuser/0/move", "Position=300&ClientID=5"), 0);
    EXPECT_EQ(value("/api/v1/focuser/0/ismoving?ClientID=5"), QJsonValue(true));
    ASSERT_EQ(put("/api/v1/rotator/0/moveabsolute", "Position=2&ClientID=5"), 0);
    EXPECT_EQ(value("/api/v1/rotator/0/ismoving?ClientID=5"), QJsonValue(true));
    EXPECT_NEAR(value("/api/v1/rotator/0/targetposition?ClientID=5").toDouble(), 2.0, 1e-6);

    // Both moves end long before the next poll: the first read after it
    // says stopped, and the positions it carries are the targets.
    elapsedMs += 60000;
    // No cycle has run since the time jump, so the cached state still says moving even though
    // model time is past the end of the move.
    EXPECT_EQ(value("/api/v1/focuser/0/ismoving?ClientID=5"), QJsonValue(true));
    // This cycle finds both axes stopped.
    runFor(100);
    EXPECT_EQ(value("/api/v1/focuser/0/ismoving?ClientID=5"), QJsonValue(false));
    EXPECT_EQ(value("/api/v1/focuser/0/position?ClientID=5"), QJsonValue(300));
    EXPECT_EQ(value("/api/v1/rotator/0/ismoving?ClientID=5"), QJsonValue(false));
    EXPECT_NEAR(value("/api/v1/rotator/0/position?ClientID=5").toDouble(), 2.0, 1e-6);

    // The focuser stops between the cycle's position read and its status
    // read: the cycle that reports it at rest still carries the final step.
    ASSERT_EQ(put("/api/v1/focuser/0/move", "Position=900&ClientID=5"), 0);
    runFor(10);
    ASSERT_EQ(value("/api/v1/focuser/0/ismoving?ClientID=5"), QJsonValue(true));
    // The hook fires during the cycle's position read (code 2, element 0) and adds 60 s of model
    // time, so the move ends before that same cycle's status read. It clears itself so it fires
    // only once.
    onRequest = [this](const QString& line) {
        if (line.startsWith("request 80 02 00")) {
            onRequest = nullptr;
            elapsedMs += 60000;
        }
    };
    runFor(0);
    // Cleared again in case the hook never fired, so it cannot act during later reads.
    onRequest = nullptr;
    EXPECT_EQ(value("/api/v1/focuser/0/ismoving?ClientID=5"), QJsonValue(false));
    EXPECT_EQ(value("/api/v1/focuser/0/position?ClientID=5"), QJsonValue(900));
    // The DeviceState array must agree with the separate reads. Element 0 is checked for IsMoving
    // false and element 1 for position 900.
    const QJsonArray state = value("/api/v1/focuser/0/devicestate?ClientID=5").toArray();
    ASSERT_GE(state.size(), 2);
    EXPECT_EQ(state[0]["Value"], QJsonValue(false));
    EXPECT_EQ(state[1]["Value"], QJsonValue(900));
}

TEST_F(EndToEnd, RotatorSyncAndMechanicalMovesOnTheWire)
{
    ASSERT_TRUE(started);
    ASSERT_EQ(put("/api/v1/rotator/0/connected", "Connected=True&ClientID=6"), 0);
    runFor(0);
    EXPECT_NEAR(value("/api/v1/rotator/0/position?ClientID=6").toDouble(), 0.0, 1e-6);

    clearTrace();
    // On failure, the refusal text is printed with the assertion.
    ASSERT_EQ(put("/api/v1/rotator/0/sync", "Position=10.5&ClientID=6"), 0) << lastMessage.toStdString();
    // offset_rotatore := 10500 steps (0x2904), as the operator's entry writes it.
    EXPECT_EQ(requests(), QStringList{"request 83 07 00 00 29 04"});
    // Read at once, before any poll: the camera angle is the synced one,
    // the mechanical angle has not moved.
    EXPECT_NEAR(value("/api/v1/rotator/0/position?ClientID=6").toDouble(), 10.5, 1e-6);
    // A sync changes only the camera frame, so the mechanical angle stays at 0.
    EXPECT_NEAR(value("/api/v1/rotator/0/mechanicalposition?ClientID=6").toDouble(), 0.0, 1e-6);
    runFor(100);
    EXPECT_NEAR(value("/api/v1/rotator/0/position?ClientID=6").toDouble(), 10.5, 1e-6);

    // Past the unit's offset limits: refused with them, nothing sent.
    clearTrace();
    // 0x401 is the ASCOM InvalidValue error. An offset of 40 is outside the unit's -20 to 20
    // range, so the request is refused before anything is written.
    EXPECT_EQ(put("/api/v1/rotator/0/sync", "Position=40&ClientID=6"), 0x401);
    EXPECT_TRUE(lastMessage.contains("-20 to 20")) << lastMessage.toStdString();
    EXPECT_EQ(requests(), QStringList());
    EXPECT_EQ(put("/api/v1/rotator/0/sync", "Position=350&ClientID=6"), 0); // -10 by the short way round
    runFor(100);
    EXPECT_NEAR(value("/api/v1/rotator/0/position?ClientID=6").toDouble(), 350.0, 1e-6);

    // A mechanical move ignores the offset: PC_target[1] := 90000.
    clearTrace();
    ASSERT_EQ(put("/api/v1/rotator/0/movemechanical", "Position=90&ClientID=6"), 0);
    EXPECT_EQ(requests(), (QStringList{"request 81 03 01 00 01 5F 90", "request 84 01"}));
    EXPECT_EQ(value("/api/v1/rotator/0/ismoving?ClientID=6"), QJsonValue(true));
    // After syncing 350 at mechanical 0, the camera angle is mechanical minus 10. A mechanical
    // target of 90 therefore reads as 80 in the synced frame.
    EXPECT_NEAR(value("/api/v1/rotator/0/targetposition?ClientID=6").toDouble(), 80.0, 1e-6);
    runFor(120000);
    runFor(100);
    EXPECT_NEAR(value("/api/v1/rotator/0/mechanicalposition?ClientID=6").toDouble(), 90.0, 1e-6);
    EXPECT_NEAR(value("/api/v1/rotator/0/position?ClientID=6").toDouble(), 80.0, 1e-6);

    // An absolute move is in the synced frame: 100 is mechanical 110.
    clearTrace();
    ASSERT_EQ(put("/api/v1/rotator/0/moveabsolute", "Position=100&ClientID=6"), 0);
    // Camera 100 plus the offset of 10 gives mechanical 110. At 1000 steps per degree (90 gave
    // 90000), that is 110000 steps, or 0x0001ADB0.
    EXPECT_EQ(requests(), (QStringList{"request 81 03 01 00 01 AD B0", "request 84 01"}));

    const QString log = logText();
    EXPECT_TRUE(log.contains(" [IN] [ROT]:Sync(10.5)"));
    EXPECT_TRUE(log.contains(" [IN] [ROT]:MoveMechanical(90)"));
    EXPECT_TRUE(log.contains(" [OUT] [ROT]:get_MechanicalPosition(0)"));
}

// Reads that need the unit answer NotConnected once the unit is gone, never
// the last values as if they were fresh.
TEST_F(EndToEnd, ReadsOfALostUnitAnswerNotConnected)
{
    ASSERT_TRUE(started);
    ASSERT_EQ(put("/api/v1/focuser/0/connected", "Connected=True&ClientID=5"), 0);
    runFor(0);
    // Baseline: while the link is up, the same read succeeds.
    EXPECT_EQ(client->get("/api/v1/focuser/0/position?ClientID=5").json()["ErrorNumber"].toInt(), 0);
    // The simulated unit disappears from under the Unit; the next cycle's requests fail.
    f.unit->unplug();
    runFor(100); // the cycle fails, and so does its one repair
    EXPECT_FALSE(unit->IsLinked());
    // Each of these reads needs the unit, and each must answer 0x407 (NotConnected) instead of a
    // cached value.
    for (const char* member : {"position", "ismoving", "temperature"}) {
        const QJsonObject o = client->get(QByteArray("/api/v1/focuser/0/") + member + "?ClientID=5").json();
        EXPECT_EQ(o["ErrorNumber"].toInt(), 0x407) << member;
    }
    EXPECT_EQ(client->get("/api/v1/rotator/0/position?ClientID=5").json()["ErrorNumber"].toInt(), 0x407);
}

TEST_F(EndToEnd, RefusedMovesAnswerAlpacaErrorsAndSendNothing)
{
    ASSERT_TRUE(started);
    // Each case pairs a request with the ASCOM error number expected and a fragment that must
    // appear in its message.
    struct Case {
        const char* path;
        const char* form;
        int error;
        const char* message;
    };
    // Before any client connected: the link is closed.
    EXPECT_EQ(put("/api/v1/focuser/0/move", "Position=1000&ClientID=3"), 0x407);
    EXPECT_TRUE(lastMessage.contains("not connected")) << lastMessage.toStdString();
    ASSERT_EQ(put("/api/v1/focuser/0/connected", "Connected=True&ClientID=3"), 0);
    ASSERT_EQ(put("/api/v1/rotator/0/connected", "Connected=True&ClientID=3"), 0);
    runFor(0);
    clearTrace();
    // Each case is refused before anything reaches the wire. 99999999 and -5 fall outside the
    // travel of 0..166667, and 400 is not a valid angle; after each case the trace must still be
    // empty.
    for (const Case& c : {Case{"/api/v1/focuser/0/move", "Position=99999999&ClientID=3", 0x401, "0..166667"},
                          Case{"/api/v1/focuser/0/move", "Position=-5&ClientID=3", 0x401, "0..166667"},
                          Case{"/api/v1/rotator/0/moveabsolute", "Position=400&ClientID=3", 0x401, "Not valid angle"}}) {
        EXPECT_EQ(put(c.path, c.form), c.error) << c.form;
        EXPECT_TRUE(lastMessage.contains(c.message)) << lastMessage.toStdString();
        EXPECT_EQ(requests(), QStringList()) << c.form;
    }
    // A second move while the focuser moves is refused, not dropped.
    ASSERT_EQ(put("/api/v1/focuser/0/move", "Position=5000&ClientID=3"), 0);
    runFor(100);
    clearTrace();
    // 0x40B is InvalidOperation. The move is refused while the focuser is still on its way to
    // 5000, the trace stays empty, and the host must also have raised a client notice.
    EXPECT_EQ(put("/api/v1/focuser/0/move", "Position=100&ClientID=3"), 0x40B);
    EXPECT_EQ(requests(), QStringList());
    // Delivers any queued clientNotice signals before the list is checked.
    QCoreApplication::processEvents();
    {
        std::lock_guard lock(traceMutex);
        EXPECT_FALSE(notices.isEmpty());
    }
    // Halts the focuser so the test ends with it stopped.
    EXPECT_EQ(put("/api/v1/focuser/0/halt", "ClientID=3"), 0);
}

TEST_F(EndToEnd, HaltReachesTheUnitWhileAModalBoxIsOpen)
{
    ASSERT_TRUE(started);
    ASSERT_EQ(put("/api/v1/rotator/0/connected", "Connected=True&ClientID=4"), 0);
    runFor(0);
    int haltError = -1;
    QStringList onWire;
    QStringList readAnswer;
    // The box runs its own event loop on the main thread, as an operator's would.
    QTimer::singleShot(0, [&] {
        QTimer::singleShot(0, [&] {
            clearTrace();
            haltError = put("/api/v1/rotator/0/halt", "ClientID=4");
            onWire = requests();
            // The read carries no ClientID; only that an answer arrived is counted.
            readAnswer << value("/api/v1/rotator/0/position").toVariant().toString();
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(w))
                    box->done(0);
        });
        QMessageBox box(QMessageBox::Information, "Operator", "A box nobody clicks");
        box.exec();
    });
    QTimer::singleShot(0, [] {});
    // haltError stays -1 until the inner callback has run; waitFor keeps the loop going until
    // then.
    ASSERT_TRUE(qz::test::waitFor([&] { return haltError != -1; }));
    EXPECT_EQ(haltError, 0);
    // The halt reached the wire while the box's loop was running.
    EXPECT_EQ(onWire, QStringList{"request 05 02"});
    EXPECT_EQ(readAnswer.size(), 1);
}

// The configured Alpaca port is already taken, so listening fails. The failure must go to the log
// and not to a dialog. Later, closing the panel while a COM object exists must ask first, and
// answering No keeps the panel open.
TEST(ProgramEntry, BusyPortIsLoggedAndClosingWithClientsAsks)
{
    qz::test::PanelFixture f;
    f.makePanel();
    QTcpServer occupier;
    ASSERT_TRUE(occupier.listen(QHostAddress::LocalHost, 0));
    // Points the [ALPACA] port at the one the occupier holds.
    f.writeCfgIni(QStringLiteral("[ALPACA]\r\nport=%1\r\n").arg(occupier.serverPort()));
    StorePaths paths;
    paths.profile = f.configDir + "/ascom-profile.json";
    QFile profile(paths.profile);
    ASSERT_TRUE(profile.open(QIODevice::WriteOnly));
    profile.write(R"({"Platform":{"PlatformVersion":"7.0"}})");
    profile.close();

    DriverServer server({"QZControlPanel"}, paths);
    ASSERT_FALSE(server.finished());
    server.attach(f.panel->unit());
    QStringList lines;
    QObject::connect(server.host(), &UnitHost::logLine, [&](const QString& l) { lines << l; });
    server.start();
    server.watchWindow(f.panel.get());
    // A server that could not listen leaves alpaca() null.
    EXPECT_EQ(server.alpaca(), nullptr);
    EXPECT_TRUE(lines.join('\n').contains("cannot listen")) << lines.join('\n').toStdString();
    // No dialog box is shown for the busy port.
    EXPECT_TRUE(f.dialogs.boxes.empty());

    // A client still holds a driver object: the question comes first, No keeps the panel.
    auto object = CreateInstance<int>(server.com());
    // The scripted answer to the question is No.
    f.dialogs.answers = {qz::Answer::No};
    f.panel->show();
    // close() returns false: the window refused to close.
    EXPECT_FALSE(f.panel->close());
    ASSERT_FALSE(f.dialogs.boxes.empty());
    EXPECT_EQ(f.dialogs.boxes[0].caption, "COM Server Warning");
    EXPECT_TRUE(f.panel->isVisible());
    // Detaches from the panel's unit before the server and fixture go out of scope.
    server.detach();
}

// Temperature compensation runs in the unit's owner; a client switches it,
// holds it for an exposure with the action, and still moves while it is on.
TEST_F(EndToEnd, TempCompSwitchesHoldsAndLetsMovesThrough)
{
    ASSERT_TRUE(started);
    // The list of supported actions is answered without a ClientID and before any connection.
    EXPECT_EQ(value("/api/v1/focuser/0/supportedactions"), QJsonValue(QJsonArray{"TempCompHold", "FocusedMove"}));
    // Not connected: the action is refused.
    EXPECT_EQ(put("/api/v1/focuser/0/action", "Action=TempCompHold&Parameters=on&ClientID=3"), 0x407);

    ASSERT_EQ(put("/api/v1/focuser/0/connected", "Connected=True&ClientID=3"), 0);
    runFor(0);
    // Members that need the unit answer the client that connected.
    EXPECT_EQ(value("/api/v1/focuser/0/tempcompavailable?ClientID=3"), QJsonValue(true));
    EXPECT_EQ(value("/api/v1/focuser/0/tempcomp?ClientID=3"), QJsonValue(false));
    ASSERT_EQ(put("/api/v1/focuser/0/tempcomp", "TempComp=True&ClientID=3"), 0);
    // The PUT must reach the unit's temperature-compensation settings, not only the driver's
    // answer.
    EXPECT_TRUE(unit->tempCompStatus().settings.enabled);
    EXPECT_EQ(value("/api/v1/focuser/0/tempcomp?ClientID=3"), QJsonValue(true));
    // A move is accepted while compensation is on.
    EXPECT_EQ(put("/api/v1/focuser/0/move", "Position=500&ClientID=3"), 0);

    // The action name is matched regardless of case, and so is the parameter ("Off" below).
    EXPECT_EQ(put("/api/v1/focuser/0/action", "Action=tempcomphold&Parameters=on&ClientID=3"), 0);
    EXPECT_TRUE(unit->tempCompStatus().held);
    EXPECT_EQ(put("/api/v1/focuser/0/action", "Action=TempCompHold&Parameters=Off&ClientID=3"), 0);
    EXPECT_FALSE(unit->tempCompStatus().held);
    // Any parameter other than on or off is refused with InvalidValue, and the message names the
    // allowed values.
    EXPECT_EQ(put("/api/v1/focuser/0/action", "Action=TempCompHold&Parameters=maybe&ClientID=3"), 0x401);
    EXPECT_TRUE(lastMessage.contains("on or off")) << lastMessage.toStdString();
    // 0x40C is ActionNotImplemented. An unknown action is refused and leaves the hold unchanged.
    EXPECT_EQ(put("/api/v1/focuser/0/action", "Action=Defocus&Parameters=on&ClientID=3"), 0x40C);
    EXPECT_FALSE(unit->tempCompStatus().held);

    ASSERT_EQ(put("/api/v1/focuser/0/tempcomp", "TempComp=False&ClientID=3"), 0);
    EXPECT_FALSE(unit->tempCompStatus().settings.enabled);
}

// A move the client marks as focused goes to the unit like Move and is kept
// among the saved positions with the averaged temperature, where the panel
// reads it and the coefficient is learned from.
TEST_F(EndToEnd, FocusedMovesAreRecordedWithTheAveragedTemperature)
{
    ASSERT_TRUE(started);
    const QString history = QString::fromStdString((f.folder / "history.ini").string());
    // Saved positions go to a file in the fixture's folder, which is read back at the end.
    host->setHistoryFile(history);
    std::atomic<int> changes{0};
    // Counts each time the host reports that saved positions changed.
    QObject::connect(host.get(), &UnitHost::savedPositionsChanged, [&changes] { ++changes; });
    ASSERT_EQ(put("/api/v1/focuser/0/connected", "Connected=True&ClientID=3"), 0);
    runFor(0);

    // Before the averaging window has filled: kept without a temperature.
    ASSERT_EQ(put("/api/v1/focuser/0/action", "Action=FocusedMove&Parameters=400&ClientID=3"), 0)
        << lastMessage.toStdString();
    // 30 cycles 5 s apart (150 s of model time); the averaged temperature must exist afterwards.
    for (int i = 0; i < 30; ++i)
        runFor(5000);
    ASSERT_TRUE(unit->averagedTemperature());
    const double average = *unit->averagedTemperature();
    ASSERT_EQ(put("/api/v1/focuser/0/action", "Action=FocusedMove&Parameters=800&ClientID=3"), 0)
        << lastMessage.toStdString();
    // 800 is 0x320, written to PC_target element 0 just as a plain move to 800 would be.
    EXPECT_TRUE(requests().contains("request 81 03 00 00 00 03 20")) << requests().join(", ").toStdString();

    // Targets that are no step count, or outside the travel, move and record nothing.
    clearTrace();
    for (const char* bad : {"Parameters=abc", "Parameters=-5", "Parameters=99999999"}) {
        runFor(60000);
        // Each bad target must be refused with InvalidValue.
        EXPECT_EQ(put("/api/v1/focuser/0/action", QByteArray("Action=FocusedMove&ClientID=3&") + bad), 0x401) << bad;
    }
    // None of the refused actions wrote PC_target.
    for (const QString& r : requests())
        EXPECT_FALSE(r.startsWith("request 81 03")) << r.toStdString();

    // Reloads the saved history from disk to see what was actually written.
    qz::core::PositionHistory saved(history);
    saved.load();
    ASSERT_EQ(saved.entries().size(), 2);
    // The first entry came before the average existed, so it has no temperature. The second
    // carries the average to within 0.01.
    EXPECT_FALSE(saved.entries()[0].temperature);
    ASSERT_TRUE(saved.entries()[1].temperature);
    EXPECT_NEAR(*saved.entries()[1].temperature, average, 0.01);
    EXPECT_EQ(saved.entries()[1].comment, "focused (client)");
    const double stepMicrometres = unit->motion().values().focuserStepSize;
    // The stored focuser value is the step count times the unit's focuser step size.
    EXPECT_NEAR(saved.entries()[1].foc, 800 * stepMicrometres, 0.01);
    // Only the entry with a temperature yields a temperature point.
    EXPECT_EQ(qz::device::historyTemperaturePoints(history).size(), 1u);
    EXPECT_EQ(changes.load(), 2) << "the panel reloads its list after each";
}
