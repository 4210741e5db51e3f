// Time of a full upload of the default parameter set from a unit whose line
// runs at 9600 baud, beside the least the line allows (WireBound: requests,
// their echoes and the replies, both ways at 10 bits a byte). The difference
// is what the PC side and the unit add per transaction.

#include "Communicationobjects.h"
#include "Configmodule.h"
#include "Mycom.h"
#include "Simulator.h"
#include "WireBound.h"

#include <chrono>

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

    double seconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const QString error = conf.UploadAll("QZ");
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (!error.isEmpty()) {
            state.SkipWithError(error.toStdString().c_str());
            break;
        }
    }
    const double iterations = static_cast<double>(state.iterations());
    // Every byte read is a byte the unit sent: echoes and replies.
    const int transactions =
        unit.commandCount(qz::kCmdReadSingle) + unit.commandCount(qz::kCmdReadVectorElement);
    qz::bench::WireBound bound(9600);
    bound.addBytes(counter.written, counter.read);
    // The link discards stale input before each request and then waits 2 ms.
    bound.addPause("purge", std::chrono::milliseconds(2), static_cast<std::uint64_t>(transactions));
    state.counters["line_bytes"] = static_cast<double>(bound.bytes()) / iterations;
    state.counters["wire_bound_s"] = bound.secondsPer(iterations);
    qz::bench::printRow("upload", "whole upload, 9600 baud", seconds / iterations, bound.secondsPer(iterations), "s",
                        bound.describe() + " per " + std::to_string(state.iterations()) + " uploads");
    state.counters["transactions"] = static_cast<double>(transactions) / iterations;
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
