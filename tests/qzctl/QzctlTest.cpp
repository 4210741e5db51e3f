// qzctl as scripts run it: the real executable against the simulated unit on
// a pseudo-terminal, checking what it prints, its exit status and the
// requests that reached the unit.
#include "ArchiveMembers.h"
#include "BusLineHandler.h"
#include "Configmodule.h"
#include "FirmwareFixtures.h"
#include "FullFolder.h"
#include "Mycrypt.h"
#include "Simulator.h"
#include "TempDir.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <poll.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

using qz::test::TempDir;

namespace {

enum Exit { Ok = 0, Failed = 1, Usage = 2, NoUnit = 3, Refused = 4, TimeOut = 5, FileError = 6, Interrupted = 130 };

struct Result {
    int code = -1;
    QString out;
    QString err;
};

std::ostream& operator<<(std::ostream& os, const Result& r)
{
    return os << "exit " << r.code << "\nstdout: " << r.out.toStdString() << "\nstderr: " << r.err.toStdString();
}

// One line on standard error, in qzctl's form.
void expectOneLineError(const Result& r)
{
    EXPECT_TRUE(r.err.startsWith(QStringLiteral("qzctl: "))) << r;
    EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1) << r;
    EXPECT_TRUE(r.err.endsWith(QLatin1Char('\n'))) << r;
}

QString readAll(const std::filesystem::path& p)
{
    QFile f(QString::fromStdString(p.string()));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

void writeText(const std::filesystem::path& p, const QString& text)
{
    QFile f(QString::fromStdString(p.string()));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text.toUtf8());
}

class QzctlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(folder / "ports");
        std::filesystem::create_directories(folder / "config");
        qzsim::Options o;
        o.configFile = QZ_SOURCE_DIR "/data/config/default/config.xml";
        o.sleepAfter = qzsim::Millis(-1);
        // A temperature that stays where a test puts it: a noise of a hundredth
        // of a degree never reaches the sensor's tenth, while the default
        // wander moves on every four seconds, sooner than a watch on a loaded
        // machine may get round to reading it.
        o.temperatureNoise = 0.01;
        o.trace = [this](const std::string& line) {
            if (line.rfind("request ", 0) != 0)
                return;
            const auto end = line.find(" ->");
            std::function<void()> then;
            {
                std::lock_guard<std::mutex> lock(mutex);
                wire << QString::fromStdString(line.substr(8, end - 8));
                if (afterRequest && wire.size() == afterRequest->first) {
                    then = afterRequest->second;
                    afterRequest.reset();
                }
            }
            if (then)
                then();
        };
        unit = std::make_unique<qzsim::Unit>(o);
        ASSERT_TRUE(unit->start()) << unit->lastError();
        std::filesystem::create_symlink(unit->portPath(), folder / "ports" / "COM3");
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QZ_CONFIG_DIR"), QString::fromStdString((folder / "config").string()));
        env.insert(QStringLiteral("QZ_PORTS_DIR"), QString::fromStdString((folder / "ports").string()));
        env.insert(QStringLiteral("QZ_PROGRAM_DIR"), QStringLiteral(QZ_PROGRAM_DIR));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        return env;
    }

    // Runs qzctl to its end; during (if given) runs once the first line of
    // standard output has arrived, with the process still running.
    Result run(const QStringList& args, const std::function<void(QProcess&)>& during = {})
    {
        QProcess p;
        p.setProcessEnvironment(environment());
        p.start(QStringLiteral(QZCTL_PATH), args);
        EXPECT_TRUE(p.waitForStarted(10000));
        child = static_cast<pid_t>(p.processId());
        Result r;
        if (during) {
            while (!r.out.contains(QLatin1Char('\n')) && p.state() == QProcess::Running && p.waitForReadyRead(60000))
                r.out += QString::fromUtf8(p.readAllStandardOutput());
            during(p);
        }
        EXPECT_TRUE(p.waitForFinished(120000)) << args.join(' ').toStdString();
        r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out += QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }
    Result run(std::initializer_list<const char*> args, const std::function<void(QProcess&)>& during = {})
    {
        QStringList a;
        for (const char* s : args)
            a << QString::fromUtf8(s);
        return run(a, during);
    }

    // Runs qzctl with its standard output and error on a terminal (a
    // pseudo-terminal) and returns everything it wrote there and its exit
    // status. onOutput sees the text so far after each read and may act
    // (e.g. send Ctrl-C); the run ends when qzctl closes the terminal.
    std::pair<int, std::string> runOnTerminal(const QStringList& args,
                                              const std::function<void(const std::string&, pid_t)>& onOutput = {})
    {
        std::vector<std::string> words{QZCTL_PATH};
        for (const QString& a : args)
            words.push_back(a.toStdString());
        std::vector<std::string> envWords;
        for (const QString& e : environment().toStringList())
            envWords.push_back(e.toStdString());
        std::vector<char*> argv, envp;
        for (auto& w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        for (auto& w : envWords)
            envp.push_back(w.data());
        envp.push_back(nullptr);

        int master = -1;
        const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
        if (pid == 0) {
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        terminal = master;
        std::string text;
        char buf[4096];
        for (;;) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 60000) <= 0)
                break;
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0)
                break; // EIO once qzctl has closed the terminal
            text.append(buf, static_cast<std::size_t>(n));
            if (onOutput)
                onOutput(text, pid);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(master);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
    }

    // The requests the unit answered, command byte and payload in hex ("05 01").
    QStringList requests()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return wire;
    }
    void clearRequests()
    {
        std::lock_guard<std::mutex> lock(mutex);
        wire.clear();
    }
    // From the n-th request of the next run on the unit answers nothing.
    void silentAfter(qsizetype n)
    {
        std::lock_guard<std::mutex> lock(mutex);
        wire.clear();
        afterRequest = {{n, [this] { unit->dropNextReplies(1000); }}};
    }
    // Requests whose command byte is one of those given.
    int countOf(const QStringList& commands)
    {
        int n = 0;
        for (const QString& r : requests())
            n += commands.contains(r.left(2)) ? 1 : 0;
        return n;
    }

    // The terminal of the running runOnTerminal, for typing an answer.
    int terminal = -1;
    TempDir folder;
    std::unique_ptr<qzsim::Unit> unit;
    std::mutex mutex;
    QStringList wire;
    std::atomic<pid_t> child{0}; // the qzctl that runs now
    // Runs on the unit's thread once that many requests have been answered.
    std::optional<std::pair<qsizetype, std::function<void()>>> afterRequest;
};

const QStringList Writes = {QStringLiteral("81"), QStringLiteral("83")};
const QStringList Moves = {QStringLiteral("04"), QStringLiteral("06"), QStringLiteral("08"), QStringLiteral("81"),
                           QStringLiteral("83")};

