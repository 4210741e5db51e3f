// Frames on the wire, the key schedule, transactions with their recovery,
// and the memory operation layouts, against independent simulated slaves.

#include "BusHarness.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>

using namespace qzbustest;
using qzsim::bus::Bytes;
using qzsim::bus::Fault;
using qzsim::bus::SlaveConfig;

namespace {

// Returns the byte that brings the sum of all the given bytes to zero modulo 256. For example,
// {251, 3, 2} adds up to 256, whose low byte is 0, so the result is 0x100, which the cast wraps to
// 0.
std::uint8_t negSum(std::initializer_list<unsigned> bytes)
{
    unsigned s = 0;
    for (unsigned b : bytes)
        s += b;
    return static_cast<std::uint8_t>(0x100 - (s & 0xFF));
}

// Undoes escaping and the key on the bytes after the address.
Bytes plainRequest(const Bytes& wire, std::uint8_t key)
{
    // Keeps the first two bytes (the start byte and the address) as they are, so the wire needs at
    // least two bytes.
    Bytes out(wire.begin(), wire.begin() + 2);
    for (std::size_t i = 2; i < wire.size(); ++i) {
        std::uint8_t b = wire[i];
        // An 0xEF pairs with the byte after it: a following 0 stands for 0xEF and any other byte
        // for 0xF0, and i moves past the pair. For example, EF 01 becomes 0xF0 before the key is
        // applied.
        if (b == 0xEF)
            b = wire[++i] == 0 ? 0xEF : 0xF0;
        // The key is XORed only after unescaping, because escaping is applied to the bytes once
        // they are scrambled.
        out.push_back(static_cast<std::uint8_t>(b ^ key));
    }
    return out;
}

TEST(BusFrames, ScanLoginAndKeyScheduleMatchTheSlave)
{
    Rig rig;
    // The identity's first, fourth and fifth bytes turn up below as kind, b4, b5 and b6. The
    // serial 0x1234 goes into the key schedule.
    auto slave = rig.addSlave({.address = 2, .serial = 0x1234, .identity = {250, 0, 7, 8, 9}});
    ASSERT_TRUE(rig.connect(2, 2)) << rig.bus.error();
    const Bytes wire = rig.line.fromLibrary();
    // A scan frame has the start byte, address 251, length 3 and the scanned address 2. Its
    // checksum comes out as 0 because 251 + 3 + 2 = 256. The length is the body's size plus two
    // here and in every frame below.
    const Bytes scan{0xF0, 251, 3, 2, negSum({251, 3, 2})};
    // Guards the five-byte and six-byte slices taken below.
    ASSERT_GE(wire.size(), 12u);
    EXPECT_EQ(Bytes(wire.begin(), wire.begin() + 5), scan);
    // Login: F0 FA 04 02 k checksum, never scrambled.
    const Bytes login = plainRequest(Bytes(wire.begin() + 5, wire.end()), 0);
    // The library picks the login key itself, so the test reads it back from the wire instead of
    // fixing it.
    const std::uint8_t k = login[4];
    EXPECT_EQ(Bytes(login.begin(), login.begin() + 6), (Bytes{0xF0, 250, 4, 2, k, negSum({250, 4, 2, k})}));

    BusSlave* s = rig.bus.slave();
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->loggedIn);
    EXPECT_EQ(s->serial, 0x1234);
    EXPECT_EQ(s->identity.kind, 250);
    EXPECT_EQ(s->identity.b4, 7);
    EXPECT_EQ(s->identity.b5, 8);
    EXPECT_EQ(s->identity.b6, 9);
    // Login key k + 0x34 + 0x12, then the identify answer's checksum.
    const std::uint8_t afterLogin = static_cast<std::uint8_t>(k + 0x34 + 0x12);
    const std::uint8_t identifySum = negSum({9, 100, 250, 0, 0, 7, 9, 8});
    EXPECT_EQ(s->key, static_cast<std::uint8_t>(afterLogin + identifySum));
    // The slave derives its key on its own, so equal values show that both ends followed the same
    // schedule.
    EXPECT_EQ(rig.inspect([&] { return slave->key(); }), s->key);
}

