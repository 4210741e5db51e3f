// The serial layer over pseudo-terminals reached through the ports folder.

#include "BusHarness.h"
#include "LentBusTime.h"
#include "LineRate.h"
#include "ManualLineClock.h"
#include "SimForeignMaster.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace qzbustest;
using qzsim::bus::SimBusLine;

namespace {

TEST(BusPort, OpensByNumberByNameAndByPath)
{
    PortsFolder ports;
    SimBusLine line;
    ports.link(line, 12);
    ports.link(line, 3);
    {
        Bus bus;
        ASSERT_TRUE(bus.call<bool>(SetMaxPortNumber, 20u));
        ASSERT_TRUE(bus.call<bool>(SetPortNumber, 12u));
        ASSERT_TRUE(bus.call<bool>(OpenPort)) << bus.error();
        EXPECT_TRUE(bus.call<bool>(OpenPort)); // already open: untouched
        EXPECT_FALSE(bus.call<bool>(SetPortNumber, 3u));
        EXPECT_EQ(bus.error(), 6);
        bus.call<void>(ClearError);
        EXPECT_FALSE(bus.call<bool>(SetPortName, "COM3"));
        EXPECT_FALSE(bus.call<bool>(SetMaxPortNumber, 30u));
        EXPECT_EQ(bus.error(), 6);
        bus.call<void>(ClosePort);
        EXPECT_FALSE(bus.call<bool>(IsOpen));
    }
    for (const std::string& name : {std::string("COM3"), std::string("\\\\.\\COM3"), line.path()}) {
        Bus bus;
        ASSERT_TRUE(bus.call<bool>(SetPortName, name.c_str()));
        EXPECT_TRUE(bus.call<bool>(OpenPort)) << name;
        char back[64];
        ASSERT_TRUE(bus.call<bool>(GetPortName, back, 64));
        EXPECT_EQ(std::string(back), name);
    }
    Bus bus;
    bus.call<bool>(SetPortName, "COM9");
    EXPECT_FALSE(bus.call<bool>(OpenPort));
    EXPECT_EQ(bus.error(), 1);
}

TEST(BusPort, RateRulesAtOpening)
{
    PortsFolder ports;
    SimBusLine line;
    ports.link(line, 1);
    Bus bus;
    EXPECT_FALSE(bus.call<bool>(SetBaudRate, 131001u));
    EXPECT_EQ(bus.error(), 5);
    EXPECT_FALSE(bus.call<bool>(SetBaudRate, 109u));
    EXPECT_EQ(bus.call<std::uint32_t>(GetBaudRate), 9600u);

    ASSERT_TRUE(bus.call<bool>(SetBaudRate, 115200u)); // closed: stored, used at opening
    ASSERT_TRUE(bus.call<bool>(OpenPort)) << bus.error();
    EXPECT_EQ(lineRate(line.path()), 115200u);
    ASSERT_TRUE(bus.call<bool>(SetProgBaudRate, 57600u)); // other mode's rate: stored only
    EXPECT_EQ(bus.call<std::uint32_t>(GetProgBaudRate), 57600u);
    EXPECT_EQ(lineRate(line.path()), 115200u);
    bus.call<void>(ClosePort);
    EXPECT_EQ(lineRate(line.path()), 115200u); // line state is not restored
}

// Every rate set on an open port reaches the line, the table's top rate and
// rates outside the table alike; what the line cannot run exactly is refused
// and changes nothing.
TEST(BusPort, RateChangeOnAnOpenPortReachesTheLineExactly)
{
    PortsFolder ports;
    SimBusLine line;
    ports.link(line, 1);
    Bus bus;
    ASSERT_TRUE(bus.call<bool>(OpenPort)) << bus.error();
    ASSERT_EQ(lineRate(line.path()), 9600u);
    for (std::uint32_t rate : {19200u, 115200u, 14400u, 131000u, 110u, 9600u}) {
        const std::uint32_t before = bus.call<std::uint32_t>(GetBaudRate);
        bus.call<void>(ClearError);
        if (bus.call<bool>(SetBaudRate, rate)) {
            EXPECT_EQ(bus.call<std::uint32_t>(GetBaudRate), rate);
            EXPECT_EQ(lineRate(line.path()), rate) << rate;
        } else {
            // Only a rate outside the termios table may be beyond the driver.
            EXPECT_TRUE(rate == 14400u || rate == 131000u) << rate;
            EXPECT_EQ(bus.error(), 3) << rate;
            EXPECT_EQ(bus.call<std::uint32_t>(GetBaudRate), before) << rate;
            EXPECT_EQ(lineRate(line.path()), before) << rate;
        }
    }
    // A pseudo-terminal takes any rate: 14400 is there exactly, not as 9600.
    ASSERT_TRUE(bus.call<bool>(SetBaudRate, 14400u));
    EXPECT_EQ(lineRate(line.path()), 14400u);

    // In programming mode the programming rate is the one that goes out.
    bus.call<void>(ClosePort);
    Bus prog;
    ASSERT_TRUE(prog.call<bool>(SetProgBaudRate, 38400u));
    ASSERT_TRUE(prog.call<bool>(OpenPort));
    ASSERT_TRUE(prog.call<bool>(SetBaudRate, 57600u));
    EXPECT_EQ(lineRate(line.path()), 57600u);
}

// The exclusive-use flag is the terminal's: closing the port and every probe
// of FindPort must lift it, or an ordinary user (root passes regardless) is
// refused the port until the device is unplugged.
TEST(BusPort, ClosingAndProbingGiveTheExclusiveUseUp)
{
    PortsFolder ports;
    SimBusLine line;
    ports.link(line, 1);
    if (openAsNobody(line.path()) == OpenAsNobody::NotPossible)
        GTEST_SKIP() << "needs root to open the port as another user";
    {
        Bus bus;
        ASSERT_TRUE(bus.call<bool>(OpenPort));
        EXPECT_EQ(openAsNobody(line.path()), OpenAsNobody::Busy); // held: exclusive
        bus.call<void>(ClosePort);
        EXPECT_EQ(openAsNobody(line.path()), OpenAsNobody::Opened);
    }
    {
        Bus bus;
        ASSERT_TRUE(bus.call<bool>(OpenPort));
    } // destroyed while open
    EXPECT_EQ(openAsNobody(line.path()), OpenAsNobody::Opened);

    Bus finder; // the line is silent: every probe opens and closes COM1
    finder.call<bool>(SetReadTimeout, 20);
    finder.call<bool>(SetMaxPortNumber, 2u);
    EXPECT_FALSE(finder.call<bool>(FindPort));
    EXPECT_EQ(openAsNobody(line.path()), OpenAsNobody::Opened);
}

TEST(BusPort, PortNameBufferMustHoldTheTerminator)
{
    Bus bus;
    bus.call<bool>(SetPortName, "COM3");
    char buf[4] = {'x', 'x', 'x', 'x'};
    EXPECT_FALSE(bus.call<bool>(GetPortName, buf, 4));
    EXPECT_EQ(bus.error(), 21);
    EXPECT_EQ(buf[0], '\0');
    char ok[5];
    bus.call<void>(ClearError);
    EXPECT_TRUE(bus.call<bool>(GetPortName, ok, 5));
    EXPECT_FALSE(bus.call<bool>(GetPortName, ok, 0));
    EXPECT_EQ(bus.error(), 5);
}

TEST(BusPort, FindPortPicksTheTalkingLineOrRestoresTheChoice)
{
    PortsFolder ports;
    SimBusLine quiet;
    SimBusLine talking;
    ports.link(quiet, 2);
    ports.link(talking, 3);
    talking.addNode(std::make_shared<qzsim::bus::SimForeignMaster>(
        qzsim::bus::ForeignMasterConfig{.handOver = false, .resendAfter = std::chrono::milliseconds(20)}));
    Bus bus;
    bus.call<bool>(SetReadTimeout, 100);
    bus.call<bool>(SetMaxPortNumber, 4u);
    bus.call<bool>(SetPortName, "COM2");
    ASSERT_TRUE(bus.call<bool>(FindPort));
    EXPECT_EQ(bus.call<std::uint32_t>(GetPortNumber), 3u);
    char name[8] = "x";
    bus.call<bool>(GetPortName, name, 8);
    EXPECT_STREQ(name, "");
    EXPECT_FALSE(bus.call<bool>(IsOpen));

    ASSERT_TRUE(bus.call<bool>(OpenPort));
    EXPECT_FALSE(bus.call<bool>(FindPort));
    EXPECT_EQ(bus.error(), 6);
    bus.call<void>(ClosePort);

    Bus other;
    other.call<bool>(SetReadTimeout, 50);
    other.call<bool>(SetMaxPortNumber, 2u);
    other.call<bool>(SetPortNumber, 2u);
    other.call<bool>(SetPortName, "COM7");
    EXPECT_FALSE(other.call<bool>(FindPort));
    other.call<bool>(GetPortName, name, 8);
    EXPECT_STREQ(name, "COM7");
    EXPECT_EQ(other.call<std::uint32_t>(GetPortNumber), 2u);
}

TEST(BusPort, SendBreakOpensThePort)
{
    PortsFolder ports;
    SimBusLine line;
    ports.link(line, 1);
    Bus bus;
    EXPECT_TRUE(bus.call<bool>(SendBreak));
    EXPECT_TRUE(bus.call<bool>(IsOpen));
}

// A node that answers every byte it hears with the byte plus one.
class Answerer : public qzsim::bus::BusNode {
public:
    void hear(std::uint8_t b, qzsim::bus::Bytes& out) override { out.push_back(static_cast<std::uint8_t>(b + 1)); }
};

std::size_t readable(int fd)
{
    std::size_t n = 0;
    std::uint8_t b;
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, 50) > 0 && ::read(fd, &b, 1) == 1)
        ++n;
    return n;
}

