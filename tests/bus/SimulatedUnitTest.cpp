// The simulated unit's line after the firmware-update command: the library
// finds the driver's boot loader at address 0 and programs it, as the panel's
// update does, and the unit returns to its own protocol afterwards.

#include "BusHarness.h"
#include "BusLineHandler.h"
#include "Simulator.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

using namespace qzbustest;

namespace {

// A device command without payload in the driver's own framing (address 1);
// the echo and the reply are read and dropped.
void sendDeviceCommand(const std::string& path, std::uint8_t command)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    const std::uint8_t request[] = {0xF0, 0x01, 0x01, command, static_cast<std::uint8_t>(0x02 + command)};
    ASSERT_EQ(::write(fd, request, sizeof request), static_cast<ssize_t>(sizeof request));
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    std::uint8_t sink[64];
    while (std::chrono::steady_clock::now() < until) {
        if (::read(fd, sink, sizeof sink) <= 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::close(fd);
}

// Command 0 leads to the driver's boot loader, command 10 (transparent mode)
// to the display's; both answer at address 0 as boot loaders.
TEST(BusWithSimulatedUnit, ProgramsTheBootLoaderBehindTheUnitsLine)
{
    struct Case {
        std::uint8_t command;
        qzsim::LineMode mode;
        std::uint8_t b4; // tells the two boot loaders apart
    };
    for (const Case& c : {Case{0, qzsim::LineMode::Boot, 1}, Case{10, qzsim::LineMode::Transparent, 2}}) {
        qzsim::Options options;
        options.configFile = QZ_SOURCE_DIR "/data/config/default/config.xml";
        qzsim::Unit unit(options);
        unit.setBootLoader(qzsim::bus::makeDriverBootLoader());
        unit.setDisplayBootLoader(qzsim::bus::makeDisplayBootLoader());
        unit.setDisplayPresent(true);
        ASSERT_TRUE(unit.start()) << unit.lastError();
        sendDeviceCommand(unit.portPath(), c.command);
        ASSERT_EQ(unit.lineMode(), c.mode) << int(c.command);

        Bus bus;
        bus.quick();
        bus.call<bool>(SetPortName, unit.portPath().c_str());
        bus.call<void>(SetLastAddress, 0u);
        bus.call<void>(SetListenTime, 200u);
        ASSERT_TRUE(bus.call<bool>(BusConnect)) << bus.error();
        ASSERT_TRUE(bus.call<bool>(SelectSlaveAddress, 0));
        ASSERT_TRUE(bus.call<bool>(IdentifySlave));
        EXPECT_EQ(bus.slave()->identity.kind, 250);
        EXPECT_EQ(bus.slave()->identity.b4, c.b4);
        EXPECT_EQ(bus.call<std::int32_t>(ProgramFile, firmwareText({":0A1B", ":0C0D"}).c_str(), true,
                                         static_cast<ProgressCallback>(nullptr), static_cast<void*>(nullptr)),
                  0);
        bus.call<void>(BusDisconnect);
        if (c.mode != qzsim::LineMode::Boot)
            continue; // transparent mode ends with the panel's break, not here
        // The driver restarts into its own protocol after programming.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (unit.lineMode() != qzsim::LineMode::Driver && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(unit.lineMode(), qzsim::LineMode::Driver);
    }
}

} // namespace
