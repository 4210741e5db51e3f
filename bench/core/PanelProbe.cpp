// Runs the control panel as the program does (the unit's owner polling on a
// thread of its own, the window beside it) against an in-process simulated
// unit and reports what polling costs (cycle time, the window's event loop's
// longest stall, the device snapshot's read latency from a second thread,
// CPU, memory), or saves a picture of the connected panel.
//
//   qzpanel_probe [--seconds N] [--baud B] [--screenshot FILE]
//
// The unit is paced at B baud (default 9600, 0 = unpaced) and linked as COM1
// in a private ports folder; settings go to a private configuration folder.
#include "Communicationobjects.h"
#include "Dialogs.h"
#include "Maindromifoc.h"
#include "PanelApplication.h"
#include "ProcessStats.h"
#include "Session.h"
#include "Simulator.h"
#include "Unit.h"
#include "WireBound.h"
#include "ui_Maindromifoc.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// The real cadence (its own thread), with each tick's duration and the
// polling thread's CPU time recorded.
class TimedTicks : public qz::device::ThreadTickTimer {
public:
    std::mutex mutex;
    std::vector<double> ms;
    double cpu = 0;
    void wrap()
    {
        auto inner = onTick;
        onTick = [this, inner] {
            QElapsedTimer t;
            t.start();
            const double c0 = threadCpuSeconds();
            inner();
            const double c1 = threadCpuSeconds();
            std::lock_guard lock(mutex);
            ms.push_back(t.nsecsElapsed() / 1e6);
            cpu += c1 - c0;
        };
    }
    std::vector<double> takeTimes()
    {
        std::lock_guard lock(mutex);
        return ms;
    }
    void clear()
    {
        std::lock_guard lock(mutex);
        ms.clear();
        cpu = 0;
    }
    double cpuSeconds()
    {
        std::lock_guard lock(mutex);
        return cpu;
    }
};

