// qzserver as a service runs it: the real executable against the simulated
// unit on a pseudo-terminal, an Alpaca client over HTTP, signals from
// outside, and the requests that reached the unit.
#include "RequestLog.h"
#include "HttpClient.h"
#include "Simulator.h"
#include "TempDir.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <map>
#include <mutex>
#include <tuple>

using qz::test::HttpClient;
using qz::test::TempDir;

namespace {

const QString FocuserHalt = QStringLiteral("05 01");
const QString RotatorHalt = QStringLiteral("05 02");
// Command bytes that move an axis or write the unit's memory.
const QStringList Moves = {QStringLiteral("04"), QStringLiteral("06"), QStringLiteral("08"), QStringLiteral("81"),
                           QStringLiteral("83")};

quint16 freePort()
{
    QTcpServer s;
    return s.listen(QHostAddress::LocalHost, 0) ? s.serverPort() : 0;
}

class QzserverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* sub : {"ports", "config", "lock"})
            std::filesystem::create_directories(folder / sub);
        qzsim::Options o;
        o.configFile = QZ_SOURCE_DIR "/data/config/default/config.xml";
        o.sleepAfter = qzsim::Millis(-1);
        o.temperatureDriftPerMinute = driftPerMinute;
        if (driftPerMinute != 0) {
            const auto origin = qzsim::Clock::now();
            o.now = [this, origin] { return origin + std::chrono::minutes(modelMinutes.load()); };
        }
        o.trace = wire.tracer();
        unit = std::make_unique<qzsim::Unit>(o);
        ASSERT_TRUE(unit->start()) << unit->lastError();
        std::filesystem::create_symlink(unit->portPath(), folder / "ports" / "COM3");
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QZ_CONFIG_DIR"), QString::fromStdString((folder / "config").string()));
        env.insert(QStringLiteral("QZ_PORTS_DIR"), QString::fromStdString((folder / "ports").string()));
        env.insert(QStringLiteral("QZ_LOCK_DIR"), QString::fromStdString((folder / "lock").string()));
        env.insert(QStringLiteral("QZ_PROGRAM_DIR"), QStringLiteral(QZ_PROGRAM_DIR));
        env.remove(QStringLiteral("JOURNAL_STREAM"));
        return env;
    }

    // A qzserver started with args; waits until it serves (true) or ends.
    bool start(QProcess& p, QStringList args)
    {
        p.setProcessEnvironment(environment());
        p.setReadChannel(QProcess::StandardError);
        p.start(QStringLiteral(QZSERVER_PATH), args);
        if (!p.waitForStarted(10000))
            return false;
        QString err;
        while (!err.contains(QStringLiteral("Alpaca server on")) && p.state() == QProcess::Running &&
               p.waitForReadyRead(60000))
            err += QString::fromUtf8(p.readAllStandardError());
        stderrText[&p] = err;
        return err.contains(QStringLiteral("Alpaca server on"));
    }
    // Waits for the end; the exit code (-1 for a crash) and all of standard error.
    std::pair<int, QString> finish(QProcess& p)
    {
        if (p.state() != QProcess::NotRunning) {
            EXPECT_TRUE(p.waitForFinished(60000));
        }
        const QString err = stderrText[&p] + QString::fromUtf8(p.readAllStandardError());
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, err};
    }
    std::pair<int, QString> run(const QStringList& args)
    {
        QProcess p;
        start(p, args);
        return finish(p);
    }

    QStringList requests() { return wire.requests(); }
    void clearRequests() { wire.clear(); }

    TempDir folder;
    double driftPerMinute = 0;        // non-zero: the unit's temperature drifts on a model clock
    std::atomic<int> modelMinutes{0}; // that clock, moved by the test
    qz::test::RequestLog wire; // before the unit, whose thread writes to it until it ends
    std::unique_ptr<qzsim::Unit> unit;
    std::map<QProcess*, QString> stderrText;
};

int put(HttpClient& c, const QByteArray& path, const QByteArray& form, QString* message = nullptr)
{
    const auto r = c.put(path, form);
    EXPECT_EQ(r.status, 200) << path.data();
    if (message)
        *message = r.json()["ErrorMessage"].toString();
    return r.json()["ErrorNumber"].toInt();
}

} // namespace