TEST_F(QzctlTest, BadCommandLinesEndInOneLineAndSendNothing)
{
    const struct {
        QStringList args;
        const char* says;
    } cases[] = {
        {{}, "no subcommand"},
        {{"bogus"}, "unknown subcommand 'bogus'"},
        {{"focuser"}, "focuser needs one of: goto, halt, home"},
        {{"focuser", "spin"}, "unknown action 'spin'"},
        {{"focuser", "goto"}, "takes 1 operand"},
        {{"focuser", "goto", "12x"}, "not a number: '12x'"},
        {{"focuser", "goto", "nan"}, "not a number"},
        {{"focuser", "goto", "1e999"}, "not a number"},
        {{"focuser", "goto", "1,5"}, "not a number"},
        {{"focuser", "goto", "--steps", "1.5"}, "not a whole number of steps"},
        {{"focuser", "goto", "--steps", "3000000000"}, "not a whole number of steps"},
        {{"focuser", "goto", "10", "20"}, "takes 1 operand"},
        {{"focuser", "goto", "10", "--timeout", "0"}, "--timeout needs a positive number"},
        {{"rotator", "goto", "10", "--wait", "--timeout", "1e10"},
         "--timeout needs a positive number of seconds up to 86400, not '1e10'"},
        {{"focuser", "home", "--wait", "--timeout", "86400.5"}, "up to 86400"},
        {{"focuser", "goto", "10", "--timeout"}, "--timeout needs a value"},
        {{"focuser", "halt", "--wait"}, "unknown option --wait for focuser halt"},
        {{"rotator", "goto", "10", "--steps"}, "unknown option --steps"},
        {{"status", "--wait"}, "unknown option --wait for status"},
        {{"status", "--json=yes"}, "--json takes no value"},
        {{"status", "now"}, "status takes no operand"},
        {{"status", "--port"}, "--port needs a value"},
        {{"status", "--port="}, "--port needs a port name"},
        {{"--port", "status"}, "--port needs a port name, not the subcommand 'status'"},
        {{"focuser", "goto", "10", "--port", "rotator"}, "--port needs a port name, not the subcommand 'rotator'"},
        {{"config", "pull"}, "takes 1 operand"},
        {{"config", "push", "f.xml", "--yes", "--dry-run"}, "--dry-run and --yes exclude each other"},
        {{"config", "pull", "f.xml", "--yes"}, "unknown option --yes for config pull"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const Result r = run(c.args);
        EXPECT_EQ(r.code, Usage) << r;
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.says))) << r;
        expectOneLineError(r);
        EXPECT_TRUE(r.out.isEmpty()) << r;
    }
    EXPECT_TRUE(requests().isEmpty()) << requests().join(" | ").toStdString();
}

TEST_F(QzctlTest, EverySubcommandHasHelpAndOpensNoPort)
{
    for (const QStringList& args :
         {QStringList{"--help"}, QStringList{"status", "--help"}, QStringList{"focuser", "goto", "-h"},
          QStringList{"focuser", "--help"}, QStringList{"rotator", "park", "--help", "--port", "COM3"},
          QStringList{"config", "push", "--help"}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const Result r = run(args);
        EXPECT_EQ(r.code, Ok) << r;
        EXPECT_TRUE(r.out.startsWith(QStringLiteral("Usage")) || r.out.startsWith(QStringLiteral("qzctl:"))) << r;
        EXPECT_TRUE(r.err.isEmpty()) << r;
    }
    EXPECT_TRUE(run({"focuser", "goto", "--help"}).out.contains(QStringLiteral("Exit status: 0 done")));
    EXPECT_TRUE(requests().isEmpty()) << requests().join(" | ").toStdString();
}

TEST_F(QzctlTest, StatusReadsWithoutWakingOrMovingTheUnit)
{
    ASSERT_TRUE(unit->setParameter("offset_rotatore", 0, 5000));
    ASSERT_TRUE(unit->setParameter("temperature", 0, -15));
    unit->raiseDiagnosis(9, 4);
    clearRequests();

    const Result j = run({"status", "--json", "--port", "COM3"});
    ASSERT_EQ(j.code, Ok) << j;
    EXPECT_EQ(j.out.count(QLatin1Char('\n')), 1) << j;
    const QJsonObject o = QJsonDocument::fromJson(j.out.toUtf8()).object();
    const QJsonObject driver = o["driver"].toObject();
    const QJsonObject focuser = o["focuser"].toObject();
    const QJsonObject rotator = o["rotator"].toObject();
    EXPECT_EQ(o["port"].toString(), "COM3");
    EXPECT_EQ(driver["text"].toString(), "1.4 (M:258 C:3 MS:7)");
    EXPECT_EQ(driver["major"].toInt(), 1);
    EXPECT_TRUE(o["display"].toBool());
    EXPECT_FALSE(o["awake"].toBool());
    EXPECT_DOUBLE_EQ(o["temperature"].toDouble(), -1.5);
    EXPECT_EQ(focuser["steps"].toInt(), 0);
    EXPECT_EQ(focuser["unit"].toString(), "um");
    EXPECT_FALSE(focuser["diagnosis"].toBool());
    EXPECT_DOUBLE_EQ(rotator["cameraAngle"].toDouble(), 5.0);
    EXPECT_DOUBLE_EQ(rotator["mechanicalAngle"].toDouble(), 0.0);
    EXPECT_EQ(rotator["offsetSteps"].toInt(), 5000);
    EXPECT_TRUE(rotator["diagnosis"].toBool());
    EXPECT_EQ(rotator["errorCode"].toInt(), 4);
    EXPECT_EQ(o["statusRegister"].toInt(), int(unit->statusRegister()));

    const Result t = run({"status", "--port", "COM3"});
    ASSERT_EQ(t.code, Ok) << t;
    EXPECT_TRUE(t.out.contains(QStringLiteral("rotator      5.000 deg camera, 0.000 deg mechanical (0 steps, offset "
                                              "5000 steps)  moving no  origin no  diagnosis yes (error 4)")))
        << t;
    EXPECT_TRUE(t.out.contains(QStringLiteral("temperature  -1.5 C"))) << t;
    // The status register in hex and by the names of its set bits.
    const QString hex = QStringLiteral("%1").arg(unit->statusRegister(), 8, 16, QLatin1Char('0')).toUpper();
    EXPECT_TRUE(t.out.contains(QStringLiteral("status       ") + hex + QStringLiteral(" ("))) << t;
    EXPECT_TRUE(t.out.contains("rotator diagnosis")) << t;

    // Identification and reads only: 02, 80 (vector element), 84 (single).
    for (const QString& r : requests())
        EXPECT_TRUE(r == "02" || r.startsWith("80 ") || r.startsWith("84 ")) << r.toStdString();
}

// --watch --json: a new line for each changed reading until Ctrl-C, which
// ends a watch normally.
TEST_F(QzctlTest, StatusWatchPrintsEachChangeUntilCtrlC)
{
    QString second;
    const Result r = run({"status", "--watch", "--json", "--port", "COM3"}, [&](QProcess& p) {
        unit->setParameter("temperature", 0, -20);
        while (!second.contains(QLatin1Char('\n')) && p.waitForReadyRead(60000))
            second += QString::fromUtf8(p.readAllStandardOutput());
        ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    });
    EXPECT_EQ(r.code, Ok) << r;
    EXPECT_TRUE(r.err.isEmpty()) << r;
    const QStringList lines = (r.out + second).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 2) << r;
    EXPECT_NEAR(QJsonDocument::fromJson(lines[0].toUtf8()).object()["temperature"].toDouble(), 20.0, 0.55);
    EXPECT_NEAR(QJsonDocument::fromJson(lines.last().toUtf8()).object()["temperature"].toDouble(), -2.0, 0.15);
    EXPECT_EQ(countOf(Moves), 0);
}

