// qzserver, the real program, against the simulated unit paced at 9600 baud
// (modelled both ways):
//   idle     its CPU time per second and its resident memory while connected
//            and polling every 100 ms, no client
//   action   the control page's goto request (POST /control/action) -> the
//            unit holds the whole PC_target write
//   click    a click on the page's Go to button in headless chromium, from
//            the moment the page sees it -> the same write (skipped, saying so,
//            without chromium and its driver)
//
//   qzserver_bench [--runs N] [--idle SECONDS]
#include "HttpClient.h"
#include "ProcessStats.h"
#include "Simulator.h"
#include "WebDriver.h"
#include "WireBound.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

std::mutex seenMutex;
std::string wanted;
Clock::time_point seenAt;
// The same moment on the wall clock, which the browser's clock shares.
std::chrono::system_clock::time_point seenAtWall;
bool seen = false;

void recordTrace(const std::string& line)
{
    std::lock_guard lock(seenMutex);
    if (!seen && !wanted.empty() && line.rfind(wanted, 0) == 0) {
        seenAt = Clock::now();
        seenAtWall = std::chrono::system_clock::now();
        seen = true;
    }
}

void expect(const std::string& request)
{
    std::lock_guard lock(seenMutex);
    wanted = request;
    seen = false;
}

// Milliseconds from since to the expected request reaching the unit; -1
// when it has not (yet).
double msUntilSeen(Clock::time_point since)
{
    std::lock_guard lock(seenMutex);
    return seen ? std::chrono::duration<double, std::milli>(seenAt - since).count() : -1;
}
double msUntilSeen(double sinceEpochMs)
{
    std::lock_guard lock(seenMutex);
    return seen ? std::chrono::duration<double, std::milli>(seenAtWall.time_since_epoch()).count() - sinceEpochMs : -1;
}

std::string targetWrite(std::int32_t steps)
{
    char b[64];
    const auto u = static_cast<std::uint32_t>(steps);
    std::snprintf(b, sizeof b, "request 81 03 00 %02X %02X %02X %02X", u >> 24, (u >> 16) & 0xFF, (u >> 8) & 0xFF,
                  u & 0xFF);
    return b;
}

