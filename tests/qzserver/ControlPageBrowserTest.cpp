// The remote control page in a real headless browser: qzserver against the
// simulated unit on a pseudo-terminal, the page driven as a phone's user
// would through chromedriver, and the requests that reached the unit.
#include "RequestLog.h"
#include "Simulator.h"
#include "TempDir.h"
#include "WebDriver.h"

#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QStringList>
#include <QTcpServer>
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

using qz::test::TempDir;
using qz::test::WebDriver;

namespace {

// Command bytes that move an axis or write the unit's memory.
const QStringList Moves = {QStringLiteral("04"), QStringLiteral("06"), QStringLiteral("08"), QStringLiteral("81"),
                           QStringLiteral("83")};

// Listening on port 0 makes the system pick any free loopback port. The server closes on return,
// so qzserver can bind the number. Returns 0 if listening fails.
quint16 freePort()
{
    QTcpServer s;
    return s.listen(QHostAddress::LocalHost, 0) ? s.serverPort() : 0;
}

// The page's own state, read as the user sees it.
QString focuserMoving()
{
    // JavaScript expressions, not statements: callers splice them after "return" or into larger
    // conditions.
    return QStringLiteral("document.querySelector('#focuser [data-lamp=moving]').classList.contains('on')");
}
QString focuserPosition()
{
    // A non-numeric text gives NaN. NaN compares false with "> 0", so a wait on it keeps polling.
    return QStringLiteral("Number(document.querySelector('#focuser [data-value=position]').textContent)");
}

// Each test runs its own qzserver, simulated unit and browser session. The members are destroyed
// in reverse order: web first, which closes the browser, then server, unit and wire.
class ControlPageInBrowser : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Missing binaries skip the test rather than fail it, before anything is created.
        if (WebDriver::driverPath().isEmpty() || WebDriver::browserPath().isEmpty())
            GTEST_SKIP() << "chromium or chromedriver is not installed (scripts/install-deps installs chromium and "
                            "chromium-driver): the control page was not tried in a browser";
        for (const char* sub : {"ports", "config", "lock"})
            std::filesystem::create_directories(folder / sub);
        qzsim::Options o;
        o.configFile = QZ_SOURCE_DIR "/data/config/default/config.xml";
        o.sleepAfter = qzsim::Millis(-1);
        o.moveSpeed = 2000; // a long move, so the halt lands in its middle
        o.trace = wire.tracer();
        unit = std::make_unique<qzsim::Unit>(o);
        ASSERT_TRUE(unit->start()) << unit->lastError();
        // qzserver looks up ports in QZ_PORTS_DIR, so the link makes the simulator's
        // pseudo-terminal appear there as COM3.
        std::filesystem::create_symlink(unit->portPath(), folder / "ports" / "COM3");

        port = freePort();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QZ_CONFIG_DIR"), QString::fromStdString((folder / "config").string()));
        env.insert(QStringLiteral("QZ_PORTS_DIR"), QString::fromStdString((folder / "ports").string()));
        env.insert(QStringLiteral("QZ_LOCK_DIR"), QString::fromStdString((folder / "lock").string()));
        env.insert(QStringLiteral("QZ_PROGRAM_DIR"), QStringLiteral(QZ_PROGRAM_DIR));
        env.remove(QStringLiteral("JOURNAL_STREAM"));
        server.setProcessEnvironment(env);
        // The readiness line is printed on standard error, and waitForReadyRead waits on the read
        // channel.
        server.setReadChannel(QProcess::StandardError);
        server.start(QStringLiteral(QZSERVER_PATH),
                     {"--port", "COM3", "--connect", "--alpaca-port", QString::number(port)});
        QString err;
        // Keeps reading until the line appears. Stops when 60 s pass without output or the process
        // ends.
        while (!err.contains(QStringLiteral("Alpaca server on")) && server.waitForReadyRead(60000))
            err += QString::fromUtf8(server.readAllStandardError());
        ASSERT_TRUE(err.contains(QStringLiteral("Alpaca server on"))) << err.toStdString();

        // 412 by 915 gives the browser a phone-sized window.
        ASSERT_TRUE(web.start(412, 915)) << web.error().toStdString();
        ASSERT_TRUE(web.open(QStringLiteral("http://127.0.0.1:%1/control").arg(port))) << web.error().toStdString();
    }
    void TearDown() override
    {
        // terminate() sends SIGTERM, so the server can stop any move and close the line before
        // exiting.
        if (server.state() != QProcess::NotRunning) {
            server.terminate();
            server.waitForFinished(60000);
        }
    }

    QStringList requests() { return wire.requests(); }
    // The first two hex characters are the command byte. Only requests that move an axis or write
    // memory are kept.
    QStringList movesOnTheWire()
    {
        QStringList moves;
        for (const QString& r : requests())
            if (Moves.contains(r.left(2)))
                moves << r;
        return moves;
    }
    void clearWire() { wire.clear(); }
    // Each says what went wrong; the test stops at the first that fails.
    testing::AssertionResult waitFor(const QString& condition)
    {
        // waitFor yields Undefined when the condition never turned true before the script timeout,
        // or when the call failed.
        if (web.waitFor(condition).isUndefined())
            return testing::AssertionFailure() << condition.toStdString() << '\n' << web.error().toStdString();
        return testing::AssertionSuccess();
    }
    testing::AssertionResult enter(const QString& css, const QString& text)
    {
        const QString input = web.find(css);
        // find gives an empty string on failure, which ends the chain before clear or type run.
        if (input.isEmpty() || !web.clear(input) || !web.type(input, text))
            return testing::AssertionFailure() << css.toStdString() << ": " << web.error().toStdString();
        return testing::AssertionSuccess();
    }
    testing::AssertionResult click(const QString& css)
    {
        const QString button = web.find(css);
        if (button.isEmpty() || !web.click(button))
            return testing::AssertionFailure() << css.toStdString() << ": " << web.error().toStdString();
        return testing::AssertionSuccess();
    }

    TempDir folder;
    qz::test::RequestLog wire; // before the unit, whose thread writes to it until it ends
    std::unique_ptr<qzsim::Unit> unit;
    quint16 port = 0;
    QProcess server;
    WebDriver web;
};

} // namespace