// On a terminal: --wait shows its progress line refreshed in place, and
// --watch redraws its reading in place (cursor up over the last one).
TEST_F(QzctlTest, OnATerminalProgressAndWatchRefreshInPlace)
{
    const auto [code, text] = runOnTerminal({"focuser", "goto", "100", "--wait", "--port", "COM3"});
    EXPECT_EQ(code, Ok) << text;
    EXPECT_NE(text.find("\r\x1b[Kfocuser "), std::string::npos) << text;
    EXPECT_NE(text.find("focuser at 99.9 um (333 steps)"), std::string::npos) << text;

    bool changed = false, interrupted = false;
    const auto [watchCode, watch] =
        runOnTerminal({"status", "--watch", "--port", "COM3"}, [&](const std::string& t, pid_t pid) {
            if (!changed && t.find("rotator ") != std::string::npos) {
                changed = true;
                unit->setParameter("temperature", 0, -20);
            }
            if (!interrupted && t.find("\x1b[8A\x1b[J") != std::string::npos && t.find("-2.0 C") != std::string::npos) {
                interrupted = true;
                ::kill(pid, SIGINT);
            }
        });
    EXPECT_EQ(watchCode, Ok) << watch;
    EXPECT_TRUE(interrupted) << watch;
    EXPECT_NE(watch.find("temperature  -2.0 C"), std::string::npos) << watch;
}

TEST_F(QzctlTest, FocuserGotoWaitsForTheEndOfTheMove)
{
    const Result r = run({"focuser", "goto", "100", "--wait", "--port", "COM3"});
    ASSERT_EQ(r.code, Ok) << r;
    EXPECT_EQ(r.out, "focuser goto 100.0 um (333 steps)\nfocuser at 99.9 um (333 steps)\n");
    EXPECT_TRUE(r.err.isEmpty()) << r; // no progress line when standard error is not a terminal
    EXPECT_EQ(unit->position(0), 333);
    // Torque on (the driver slept), then the target, written once.
    const QStringList w = requests();
    const int wake = w.indexOf("08 03");
    const int target = w.indexOf("81 03 00 00 00 01 4D");
    EXPECT_GE(wake, 0);
    EXPECT_GT(target, wake);
    EXPECT_EQ(countOf(Writes), 1);

    clearRequests();
    const Result steps = run({"focuser", "goto", "--steps", "1000", "--port", "COM3"});
    ASSERT_EQ(steps.code, Ok) << steps;
    EXPECT_EQ(steps.out, "focuser goto 300.0 um (1000 steps)\n");
    EXPECT_TRUE(requests().contains("81 03 00 00 00 03 E8"));
}

// The move ends between the position read and the status read of one cycle:
// that cycle shows the focuser at rest with a position from before the end.
// The end is reported with where the focuser came to rest.
TEST_F(QzctlTest, GotoReportsWhereTheFocuserCameToRest)
{
    std::atomic<std::int64_t> skippedMs{0}; // model time the unit is ahead of the real clock
    std::atomic<bool> targetWritten{false};
    std::atomic<bool> skipped{false};
    qzsim::Options o;
    o.configFile = QZ_SOURCE_DIR "/data/config/default/config.xml";
    o.sleepAfter = qzsim::Millis(-1);
    o.moveSpeed = 100; // 333 steps take seconds: still moving when the first wait cycle starts
    o.now = [&] { return qzsim::Clock::now() + std::chrono::milliseconds(skippedMs.load()); };
    o.trace = [&](const std::string& line) {
        // Runs once the reply to this request is made, before the next request is heard.
        if (line.rfind("request 81 03", 0) == 0)
            targetWritten = true;
        else if (targetWritten && line.rfind("request 80 02", 0) == 0 && !skipped.exchange(true))
            skippedMs += 3'600'000;
    };
    unit->stop();
    std::filesystem::remove(folder / "ports" / "COM3");
    unit = std::make_unique<qzsim::Unit>(o);
    ASSERT_TRUE(unit->start()) << unit->lastError();
    std::filesystem::create_symlink(unit->portPath(), folder / "ports" / "COM3");

    const Result r = run({"focuser", "goto", "100", "--wait", "--port", "COM3"});
    ASSERT_EQ(r.code, Ok) << r;
    EXPECT_TRUE(skipped);
    EXPECT_EQ(r.out, "focuser goto 100.0 um (333 steps)\nfocuser at 99.9 um (333 steps)\n") << r;
}

TEST_F(QzctlTest, ThePanelsPortAndLengthUnitComeFromItsSettings)
{
    writeText(folder / "config" / "cfg.ini", "[SETUP]\ncomPort=com3\nuse_inches=1\n");
    // 1000 micro-inches are 25 micrometres, 83 steps of 0.3 micrometre.
    const Result r = run({"focuser", "goto", "1000"});
    ASSERT_EQ(r.code, Ok) << r;
    EXPECT_EQ(r.out, "focuser goto 984.0 uin (83 steps)\n");
    EXPECT_EQ(unit->parameter("PC_target", 0), 83);
    const Result s = run({"status", "--json"});
    EXPECT_EQ(QJsonDocument::fromJson(s.out.toUtf8()).object()["focuser"].toObject()["unit"].toString(), "uin") << s;
}

