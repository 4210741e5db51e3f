// Cached reads (position, ismoving) over one HTTP keep-alive connection
// against the driver server over the unit's owner, connected to a simulated unit paced at
// 9600 baud with its 100 ms polling running, beside the loopback ceiling of a
// trivial responder (same HTTP server library, own thread) in the same run.
// Then a crowd: many clients, each on its own keep-alive connection and
// thread, connected under its own ClientID and reading Position at a steady
// pace, as imaging programs poll; their latency percentiles and errors.
//
//   alpaca_bench [--requests N] [--baud B] [--clients N] [--interval MS] [--seconds S]
#include "AlpacaServer.h"
#include "HttpClient.h"
#include "Unit.h"
#include "UnitHost.h"
#include "Simulator.h"
#include "WireBound.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QHttpServer>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct Result {
    double seconds = 0;
    std::vector<double> ms;
    int failures = 0;
};

// Requests alternate between the targets; runs on its own thread while the
// main thread stays free; the owner polls on its own thread.
Result hammer(quint16 port, int requests, const std::vector<QByteArray>& targets)
{
    Result r;
    qz::test::HttpClient client(port, false);
    r.ms.reserve(requests);
    QElapsedTimer all;
    all.start();
    for (int i = 0; i < requests; ++i) {
        QElapsedTimer one;
        one.start();
        const qz::test::HttpReply reply = client.get(targets[i % targets.size()]);
        r.ms.push_back(one.nsecsElapsed() / 1e6);
        r.failures += reply.status != 200;
    }
    r.seconds = all.nsecsElapsed() / 1e9;
    return r;
}

// Whether an answer is a good one: HTTP 200 and no Alpaca error.
bool answered(const qz::test::HttpReply& reply)
{
    return reply.status == 200 && reply.json()["ErrorNumber"].toInt() == 0;
}

// The crowd. Each client connects, then reads Position every interval for
// duration; the clients start spread evenly over one interval, as programs
// started independently would. A reply later than the interval makes the
// next read go at once (the load does not back off).
Result crowd(quint16 port, int clients, std::chrono::milliseconds interval, std::chrono::milliseconds duration)
{
    using Clock = std::chrono::steady_clock;
    std::vector<Result> each(clients);
    std::vector<std::thread> threads;
    std::atomic<int> ready{0};
    const auto begin = Clock::now() + std::chrono::milliseconds(500) + interval;
    const auto end = begin + duration;
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&, i] {
            Result& r = each[i];
            qz::test::HttpClient client(port, false);
            const QByteArray id = QByteArray::number(100 + i);
            r.failures += !answered(client.put("/api/v1/focuser/0/connected", "Connected=True&ClientID=" + id));
            ++ready;
            const QByteArray target = "/api/v1/focuser/0/position?ClientID=" + id + "&ClientTransactionID=";
            auto next = begin + interval * i / clients;
            for (int tx = 1; next < end; ++tx) {
                std::this_thread::sleep_until(next);
                QElapsedTimer one;
                one.start();
                const qz::test::HttpReply reply = client.get(target + QByteArray::number(tx));
                r.ms.push_back(one.nsecsElapsed() / 1e6);
                r.failures += !answered(reply);
                next += interval;
            }
            client.put("/api/v1/focuser/0/connected", "Connected=False&ClientID=" + id);
        });
    }
    for (std::thread& t : threads)
        t.join();
    Result all;
    all.seconds = std::chrono::duration<double>(duration).count();
    for (const Result& r : each) {
        all.ms.insert(all.ms.end(), r.ms.begin(), r.ms.end());
        all.failures += r.failures;
    }
    if (ready.load() != clients)
        all.failures += clients - ready.load();
    return all;
}

double percentile(const std::vector<double>& sorted, double p)
{
    return sorted.empty() ? 0.0 : sorted[static_cast<size_t>(p * (sorted.size() - 1))];
}

void report(const char* name, Result r)
{
    std::sort(r.ms.begin(), r.ms.end());
    const auto pct = [&](double p) { return r.ms.empty() ? 0.0 : r.ms[static_cast<size_t>(p * (r.ms.size() - 1))]; };
    std::printf("%-28s %8.0f req/s   p50 %6.3f ms   p90 %6.3f ms   p99 %6.3f ms   max %7.3f ms   failed %d\n", name,
                r.ms.size() / r.seconds, pct(0.5), pct(0.9), pct(0.99), r.ms.empty() ? 0.0 : r.ms.back(), r.failures);
}