TEST_F(ControlPageInBrowser, GoToAndHaltMoveTheUnitAndTheLampsFollowInNightColours)
{
    // Nothing can be clicked usefully until the page shows it has reached the unit.
    ASSERT_TRUE(waitFor(QStringLiteral("return document.querySelector('#link').textContent === 'linked'")));
    EXPECT_EQ(web.text(web.find(QStringLiteral("#focuser [data-action=jog]"))), QStringLiteral("-1000"))
        << "the live values leave the buttons' labels alone";

    // A target past the travel: the page says why, and the unit hears nothing of it.
    clearWire();
    ASSERT_TRUE(enter(QStringLiteral("#focuser [data-input=goto]"), QStringLiteral("99999999")));
    ASSERT_TRUE(click(QStringLiteral("#focuser [data-action=goto]")));
    ASSERT_TRUE(waitFor(QStringLiteral("return document.querySelector('#error').textContent.includes('outside the focuser')")));
    // Requests are cleared just before, so any move seen here would come from the refused target.
    EXPECT_EQ(movesOnTheWire(), QStringList());

    ASSERT_TRUE(enter(QStringLiteral("#focuser [data-input=goto]"), QStringLiteral("150000")));
    ASSERT_TRUE(click(QStringLiteral("#focuser [data-action=goto]")));
    // Moving, on its way, and the accepted move has cleared the refusal.
    ASSERT_TRUE(waitFor(QStringLiteral("return %1 && %2 > 0 && !document.querySelector('#error').textContent")
                            .arg(focuserMoving(), focuserPosition())));
    // The exact request the unit must hear for the 150000 target.
    EXPECT_TRUE(movesOnTheWire().contains(QStringLiteral("81 03 00 00 02 49 F0"))) << movesOnTheWire().join(", ").toStdString();

    ASSERT_TRUE(click(QStringLiteral("#focuser [data-action=halt]")));
    ASSERT_TRUE(waitFor(QStringLiteral("return !") + focuserMoving()));
    // "05 01" is the focuser's halt.
    EXPECT_TRUE(requests().contains(QStringLiteral("05 01")));
    const double stoppedAt = web.script(QStringLiteral("return ") + focuserPosition()).toDouble();
    EXPECT_GT(stoppedAt, 0);
    // A stop strictly between 0 and 150000 shows the halt cut the move short. The slow moveSpeed
    // leaves time for this.
    EXPECT_LT(stoppedAt, 150000) << "the halt stopped the move on its way";

    // Night vision: black ground and nothing but reds anywhere on the page,
    // the focused input's ring included.
    ASSERT_TRUE(enter(QStringLiteral("#rotator [data-input=goto]"), QStringLiteral("1")));
    // For every element, each colour property is parsed as red, green, blue. Any non-zero green or
    // blue is listed. Transparent rgba(0, 0, 0, 0) passes, and so does any pure red.
    const QJsonValue colours = web.script(QStringLiteral(R"(
        const notRed = [];
        for (const e of document.querySelectorAll("*")) {
          const s = getComputedStyle(e);
          for (const p of ["color", "background-color", "border-top-color", "border-left-color", "outline-color",
                           "caret-color"]) {
            const m = s[p].match(/rgba?\((\d+), (\d+), (\d+)/);
            if (m && (m[2] !== "0" || m[3] !== "0")) notRed.push(e.tagName + "#" + e.id + " " + p + " " + s[p]);
          }
        }
        return {ground: getComputedStyle(document.body).backgroundColor,
                ink: getComputedStyle(document.body).color, notRed};)"));
    EXPECT_EQ(colours[QStringLiteral("ground")].toString(), QStringLiteral("rgb(0, 0, 0)"));
    EXPECT_EQ(colours[QStringLiteral("ink")].toString(), QStringLiteral("rgb(204, 0, 0)"));
    // Compact JSON of an empty array is "[]", so the failure message shows every offending element
    // at once.
    EXPECT_EQ(QJsonDocument(colours[QStringLiteral("notRed")].toArray()).toJson(QJsonDocument::Compact), "[]");

    const QByteArray png = web.screenshot();
    // A failed screenshot is empty, so this check fails and prints the driver's error.
    EXPECT_TRUE(png.startsWith("\x89PNG")) << web.error().toStdString();
    std::filesystem::create_directories(QZ_BROWSER_OUTPUT_DIR);
    QFile shot(QStringLiteral(QZ_BROWSER_OUTPUT_DIR "/control-page.png"));
    ASSERT_TRUE(shot.open(QIODevice::WriteOnly) && shot.write(png) == png.size());
    // Records the image path in the test report.
    RecordProperty("screenshot", shot.fileName().toStdString());
}