TEST_F(QzctlTest, TargetsThePanelRefusesSendNoMove)
{
    const struct {
        QStringList args;
        const char* says;
    } cases[] = {
        {{"focuser", "goto", "50000.1"}, "focuser target outside the limits [0.0; 50000.0] um"},
        {{"focuser", "goto", "-1"}, "focuser target outside the limits"},
        {{"focuser", "goto", "--steps", "-5"}, "focuser target outside the limits"},
        {{"focuser", "goto", "--steps", "166668"}, "focuser target outside the limits [0.0; 50000.0] um"},
        {{"rotator", "goto", "360.5"}, "Angolo di rotazione non consentito (0.0 ; 360.0)"},
        {{"rotator", "goto", "-0.5"}, "Angolo di rotazione non consentito (0.0 ; 360.0)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const Result r = run(c.args + QStringList{"--port", "COM3"});
        EXPECT_EQ(r.code, Refused) << r;
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.says))) << r;
        expectOneLineError(r);
    }
    EXPECT_EQ(countOf(Moves), 0) << requests().join(" | ").toStdString();

    // A target while the axis moves is refused too; halt stops it.
    ASSERT_TRUE(unit->setParameter("PC_target", 0, 100000));
    clearRequests();
    const Result busy = run({"focuser", "goto", "10", "--port", "COM3"});
    EXPECT_EQ(busy.code, Refused) << busy;
    EXPECT_TRUE(busy.err.contains("the focuser is moving")) << busy;
    EXPECT_EQ(countOf(Moves), 0);
    const Result halt = run({"focuser", "halt", "--port", "COM3"});
    EXPECT_EQ(halt.code, Ok) << halt;
    EXPECT_EQ(halt.out, "focuser halted\n");
    EXPECT_EQ(requests().last(), "05 01");
    EXPECT_EQ(unit->statusRegister() & qzsim::status::FocuserMoving, 0);
}

TEST_F(QzctlTest, RotatorMovesParksAndHomes)
{
    Result r = run({"rotator", "goto", "1", "--wait", "--port", "COM3"});
    ASSERT_EQ(r.code, Ok) << r;
    EXPECT_EQ(r.out, "rotator goto 1.000 deg (1000 steps)\nrotator at 1.000 deg (1000 steps)\n");
    EXPECT_EQ(unit->position(1), 1000);
    EXPECT_TRUE(requests().contains("81 03 01 00 00 03 E8"));

    clearRequests();
    r = run({"rotator", "home", "--wait", "--port", "COM3"});
    ASSERT_EQ(r.code, Ok) << r;
    EXPECT_EQ(r.out, "rotator homing started\nrotator at 0.000 deg (0 steps)\n");
    EXPECT_TRUE(requests().contains("06 02"));
    EXPECT_NE(unit->statusRegister() & qzsim::status::RotatorOrigin, 0);

    // Park goes to the mechanical zero whatever the camera offset.
    ASSERT_TRUE(unit->setParameter("offset_rotatore", 0, 5000));
    ASSERT_TRUE(unit->setParameter("PC_target", 1, 500));
    clearRequests();
    r = run({"rotator", "park", "--wait", "--port", "COM3"});
    ASSERT_EQ(r.code, Ok) << r;
    EXPECT_EQ(r.out, "rotator park\nrotator at 5.000 deg (0 steps)\n");
    EXPECT_EQ(unit->position(1), 0);
    EXPECT_TRUE(requests().contains("81 03 01 00 00 00 00"));

    clearRequests();
    r = run({"focuser", "home", "--port", "COM3"});
    EXPECT_EQ(r.code, Ok) << r;
    EXPECT_EQ(requests(), QStringList({"02", "06 01"}));
}

TEST_F(QzctlTest, ConfigPullSavesTheUnitsValuesWhole)
{
    ASSERT_TRUE(unit->setParameter("backlash_steps", 0, 42));
    const auto file = folder / "unit.xml";
    Result r = run({"config", "pull", file.c_str(), "--port", "COM3"});
    ASSERT_EQ(r.code, Ok) << r;
    qz::TConf conf;
    ASSERT_EQ(conf.LoadConfiguration(QString::fromStdString(file.string())), "");
    EXPECT_EQ(conf.GetDeviceValue("QZ", "backlash_steps", 0, 0).toInt(), 42);
    EXPECT_EQ(countOf(Moves), 0);

    // No folder to write to: refused before the port is opened.
    clearRequests();
    r = run({"config", "pull", (folder / "none" / "unit.xml").c_str(), "--port", "COM3"});
    EXPECT_EQ(r.code, FileError) << r;
    expectOneLineError(r);
    EXPECT_TRUE(requests().isEmpty());

    // The unit goes silent in the middle of the set: the earlier file stays
    // as it was and no temporary file is left beside it.
    const QString before = readAll(file);
    ASSERT_TRUE(unit->setParameter("backlash_steps", 0, 43));
    silentAfter(20);
    r = run({"config", "pull", file.c_str(), "--port", "COM3"});
    EXPECT_EQ(r.code, NoUnit) << r;
    expectOneLineError(r);
    EXPECT_EQ(readAll(file), before);
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder.path()))
        ++entries;
    EXPECT_EQ(entries, 3); // ports, config, unit.xml
}

