// Cost of one Transact against a peer that echoes and answers at once.
// Reported per transaction: wall time, and system calls made by the port per
// request byte on the wire. With real pauses the 2 ms input purge dominates;
// the "no pauses" runs show what the link itself costs.

#include "Clock.h"
#include "Communicationobjects.h"
#include "Mycom.h"
#include "PtyPeer.h"
#include "SerialBackend.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

class NoPauseClock : public qz::Clock {
public:
    time_point now() override { return std::chrono::steady_clock::now(); }
    void sleepFor(std::chrono::microseconds) override {}
};

void BM_Transact(benchmark::State& state)
{
    const int payloadSize = static_cast<int>(state.range(0));
    const bool realPauses = state.range(1) != 0;
    NoPauseClock noPause;
    qz::ScopedClock scoped(realPauses ? qz::systemClock() : static_cast<qz::Clock&>(noPause));

    qz::test::PtyPeer peer;
    peer.scriptFrames({}, {qz::test::PtyPeer::Echo::All, {0x64, 0x00, 0x64}});
    qz::CommObjClass link;
    auto* port = new qz::MyCOM(peer.path());
    port->SetReadTimeout(500);
    link.SetPort(port);
    port->SetOpen(true);
    if (!port->IsOpen()) {
        state.SkipWithError("port did not open");
        return;
    }
    const std::vector<std::uint8_t> payload(static_cast<std::size_t>(payloadSize), 0x11);

    const std::uint64_t calls0 = qz::serial::systemCallCount();
    for (auto _ : state) {
        if (!link.Transact(131, payload.data(), payloadSize)) {
            state.SkipWithError("transaction failed");
            break;
        }
    }
    const double calls = static_cast<double>(qz::serial::systemCallCount() - calls0);
    const double iterations = static_cast<double>(state.iterations());
    state.counters["request_bytes"] = link.GetTxCount();
    state.counters["syscalls_per_request_byte"] = calls / (iterations * link.GetTxCount());
    state.counters["syscalls_per_transaction"] = calls / iterations;
}

BENCHMARK(BM_Transact)
    ->ArgNames({"payload", "real_pauses"})
    ->Args({0, 0})
    ->Args({8, 0})
    ->Args({64, 0})
    ->Args({0, 1})
    ->Args({64, 1})
    ->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