TEST_F(QzserverTest, BadOptionsEndWithUsageAndTouchNothing)
{
    const struct {
        QStringList args;
        const char* says;
    } cases[] = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"--port"}, "--port needs a value"},
        {{"--port", "COM3", "--alpaca-port", "70000"}, "'70000' is not a port number"},
        {{"--port", "COM3", "--alpaca-listen", "nowhere"}, "'nowhere' is not an address"},
        {{"--port", "COM3", "--alpaca-port", "0"}, "turned off"},
        {{"--connect"}, "no port"}, // nothing given and the panel never chose one
    };
    for (const auto& c : cases) {
        const auto [code, err] = run(c.args);
        EXPECT_EQ(code, 2) << c.args.join(' ').toStdString() << '\n' << err.toStdString();
        EXPECT_TRUE(err.contains(QLatin1String(c.says))) << err.toStdString();
        EXPECT_TRUE(err.contains(QLatin1String("usage: qzserver"))) << err.toStdString();
    }
    EXPECT_EQ(requests(), QStringList());
}

TEST_F(QzserverTest, ConnectsOnTheFirstClientAndStopsItsMoveOnSigterm)
{
    const quint16 port = freePort();
    QProcess server;
    ASSERT_TRUE(start(server, {"--port", "COM3", "--alpaca-port", QString::number(port)}));
    EXPECT_EQ(requests(), QStringList()) << "nothing opens the line before a client asks";

    HttpClient client(port);
    ASSERT_EQ(put(client, "/api/v1/focuser/0/connected", "Connected=True&ClientID=1"), 0);
    EXPECT_FALSE(requests().isEmpty());
    EXPECT_EQ(client.get("/api/v1/focuser/0/connected?ClientID=1").json()["Value"], QJsonValue(true));
    // A refused move reaches nobody.
    clearRequests();
    QString message;
    EXPECT_EQ(put(client, "/api/v1/focuser/0/move", "Position=99999999&ClientID=1", &message), 0x401);
    EXPECT_TRUE(message.contains(QLatin1String("outside the focuser's travel"))) << message.toStdString();
    for (const QString& r : requests())
        EXPECT_FALSE(Moves.contains(r.left(2))) << r.toStdString();
    ASSERT_EQ(put(client, "/api/v1/focuser/0/move", "Position=150000&ClientID=1"), 0);
    // A phone's browser sees the same unit on the control page.
    EXPECT_EQ(client.get("/control").status, 200);
    EXPECT_EQ(client.get("/control/state").json()["linked"], QJsonValue(true));

    clearRequests();
    ::kill(static_cast<pid_t>(server.processId()), SIGTERM);
    const auto [code, err] = finish(server);
    EXPECT_EQ(code, 0) << err.toStdString();
    EXPECT_TRUE(requests().contains(FocuserHalt)) << requests().join(", ").toStdString();
    EXPECT_FALSE(requests().contains(RotatorHalt)) << "the rotator stood still";
    EXPECT_TRUE(err.contains(QLatin1String("focuser halted"))) << err.toStdString();
    EXPECT_TRUE(err.contains(QLatin1String("port closed"))) << err.toStdString();
    EXPECT_TRUE(err.contains(QLatin1String("[IN] [FOC]:Move(150000)"))) << "the call log goes to standard error";
    EXPECT_TRUE(std::filesystem::is_empty(folder / "lock")) << "the holder's note goes with the line";
}