TEST_F(QzctlTest, ConfigPushWritesAndStoresOnlyAWholeConfiguration)
{
    const auto file = folder / "unit.xml";
    ASSERT_EQ(run({"config", "pull", file.c_str(), "--port", "COM3"}).code, Ok);
    {
        qz::TConf conf;
        ASSERT_EQ(conf.LoadConfiguration(QString::fromStdString(file.string())), "");
        ASSERT_TRUE(conf.SetDeviceValue("QZ", "backlash_steps", 0, 0, 77));
        ASSERT_EQ(conf.SaveConfiguration(QString::fromStdString(file.string())), "");
    }
    clearRequests();
    Result r = run({"config", "push", file.c_str(), "--dry-run", "--port", "COM3"});
    ASSERT_EQ(r.code, Ok) << r;
    const qsizetype beforeTheWrites = requests().size();
    clearRequests();
    r = run({"config", "push", file.c_str(), "--yes", "--port", "COM3"});
    ASSERT_EQ(r.code, Ok) << r;
    EXPECT_TRUE(r.out.endsWith("Configuration downloaded!\n")) << r;
    EXPECT_EQ(unit->parameter("backlash_steps", 0), 77);
    // Stored after the whole set, with the status read that checks for a restart on either side.
    EXPECT_EQ(requests().mid(requests().size() - 3), (QStringList{"84 01", "0B", "84 01"}));

    // The unit restarts part-way: the push fails (1) with what happened and what to do, and nothing is stored.
    {
        std::lock_guard<std::mutex> lock(mutex);
        wire.clear();
        afterRequest = {{beforeTheWrites + 12, [this] { unit->powerCycle(); }}};
    }
    r = run({"config", "push", file.c_str(), "--yes", "--port", "COM3"});
    EXPECT_EQ(r.code, 1) << r;
    EXPECT_TRUE(r.err.startsWith("qzctl: Download error: The unit restarted part-way")) << r;
    EXPECT_TRUE(r.err.contains("repeat the operation")) << r;
    EXPECT_FALSE(requests().contains("0B"));

    // Files that are not a configuration: nothing is sent, not even an identification.
    writeText(folder / "text.xml", "hello");
    writeText(folder / "other.xml", "<?xml version=\"1.0\"?><devices><device dev=\"XY\"><config/></device></devices>");
    clearRequests();
    for (const std::filesystem::path& p :
         {folder / "text.xml", folder / "other.xml", folder / "missing.xml", folder.path()}) {
        SCOPED_TRACE(p.string());
        r = run({"config", "push", p.c_str(), "--port", "COM3"});
        EXPECT_EQ(r.code, FileError) << r;
        expectOneLineError(r);
    }
    EXPECT_TRUE(requests().isEmpty()) << requests().join(" | ").toStdString();

    // Parameters the program does not store under that code: refused by the
    // program's own parameter table before the port is opened, naming the
    // parameter. A target marked persistent would otherwise move both axes.
    const QString pulled = readAll(file);
    auto edited = [&](const char* mname, const QString& from, const QString& to) {
        QString text = pulled;
        const QRegularExpressionMatch tag =
            QRegularExpression(QStringLiteral(R"(<property[^>]*"%1"[^>]*>)").arg(mname)).match(text);
        EXPECT_TRUE(tag.hasMatch()) << mname;
        QString changed = tag.captured();
        changed.replace(QRegularExpression(from), to);
        text.replace(tag.capturedStart(), tag.capturedLength(), changed);
        return text;
    };
    QString target = edited("PC_target", R"re(persistent="no")re", R"(persistent="yes")");
    {
        const qsizetype from = target.indexOf("<configData>", target.indexOf("\"PC_target\""));
        const qsizetype to = target.indexOf("</configData>", from);
        ASSERT_TRUE(from > 0 && to > from);
        target.replace(from, to - from, target.mid(from, to - from).replace("<c>0</c>", "<c>2000000000</c>"));
    }
    ASSERT_TRUE(target.contains("2000000000"));
    writeText(folder / "target.xml", target);
    writeText(folder / "foreign.xml", edited("backlash_steps", R"re(code="\d+")re", R"(code="200")"));
    writeText(folder / "aliased.xml", edited("home_offset", R"re(code="\d+")re", R"(code="3")"));
    const struct {
        const char* file;
        const char* says;
    } refused[] = {
        {"target.xml", "PC_target refused: a move target, not a stored setting"},
        {"foreign.xml", "backlash_steps refused: code 200 where the unit's is 10"},
        {"aliased.xml", "home_offset refused: code 3 where the unit's is 30"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.file);
        clearRequests();
        r = run({"config", "push", (folder / c.file).c_str(), "--port", "COM3"});
        EXPECT_EQ(r.code, Refused) << r;
        EXPECT_TRUE(r.err.contains(c.says)) << r;
        expectOneLineError(r);
        EXPECT_TRUE(requests().isEmpty()) << requests().join(" | ").toStdString();

        const QString archive = QString::fromStdString((folder / "refused.xmlc").string());
        ASSERT_TRUE(qz::firmware::Pack(QString::fromStdString((folder / c.file).string()), archive,
                                       qz::firmware::ArchiveKind::Configuration));
        r = run({"config", "load-archive", archive.toLocal8Bit().constData(), "--port", "COM3"});
        EXPECT_EQ(r.code, Refused) << r;
        EXPECT_TRUE(r.err.contains(c.says)) << r;
        EXPECT_TRUE(requests().isEmpty()) << requests().join(" | ").toStdString();
    }
    EXPECT_EQ(unit->parameter("PC_target", 0), 0);
    EXPECT_EQ(unit->statusRegister() & (qzsim::status::FocuserMoving | qzsim::status::RotatorMoving), 0);
}

// Every value of the persistent parameters, "name[i]=value", as a file holds them.
QStringList persistentValues(const std::filesystem::path& file)
{
    qz::TConf conf;
    EXPECT_EQ(conf.LoadConfiguration(QString::fromStdString(file.string())), "");
    QStringList values;
    for (const QString& mname : conf.ListProperties("QZ", 1))
        for (int i = 0; i < 2; ++i)
            values
                << QStringLiteral("%1[%2]=%3").arg(mname).arg(i).arg(conf.GetDeviceValue("QZ", mname, 0, i).toString());
    return values;
}

TEST_F(QzctlTest, WholeSetWritesShowTheChangesBackUpFirstAndCanBeUndone)
{
    const auto pulled = folder / "unit.xml";
    const auto edited = folder / "edited.xml";
    ASSERT_EQ(run({"config", "pull", pulled.c_str(), "--port", "COM3"}).code, Ok);
    {
        qz::TConf conf;
        ASSERT_EQ(conf.LoadConfiguration(QString::fromStdString(pulled.string())), "");
        ASSERT_TRUE(conf.SetDeviceValue("QZ", "backlash_steps", 0, 0, 77));
        ASSERT_EQ(conf.SaveConfiguration(QString::fromStdString(edited.string())), "");
    }
    const auto backups = folder / "config" / "backups";
    const QStringList writes{"81", "83", "0B"};

    // --dry-run: the table, then nothing written and no backup.
    clearRequests();
    Result r = run({"config", "push", edited.c_str(), "--dry-run", "--port", "COM3"});
    ASSERT_EQ(r.code, Ok) << r;
    EXPECT_TRUE(r.out.startsWith("1 of 50 values change\n")) << r;
    EXPECT_TRUE(r.out.contains(QRegularExpression(R"(\n\* backlash_steps\[0\] +0 +77 +Backlash, focuser)"))) << r;
    EXPECT_EQ(countOf(writes), 0);
    EXPECT_FALSE(std::filesystem::exists(backups));

    // No terminal and no --yes: refused as a usage error before the port is opened.
    clearRequests();
    r = run({"config", "push", edited.c_str(), "--port", "COM3"});
    EXPECT_EQ(r.code, Usage) << r;
    expectOneLineError(r);
    EXPECT_TRUE(requests().isEmpty());

    // On a terminal the question is asked after the table; "n" writes nothing, "y" writes.
    for (const char* answer : {"n\n", "y\n"}) {
        SCOPED_TRACE(answer);
        clearRequests();
        const auto [code, text] =
            runOnTerminal({"config", "push", QString::fromStdString(edited.string()), "--port", "COM3"},
                          [&, answered = false](const std::string& t, pid_t) mutable {
                              if (!answered && t.find("[y/N] ") != std::string::npos)
                                  answered = ::write(terminal, answer, 2) == 2;
                          });
        EXPECT_EQ(code, Ok) << text;
        EXPECT_NE(text.find("1 of 50 values change"), std::string::npos) << text;
        EXPECT_EQ(unit->parameter("backlash_steps", 0), answer[0] == 'y' ? 77 : 0);
        EXPECT_EQ(countOf(writes) > 0, answer[0] == 'y');
    }
    ASSERT_TRUE(std::filesystem::exists(backups));
    int kept = 0;
    for (const auto& e : std::filesystem::directory_iterator(backups)) {
        ++kept;
        EXPECT_TRUE(QString::fromStdString(e.path().filename().string())
                        .contains(QRegularExpression(R"(^\d{4}-\d\d-\d\d_\d{6}_driver-\d+\.\d+\.xmlc$)")))
            << e.path();
    }
    EXPECT_EQ(kept, 1);

    // One step back: the values before the write, byte for byte.
    r = run({"config", "undo", "--yes", "--port", "COM3"});
    ASSERT_EQ(r.code, Ok) << r;
    EXPECT_TRUE(r.out.contains(QRegularExpression(R"(\* backlash_steps\[0\] +77 +0 )"))) << r;
    const auto restored = folder / "restored.xml";
    ASSERT_EQ(run({"config", "pull", restored.c_str(), "--port", "COM3"}).code, Ok);
    EXPECT_EQ(persistentValues(restored), persistentValues(pulled));

    // Without any backup there is nothing to undo.
    std::filesystem::remove_all(backups);
    clearRequests();
    r = run({"config", "undo", "--yes", "--port", "COM3"});
    EXPECT_EQ(r.code, FileError) << r;
    EXPECT_TRUE(requests().isEmpty());
}