// Runs fn on a client thread while the main event loop turns.
Result measure(const std::function<Result()>& fn)
{
    Result result;
    std::thread t([&] {
        result = fn();
        QMetaObject::invokeMethod(
            qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    });
    QApplication::exec();
    t.join();
    return result;
}

// When the stop request (command 5) last reached the simulated unit.
std::mutex haltMutex;
std::chrono::steady_clock::time_point haltSeen{};

void recordTrace(const std::string& line)
{
    if (line.rfind("request 05", 0) != 0)
        return;
    std::lock_guard lock(haltMutex);
    haltSeen = std::chrono::steady_clock::now();
}

// From a client's halt request to the stop request on the line, n times, with
// the owner polling; with moveAhead a move job is queued just before each halt.
std::vector<double> haltLatency(quint16 port, int n, bool moveAhead)
{
    std::vector<double> ms;
    qz::test::HttpClient client(port, false);
    client.put("/api/v1/focuser/0/connected", "Connected=True&ClientID=9");
    for (int i = 0; i < n; ++i) {
        std::thread ahead;
        if (moveAhead) {
            ahead = std::thread([port, i] {
                qz::test::HttpClient other(port, false);
                other.put("/api/v1/focuser/0/move", QByteArray("ClientID=9&Position=") + QByteArray::number(2000 + i));
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const auto sent = std::chrono::steady_clock::now();
        client.put("/api/v1/focuser/0/halt", "ClientID=9");
        std::chrono::steady_clock::time_point seen;
        {
            std::lock_guard lock(haltMutex);
            seen = haltSeen;
        }
        if (seen > sent)
            ms.push_back(std::chrono::duration<double, std::milli>(seen - sent).count());
        if (ahead.joinable())
            ahead.join();
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    return ms;
}

void reportLatency(const char* name, std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    const auto pct = [&](double p) { return ms.empty() ? 0.0 : ms[static_cast<size_t>(p * (ms.size() - 1))]; };
    std::printf("%-40s %3zu stops   p50 %6.1f ms   p90 %6.1f ms   max %6.1f ms\n", name, ms.size(), pct(0.5), pct(0.9),
                ms.empty() ? 0.0 : ms.back());
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int requests = 20000;
    int baud = 9600;
    int clients = 50;
    int intervalMs = 20;
    int seconds = 10;
    const QStringList args = QApplication::arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == "--requests")
            requests = args[i + 1].toInt();
        else if (args[i] == "--baud")
            baud = args[i + 1].toInt();
        else if (args[i] == "--clients")
            clients = args[i + 1].toInt();
        else if (args[i] == "--interval")
            intervalMs = args[i + 1].toInt();
        else if (args[i] == "--seconds")
            seconds = args[i + 1].toInt();
    }

    // The ceiling: a responder that answers a fixed envelope on its own thread.
    QThread trivialThread;
    QObject trivialContext;
    trivialContext.moveToThread(&trivialThread);
    trivialThread.start();
    QHttpServer* trivial = nullptr;
    quint16 trivialPort = 0;
    QMetaObject::invokeMethod(
        &trivialContext,
        [&] {
            trivial = new QHttpServer;
            trivial->route(QStringLiteral("/api/v1/focuser/0/position"), [] {
                return QHttpServerResponse(QJsonObject{{"Value", 1520},
                                                       {"ClientTransactionID", 0},
                                                       {"ServerTransactionID", 1},
                                                       {"ErrorNumber", 0},
                                                       {"ErrorMessage", ""}});
            });
            trivialPort = trivial->listen(QHostAddress::LocalHost, 0);
        },
        Qt::BlockingQueuedConnection);

    QTemporaryDir folder;
    const QString ports = folder.filePath("ports");
    std::filesystem::create_directories(ports.toStdString());
    qputenv("QZ_CONFIG_DIR", folder.filePath("config").toUtf8());
    qputenv("QZ_PORTS_DIR", ports.toUtf8());
    qzsim::Options o;
    o.pacingBaud = baud;
    o.sleepAfter = qzsim::Millis(-1);
    o.trace = recordTrace;
    qzsim::Unit unit(o);
    if (!unit.start()) {
        std::fprintf(stderr, "simulated unit: %s\n", unit.lastError().c_str());
        return 1;
    }
    std::filesystem::create_symlink(unit.portPath(), ports.toStdString() + "/COM1");
    // The unit's owner polls on its own thread, as in the program.
    qz::device::Unit owner;
    if (const QString e = owner.LoadDefaultConfiguration(); !e.isEmpty()) {
        std::fprintf(stderr, "configuration: %s\n", qPrintable(e));
        return 1;
    }
    if (!owner.Connect("COM1", true).ok()) {
        std::fprintf(stderr, "connect failed\n");
        return 1;
    }
    qz::ascom::UnitHost host(owner);
    qz::ascom::ComServer com(qz::ascom::StartMode::Standalone);
    qz::ascom::AlpacaOptions options;
    options.port = 0;
    options.discovery = false;
    qz::ascom::AlpacaServer server(host, com, options);
    if (!server.start()) {
        std::fprintf(stderr, "%s\n", qPrintable(server.error()));
        return 1;
    }

    const int polledBefore = unit.commandCount(132) + unit.commandCount(128);
    std::printf("%d requests each, one keep-alive connection, unit paced at %d baud\n", requests, baud);
    const Result ceiling = measure([&] { return hammer(trivialPort, requests, {"/api/v1/focuser/0/position"}); });
    // Reads answer only a client that holds the link.
    qz::test::HttpClient(server.port(), false).put("/api/v1/focuser/0/connected", "Connected=True&ClientID=1");
    const Result cached = measure([&] {
        return hammer(server.port(), requests,
                      {"/api/v1/focuser/0/position?ClientID=1&ClientTransactionID=1",
                       "/api/v1/focuser/0/ismoving?ClientID=1&ClientTransactionID=2"});
    });
    report("trivial responder", ceiling);
    report("driver server, cached reads", cached);
    // A halt waits at most for the polling transaction in progress (one
    // polling phase is about 28 ms at 9600 baud); a queued move goes after it.
    std::vector<double> plain;
    std::vector<double> behindMove;
    measure([&] {
        plain = haltLatency(server.port(), 20, false);
        behindMove = haltLatency(server.port(), 20, true);
        return Result{};
    });
    reportLatency("halt to the stop on the line", plain);
    reportLatency("halt with a move job queued ahead", behindMove);

    const int polledBeforeCrowd = unit.commandCount(132) + unit.commandCount(128);
    Result many = measure([&] {
        return crowd(server.port(), clients, std::chrono::milliseconds(intervalMs), std::chrono::seconds(seconds));
    });
    std::sort(many.ms.begin(), many.ms.end());
    const double p50 = percentile(many.ms, 0.5);
    const double p99 = percentile(many.ms, 0.99);
    const double worst = many.ms.empty() ? 0.0 : many.ms.back();
    std::printf("crowd: %d clients, each reading position every %d ms for %d s: %zu reads (%.0f/s); "
                "p50: %.3f ms, p99: %.3f ms, max: %.3f ms, errors: %d; polling reads meanwhile: %d\n",
                clients, intervalMs, seconds, many.ms.size(), many.ms.size() / many.seconds, p50, p99, worst,
                many.failures, unit.commandCount(132) + unit.commandCount(128) - polledBeforeCrowd);
    const std::string who = std::to_string(clients) + " clients polling position";
    qz::bench::printRow("-", "Alpaca " + who + ", p50", p50, 0, "ms");
    qz::bench::printRow("alpaca-p99", "Alpaca " + who + ", p99", p99, 0, "ms");
    qz::bench::printRow("-", "Alpaca " + who + ", max", worst, 0, "ms");
    qz::bench::printRow("alpaca-errors", "Alpaca " + who + ", errors", many.failures, 0, "");

    std::printf("polling reads during the run: %d; throughput ratio %.2f\n",
                unit.commandCount(132) + unit.commandCount(128) - polledBefore,
                (cached.ms.size() / cached.seconds) / (ceiling.ms.size() / ceiling.seconds));

    server.stop();
    QMetaObject::invokeMethod(
        &trivialContext, [&] { delete trivial; }, Qt::BlockingQueuedConnection);
    trivialThread.quit();
    trivialThread.wait();
    owner.Disconnect();
    return 0;
}