// Waits until the focuser stands at target, as the page's state says.
bool settledAt(quint16 port, std::int32_t target)
{
    qz::test::HttpClient client(port, false);
    for (int i = 0; i < 1000; ++i) {
        const QJsonObject f = client.get("/control/state").json()["focuser"].toObject();
        if (!f["moving"].toBool() && f["position"].toInt() == target)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

struct Latencies {
    std::vector<double> ms;
    int failures = 0;
};

// Runs n gotos, each a step further: send(target) makes one, elapsed() says,
// once the move has ended, how long before the write reached the unit the
// measured part began (negative: it did not).
template <typename Send, typename Elapsed>
Latencies gotos(quint16 port, int n, std::int32_t first, Send send, Elapsed elapsed)
{
    Latencies l;
    for (int i = 0; i < n; ++i) {
        const std::int32_t target = first + 20 * i;
        expect(targetWrite(target));
        double ms = -1;
        if (send(target) && settledAt(port, target))
            ms = elapsed();
        if (ms < 0)
            ++l.failures;
        else
            l.ms.push_back(ms);
    }
    std::sort(l.ms.begin(), l.ms.end());
    return l;
}

double median(const Latencies& l)
{
    return l.ms.empty() ? 0.0 : l.ms[l.ms.size() / 2];
}

void report(const char* name, const Latencies& l)
{
    std::printf("%-8s %3zu moves   median %6.1f ms   min %6.1f ms   max %6.1f ms   failed %d\n", name, l.ms.size(),
                median(l), l.ms.empty() ? 0.0 : l.ms.front(), l.ms.empty() ? 0.0 : l.ms.back(), l.failures);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int runs = 10;
    int idleSeconds = 10;
    const QStringList args = QCoreApplication::arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == "--runs")
            runs = args[i + 1].toInt();
        else if (args[i] == "--idle")
            idleSeconds = args[i + 1].toInt();
    }

    QTemporaryDir folder;
    for (const char* sub : {"ports", "config", "lock"})
        QDir(folder.path()).mkpath(QString::fromLatin1(sub));
    qzsim::Options o;
    o.configFile = QZ_PROGRAM_DIR "/config/default/config.xml";
    o.pacingBaud = 9600;
    o.sleepAfter = qzsim::Millis(-1);
    o.trace = recordTrace;
    qzsim::Unit unit(o);
    if (!unit.start()) {
        std::fprintf(stderr, "simulated unit: %s\n", unit.lastError().c_str());
        return 1;
    }
    std::filesystem::create_symlink(unit.portPath(), folder.filePath("ports/COM1").toStdString());

    quint16 port = 0;
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        port = probe.serverPort();
    }
    QProcess server;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QZ_CONFIG_DIR"), folder.filePath("config"));
    env.insert(QStringLiteral("QZ_PORTS_DIR"), folder.filePath("ports"));
    env.insert(QStringLiteral("QZ_LOCK_DIR"), folder.filePath("lock"));
    env.insert(QStringLiteral("QZ_PROGRAM_DIR"), QStringLiteral(QZ_PROGRAM_DIR));
    env.remove(QStringLiteral("JOURNAL_STREAM"));
    server.setProcessEnvironment(env);
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(QStringLiteral(QZSERVER_PATH),
                 {"--port", "COM1", "--connect", "--alpaca-port", QString::number(port)});
    bool linked = false;
    for (int i = 0; i < 3000 && !linked && server.state() != QProcess::NotRunning; ++i) {
        qz::test::HttpClient client(port, false);
        linked = client.connected() && client.get("/control/state").json()["linked"].toBool();
        if (!linked)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!linked) {
        std::fprintf(stderr, "qzserver did not link to the simulated unit\n");
        return 1;
    }
    const qint64 pid = server.processId();

    // Idle: no client, the owner polling on its own.
    const double c0 = qz::bench::cpuSeconds(pid);
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    const double cpu =
        100.0 * (qz::bench::cpuSeconds(pid) - c0) / std::chrono::duration<double>(Clock::now() - t0).count();
    const double rssMiB = qz::bench::residentKiB(std::to_string(pid)) / 1024.0;
    std::printf("idle     qzserver CPU %.2f %% of a core over %d s, resident %.1f MB\n", cpu, idleSeconds, rssMiB);
    qz::bench::printRow("server-cpu", "qzserver CPU, polling, idle", cpu, 0, "%",
                        "connected at 9600 baud, no client, " + std::to_string(idleSeconds) + " s");
    qz::bench::printRow("server-memory", "qzserver resident memory", rssMiB, 0, "MB");

    Clock::time_point sent;
    const Latencies action = gotos(
        port, runs, 1000,
        [port, &sent](std::int32_t target) {
            qz::test::HttpClient client(port, false);
            sent = Clock::now();
            return client
                .request("POST", "/control/action", "action=goto&axis=focuser&value=" + QByteArray::number(target))
                .json()["ok"]
                .toBool();
        },
        [&sent] { return msUntilSeen(sent); });
    report("action", action);
    qz::bench::printRow("-", "control page goto request to the line, median", median(action), 0, "ms");

    if (qz::test::WebDriver::driverPath().isEmpty() || qz::test::WebDriver::browserPath().isEmpty()) {
        std::printf("click    skipped: chromium or chromedriver is not installed\n");
    } else {
        qz::test::WebDriver web;
        if (!web.start(412, 915) || !web.open(QStringLiteral("http://127.0.0.1:%1/control").arg(port)) ||
            web.waitFor(QStringLiteral("return document.querySelector('#link').textContent === 'linked'"))
                .isUndefined()) {
            std::fprintf(stderr, "browser: %s\n", qPrintable(web.error()));
            return 1;
        }
        // The click's moment as the page saw it, on the wall clock: what the
        // automation spends before the page gets the click is not the page's.
        web.script(QStringLiteral("window.clickedAt = 0; document.addEventListener('click', "
                                  "() => { clickedAt = performance.timeOrigin + performance.now(); }, true);"));
        const QString input = web.find(QStringLiteral("#focuser [data-input=goto]"));
        const QString button = web.find(QStringLiteral("#focuser [data-action=goto]"));
        const Latencies click = gotos(
            port, runs, 5000,
            [&](std::int32_t target) {
                return web.clear(input) && web.type(input, QString::number(target)) &&
                       !web.script(QStringLiteral("clickedAt = 0")).isUndefined() && web.click(button);
            },
            [&] {
                const double at = web.script(QStringLiteral("return clickedAt")).toDouble();
                return at > 0 ? msUntilSeen(at) : -1.0;
            });
        report("click", click);
        qz::bench::printRow("-", "control page click to the line, median", median(click), 0, "ms",
                            "from the page's click event, headless chromium");
    }
    server.terminate();
    server.waitForFinished(30000);
    return 0;
}
