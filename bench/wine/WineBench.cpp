// About 64 KiB of firmware programmed into the simulated boot loader over a
// line paced at 9600 baud, once by libQZBUS.so here and once by QZBUS.dll
// under Wine, and the ratio of the two. Both program the same file; the
// time is that of ProgramFile alone, measured on each side of the library.

#include "SimBusLine.h"
#include "SimBusSlave.h"
#include "WineRun.h"
#include "WireBound.h"
#include "bus/QzBus.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// Pace given to the simulated line on both sides and to every Result's WireBound, so the measured
// time and the bound refer to the same rate.
constexpr int kBaud = 9600;
constexpr int kLineBytes = 64;
// At kLineBytes bytes a line this makes 1024 data lines, each a ':' followed by 128 hexadecimal
// digits.
constexpr int kDataBytes = 64 * 1024;

// Treats the object's first word as a table of function pointers and calls entry slot with the
// object as first argument; the slot numbers used in onLinux must match that table as the library
// lays it out.
template <typename R, typename... A> R call(TVyxMSBus* bus, int slot, A... args)
{
    void** table = *reinterpret_cast<void***>(bus);
    return reinterpret_cast<R (*)(void*, A...)>(table[slot])(bus, args...);
}

std::string firmware()
{
    static const char* hex = "0123456789ABCDEF";
    // This first line equals kFirmwareHeader, so checkFirmwareText accepts the text.
    std::string text = ">454E435259505445445F4543555F46494C4520562E30322E3030\r\n";
    unsigned seed = 1;
    for (int line = 0; line < kDataBytes / kLineBytes; ++line) {
        text += ':';
        for (int i = 0; i < kLineBytes; ++i) {
            // The fixed seed 1 and this linear congruential step give the same bytes on every run
            // and on both sides; the first step gives 1103527590, whose bits 16 to 23 are 198,
            // written "C6".
            seed = seed * 1103515245u + 12345u;
            const unsigned b = (seed >> 16) & 0xFF;
            text += hex[b >> 4];
            text += hex[b & 15];
        }
        text += "\r\n";
    }
    return text;
}

// One side's outcome. ok is true only when ProgramFile returned 0, and note gives the reason when
// ok is false.
struct Result {
    bool ok = false;
    double seconds = 0;
    qz::bench::WireBound bound{kBaud};
    std::string note;
};

Result onLinux(const std::string& file)
{
    Result r;
    // RTLD_NOW resolves every symbol at load, so an unresolved one makes dlopen fail here rather
    // than inside the timed call.
    void* lib = ::dlopen((std::string(QZ_PROGRAM_DIR) + "/libQZBUS.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        r.note = "libQZBUS.so not found";
        return r;
    }
    auto create = reinterpret_cast<BusCreateFn>(::dlsym(lib, kBusCreateExport));
    auto destroy = reinterpret_cast<BusDestroyFn>(::dlsym(lib, kBusDestroyExport));
    qzsim::bus::SimBusLine line;
    line.addNode(std::make_shared<qzsim::bus::SimBusSlave>());
    TVyxMSBus* bus = create();
    call<bool>(bus, 8, line.path().c_str()); // SetPortName
    call<void>(bus, 28, 0u);                 // SetListenTime
    call<void>(bus, 32, 0u);                 // SetLastAddress
    if (call<bool>(bus, 1)) {                // BusConnect
        // Pacing and the byte log start only after BusConnect, so the timed section and the
        // counted line bytes belong to ProgramFile alone.
        line.setPacing(kBaud);
        line.clearLog();
        const auto start = std::chrono::steady_clock::now();
        // Slot 54 takes the path, restart false and a null callback; the path does not start with
        // kFirmwareTextMark, so the library opens it as a file.
        const std::int32_t result =
            call<std::int32_t>(bus, 54, file.c_str(), false, static_cast<ProgressCallback>(nullptr), nullptr);
        r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        r.ok = result == 0;
        r.note = r.ok ? "" : "ProgramFile returned " + std::to_string(result);
        // The bytes logged in each direction give the bound that the measured time is compared
        // with.
        r.bound.addBytes(line.fromLibrary().size(), line.toLibrary().size());
    } else {
        r.note = "no connection";
    }
    // The object is destroyed whether or not the connection was made.
    destroy(bus);
    return r;
}

Result underWine(const std::string& file)
{
    Result r;
    // The prefix script must exit with 0; its output is discarded so that only the table reaches
    // standard output.
    if (std::system(("'" + std::string(QZ_WINE_PREFIX_SCRIPT) + "' '" + QZ_WINE_PREFIX + "' >/dev/null").c_str()) != 0) {
        r.note = "the Wine prefix could not be made";
        return r;
    }
    qzsim::bus::SimBusLine line;
    line.addNode(std::make_shared<qzsim::bus::SimBusSlave>());
    qzwinetest::ComPort port(line, 1);
    // Runs the "bench" case with the emulated port's name and the file's Windows path. Its
    // callback does what onLinux does after BusConnect, and the run is given 600 seconds.
    const qzwinetest::WineRun run = qzwinetest::runCase(
        {"bench", port.name(), qzwinetest::windowsPath(file)},
        [&](const std::string&) {
            line.setPacing(kBaud);
            line.clearLog();
        },
        std::chrono::seconds(600));
    // Success needs a passed run whose "result" value is "0"; the time comes from the run's own
    // "seconds" value, so it is measured inside Wine.
    r.ok = run.passed() && run["result"] == "0";
    if (!r.ok) {
        r.note = "under Wine:" + run.output;
        return r;
    }
    r.seconds = std::stod(run["seconds"]);
    r.bound.addBytes(line.fromLibrary().size(), line.toLibrary().size());
    return r;
}

void row(const char* what, const Result& r)
{
    if (!r.ok) {
        std::printf("%-28s failed: %s\n", what, r.note.c_str());
        return;
    }
    // The columns are measured seconds, line bytes, bound seconds and their ratio; 110 s against a
    // 100 s bound prints 1.100.
    std::printf("%-28s %9.2f %12llu %10.2f %8.3f\n", what, r.seconds, static_cast<unsigned long long>(r.bound.bytes()),
                r.bound.seconds(), r.seconds / r.bound.seconds());
}

} // namespace

int main()
{
    // The process id keeps runs that overlap from sharing a file.
    const auto file = std::filesystem::temp_directory_path() / ("qz_bench_wine_" + std::to_string(::getpid()) + ".txt");
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // either side reads it.
    std::ofstream(file, std::ios::binary) << firmware();
    std::printf("%d bytes of firmware data at %d baud\n", kDataBytes, kBaud);
    std::printf("%-28s %9s %12s %10s %8s\n", "", "seconds", "line bytes", "bound s", "/bound");
    const Result native = onLinux(file.string());
    row("Linux (libQZBUS.so)", native);
    // Shows the Linux row before the long Wine run begins.
    std::fflush(stdout);
    const Result wine = underWine(file.string());
    row("Wine (QZBUS.dll)", wine);
    // The file is removed before the failure return, so no outcome leaves it behind.
    std::filesystem::remove(file);
    if (!native.ok || !wine.ok)
        return 1;
    // A value above 1 means the library took longer under Wine than natively.
    std::printf("Wine / Linux: %.3f\n", wine.seconds / native.seconds);
    qz::bench::printRow("firmware", "firmware 64 KiB, QZBUS.dll under Wine, 9600 baud", wine.seconds,
                        wine.bound.seconds(), "s", wine.bound.describe());
    return 0;
}