TEST_F(QzctlTest, TheSupportBundleHoldsItsNamedMembersOnly)
{
    writeText(folder / "config" / "cfg.ini", "[SETUP]\ncomPort=COM3\n");
    writeText(folder / "config" / "history.ini", "not for the bundle");
    const auto bundle = folder / "bundle.zip";
    const Result r = run({"support-bundle", bundle.c_str()});
    ASSERT_EQ(r.code, Ok) << r;

    QStringList members =
        qz::test::ArchiveMembers(QStringLiteral(QZ_PROGRAM_DIR "/QZZ"), QString::fromStdString(bundle.string()))
            .value_or(QStringList{});
    members.sort();
    EXPECT_EQ(members, (QStringList{"ascom-log.txt", "cfg.ini", "os-release", "panel-log.txt", "parameters.xml",
                                    "serial-log.txt", "versions.txt"}));

    QProcess show;
    show.start(QStringLiteral(QZ_PROGRAM_DIR "/QZZ"),
               {"e", "-so", QString::fromStdString(bundle.string()), "versions.txt", "parameters.xml", "cfg.ini"});
    show.closeWriteChannel();
    ASSERT_TRUE(show.waitForFinished(60000));
    const QString text = QString::fromUtf8(show.readAllStandardOutput());
    EXPECT_TRUE(text.contains(QRegularExpression(R"(qzctl \d+\.\d+\.\d+\.\d+\ndriver \d+\.\d+ \(M:)")))
        << text.toStdString();
    EXPECT_TRUE(text.contains("backlash_steps"));
    EXPECT_TRUE(text.contains("comPort=COM3"));
}

// On a full file system a save fails and keeps the old file whole, naming the
// file and the reason; a target that is not a regular file is never replaced
// (not even by root), and is refused before the port is opened.
TEST_F(QzctlTest, SavesOnAFullDiskOrOverADeviceKeepWhatWasThere)
{
    auto bytes = [](const std::filesystem::path& p) {
        QFile f(QString::fromStdString(p.string()));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    qz::test::FullFolder full;
    const auto keep = full / "keep.xml";
    const auto archive = full / "keep.xmlc";
    ASSERT_EQ(run({"config", "pull", keep.c_str(), "--port", "COM3"}).code, Ok);
    ASSERT_EQ(run({"config", "save-archive", archive.c_str(), "--port", "COM3"}).code, Ok);
    const QByteArray keptXml = bytes(keep);
    const QByteArray keptArchive = bytes(archive);
    ASSERT_GT(keptXml.size(), 10000);

    full.fill();
    const struct {
        const char* action;
        std::filesystem::path file;
    } saves[] = {{"pull", keep}, {"save-archive", archive}};
    std::vector<Result> results;
    for (const auto& s : saves)
        results.push_back(run({"config", s.action, s.file.c_str(), "--port", "COM3"}));
    full.lift();
    for (std::size_t i = 0; i < results.size(); ++i) {
        SCOPED_TRACE(saves[i].action);
        const Result& r = results[i];
        EXPECT_EQ(r.code, FileError) << r;
        expectOneLineError(r);
        if (full.mounted()) {
            EXPECT_TRUE(r.err.contains(QString::fromStdString(saves[i].file.string()))) << r;
            EXPECT_TRUE(r.err.contains(": No space left on device")) << r;
        }
    }
    EXPECT_EQ(bytes(keep), keptXml);
    EXPECT_EQ(bytes(archive), keptArchive);
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(full.path()))
        ++entries;
    EXPECT_EQ(entries, 2) << "no temporary left beside them";

    clearRequests();
    for (const char* action : {"pull", "save-archive"}) {
        SCOPED_TRACE(action);
        const Result r = run({"config", action, "/dev/full", "--port", "COM3"});
        EXPECT_EQ(r.code, FileError) << r;
        EXPECT_TRUE(r.err.contains("/dev/full: cannot be written (it exists and is not a regular file)")) << r;
        EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));
    }
    EXPECT_TRUE(requests().isEmpty()) << requests().join(" | ").toStdString();
}

// An archive whose member is larger than any configuration is refused
// before it is unpacked, and nothing reaches the unit.
TEST_F(QzctlTest, AnOversizeArchiveMemberIsRefusedUnread)
{
    const auto big = folder / "big.xml";
    {
        std::ofstream out(big, std::ios::binary);
        out << "<?xml version=\"1.0\"?><devices><device dev=\"QZ\"><config>";
        out << std::string(static_cast<std::size_t>(qz::firmware::kMaxConfigurationMember), ' ');
        out << "</config></device></devices>";
    }
    const QString archive = QString::fromStdString((folder / "big.xmlc").string());
    ASSERT_TRUE(
        qz::firmware::Pack(QString::fromStdString(big.string()), archive, qz::firmware::ArchiveKind::Configuration));
    clearRequests();
    const Result r = run({"config", "load-archive", archive.toLocal8Bit().constData(), "--port", "COM3"});
    EXPECT_EQ(r.code, FileError) << r;
    expectOneLineError(r);
    EXPECT_TRUE(r.err.contains(QStringLiteral("more than the %1 bytes").arg(qz::firmware::kMaxConfigurationMember)))
        << r;
    EXPECT_TRUE(requests().isEmpty());
}

