// How long a move and a stop take to reach the line, against the simulated
// unit paced at the line's baud rate:
//   goto    the GoTo action of the window -> the unit holds the whole PC_target write
//   move    Motion::MoveFocuserTo         -> the same, without the window
//   release a jog button's release        -> the unit holds the whole stop request
// The unit sees a request when its last byte has arrived; the first byte left
// the PC one frame's wire time earlier (about 1 ms a byte at 9600 baud).
//
//   motion_bench [--runs N] [--baud B]
#include "AxisControls.h"
#include "Maindromifoc.h"
#include "Motion.h"
#include "Session.h"
#include "Simulator.h"
#include "ui_Maindromifoc.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The moment the unit received a request that starts with prefix.
struct Watch {
    std::atomic<bool> armed{false};
    std::string prefix;
    Clock::time_point seen{};
    void arm(const std::string& p)
    {
        prefix = p;
        armed = true;
    }
    void onTrace(const std::string& line)
    {
        if (armed && line.rfind("request " + prefix, 0) == 0) {
            seen = Clock::now();
            armed = false;
        }
    }
};

struct Figures {
    std::vector<double> ms;
    void add(Clock::time_point from, Clock::time_point to)
    {
        ms.push_back(std::chrono::duration<double, std::milli>(to - from).count());
    }
    void print(const char* name)
    {
        if (ms.empty())
            return;
        std::sort(ms.begin(), ms.end());
        std::printf("%-8s runs %3zu  median %7.2f ms  max %7.2f ms\n", name, ms.size(), ms[ms.size() / 2], ms.back());
    }
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    int runs = 10;
    int baud = 9600;
    const QStringList args = QApplication::arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == "--runs")
            runs = args[i + 1].toInt();
        else if (args[i] == "--baud")
            baud = args[i + 1].toInt();
    }

    QTemporaryDir folder;
    const QString ports = folder.filePath("ports");
    std::filesystem::create_directories(ports.toStdString());
    qputenv("QZ_CONFIG_DIR", folder.filePath("config").toUtf8());
    qputenv("QZ_PORTS_DIR", ports.toUtf8());

    Watch watch;
    qzsim::Options o;
    o.pacingBaud = baud;
    o.sleepAfter = qzsim::Millis(-1);
    o.moveSpeed = 1e6; // moves end at once, so each run starts at rest
    o.trace = [&watch](const std::string& line) { watch.onTrace(line); };
    qzsim::Unit unit(o);
    if (!unit.start()) {
        std::fprintf(stderr, "simulated unit: %s\n", unit.lastError().c_str());
        return 1;
    }
    std::filesystem::create_symlink(unit.portPath(), ports.toStdString() + "/COM1");

    qz::core::TDromiFoc::Options options;
    options.arguments = args;
    qz::core::TDromiFoc panel(std::move(options));
    if (!panel.startupError().isEmpty())
        return 1;
    panel.context().comPort->setCurrentIndex(panel.context().comPort->findText("COM1"));
    const QString error = panel.SetConnection(false, true);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "connect: %s\n", qPrintable(error));
        return 1;
    }
    panel.pollTimer().stop(); // each figure is the action's own cost, not a wait behind a polling cycle
    Ui::TDromiFoc& ui = panel.form();
    qz::device::Motion& motion = panel.motion();
    qz::device::Session& session = panel.session();
    auto settle = [&] {
        for (int i = 0; i < 20 && (motion.movingCached(qz::device::Axis::Focuser) || unit.statusRegister() & 1); ++i)
            session.Poll();
    };

    session.Poll(); // the snapshot learns that the connection woke the driver, as the polling timer would tell it

    Figures gotoFig, moveFig, releaseFig;
    for (int i = 0; i < runs; ++i) {
        settle();
        ui.FOCTargetPositionManual->setText(QString::number(i % 2 ? 30 : 60));
        watch.arm("81 03 00");
        const Clock::time_point click = Clock::now();
        ui.FOCGoTo->trigger();
        if (!watch.armed)
            gotoFig.add(click, watch.seen);

        settle();
        watch.arm("81 03 00");
        const Clock::time_point call = Clock::now();
        motion.MoveFocuserTo(i % 2 ? 300 : 50);
        if (!watch.armed)
            moveFig.add(call, watch.seen);

        settle();
        auto& jog = panel.axisControls().focuserJog();
        emit ui.ButtonFOCOUT->pressed();
        jog.timer().onTick(); // the first status read: running
        watch.arm("05 01");
        const Clock::time_point release = Clock::now();
        emit ui.ButtonFOCOUT->released();
        if (!watch.armed)
            releaseFig.add(release, watch.seen);
    }
    std::printf("baud %d (one polling cycle is 100 ms)\n", baud);
    gotoFig.print("goto");
    moveFig.print("move");
    releaseFig.print("release");
    return 0;
}