TEST(BusFrames, ScrambledRequestCarriesTheChecksumAndEscapes)
{
    Rig rig;
    auto slave = rig.addSlave({.address = 5});
    ASSERT_TRUE(rig.connect(5, 5));
    BusSlave* s = rig.bus.slave();

    rig.line.clearLog();
    // The key is read just before the call because each exchange moves it on, which is also why it
    // is read again before the write.
    std::uint8_t key = s->key;
    ASSERT_TRUE(rig.bus.call<bool>(IdentifySlave));
    Bytes wire = rig.line.fromLibrary();
    const Bytes plain = plainRequest(wire, key);
    // Checksum: 5 + 4 + 0 + 1 = 10, and 256 - 10 = 246 = 0xF6.
    EXPECT_EQ(Bytes(plain.begin(), plain.begin() + 6), (Bytes{0xF0, 5, 4, 0x00, 0x01, 0xF6}));

    // Data that scrambles to 0xEF and 0xF0 must leave as EF 00 and EF 01.
    rig.line.clearLog();
    key = s->key;
    // XORing with the current key makes these bytes scramble to exactly 0xEF and 0xF0, whatever
    // the key is, so both escape forms must appear.
    const std::uint8_t data[2] = {static_cast<std::uint8_t>(0xEF ^ key), static_cast<std::uint8_t>(0xF0 ^ key)};
    ASSERT_EQ(rig.bus.call<std::int32_t>(WriteMem, 0x10u, data, 2, -1), 2);
    wire = rig.line.fromLibrary();
    const Bytes escaped{0xEF, 0x00, 0xEF, 0x01};
    // The pair is searched for anywhere, since the header bytes before it vary with the key.
    EXPECT_NE(std::search(wire.begin(), wire.end(), escaped.begin(), escaped.end()), wire.end());
    // The slave's record is the unescaped, unscrambled body, so it must match what was written
    // byte for byte.
    EXPECT_EQ(rig.inspect([&] { return slave->requests().back(); }), (Bytes{0x18, 0x10, data[0], data[1]}));
}

TEST(BusFrames, BroadcastGoesUnscrambledToAddress254WithoutAnswer)
{
    Bus fresh;
    fresh.call<void>(SetBroadcast, true);
    EXPECT_FALSE(fresh.call<bool>(GetBroadcast)); // only a master broadcasts

    Rig rig;
    auto slave = rig.addSlave({.address = 1});
    ASSERT_TRUE(rig.connect(1, 1));
    rig.bus.call<void>(SetBroadcast, true);
    ASSERT_TRUE(rig.bus.call<bool>(GetBroadcast));
    rig.line.clearLog();
    const std::uint8_t data[2] = {0xEF, 0xF0};
    EXPECT_EQ(rig.bus.call<std::int32_t>(WriteMem, 0x10u, data, 2, -1), 2);
    // The write returns without waiting for an answer, so the test waits until all ten bytes of
    // the frame have been logged: nine listed below plus the checksum.
    ASSERT_TRUE(rig.line.waitFromLibrary(10, std::chrono::seconds(2)));
    // Checksum of the plain bytes: the sum 779 has the low byte 11, and 256 - 11 = 245 = 0xF5. It
    // is not 0xEF or 0xF0, so it goes out as a single byte.
    const std::uint8_t cs = negSum({254, 6, 0x18, 0x10, 0xEF, 0xF0});
    Bytes expected{0xF0, 254, 6, 0x18, 0x10, 0xEF, 0x00, 0xEF, 0x01};
    // The checksum goes through the same escaping as the body, because it could itself be 0xEF or
    // 0xF0.
    qzsim::bus::putEscaped(expected, cs);
    EXPECT_EQ(rig.line.fromLibrary(), expected);
    rig.bus.call<void>(SetBroadcast, false);
    EXPECT_FALSE(rig.bus.call<bool>(GetBroadcast));
}

