// HTTP clients against the real panel and the simulated unit: the shared
// link, moves of both axes read back, and the exact bytes on the wire.

#include "AlpacaServer.h"
#include "Connection.h"
#include "DriverServer.h"
#include "HttpClient.h"
#include "PanelFixture.h"
#include "PanelHost.h"
#include "ui_Maindromifoc.h"

#include <QComboBox>
#include <QFile>
#include <QPlainTextEdit>
#include <QTcpServer>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

using namespace qz::ascom;
using qz::test::HttpClient;

namespace {

struct EndToEnd : ::testing::Test {
    EndToEnd()
    {
        QLocale::setDefault(QLocale::c());
        qzsim::Options o;
        const auto start = qzsim::Clock::now();
        o.now = [this, start] { return start + std::chrono::milliseconds(elapsedMs.load()); };
        o.trace = [this](const std::string& line) {
            std::lock_guard lock(traceMutex);
            trace.push_back(QString::fromStdString(line));
        };
        f.startUnit(std::move(o));
        f.makePanel();
        QComboBox* ports = f.panel->context().comPort;
        ports->setCurrentIndex(ports->findText("COM3"));
        host = std::make_unique<PanelHost>(*f.panel);
        AlpacaOptions a;
        a.port = 0;
        a.discovery = false;
        server = std::make_unique<AlpacaServer>(*host, com, a);
        started = server->start();
        client = std::make_unique<HttpClient>(server->port());
    }
    ~EndToEnd() override
    {
        client.reset();
        server.reset();
        host.reset();
    }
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
    // Model time passes; the panel polls and the server's snapshot follows.
    void runFor(int ms)
    {
        elapsedMs += ms;
        f.tick();
        host->refresh();
    }
    QJsonValue value(const QByteArray& path) { return client->get(path).json()["Value"]; }
    int put(const QByteArray& path, const QByteArray& form)
    {
        const auto r = client->put(path, form);
        EXPECT_EQ(r.status, 200) << path.data();
        return r.json()["ErrorNumber"].toInt();
    }

    qz::test::PanelFixture f;
    std::atomic<long long> elapsedMs{0};
    std::mutex traceMutex;
    QStringList trace;
    std::unique_ptr<PanelHost> host;
    ComServer com{StartMode::Standalone};
    std::unique_ptr<AlpacaServer> server;
    bool started = false;
    std::unique_ptr<HttpClient> client;
};

} // namespace

TEST_F(EndToEnd, TwoClientsShareThePanelsLink)
{
    ASSERT_TRUE(started);
    EXPECT_EQ(value("/api/v1/focuser/0/connected?ClientID=1"), QJsonValue(false));
    EXPECT_EQ(put("/api/v1/focuser/0/connected", "Connected=True&ClientID=1"), 0); // connects
    EXPECT_TRUE(f.panel->IsLinked());
    EXPECT_EQ(put("/api/v1/rotator/0/connected", "Connected=True&ClientID=2"), 0);
    EXPECT_EQ(f.panel->connection().clientCount(), 2);
    EXPECT_EQ(put("/api/v1/focuser/0/connected", "Connected=False&ClientID=1"), 0);
    EXPECT_TRUE(f.panel->IsLinked());
    EXPECT_EQ(value("/api/v1/rotator/0/connected?ClientID=2"), QJsonValue(true));
    EXPECT_EQ(value("/api/v1/focuser/0/connected?ClientID=1"), QJsonValue(false));
    EXPECT_EQ(put("/api/v1/rotator/0/connected", "Connected=False&ClientID=2"), 0); // disconnects
    EXPECT_FALSE(f.panel->IsLinked());
    EXPECT_EQ(f.panel->connection().clientCount(), 0);
    EXPECT_EQ(com.objectCount(), 0);
    EXPECT_EQ(value("/api/v1/rotator/0/connected?ClientID=2"), QJsonValue(false));
}

