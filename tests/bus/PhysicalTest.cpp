// The serial layer over pseudo-terminals reached through the ports folder.

#include "BusHarness.h"
#include "SimForeignMaster.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

using namespace qzbustest;
using qzsim::bus::SimBusLine;

namespace {

speed_t lineSpeed(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios tio{};
    ::tcgetattr(fd, &tio);
    ::close(fd);
    return cfgetospeed(&tio);
}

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
    ASSERT_TRUE(bus.call<bool>(SetBaudRate, 131000u));
    EXPECT_FALSE(bus.call<bool>(OpenPort));
    EXPECT_EQ(bus.error(), 4);
    EXPECT_FALSE(bus.call<bool>(IsOpen));

    ASSERT_TRUE(bus.call<bool>(SetBaudRate, 19200u));
    ASSERT_TRUE(bus.call<bool>(OpenPort));
    EXPECT_EQ(lineSpeed(line.path()), static_cast<speed_t>(B19200));
    ASSERT_TRUE(bus.call<bool>(SetBaudRate, 38400u)); // pushed to the open port
    EXPECT_EQ(lineSpeed(line.path()), static_cast<speed_t>(B38400));
    ASSERT_TRUE(bus.call<bool>(SetProgBaudRate, 57600u)); // other mode's rate: stored only
    EXPECT_EQ(bus.call<std::uint32_t>(GetProgBaudRate), 57600u);
    ASSERT_TRUE(bus.call<bool>(SetBaudRate, 115200u)); // not below the port's maximum: nothing changes
    EXPECT_EQ(bus.call<std::uint32_t>(GetBaudRate), 38400u);
    EXPECT_EQ(lineSpeed(line.path()), static_cast<speed_t>(B38400));
    bus.call<void>(ClosePort);
    EXPECT_EQ(lineSpeed(line.path()), static_cast<speed_t>(B38400)); // line state is not restored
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

} // namespace
