// Time of a full upload of the default parameter set from a unit whose line
// runs at 9600 baud, beside the least the line allows: every byte that has to
// cross it (requests, their echoes and the replies) at 960 bytes per second.
// The difference is what the PC side and the unit add per transaction.
//
// The simulated unit paces only what it sends (echoes and replies); the PC's
// own bytes leave at once over the pseudo-terminal. So the measured time can
// fall below wire_bound_s, never below unit_bound_s, the paced part alone.

#include "Communicationobjects.h"
#include "Configmodule.h"
#include "Mycom.h"
#include "Simulator.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

namespace {

struct ByteCounter {
    std::uint64_t written = 0;
    std::uint64_t read = 0;
    static void onWrite(void* c, const std::uint8_t*, int n) { static_cast<ByteCounter*>(c)->written += n; }
    static void onRead(void* c, const std::uint8_t*, int n) { static_cast<ByteCounter*>(c)->read += n; }
};

void BM_UploadAll9600(benchmark::State& state)
{
    const QString file = qz::TConf::ConfigFilePath(-1, -1);
    qzsim::Options options;
    options.configFile = file.toStdString();
    options.pacingBaud = 9600;
    options.sleepAfter = qzsim::Millis(-1);
    qzsim::Unit unit(options);
    if (!unit.start()) {
        state.SkipWithError(unit.lastError().c_str());
        return;
    }
    qz::CommObjClass comm;
    ByteCounter counter;
    auto* port = new qz::MyCOM(unit.portPath());
    port->SetWriteMonitor(&ByteCounter::onWrite, &counter);
    port->SetReadMonitor(&ByteCounter::onRead, &counter);
    comm.SetPort(port);
    port->SetOpen(true);
    qz::TConf conf;
    conf.setCommObject(&comm);
    if (!port->IsOpen() || !conf.LoadConfiguration(file).isEmpty()) {
        state.SkipWithError("no port or no configuration");
        return;
    }

    for (auto _ : state) {
        const QString error = conf.UploadAll("QZ");
        if (!error.isEmpty()) {
            state.SkipWithError(error.toStdString().c_str());
            break;
        }
    }
    const double iterations = static_cast<double>(state.iterations());
    // Every byte read is a byte the unit sent: echoes and replies.
    const double bytes = static_cast<double>(counter.written + counter.read) / iterations;
    state.counters["line_bytes"] = bytes;
    state.counters["wire_bound_s"] = bytes / 960.0;
    state.counters["unit_bound_s"] = static_cast<double>(counter.read) / iterations / 960.0;
    state.counters["transactions"] =
        static_cast<double>(unit.commandCount(qz::kCmdReadSingle) + unit.commandCount(qz::kCmdReadVectorElement)) /
        iterations;
    unit.stop();
}

BENCHMARK(BM_UploadAll9600)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QZ_PROGRAM_DIR"))
        qputenv("QZ_PROGRAM_DIR", QZ_PROGRAM_DIR);
    // The configuration document needs no windows: a core application is enough.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