TEST_F(EndToEnd, MovesBothAxesAndReadsThemBack)
{
    ASSERT_TRUE(started);
    ASSERT_EQ(put("/api/v1/focuser/0/connected", "Connected=True&ClientID=7"), 0);
    runFor(0);
    EXPECT_EQ(value("/api/v1/focuser/0/maxstep"), QJsonValue(166667)); // (500000 + 1.5) / 3 + 0.05
    EXPECT_DOUBLE_EQ(value("/api/v1/focuser/0/stepsize").toDouble(), 3.0 * 0.1);

    clearTrace();
    ASSERT_EQ(put("/api/v1/focuser/0/move", "Position=1000&ClientID=7"), 0);
    // The present position (code 2, element 0), PC_target (code 3) element 0 :=
    // 1000 big-endian, then the status register (code 1) until the axis moves.
    EXPECT_EQ(requests(), (QStringList{"request 80 02 00", "request 81 03 00 00 00 03 E8", "request 84 01"}));
    EXPECT_EQ(f.panel->form().FOCTargetPositionManual->text(), "300.0");

    clearTrace();
    ASSERT_EQ(put("/api/v1/rotator/0/moveabsolute", "Position=90&ClientID=7"), 0);
    // PC_target element 1 := UnitsToSteps(90 * 3600 arcseconds) = 90000 (0x00015F90),
    // then the status register.
    EXPECT_EQ(requests(), (QStringList{"request 81 03 01 00 01 5F 90", "request 84 01"}));
    EXPECT_EQ(f.panel->form().ROTTargetPositionManual->text(), "90.000");

    runFor(100);
    EXPECT_EQ(value("/api/v1/focuser/0/ismoving"), QJsonValue(true));
    EXPECT_EQ(value("/api/v1/rotator/0/ismoving"), QJsonValue(true));
    runFor(120000);
    runFor(100);
    EXPECT_EQ(value("/api/v1/focuser/0/ismoving"), QJsonValue(false));
    EXPECT_EQ(value("/api/v1/rotator/0/ismoving"), QJsonValue(false));
    EXPECT_EQ(value("/api/v1/focuser/0/position"), QJsonValue(1000));
    EXPECT_NEAR(value("/api/v1/rotator/0/position").toDouble(), 90.0, 1e-6);

    clearTrace();
    ASSERT_EQ(put("/api/v1/rotator/0/halt", "ClientID=7"), 0);
    EXPECT_EQ(requests(), QStringList{"request 05 02"});

    const QString log = f.panel->form().MemoLog->toPlainText();
    EXPECT_TRUE(log.contains(" [IN] [FOC]:Move(1000)"));
    EXPECT_TRUE(log.contains(" [IN] [ROT]:MoveAbsolute(90)"));
    EXPECT_TRUE(log.contains(" [OUT] [ROT]:get_IsMoving(0)"));
    EXPECT_EQ(put("/api/v1/focuser/0/connected", "Connected=False&ClientID=7"), 0);
}

TEST(ProgramEntry, BusyPortIsLoggedAndClosingWithClientsAsks)
{
    qz::test::PanelFixture f;
    f.makePanel();
    QTcpServer occupier;
    ASSERT_TRUE(occupier.listen(QHostAddress::LocalHost, 0));
    f.writeCfgIni(QStringLiteral("[ALPACA]\r\nport=%1\r\n").arg(occupier.serverPort()));
    StorePaths paths;
    paths.profile = f.configDir + "/ascom-profile.json";
    QFile profile(paths.profile);
    ASSERT_TRUE(profile.open(QIODevice::WriteOnly));
    profile.write(R"({"Platform":{"PlatformVersion":"7.0"}})");
    profile.close();

    DriverServer server({"QZControlPanel"}, paths);
    ASSERT_FALSE(server.finished());
    server.attach(*f.panel);
    EXPECT_EQ(server.alpaca(), nullptr);
    EXPECT_TRUE(f.panel->form().MemoLog->toPlainText().contains("cannot listen"))
        << f.panel->form().MemoLog->toPlainText().toStdString();
    EXPECT_TRUE(f.dialogs.boxes.empty());

    // A client still holds a driver object: the question comes first, No keeps the panel.
    auto object = CreateInstance<int>(server.com());
    f.dialogs.answers = {qz::Answer::No};
    f.panel->show();
    EXPECT_FALSE(f.panel->close());
    ASSERT_FALSE(f.dialogs.boxes.empty());
    EXPECT_EQ(f.dialogs.boxes[0].caption, "COM Server Warning");
    EXPECT_TRUE(f.panel->isVisible());
    server.detach();
}

TEST(PanelHostLog, LinesFromAnyThreadKeepTheirOrderAndTheCap)
{
    qz::test::PanelFixture f;
    f.makePanel();
    PanelHost host(*f.panel);
    std::thread other([&] {
        for (int i = 0; i < 1500; ++i)
            host.AscomLog(LogDirection::Out, "FOC", QStringLiteral("get_Position(%1)").arg(i));
    });
    other.join();
    host.AscomLog(LogDirection::In, "ROT", "Halt()"); // main thread, behind the batch
    QCoreApplication::processEvents();
    const QStringList lines = f.panel->form().MemoLog->toPlainText().split('\n');
    ASSERT_EQ(lines.size(), 1001);
    EXPECT_TRUE(lines.front().endsWith(" [OUT] [FOC]:get_Position(500)")) << lines.front().toStdString();
    EXPECT_TRUE(lines[999].endsWith(" [OUT] [FOC]:get_Position(1499)"));
    EXPECT_TRUE(lines.back().endsWith(" [IN] [ROT]:Halt()"));
}