TEST(BusTransaction, FaultsEndInTheirErrorOrRecover)
{
    struct Case {
        Fault fault;
        std::uint32_t retries;
        bool ok;
        std::int32_t error;
    };
    // With three retries the passing faults recover, while with one retry they surface their error
    // number. Reject and both refusals fail even with three retries.
    const Case cases[] = {
        {Fault::Busy, 3, true, 0},          {Fault::Busy, 1, false, 14},      {Fault::UnknownCode, 3, true, 0},
        {Fault::UnknownCode, 1, false, 18}, {Fault::Reject, 3, false, 15},    {Fault::Refuse147, 3, false, 16},
        {Fault::Refuse215, 3, false, 17},   {Fault::BadChecksum, 3, true, 0}, {Fault::BadChecksum, 1, false, 8},
        {Fault::Silent, 3, true, 0},        {Fault::Silent, 1, false, 8},     {Fault::Truncated, 3, true, 0},
        {Fault::Garbage, 3, true, 0},
    };
    for (const Case& c : cases) {
        Rig rig;
        auto slave = rig.addSlave({.address = 1});
        ASSERT_TRUE(rig.connect(1, 1));
        rig.bus.call<void>(SetRetries, c.retries);
        // The fault is injected for one request only, so any retry meets a healthy slave.
        rig.line.withLock([&] { slave->injectFaults(c.fault, 1); });
        std::uint8_t buf[8] = {};
        const std::int32_t n = rig.bus.call<std::int32_t>(ReadMem, 0x20u, buf, 8, -1);
        // The label tells the rows apart in failure output. For example, fault value 2 with 3
        // retries prints 203.
        const int label = static_cast<int>(c.fault) * 100 + static_cast<int>(c.retries);
        EXPECT_EQ(n, c.ok ? 4 : 0) << label;
        EXPECT_EQ(rig.bus.error(), c.error) << label;
        if (c.ok) {
            EXPECT_EQ(buf[3], 4) << label;
            // Both ends still agree on the key: the next request goes through.
            EXPECT_EQ(rig.bus.call<std::int32_t>(ReadMem, 0x20u, buf, 8, -1), 4) << label;
        }
    }
}

// A rescan makes one attempt and never recovers: the fault's own error stays.
TEST(BusTransaction, RescanKeepsTheFaultsError)
{
    // A rescan reports other numbers than a read for the same fault: BadChecksum gives 11 here
    // instead of 8, and Silent gives 9 instead of 8.
    const std::pair<Fault, std::int32_t> cases[] = {
        {Fault::BadChecksum, 11}, {Fault::Silent, 9}, {Fault::Busy, 14}, {Fault::Reject, 15}};
    for (const auto& [fault, error] : cases) {
        Rig rig;
        auto slave = rig.addSlave({.address = 1});
        ASSERT_TRUE(rig.connect(1, 1));
        rig.line.withLock([&] { slave->injectFaults(fault, 1); });
        EXPECT_FALSE(rig.bus.call<bool>(RescanSlave));
        EXPECT_EQ(rig.bus.error(), error) << static_cast<int>(fault);
        // A failed rescan leaves the slave logged out.
        EXPECT_FALSE(rig.bus.slave()->loggedIn);
    }
}

TEST(BusTransaction, RefusalsBeforeSendingLeaveTheLineQuiet)
{
    Rig rig;
    // The slave is not wide, so address 300 does not fit and the read is refused with 22.
    auto slave = rig.addSlave({.address = 1, .wide = false});
    ASSERT_TRUE(rig.connect(1, 1));
    rig.line.clearLog();
    std::uint8_t buf[255] = {};
    EXPECT_EQ(rig.bus.call<std::int32_t>(ReadMem, 300u, buf, 8, -1), 0);
    EXPECT_EQ(rig.bus.error(), 22);
    std::int32_t len = 251;
    // A command length of 251 is refused with 5, as is the null buffer below.
    EXPECT_FALSE(rig.bus.call<bool>(Command, std::uint8_t{40}, buf, &len, 255));
    EXPECT_EQ(rig.bus.error(), 5);
    EXPECT_EQ(rig.bus.call<std::int32_t>(ReadMem, 0x10u, static_cast<std::uint8_t*>(nullptr), 8, -1), 0);
    EXPECT_EQ(rig.bus.error(), 5);
    // None of the three refusals put a byte on the line.
    EXPECT_TRUE(rig.line.fromLibrary().empty());

    EXPECT_EQ(rig.bus.call<std::int32_t>(ReadMemLong, 300u, buf, 8, -1), 4); // no width check
    EXPECT_EQ(rig.bus.call<std::int32_t>(ReadMem, 0x10u, buf, 3, -1), 0);    // 4 bytes answered
    // The slave answers four bytes, which do not fit a three-byte buffer, so the read fails with
    // 21 after the exchange.
    EXPECT_EQ(rig.bus.error(), 21);
}