double cpuSeconds()
{
    rusage u{};
    // The window's thread; the polling thread's time is added from the
    // cadence, and the simulated unit serves from a thread of its own.
    getrusage(RUSAGE_THREAD, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    qz::core::PanelApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("My Dromi Focuser"));
    int seconds = 10;
    int baud = 9600;
    QString shot;
    const QStringList args = QApplication::arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == "--seconds")
            seconds = args[i + 1].toInt();
        else if (args[i] == "--baud")
            baud = args[i + 1].toInt();
        else if (args[i] == "--screenshot")
            shot = args[i + 1];
    }

    QTemporaryDir folder;
    const QString ports = folder.filePath("ports");
    std::filesystem::create_directories(ports.toStdString());
    qputenv("QZ_CONFIG_DIR", folder.filePath("config").toUtf8());
    qputenv("QZ_PORTS_DIR", ports.toUtf8());

    qzsim::Options o;
    o.pacingBaud = baud;
    o.sleepAfter = qzsim::Millis(-1);
    qzsim::Unit unit(o);
    if (!unit.start()) {
        std::fprintf(stderr, "simulated unit: %s\n", unit.lastError().c_str());
        return 1;
    }
    std::filesystem::create_symlink(unit.portPath(), ports.toStdString() + "/COM1");

    auto timer = std::make_unique<TimedTicks>();
    TimedTicks* ticks = timer.get();
    qz::device::Unit::Options unitOptions;
    unitOptions.pollTimer = std::move(timer);
    qz::device::Unit owner(std::move(unitOptions));
    ticks->wrap();
    qz::device::LineLock& line = owner.line();
    app.setLine(&line);
    qz::setModalHooks([&line] { return line.releaseAll(); }, [&line](int depth) { line.reacquire(depth); });
    qz::core::TDromiFoc::Options options;
    options.arguments = args;
    options.unit = &owner;
    qz::core::TDromiFoc panel(std::move(options));
    if (!panel.startupError().isEmpty())
        return 1;
    panel.show();
    panel.context().comPort->setCurrentIndex(panel.context().comPort->findText("COM1"));
    const QString error = panel.SetConnection(false, true);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "connect: %s\n", qPrintable(error));
        return 1;
    }

    if (!shot.isEmpty()) {
        // Something to look at: the focuser on its way out, the rotator turned.
        unit.setParameter("PC_target", 0, 4000);
        unit.setParameter("PC_target", 1, 45250);
    }

    // The event loop's stalls: the longest gap between two firings of a 1 ms
    // heartbeat is the longest time the window could not react.
    QElapsedTimer beat;
    double longestStallMs = 0;
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        if (beat.isValid())
            longestStallMs = std::max(longestStallMs, beat.nsecsElapsed() / 1e6);
        beat.start();
    });
    heartbeat.start(1);

    // A second thread reads the snapshot every millisecond, as a driver
    // server's worker would, and records how long each copy takes.
    std::atomic<bool> stopReader{false};
    std::vector<double> readUs;
    readUs.reserve(static_cast<std::size_t>(seconds) * 1100);
    qz::device::Session& session = panel.session();
    std::thread reader([&] {
        while (!stopReader) {
            const auto t0 = std::chrono::steady_clock::now();
            const qz::device::StatusSnapshot s = session.snapshot();
            const auto t1 = std::chrono::steady_clock::now();
            readUs.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
            (void)s;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    const int requestsBefore = unit.commandCount(132) + unit.commandCount(128);
    const qzsim::Unit::LineCount lineBefore = unit.lineCount();
    ticks->clear();
    const double cpuBefore = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    // exit(), not quit(): quitting closes the window, which asks the operator first.
    QTimer::singleShot(seconds * 1000, &app, [] { QCoreApplication::exit(0); });
    QApplication::exec();
    stopReader = true;
    reader.join();
    heartbeat.stop();
    const double cpu = cpuSeconds() - cpuBefore + ticks->cpuSeconds();
    const double elapsed = wall.nsecsElapsed() / 1e9;
    // The 1 ms heartbeat above runs on the panel's thread and costs CPU of its
    // own: the panel's cost alone is measured afterwards, with it stopped.
    double quietCpuPct = 0;
    if (shot.isEmpty()) {
        const double quietBefore = cpuSeconds() + ticks->cpuSeconds();
        QElapsedTimer quiet;
        quiet.start();
        QTimer::singleShot(std::max(1, seconds / 2) * 1000, &app, [] { QCoreApplication::exit(0); });
        QApplication::exec();
        quietCpuPct = 100.0 * (cpuSeconds() + ticks->cpuSeconds() - quietBefore) / (quiet.nsecsElapsed() / 1e9);
    }
    const int requests = unit.commandCount(132) + unit.commandCount(128) - requestsBefore;
    const qzsim::Unit::LineCount lineAfter = unit.lineCount();

    if (!shot.isEmpty()) {
        QPixmap picture = QGuiApplication::primaryScreen()->grabWindow(0);
        if (picture.isNull() || picture.size().width() < 10)
            picture = panel.grab();
        picture = picture.copy(panel.frameGeometry());
        return picture.save(shot) ? 0 : 1;
    }

    owner.stopPolling();
    std::vector<double> ms = ticks->takeTimes();
    std::sort(ms.begin(), ms.end());
    const auto pct = [&](double p) { return ms.empty() ? 0.0 : ms[static_cast<size_t>(p * (ms.size() - 1))]; };
    std::printf("cycles %zu in %.1f s, %.2f reads per cycle\n", ms.size(), elapsed,
                ms.empty() ? 0.0 : double(requests) / ms.size());
    std::printf("cycle time ms: median %.1f  p90 %.1f  max %.1f\n", pct(0.5), pct(0.9), pct(1.0));
    // Every byte of the cycles, both ways, at 10 bits: the least a cycle can take.
    qz::bench::WireBound bound(baud);
    bound.addBytes(lineAfter.heard - lineBefore.heard, lineAfter.sent - lineBefore.sent);
    // The link discards stale input before each request and then waits 2 ms.
    bound.addPause("purge", std::chrono::milliseconds(2), static_cast<std::uint64_t>(requests));
    const double boundMs = 1000.0 * bound.secondsPer(static_cast<double>(ms.size()));
    if (baud > 0 && !ms.empty())
        std::printf("wire-time bound per cycle at %d baud: %.1f ms (%s)\n", baud, boundMs, bound.describe().c_str());
    std::printf("event loop: longest stall %.1f ms (one polling phase: median cycle %.1f ms)\n", longestStallMs,
                pct(0.5));
    std::sort(readUs.begin(), readUs.end());
    const auto rpct = [&](double p) {
        return readUs.empty() ? 0.0 : readUs[static_cast<size_t>(p * (readUs.size() - 1))];
    };
    std::printf("snapshot read from a second thread, us: %zu reads, median %.1f  p99 %.1f  max %.1f\n", readUs.size(),
                rpct(0.5), rpct(0.99), rpct(1.0));
    std::printf("panel CPU %.2f %% of one core, resident %ld KiB (unit included)\n", 100.0 * cpu / elapsed,
                qz::bench::residentKiB());
    if (baud > 0 && !ms.empty())
        qz::bench::printRow("polling", "polling cycle, median, " + std::to_string(baud) + " baud", pct(0.5), boundMs,
                            "ms", std::to_string(ms.size()) + " cycles");
    std::printf("panel CPU without the probe's heartbeat: %.2f %% of one core\n", quietCpuPct);
    qz::bench::printRow("cpu", "panel CPU, connected and polling", quietCpuPct, 0, "%",
                        "the panel's thread alone, probes stopped");
    qz::bench::printRow("memory", "panel resident memory", static_cast<double>(qz::bench::residentKiB()) / 1024.0, 0,
                        "MB", "simulated unit in the same process");
    return 0;
}
