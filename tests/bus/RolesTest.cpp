// Getting the bus: scanning a free line, the hand-over by another master and
// the hand-back, selection, adding and removing slaves, and a noisy line.

#include "BusHarness.h"
#include "SimForeignMaster.h"

#include <gtest/gtest.h>

using namespace qzbustest;
using qzsim::bus::Bytes;
using qzsim::bus::ForeignMasterConfig;
using qzsim::bus::SimForeignMaster;

namespace {

// Talks all the time and never makes sense. With resets it only sends bytes
// that restart a receiver (a frame start, a broken escape), so that no
// answer ever completes.
class NoiseNode : public qzsim::bus::BusNode {
public:
    explicit NoiseNode(bool resets = false) : resets_(resets) {}
    void hear(std::uint8_t, Bytes&) override {}
    void idle(std::chrono::steady_clock::time_point, Bytes& out) override
    {
        if (resets_) {
            out.insert(out.end(), {0x07, 0xF0, 0x09, 0xEF, 0x05});
            return;
        }
        for (int i = 0; i < 8; ++i) {
            seed_ = seed_ * 1103515245u + 12345u;
            out.push_back(static_cast<std::uint8_t>(seed_ >> 16));
        }
        out.push_back(0xF0);
        out.push_back(0xEF);
    }

private:
    bool resets_;
    std::uint32_t seed_ = 7;
};

std::size_t countScans(const Bytes& wire)
{
    std::size_t n = 0;
    for (std::size_t i = 0; i + 2 < wire.size(); ++i)
        n += wire[i] == 0xF0 && wire[i + 1] == 251 && wire[i + 2] == 3;
    return n;
}

TEST(BusRoles, SilentLineMakesUsMasterAndScansTheRange)
{
    Rig rig;
    rig.addSlave({.address = 0});
    rig.bus.quick();
    rig.bus.call<void>(SetListenTime, 200u);
    rig.bus.call<void>(SetLastAddress, 3u);
    ASSERT_TRUE(rig.bus.call<bool>(BusConnect)) << rig.bus.error();
    EXPECT_TRUE(rig.bus.call<bool>(IsBusConnected));
    EXPECT_EQ(rig.bus.call<std::int32_t>(GetSlaveCount), 1);
    EXPECT_EQ(rig.bus.call<std::int32_t>(GetSlaveIndex), 0);
    ASSERT_NE(rig.bus.slave(), nullptr);
    EXPECT_EQ(rig.bus.slave()->address, 0);
    EXPECT_EQ(countScans(rig.line.fromLibrary()), 4u);
    EXPECT_EQ(rig.bus.call<BusSlave*>(GetHandoverMaster), nullptr);

    rig.bus.call<void>(BusDisconnect);
    EXPECT_FALSE(rig.bus.call<bool>(IsOpen));
    EXPECT_EQ(rig.bus.slave(), nullptr);
    EXPECT_EQ(rig.bus.call<std::int32_t>(GetSlaveCount), 0);
}

TEST(BusRoles, EmptyBusFailsAndClosesThePort)
{
    Rig rig;
    EXPECT_FALSE(rig.connect(0, 2));
    EXPECT_FALSE(rig.bus.call<bool>(IsOpen));
}

TEST(BusRoles, HandOverFromAnotherMasterAndBack)
{
    Rig rig;
    auto master = std::make_shared<SimForeignMaster>(ForeignMasterConfig{.table = {{0, 0x0101}}});
    rig.line.addNode(master);
    rig.addSlave({.address = 0, .serial = 0x0101});
    rig.bus.quick();
    rig.bus.call<void>(SetListenTime, 3000u);
    const BusIdentity own{9, 0x0102, 1, 2, 3};
    rig.bus.call<void>(SetOwnIdentity, &own);
    ASSERT_TRUE(rig.bus.call<bool>(BusConnect)) << rig.bus.error();

    BusSlave* former = rig.bus.call<BusSlave*>(GetHandoverMaster);
    ASSERT_NE(former, nullptr);
    EXPECT_EQ(former->address, 200);
    EXPECT_EQ(former->serial, 0xBEEF);
    ASSERT_EQ(rig.bus.call<std::int32_t>(GetSlaveCount), 2);
    ASSERT_TRUE(rig.bus.call<bool>(SelectSlaveIndex, 0));
    EXPECT_EQ(rig.bus.slave(), former);
    EXPECT_EQ(former->identity.kind, 1);
    ASSERT_TRUE(rig.bus.call<bool>(SelectSlaveAddress, 0));
    EXPECT_TRUE(rig.bus.slave()->loggedIn);
    EXPECT_EQ(rig.bus.slave()->identity.kind, 250);
    EXPECT_EQ(rig.inspect([&] { return master->libraryIdentity(); }), (Bytes{9, 0x02, 0x01, 1, 3, 2}));

    rig.bus.call<void>(BusDisconnect);
    EXPECT_TRUE(rig.inspect([&] { return master->handedBack(); }));
    EXPECT_EQ(rig.inspect([&] { return master->handBackData(); }), (Bytes{7, 0x21, 0x43}));
}

TEST(BusRoles, FormerMasterTakesTheBusBackThroughPollAndRejoin)
{
    Rig rig;
    auto master = std::make_shared<SimForeignMaster>(ForeignMasterConfig{.probeCommand = 5});
    rig.line.addNode(master);
    rig.bus.quick();
    rig.bus.call<void>(SetListenTime, 3000u);
    ASSERT_TRUE(rig.bus.call<bool>(BusConnect)) << rig.bus.error();
    // While logged in as a slave, an unknown command was refused.
    EXPECT_EQ(rig.inspect([&] { return master->probeAnswerCode(); }), 34);
    BusSlave* former = rig.bus.call<BusSlave*>(GetHandoverMaster);
    ASSERT_NE(former, nullptr);
    ASSERT_TRUE(rig.bus.call<bool>(SelectSlave, former));

    rig.line.withLock([&] { master->setPollAnswer({0x02}); });
    ASSERT_TRUE(rig.bus.call<bool>(PollMaster)) << rig.bus.error();
    EXPECT_TRUE(rig.inspect([&] { return master->handedOver(); }));
    EXPECT_EQ(rig.bus.call<BusSlave*>(GetHandoverMaster), former); // the same record, kept by the rejoin
    EXPECT_EQ(rig.bus.slave(), former);
    EXPECT_TRUE(former->loggedIn);
    EXPECT_EQ(rig.bus.call<std::int32_t>(GetSlaveCount), 1);
}

TEST(BusRoles, FindPortAndConnectTriesEachPort)
{
    PortsFolder ports;
    qzsim::bus::SimBusLine empty;
    qzsim::bus::SimBusLine busy;
    ports.link(empty, 2);
    ports.link(busy, 4);
    busy.addNode(std::make_shared<qzsim::bus::SimBusSlave>(qzsim::bus::SlaveConfig{.address = 1}));
    Bus bus;
    bus.quick();
    bus.call<bool>(SetMaxPortNumber, 5u);
    bus.call<void>(SetLastAddress, 2u);
    ASSERT_TRUE(bus.call<bool>(FindPortAndConnect));
    EXPECT_EQ(bus.call<std::uint32_t>(GetPortNumber), 4u);
    EXPECT_EQ(bus.slave()->address, 1);
    EXPECT_FALSE(bus.call<bool>(FindPortAndConnect));
    EXPECT_EQ(bus.error(), 6);
}

// Bytes on the line but no hand-over: a master that keeps the bus, noise, and
// an assignment we keep quiet on because the line talks again within our
// answer delay (some other node answers it).
TEST(BusRoles, NoHandOverMeansNoBus)
{
    for (int kind : {0, 1, 2}) {
        Rig rig;
        std::shared_ptr<SimForeignMaster> master;
        if (kind == 1) {
            rig.line.addNode(std::make_shared<NoiseNode>());
        } else {
            master = std::make_shared<SimForeignMaster>(
                ForeignMasterConfig{.handOver = kind == 2, .resendAfter = std::chrono::milliseconds(15)});
            rig.line.addNode(master);
        }
        rig.bus.quick();
        rig.bus.call<void>(SetListenTime, 400u);
        // A window of one draws a delay of 0 every time, which waits the whole
        // read time-out (300 ms) for another assignment, while the master
        // repeats itself every 15 ms. A wider window draws from the tick count
        // and now and then comes out shorter than the master's patience.
        if (kind == 2)
            rig.bus.call<void>(SetAnswerDelay, 1u);
        EXPECT_FALSE(rig.bus.call<bool>(BusConnect)) << kind;
        EXPECT_FALSE(rig.bus.call<bool>(IsOpen)) << kind;
        EXPECT_EQ(rig.bus.call<std::int32_t>(GetSlaveCount), 0) << kind;
        if (master) {
            EXPECT_FALSE(rig.inspect([&] { return master->handedOver(); })) << kind;
        }
    }
}

TEST(BusRoles, NoiseThatNeverStopsEndsATransaction)
{
    Rig rig;
    auto slave = rig.addSlave({.address = 1});
    ASSERT_TRUE(rig.connect(1, 1));
    rig.bus.call<void>(SetRetries, 1u);
    rig.line.withLock([&] { slave->injectFaults(qzsim::bus::Fault::Silent, 100); });
    rig.line.addNode(std::make_shared<NoiseNode>(true));
    std::uint8_t buf[8];
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(rig.bus.call<std::int32_t>(ReadMem, 0x10u, buf, 8, -1), 0);
    EXPECT_NE(rig.bus.error(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST(BusRoles, SelectionAddingAndRemoving)
{
    Rig rig;
    rig.addSlave({.address = 0, .serial = 0x1111});
    rig.addSlave({.address = 3, .serial = 0x3333});
    ASSERT_TRUE(rig.connect(0, 4));
    Bus& bus = rig.bus;
    ASSERT_EQ(bus.call<std::int32_t>(GetSlaveCount), 2);
    EXPECT_EQ(bus.call<std::int32_t>(GetSlaveIndex), 1); // the last one stays current

    EXPECT_FALSE(bus.call<bool>(SelectSlaveAddress, 239));
    EXPECT_FALSE(bus.call<bool>(SelectSlaveIndex, 2));
    EXPECT_TRUE(bus.call<bool>(SelectSlaveIndex, -1));
    EXPECT_EQ(bus.slave(), nullptr);
    ASSERT_TRUE(bus.call<bool>(SelectSlaveIndex, 0));
    BusSlave* first = bus.slave();

    EXPECT_FALSE(bus.call<bool>(AddSlave, 239));
    EXPECT_EQ(bus.error(), 5);
    EXPECT_FALSE(bus.call<bool>(AddSlave, 9)); // nobody there
    EXPECT_EQ(bus.slave(), first);

    ASSERT_TRUE(bus.call<bool>(AddSlave, 3)); // a second record for the same address
    EXPECT_EQ(bus.call<std::int32_t>(GetSlaveCount), 3);
    EXPECT_EQ(bus.call<std::int32_t>(GetSlaveIndex), 2);
    ASSERT_TRUE(bus.call<bool>(SelectSlaveAddress, 3));
    EXPECT_EQ(bus.call<std::int32_t>(GetSlaveIndex), 1);
    EXPECT_TRUE(bus.call<bool>(SelectSlave, first));

    ASSERT_TRUE(bus.call<bool>(RemoveSlave));
    EXPECT_EQ(bus.slave(), nullptr);
    EXPECT_EQ(bus.call<std::int32_t>(GetSlaveCount), 2);
    EXPECT_FALSE(bus.call<bool>(RemoveSlave));
    EXPECT_EQ(bus.error(), 20);
    EXPECT_FALSE(bus.call<bool>(IdentifySlave));
    EXPECT_EQ(bus.error(), 20);

    ASSERT_TRUE(bus.call<bool>(SelectSlaveIndex, 0));
    EXPECT_TRUE(bus.call<bool>(RescanSlave));
    EXPECT_EQ(bus.slave()->serial, 0x3333);
}

} // namespace