// Archives go through the real archiver beside the program.
TEST_F(QzctlTest, ConfigurationArchivesRoundTripAndForeignArchivesAreRefused)
{
    ASSERT_TRUE(unit->setParameter("backlash_steps", 0, 42));
    const auto archive = folder / "unit.xmlc";
    Result r = run({"config", "save-archive", archive.c_str(), "--port", "COM3"});
    ASSERT_EQ(r.code, Ok) << r;
    EXPECT_EQ(r.out, QStringLiteral("configuration archive saved to %1\n").arg(archive.c_str()));
    EXPECT_FALSE(readAll(archive).contains("backlash_steps")); // packed with its password

    ASSERT_TRUE(unit->setParameter("backlash_steps", 0, 5));
    clearRequests();
    r = run({"config", "load-archive", archive.c_str(), "--yes", "--port", "COM3"});
    ASSERT_EQ(r.code, Ok) << r;
    EXPECT_EQ(unit->parameter("backlash_steps", 0), 42);
    EXPECT_TRUE(requests().contains("0B"));

    // Not an archive, an archive of another kind (another password), a
    // configuration file that is not packed: refused, nothing sent.
    writeText(folder / "text.xmlc", "hello");
    writeText(folder / "member.txt", "hello");
    ASSERT_TRUE(qz::firmware::Pack(QString::fromStdString((folder / "member.txt").string()),
                                   QString::fromStdString((folder / "driver.drvc").string()),
                                   qz::firmware::ArchiveKind::DriverFirmware));
    ASSERT_EQ(run({"config", "pull", (folder / "plain.xml").c_str(), "--port", "COM3"}).code, Ok);
    clearRequests();
    for (const char* name : {"text.xmlc", "driver.drvc", "plain.xml", "missing.xmlc"}) {
        SCOPED_TRACE(name);
        r = run({"config", "load-archive", (folder / name).c_str(), "--port", "COM3"});
        EXPECT_EQ(r.code, FileError) << r;
        expectOneLineError(r);
    }
    EXPECT_TRUE(requests().isEmpty()) << requests().join(" | ").toStdString();

    // The unit goes silent half-way: the earlier archive stays as it was.
    const QString before = readAll(archive);
    silentAfter(20);
    r = run({"config", "save-archive", archive.c_str(), "--port", "COM3"});
    EXPECT_EQ(r.code, NoUnit) << r;
    EXPECT_EQ(readAll(archive), before);
}

// The panel's driver update, run from the command line: the archive is
// unpacked, the driver sent to its boot loader, programmed over the real bus
// library, reconnected, and its rotator semicircle put back.
TEST_F(QzctlTest, FirmwareDriverUpdateProgramsTheSimulatedBootLoader)
{
    qzsim::bus::SlaveConfig c;
    c.address = 0;
    c.serial = 0x0101;
    c.identity = {250, 0, 1, 0, 0};
    c.finishOnEnd = true;
    auto boot = std::make_shared<qzsim::bus::BusLineHandler>(c);
    unit->setBootLoader(boot);
    ASSERT_TRUE(unit->setParameter("semiCircle_rotator", 0, 0)); // lost by a restart unless put back
    const QString archive = qz::test::makeArchive(
        folder, "driver.drvc", qz::test::firmwareText({":515A560205", ">00112233445566778899AABBCCDDEEFF", "@FE01"}),
        qz::firmware::ArchiveKind::DriverFirmware);

    Result r = run({"firmware", "driver", archive.toUtf8().constData(), "--port", "COM3"});
    ASSERT_EQ(r.code, Ok) << r;
    EXPECT_EQ(r.out, "Programmazione del file driver.drvc avvenuta correttamente\n");
    EXPECT_TRUE(r.err.isEmpty()) << r;
    ASSERT_EQ(boot->programmed().size(), 3u);
    EXPECT_EQ(boot->programmed()[0].data, (std::vector<std::uint8_t>{'Q', 'Z', 'V', 2, 5}));
    EXPECT_EQ(unit->parameter("semiCircle_rotator"), 0);
    EXPECT_TRUE(requests().contains("00")) << "the driver was sent to its boot loader";

    // An archive that does not open: nothing is sent.
    writeText(folder / "broken.drvc", "hello");
    clearRequests();
    r = run({"firmware", "driver", (folder / "broken.drvc").c_str(), "--port", "COM3"});
    EXPECT_EQ(r.code, FileError) << r;
    EXPECT_TRUE(r.err.contains("Unexpected ERROR!")) << r;
    expectOneLineError(r);
    EXPECT_TRUE(requests().isEmpty()) << requests().join(" | ").toStdString();
}

// The display through the driver's transparent mode; the simulated display
// ends transparent mode after its programming pass (a break cannot cross a
// pseudo-terminal).
TEST_F(QzctlTest, FirmwareDisplayUpdateProgramsTheDisplayBehindTheDriver)
{
    auto display = qzsim::bus::makeDisplayBootLoader(true);
    unit->setDisplayBootLoader(display);
    const QString archive = qz::test::makeArchive(
        folder, "display.dsplc", qz::test::firmwareText({":515A560301", ">00112233445566778899AABBCCDDEEFF", "@FE01"}),
        qz::firmware::ArchiveKind::DisplayFirmware);

    const Result r = run({"firmware", "display", archive.toUtf8().constData(), "--port", "COM3"});
    ASSERT_EQ(r.code, Ok) << r;
    EXPECT_EQ(r.out, "Programmazione del file display.dsplc avvenuta correttamente\n");
    ASSERT_EQ(display->programmed().size(), 3u);
    EXPECT_EQ(display->programmed()[0].data, (std::vector<std::uint8_t>{'Q', 'Z', 'V', 3, 1}));
    EXPECT_EQ(unit->lineMode(), qzsim::LineMode::Driver);
    EXPECT_TRUE(requests().contains("0A")) << "transparent mode";
}