TEST(BusTransaction, MemoryOperationLayouts)
{
    Rig rig;
    auto slave = rig.addSlave({.address = 1, .wide = true});
    ASSERT_TRUE(rig.connect(1, 1));
    std::uint8_t b[8];
    const std::uint8_t d[1] = {0xAA};
    const std::uint8_t d2[2] = {0xAA, 0xBB};
    Bus& bus = rig.bus;
    struct Case {
        const char* name;
        std::function<std::int32_t()> op;
        std::int32_t result;
        Bytes body;
    };
    // Each row pins an operation's body byte by byte. Values of more than one byte go low byte
    // first, for example 0x5678 as 78 56 and 0x01020304 as 4 3 2 1. In every row here, a trailing
    // -1 adds no byte. Reads return the slave's four answered bytes, and writes return the count
    // written.
    const Case cases[] = {
        {"ReadMem", [&] { return bus.call<std::int32_t>(ReadMem, 0x34u, b, 8, -1); }, 4, {0x10, 0x34}},
        {"ReadMem wide", [&] { return bus.call<std::int32_t>(ReadMem, 0x1234u, b, 8, 7); }, 4, {0x10, 0x34, 0x12, 7}},
        {"WriteMem",
         [&] { return bus.call<std::int32_t>(WriteMem, 0x1234u, d2, 2, 7); },
         2,
         {0x18, 0x34, 0x12, 7, 0xAA, 0xBB}},
        {"ReadMemSel 1",
         [&] { return bus.call<std::int32_t>(ReadMemSel, 0x34u, b, 8, 0x5678, 1); },
         4,
         {0x10, 0x34, 0x78, 0x56}},
        {"ReadMemSel 3",
         [&] { return bus.call<std::int32_t>(ReadMemSel, 0x34u, b, 8, 0x5678, 3); },
         4,
         {0x12, 0x34, 0x78, 0x56, 3}},
        {"WriteMemSel",
         [&] { return bus.call<std::int32_t>(WriteMemSel, 0x34u, d, 1, 0x5678, 2); },
         1,
         {0x1A, 0x34, 0x78, 0x56, 2, 0xAA}},
        {"ReadMemExt",
         [&] { return bus.call<std::int32_t>(ReadMemExt, 0x34u, b, 8, 0x5678, 9); },
         4,
         {0x10, 0x34, 9, 0x78, 0x56}},
        {"WriteMemExt",
         [&] { return bus.call<std::int32_t>(WriteMemExt, 0x34u, d, 1, 0x5678, -1); },
         1,
         {0x18, 0x34, 0x78, 0x56, 0xAA}},
        {"ReadMemPair",
         [&] { return bus.call<std::int32_t>(ReadMemPair, 0x34u, b, 8, 1, 2, -1); },
         4,
         {0x10, 0x34, 1, 2}},
        {"WriteMemPair",
         [&] { return bus.call<std::int32_t>(WriteMemPair, 0x34u, d, 1, 1, 2, 5); },
         1,
         {0x18, 0x34, 5, 1, 2, 0xAA}},
        {"ReadMemAlt", [&] { return bus.call<std::int32_t>(ReadMemAlt, 0x34u, b, 8, 6); }, 4, {0x12, 0x34, 6}},
        {"WriteMemAlt", [&] { return bus.call<std::int32_t>(WriteMemAlt, 0x34u, d, 1, 6); }, 1, {0x1A, 0x34, 6, 0xAA}},
        {"ReadBlock", [&] { return bus.call<std::int32_t>(ReadBlock, 9, b, 8); }, 4, {0x02, 9}},
        {"ReadMemLong",
         [&] { return bus.call<std::int32_t>(ReadMemLong, 0x01020304u, b, 8, 5); },
         4,
         {0x14, 5, 8, 4, 3, 2, 1}},
        {"WriteMemLong",
         [&] { return bus.call<std::int32_t>(WriteMemLong, 0x01020304u, d, 1, 5); },
         1,
         {0x1C, 5, 1, 4, 3, 2, 1, 0xAA}},
    };
    // All rows share one rig in order, and each row checks only the newest request the slave
    // recorded.
    for (const Case& c : cases) {
        EXPECT_EQ(c.op(), c.result) << c.name;
        EXPECT_EQ(rig.inspect([&] { return slave->requests().back(); }), c.body) << c.name;
    }
}