// The bus line on a clock of its own: the nodes hear bytes once they have
// crossed, and what they send crosses in its own time after that.
TEST(BusLine, PacedBothWaysOnItsOwnClock)
{
    qz::test::ManualLineClock clock;
    SimBusLine line(&clock);
    line.addNode(std::make_shared<Answerer>());
    line.setPacing(9600);
    const auto byte = qzsim::WirePacer::byteTime(9600);
    const int fd = ::open(line.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    termios raw{};
    ::tcgetattr(fd, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(fd, TCSANOW, &raw);
    const std::uint8_t request[3] = {1, 2, 3};
    ASSERT_EQ(::write(fd, request, 3), 3);
    EXPECT_FALSE(line.waitFromLibrary(1, std::chrono::milliseconds(50))) << "heard before it crossed";
    clock.advance(3 * byte);
    EXPECT_TRUE(line.waitFromLibrary(3, std::chrono::milliseconds(2000)));
    EXPECT_EQ(readable(fd), 0u) << "the answer has not crossed yet";
    clock.advance(3 * byte);
    std::size_t got = 0;
    for (int i = 0; i < 40 && got < 3; ++i)
        got += readable(fd);
    EXPECT_EQ(got, 3u);
    ::close(fd);
}

// The time lent to the library stands still while the peer has not yet
// answered, however long the machine keeps the peer from running: a scan
// whose answer is held back for three scan time-outs still finds the slave.
// Without the loan the same scan times out.
TEST(BusLine, LentTimeWaitsForABusyPeer)
{
    for (bool lent : {true, false}) {
        SCOPED_TRACE(lent ? "time lent" : "steady clock");
        qz::test::ManualLineClock clock;
        PortsFolder ports;
        SimBusLine line(&clock);
        ports.link(line, 1);
        line.addNode(std::make_shared<qzsim::bus::SimBusSlave>(qzsim::bus::SlaveConfig{.address = 0}));
        line.setPacing(9600);
        std::optional<qz::test::LentBusTime> loan;
        if (lent)
            loan.emplace([&] { return line.working(); });
        Bus bus;
        bus.quick(); // scans wait 100 ms
        // The peer is held for 300 ms once the scan is on the wire; from
        // then on the line is unpaced.
        std::thread peer([&] {
            while (!line.working())
                std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            line.setPacing(0);
            clock.advance(std::chrono::seconds(1));
        });
        bus.call<void>(SetLastAddress, 0u);
        EXPECT_EQ(bus.call<bool>(BusConnect), lent) << bus.error();
        peer.join();
    }
}

} // namespace
