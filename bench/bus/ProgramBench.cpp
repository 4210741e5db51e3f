// Programming about 64 KiB of firmware data into the simulated boot loader
// over a line paced at 9600 baud. Reports the time beside the bound set by
// the bytes that must cross the line (frames with escapes, and answers).

#include "SimBusLine.h"
#include "WireBound.h"
#include "SimBusSlave.h"
#include "bus/QzBus.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

// Line rate used both for pacing and for the wire bound; the two must agree or the row's ratio
// means nothing.
constexpr int kBaud = 9600;
constexpr int kLineBytes = 64;
// 64 KiB of data in 64-byte records gives 1024 record lines.
constexpr int kDataBytes = 64 * 1024;

// Treats the first word of bus as a table of function pointers and calls the entry at slot with
// bus put before args; R and A must match that entry's signature.
template <typename R, typename... A> R call(TVyxMSBus* bus, int slot, A... args)
{
    void** table = *reinterpret_cast<void***>(bus);
    return reinterpret_cast<R (*)(void*, A...)>(table[slot])(bus, args...);
}

// Builds the firmware text: a header line, then one line per record of ':' followed by 64 bytes as
// 128 uppercase hex digits, each line ending in CRLF.
std::string firmware()
{
    static const char* hex = "0123456789ABCDEF";
    std::string text = ">454E435259505445445F4543555F46494C4520562E30322E3030\r\n";
    unsigned seed = 1;
    for (int line = 0; line < kDataBytes / kLineBytes; ++line) {
        text += ':';
        for (int i = 0; i < kLineBytes; ++i) {
            // A fixed linear congruential sequence seeded with 1, so every run programs the same
            // bytes; each byte is bits 16 to 23 of the state.
            seed = seed * 1103515245u + 12345u;
            const unsigned b = (seed >> 16) & 0xFF;
            text += hex[b >> 4];
            text += hex[b & 15];
        }
        text += "\r\n";
    }
    return text;
}

void BM_ProgramPaced(benchmark::State& state)
{
    const std::string dir = QZ_PROGRAM_DIR;
    void* lib = ::dlopen((dir + "/libQZBUS.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        state.SkipWithError("libQZBUS.so not found");
        return;
    }
    auto create = reinterpret_cast<BusCreateFn>(::dlsym(lib, kBusCreateExport));
    auto destroy = reinterpret_cast<BusDestroyFn>(::dlsym(lib, kBusDestroyExport));
    const std::string text = firmware();

    // Setup runs with timing paused: each iteration gets a fresh line with one slave node and a
    // fresh bus object.
    for (auto _ : state) {
        state.PauseTiming();
        qzsim::bus::SimBusLine line;
        line.addNode(std::make_shared<qzsim::bus::SimBusSlave>());
        TVyxMSBus* bus = create();
        call<bool>(bus, 8, line.path().c_str()); // SetPortName
        call<void>(bus, 28, 0u);                 // SetListenTime
        call<void>(bus, 32, 0u);                 // SetLastAddress
        call<bool>(bus, 1);                      // BusConnect
        // Pacing and the byte log start only after connecting, so the bound counts just the
        // programming traffic.
        line.setPacing(kBaud);
        line.clearLog();
        state.ResumeTiming();

        const auto t0 = std::chrono::steady_clock::now();
        // Slot 54 takes the text; a result of 0 means success.
        const std::int32_t result =
            call<std::int32_t>(bus, 54, text.c_str(), false, static_cast<ProgressCallback>(nullptr), nullptr);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.PauseTiming();
        if (result != 0)
            state.SkipWithError("programming failed");
        qz::bench::WireBound bound(kBaud);
        bound.addBytes(line.fromLibrary().size(), line.toLibrary().size());
        state.counters["line_bytes"] = static_cast<double>(bound.bytes());
        state.counters["wire_bound_s"] = bound.seconds();
        qz::bench::printRow("firmware", "firmware 64 KiB, bus library, 9600 baud", seconds, bound.seconds(), "s",
                            bound.describe());
        state.counters["data_bytes"] = kDataBytes;
        destroy(bus);
        state.ResumeTiming();
    }
}

// One iteration in wall-clock seconds, since the time goes to waiting on the paced line.
BENCHMARK(BM_ProgramPaced)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