TEST(BusTransaction, LineSettingsAreToldToTheSlave)
{
    Rig rig;
    auto slave = rig.addSlave({.address = 1, .lineEchoes = true});
    ASSERT_TRUE(rig.connect(1, 1));
    EXPECT_EQ(rig.bus.slave()->echo, 1); // announced by the scan answer
    std::uint8_t b[8];
    EXPECT_EQ(rig.bus.call<std::int32_t>(ReadMem, 0x10u, b, 8, -1), 4); // echo-checked request

    // Turning echo off is sent to the slave, and the bus then records 2 as the slave's echo state.
    ASSERT_TRUE(rig.bus.call<bool>(SetBusEcho, false));
    EXPECT_EQ(rig.bus.slave()->echo, 2);
    EXPECT_FALSE(rig.bus.call<bool>(GetEcho));
    EXPECT_FALSE(rig.inspect([&] { return slave->echoing(); }));
    // Without echo checking, the same read still passes.
    EXPECT_EQ(rig.bus.call<std::int32_t>(ReadMem, 0x10u, b, 8, -1), 4);

    ASSERT_TRUE(rig.bus.call<bool>(SetBusBaudRate, 19200u));
    EXPECT_EQ(rig.inspect([&] { return slave->busRate(); }), 19200u);
    EXPECT_EQ(rig.bus.call<std::uint32_t>(GetBaudRate), 19200u);

    EXPECT_TRUE(rig.bus.call<bool>(PollMaster)); // no answer byte: nothing to take back

    // Programming settings at another rate: the slave is told on the way in,
    // only the port changes on the way out.
    ASSERT_TRUE(rig.bus.call<bool>(SetProgBaudRate, 38400u));
    ASSERT_TRUE(rig.bus.call<bool>(SetProgMode, true));
    EXPECT_EQ(rig.inspect([&] { return slave->busRate(); }), 38400u);
    ASSERT_TRUE(rig.bus.call<bool>(SetProgMode, false));
    EXPECT_EQ(rig.inspect([&] { return slave->busRate(); }), 38400u);
    // After programming mode ends, the normal rate is reported again, although the slave stays at
    // 38400.
    EXPECT_EQ(rig.bus.call<std::uint32_t>(GetBaudRate), 19200u);
}

// Echo on with a line that does not echo: scans and logins (never
// echo-checked) still pass, the scrambled identify does not.
TEST(BusTransaction, OnlyScrambledRequestsAreEchoChecked)
{
    Rig rig;
    rig.addSlave({.address = 1, .lineEchoes = false, .announceEcho = false});
    rig.bus.call<void>(SetEcho, true);
    ASSERT_TRUE(rig.connect(1, 1));
    ASSERT_NE(rig.bus.slave(), nullptr);
    // The slave announces no echo, and the login is not completed because its identify fails the
    // echo check.
    EXPECT_EQ(rig.bus.slave()->echo, 0);
    EXPECT_FALSE(rig.bus.slave()->loggedIn);
    // With one retry, the read below makes a single attempt.
    rig.bus.call<void>(SetRetries, 1u);
    std::uint8_t b[8];
    EXPECT_EQ(rig.bus.call<std::int32_t>(ReadMem, 0x10u, b, 8, -1), 0);
    EXPECT_EQ(rig.bus.error(), 19); // its login needs the identify
}

} // namespace
