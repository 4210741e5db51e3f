// The programming step of a driver update from a firmware archive holding
// 64 KiB of firmware data: unpack it with the archiver, load the bus library,
// find the boot loader and program it over a line paced at 9600 baud. The
// time is reported beside the bound set by the bytes that crossed the line
// in both directions at 960 bytes per second; the difference is what the
// panel, the archiver and the bus library add (the library's listening
// before it takes the bus among it).

// The simulated line names a member "emit": it comes before Qt's keywords.
#include "SimBusLine.h"
#include "WireBound.h"
#include "SimBusSlave.h"

#include "Mycrypt.h"
#include "Programmazionems.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <chrono>

namespace {

constexpr int kBaud = 9600;
constexpr int kLineBytes = 64;
// 64 KiB, or QZ_BENCH_FIRMWARE_KIB KiB (scripts/bench takes less, to stay short).
const int kDataBytes = [] {
    const int kib = qEnvironmentVariableIntValue("QZ_BENCH_FIRMWARE_KIB");
    return (kib > 0 && kib <= 1024 ? kib : 64) * 1024;
}();

QByteArray firmware()
{
    QByteArray text = ">454E435259505445445F4543555F46494C4520562E30322E3030\r\n";
    unsigned seed = 1;
    for (int line = 0; line < kDataBytes / kLineBytes; ++line) {
        text += ':';
        for (int i = 0; i < kLineBytes; ++i) {
            seed = seed * 1103515245u + 12345u;
            text += QByteArray::number((seed >> 16) & 0xFF, 16).rightJustified(2, '0').toUpper();
        }
        text += "\r\n";
    }
    return text;
}

void BM_DriverUpdateProgramming9600(benchmark::State& state)
{
    qputenv("QZ_PROGRAM_DIR", QZ_PROGRAM_DIR);
    int argc = 1;
    char name[] = "firmware_bench";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);

    QTemporaryDir dir;
    const QString source = dir.filePath("fw.txt");
    const QString archive = dir.filePath("fw.drvc");
    {
        QFile f(source);
        if (!f.open(QIODevice::WriteOnly) || f.write(firmware()) < 0) {
            state.SkipWithError("cannot write the firmware text");
            return;
        }
    }
    if (!qz::firmware::Pack(source, archive, qz::firmware::ArchiveKind::DriverFirmware)) {
        state.SkipWithError("cannot pack the archive (is QZZ beside the program?)");
        return;
    }

    double total = 0;
    qz::bench::WireBound bound(kBaud);
    for (auto _ : state) {
        qzsim::bus::SimBusLine line;
        qzsim::bus::SlaveConfig c;
        c.address = 0;
        c.identity = {250, 0, 1, 0, 0};
        line.addNode(std::make_shared<qzsim::bus::SimBusSlave>(c));
        line.setPacing(kBaud);

        const auto start = std::chrono::steady_clock::now();
        const QString temp = qz::firmware::Extract(archive, qz::firmware::ArchiveKind::DriverFirmware);
        qz::firmware::FirmwareRunContext context;
        context.portName = QString::fromStdString(line.path());
        const QString error =
            temp.isEmpty() ? QStringLiteral("cannot unpack") : qz::firmware::RunFirmwareUpdate(context, temp, 250);
        qz::firmware::DeleteIfExists(temp);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!error.isEmpty()) {
            state.SkipWithError(error.toStdString().c_str());
            return;
        }
        state.SetIterationTime(seconds);
        total += seconds;
        bound.addBytes(line.fromLibrary().size(), line.toLibrary().size());
        // The bus library listens this long for another master before it
        // takes the bus: a pause of the protocol, set by the panel.
        bound.addPause("listen", std::chrono::milliseconds(200));
    }
    const double n = double(state.iterations());
    state.counters["total_s"] = total / n;
    state.counters["wire_bound_s"] = bound.secondsPer(n);
    qz::bench::printRow("update",
                        "driver update from a " + std::to_string(kDataBytes / 1024) + " KiB archive, 9600 baud",
                        total / n, bound.secondsPer(n), "s", bound.describe());
}

BENCHMARK(BM_DriverUpdateProgramming9600)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