TEST_F(QzctlTest, NoUnitOnThePortOrAUnitThatVanishes)
{
    Result r = run({"status", "--port", "/dev/null"});
    EXPECT_EQ(r.code, NoUnit) << r;
    EXPECT_TRUE(r.err.contains("Unable to open serial port")) << r;
    expectOneLineError(r);
    r = run({"status", "--port", "COM9"});
    EXPECT_EQ(r.code, NoUnit) << r;
    EXPECT_TRUE(r.err.contains("does not exist")) << r;
    expectOneLineError(r);

    // A port another program holds says so, not that it is missing.
    {
        const int held = ::open(unit->portPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(held, 0);
        ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
        r = run({"status", "--port", "COM3"});
        ::close(held);
        EXPECT_EQ(r.code, NoUnit) << r;
        EXPECT_TRUE(r.err.contains("is in use by another program")) << r;
        EXPECT_FALSE(r.err.contains("does not exist")) << r;
        expectOneLineError(r);
    }

    unit->setSilent(true);
    r = run({"focuser", "goto", "10", "--port", "COM3"});
    EXPECT_EQ(r.code, NoUnit) << r;
    EXPECT_TRUE(r.err.contains("Unable to connect DromiFoc driver")) << r;
    expectOneLineError(r);
    unit->setSilent(false);

    // Unplugged while a move is waited for. The port's link goes first: on a
    // busy machine the freed terminal number is soon another program's, and
    // the session's one repair would reopen it by name.
    r = run({"focuser", "goto", "40000", "--wait", "--port", "COM3"}, [&](QProcess&) {
        std::filesystem::remove(folder / "ports" / "COM3");
        unit->unplug();
    });
    EXPECT_EQ(r.code, NoUnit) << r;
    EXPECT_TRUE(r.out.startsWith("focuser goto 40000.0 um")) << r;
    expectOneLineError(r);
    if (r.err.contains(" el)")) { // the document's own words come with plain ones
        EXPECT_TRUE(r.err.contains("the unit did not answer")) << r;
    }
}

TEST_F(QzctlTest, CtrlCOrTheTimeOutStopsTheWaitedMoveAndGivesThePortBack)
{
    Result r = run({"focuser", "goto", "40000", "--wait", "--port", "COM3"},
                   [](QProcess& p) { ::kill(static_cast<pid_t>(p.processId()), SIGINT); });
    EXPECT_EQ(r.code, Interrupted) << r;
    EXPECT_TRUE(r.err.contains("interrupted: focuser stopped at")) << r;
    expectOneLineError(r);
    EXPECT_TRUE(requests().contains("05 01"));
    EXPECT_EQ(unit->statusRegister() & qzsim::status::FocuserMoving, 0);
    // The position reported is where the axis came to rest after the stop.
    EXPECT_TRUE(r.err.contains(QStringLiteral("(%1 steps)").arg(unit->position(0)))) << r;
    EXPECT_EQ(run({"status", "--port", "COM3"}).code, Ok); // the port was given back

    // Ctrl-C in the middle of a whole-set transfer: the transfer ends at the
    // next parameter; a download is not stored, a pull writes no file.
    const auto file = folder / "unit.xml";
    ASSERT_EQ(run({"config", "pull", file.c_str(), "--port", "COM3"}).code, Ok);
    const QString before = readAll(file);
    for (const char* action : {"push", "pull"}) {
        SCOPED_TRACE(action);
        {
            std::lock_guard<std::mutex> lock(mutex);
            wire.clear();
            afterRequest = {{10, [this] { ::kill(child.load(), SIGINT); }}};
        }
        r = run(QStringList{"config", action, QString::fromStdString(file.string()), "--port", "COM3"} +
                (QLatin1String(action) == QLatin1String("push") ? QStringList{"--yes"} : QStringList{}));
        EXPECT_EQ(r.code, Interrupted) << r;
        expectOneLineError(r);
        EXPECT_FALSE(requests().contains("0B"));
        EXPECT_LT(requests().size(), 40) << "the transfer stopped early";
        EXPECT_EQ(readAll(file), before);
    }

    clearRequests();
    r = run({"rotator", "goto", "350", "--wait", "--timeout", "0.2", "--port", "COM3"});
    EXPECT_EQ(r.code, TimeOut) << r;
    EXPECT_TRUE(r.err.contains("time-out after 0.2 s: rotator stopped at")) << r;
    EXPECT_TRUE(requests().contains("05 02"));
    EXPECT_EQ(unit->statusRegister() & qzsim::status::RotatorMoving, 0);
    EXPECT_TRUE(r.err.contains(QStringLiteral("(%1 steps)").arg(unit->position(1)))) << r;
}

} // namespace

// Compensation settings live in cfg.ini beside the panel's own; the fit
// comes from the saved positions that carry a temperature.
TEST_F(QzctlTest, TempCompSettingsAndTheLearnedSlope)
{
    writeText(folder / "config" / "cfg.ini", "[SETUP]\ncomPort=COM3\n");
    Result r = run({"tempcomp", "show"});
    ASSERT_EQ(r.code, Ok) << r;
    EXPECT_TRUE(r.out.startsWith("tempcomp off, coefficient 0 steps/°C, window 120 s, dead band 1 steps (automatic)")) << r;

    ASSERT_EQ(run({"tempcomp", "set", "-40"}).code, Ok);
    r = run({"tempcomp", "on"});
    ASSERT_EQ(r.code, Ok) << r;
    EXPECT_EQ(r.out, "tempcomp on, coefficient -40 steps/°C\n");
    EXPECT_TRUE(run({"tempcomp", "show"}).out.contains("dead band 4 steps (automatic)"));
    const QString before = readAll(folder / "config" / "cfg.ini");
    EXPECT_TRUE(before.contains("comPort=COM3")) << before.toStdString();

    r = run({"tempcomp", "set", "-5000"});
    EXPECT_EQ(r.code, Usage) << r;
    expectOneLineError(r);
    EXPECT_EQ(run({"tempcomp", "set", "cold"}).code, Usage);
    EXPECT_EQ(readAll(folder / "config" / "cfg.ini"), before);

    // Fewer than five positions with a temperature: refused.
    QString history = "[{OLD}]\nfoc=900\nrot=0\ncomment=no temperature\n";
    for (int i = 0; i < 4; ++i)
        history += QStringLiteral("[{P%1}]\nfoc=%2\nrot=0\ntemp=%3\n").arg(i).arg(1000 - 12 * i).arg(10 + i);
    writeText(folder / "config" / "history.ini", history);
    r = run({"tempcomp", "learn"});
    EXPECT_EQ(r.code, Failed) << r;
    EXPECT_TRUE(r.err.contains("at least 5")) << r;

    // -12 micrometres per degree over 5 degrees; 0.3 micrometre a step: -40 steps per degree.
    history += "[{P4}]\nfoc=952\nrot=0\ntemp=14\n[{P5}]\nfoc=940\nrot=0\ntemp=15\n";
    writeText(folder / "config" / "history.ini", history);
    r = run({"tempcomp", "learn"});
    ASSERT_EQ(r.code, Ok) << r;
    EXPECT_EQ(r.out, "fit of 6 positions over 5.00 °C: -12.00 ± 0.00 um/°C = -40.0 ± 0.0 steps/°C\n"
                     "to use it: qzctl tempcomp set -40.0\n") << r;
}

// A target marked as focused is kept among the saved positions with the
// temperature qzctl read, once the focuser is there; a refused one is not.
TEST_F(QzctlTest, FocusedGotoRecordsThePositionWithItsTemperature)
{
    const auto history = folder / "config" / "history.ini";
    Result r = run({"focuser", "goto", "--steps", "99999999", "--focused", "--port", "COM3"});
    EXPECT_EQ(r.code, Refused) << r;
    EXPECT_FALSE(std::filesystem::exists(history));

    r = run({"focuser", "goto", "--steps", "400", "--focused", "--wait", "--port", "COM3"});
    ASSERT_EQ(r.code, Ok) << r;
    EXPECT_TRUE(r.out.contains(QRegularExpression("focused position recorded at (19|20|21)\\.\\d\\d °C\n$"))) << r;
    const QString text = readAll(history);
    EXPECT_TRUE(text.contains("foc=120\n")) << text.toStdString(); // 400 steps of 0.3 um
    EXPECT_TRUE(text.contains("comment=focused (qzctl)\n")) << text.toStdString();
    EXPECT_TRUE(text.contains(QRegularExpression("temp=(19|20|21)\\.\\d\\d\n"))) << text.toStdString();

    // The flag belongs to the focuser's goto alone.
    r = run({"rotator", "goto", "10", "--focused", "--port", "COM3"});
    EXPECT_EQ(r.code, Usage) << r;
    expectOneLineError(r);
}