TEST_F(QzserverTest, ASecondProgramIsToldWhoHoldsTheUnit)
{
    const quint16 port = freePort();
    QProcess first;
    ASSERT_TRUE(start(first, {"--port", "COM3", "--connect", "--alpaca-port", QString::number(port)}));
    EXPECT_FALSE(requests().isEmpty()) << "--connect connects at start";
    const QString holder = QStringLiteral("qzserver (pid %1)").arg(first.processId());

    for (const QStringList& second : {QStringList{"--port", "COM3", "--connect"}, QStringList{"--port", "COM3"}}) {
        const auto [code, err] = run(second + QStringList{"--alpaca-port", QString::number(freePort())});
        EXPECT_EQ(code, 1) << err.toStdString();
        EXPECT_TRUE(err.contains(QStringLiteral("COM3 is held by ") + holder)) << err.toStdString();
    }

    // The line stays with the first, and a client of it still works.
    HttpClient client(port);
    ASSERT_EQ(put(client, "/api/v1/rotator/0/connected", "Connected=True&ClientID=2"), 0);
    ASSERT_EQ(put(client, "/api/v1/rotator/0/connected", "Connected=False&ClientID=2"), 0);
    clearRequests();
    ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
    const auto [code, err] = finish(first);
    EXPECT_EQ(code, 0) << err.toStdString();
    EXPECT_FALSE(requests().contains(FocuserHalt) || requests().contains(RotatorHalt))
        << "nothing moved, nothing to stop: " << requests().join(", ").toStdString();
}

// The unit warms by a degree a minute of a model clock the test moves.
class QzserverTempCompTest : public QzserverTest {
protected:
    void SetUp() override
    {
        driftPerMinute = 1.0;
        QzserverTest::SetUp();
    }
    // Runs qzctl with the same configuration folder; exit code, stdout, stderr.
    std::tuple<int, QString, QString> qzctl(const QStringList& args)
    {
        QProcess p;
        p.setProcessEnvironment(environment());
        p.start(QStringLiteral(QZCTL_PATH), args);
        EXPECT_TRUE(p.waitForFinished(60000));
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
    }
    // Reads the server's standard error until it contains text (or the server ends).
    bool waitForLog(QProcess& p, const QString& text)
    {
        QString& err = stderrText[&p];
        while (!err.contains(text) && p.state() == QProcess::Running && p.waitForReadyRead(60000))
            err += QString::fromUtf8(p.readAllStandardError());
        return err.contains(text);
    }
};

// Compensation runs in the service with the panel's settings and its pauses
// reach the service's log; qzctl, which ends at once, holds and releases it
// through the service's driver server.
TEST_F(QzserverTempCompTest, CompensationLogsInTheServiceAndQzctlHoldsIt)
{
    const quint16 port = freePort();
    {
        QFile cfg(QString::fromStdString((folder / "config" / "cfg.ini").string()));
        ASSERT_TRUE(cfg.open(QIODevice::WriteOnly));
        cfg.write(QStringLiteral("[ALPACA]\nport=%1\n[TEMPCOMP]\nenabled=1\ncoefficient=-40\n").arg(port).toUtf8());
    }
    // No service yet: nobody to ask, and qzctl says so.
    auto [code, out, err] = qzctl({"tempcomp", "hold"});
    EXPECT_EQ(code, 3) << err.toStdString();
    EXPECT_TRUE(err.startsWith(QStringLiteral("qzctl: no panel or qzserver answers"))) << err.toStdString();
    EXPECT_EQ(err.count(QLatin1Char('\n')), 1) << err.toStdString();

    QProcess server;
    ASSERT_TRUE(start(server, {"--port", "COM3", "--connect"}));
    // Eleven degrees between two polls: the service pauses compensation and says why.
    modelMinutes += 11;
    EXPECT_TRUE(waitForLog(server, QStringLiteral("temperature jumped"))) << stderrText[&server].toStdString();

    std::tie(code, out, err) = qzctl({"tempcomp", "hold"});
    EXPECT_EQ(code, 0) << err.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("held"))) << out.toStdString();
    EXPECT_TRUE(waitForLog(server, QStringLiteral("A client holds temperature compensation")));
    std::tie(code, out, err) = qzctl({"tempcomp", "release"});
    EXPECT_EQ(code, 0) << err.toStdString();
    EXPECT_TRUE(waitForLog(server, QStringLiteral("A client released temperature compensation")));

    // qzctl took no link of its own: the service's stays.
    HttpClient client(port);
    EXPECT_EQ(client.get("/control/state").json()["linked"], QJsonValue(true));
    ::kill(static_cast<pid_t>(server.processId()), SIGTERM);
    EXPECT_EQ(finish(server).first, 0);
}
