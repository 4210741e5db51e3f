// The simulator seen from the PC's side of the terminal: bytes on the wire
// for each command, refusals, and recovery from bad input.

#include "SimFixture.h"

using namespace qzsim;
using namespace qzsim::test;
using namespace std::chrono_literals;

// Each case builds a new unit and client; the identify reply carries identitySize bytes, with
// wrongSocket setting the seventh to 1, and nothing follows the reply.
TEST_F(SimTest, IdentifyRecordsByOption)
{
    struct Case {
        int size;
        bool wrongSocket;
        Bytes data;
    };
    const Case cases[] = {
        {7, false, {0x02, 0x01, 3, 1, 4, 7, 0}},
        {7, true, {0x02, 0x01, 3, 1, 4, 7, 1}},
        {6, false, {0x02, 0x01, 3, 1, 4, 7}},
        {3, false, {0x02, 0x01, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        Options o = options();
        o.identitySize = c.size;
        o.wrongSocket = c.wrongSocket;
        startWith(o);
        ASSERT_TRUE(pc->send({0xF0, 0x01, 0x01, 0x02, 0x04}));
        EXPECT_EQ(pc->echoes(), (Bytes{0x01, 0x01, 0x02, 0x04})) << "every byte after the start byte";
        // Expected reply: 64, length, data and 64 + length + data modulo 256.
        Bytes expected{0x64, static_cast<std::uint8_t>(c.data.size())};
        std::uint8_t sum = static_cast<std::uint8_t>(0x64 + c.data.size());
        for (auto b : c.data) {
            expected.push_back(b);
            sum = static_cast<std::uint8_t>(sum + b);
        }
        expected.push_back(sum);
        EXPECT_EQ(pc->read(expected.size()), expected);
        EXPECT_TRUE(pc->drain(30ms).empty());
        // Dropping both lets the next case's startWith build them anew.
        pc.reset();
        unit.reset();
    }
}

TEST_F(SimTest, CommandsAcknowledgedOrRefusedWithTheirCode)
{
    startWith(options());
    struct Case {
        std::uint8_t command;
        Bytes payload;
        int refusal; // 0: acknowledged with no data
    };
    const auto U = int(DeviceError::UnknownCommand), P = int(DeviceError::UnknownParameter),
               L = int(DeviceError::BadLength), I = int(DeviceError::BadIndex), A = int(DeviceError::BadArgument);
    const Case cases[] = {
        {3, {}, 0},          {4, {0x11}, 0},
        {5, {0x01}, 0},      {6, {0x02}, 0},
        {7, {0x03}, 0},      {8, {0x03}, 0},
        {9, {}, 0},          {11, {}, 0},
        {1, {}, U},          {13, {}, U},
        {130, {1}, U},       {200, {}, U},
        {2, {0}, L},         {5, {}, L},
        {5, {1, 2}, L},      {5, {0x04}, A},
        {4, {0x30}, A},      {132, {}, L},
        {132, {99}, P},      {128, {3, 2}, I},
        {133, {3, 1, 0}, I}, {129, {3, 0, 0, 0}, L},
        {131, {6, 1, 2}, L}, {129, {77, 0, 1}, P},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "command " << int(c.command) << " payload size " << c.payload.size());
        auto r = pc->transact(c.command, c.payload);
        EXPECT_TRUE(pc->lastEchoOk());
        ASSERT_TRUE(r);
        if (c.refusal == 0) {
            EXPECT_TRUE(r->acknowledged);
            EXPECT_TRUE(r->data.empty());
        } else {
            EXPECT_FALSE(r->acknowledged);
            EXPECT_EQ(r->code, c.refusal);
        }
    }
    // Command 5 went out four times above, three of them refused.
    EXPECT_EQ(unit->commandCount(5), 4) << "refused requests count too";
}

TEST_F(SimTest, ParameterValuesTravelBigEndianAndEscaped)
{
    startWith(options());
    // 132 reads a single value, 128 one element of a vector; values are big-endian.
    EXPECT_EQ(ok(132, {code::serial}), (Bytes{0x00, 0x12, 0x00, 0x34})) << "U32 single";
    EXPECT_EQ(ok(128, {code::limitMax, 1}), be32(3600000)) << "I32 vector element 1";

    // 0xEFF0 needs escaping both ways; check the raw reply bytes too.
    write(code::maxSpeed, 1, {0xEF, 0xF0});
    // Data EF F0 escaped is four bytes, so the reply is 7 raw bytes; the checksum 0x245 keeps
    // 0x45, which needs no escape.
    ASSERT_TRUE(pc->send(requestFrame(128, {code::maxSpeed, 1})));
    Bytes raw = pc->read(7);
    EXPECT_EQ(raw, (Bytes{0x64, 0x02, 0xEF, 0x00, 0xEF, 0x01, 0x45})) << "0x64+2+0xEF+0xF0 = 0x245";
    EXPECT_EQ(unit->parameter("MAX_SPEED", 1), 0xEFF0);

    // 131 sets a single value from code and value; 132 reads it back.
    ok(131, {code::semiCircle, 0x05});
    EXPECT_EQ(ok(132, {code::semiCircle}), (Bytes{0x05}));
    // be32(-7) is FF FF FF F9; read gives a four-byte value back as signed, so -7 returns.
    write(code::limitMin, 0, be32(-7));
    EXPECT_EQ(read(code::limitMin, 0), -7);
    EXPECT_EQ(unit->parameter("position_range_limit_min", 0), -7);
    EXPECT_FALSE(unit->parameter("no_such_parameter"));
}

TEST_F(SimTest, BadInputNeverWedgesTheReceiver)
{
    startWith(options());
    // Sent without echo checking, since outside a frame the unit echoes nothing.
    Bytes noise{0x00, 0x64, 0x13, 0xEF, 0xFF, 0x01};
    ASSERT_TRUE(pc->send(noise, false));
    EXPECT_TRUE(pc->drain(30ms).empty()) << "outside a frame nothing is echoed";

    // Length 4 with only two body bytes: the next start byte drops it, and the identify after it
    // gets its 7-byte answer.
    ASSERT_TRUE(pc->send({0xF0, 0x01, 0x04, 0x81, 0x03}));
    ASSERT_TRUE(pc->send({0xF0, 0x01, 0x01, 0x02, 0x04}));
    auto r = pc->readReply();
    ASSERT_TRUE(r && r->acknowledged) << "a broken frame is dropped at the next start byte";
    EXPECT_EQ(r->data.size(), 7u);

    // 0xC8 = 200 body bytes: every byte is still echoed, then the frame is refused as BadLength.
    Bytes big{0xF0, 0x01, 0xC8};
    std::uint8_t sum = 0x01 + 0xC8;
    for (int i = 0; i < 200; ++i) {
        big.push_back(0x22);
        sum = static_cast<std::uint8_t>(sum + 0x22);
    }
    big.push_back(sum);
    ASSERT_TRUE(pc->send(big));
    EXPECT_TRUE(pc->lastEchoOk());
    r = pc->readReply();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code, int(DeviceError::BadLength));

    // 1 + 1 + 2 = 4, so a checksum of 5 is refused as BadChecksum.
    ASSERT_TRUE(pc->send({0xF0, 0x01, 0x01, 0x02, 0x05}));
    r = pc->readReply();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code, int(DeviceError::BadChecksum));

    // Address 7 is echoed but not answered, and the unit still answers address 1 after it.
    ASSERT_TRUE(pc->send(requestFrame(2, {}, 7)));
    EXPECT_TRUE(pc->lastEchoOk());
    EXPECT_TRUE(pc->drain(50ms).empty()) << "another address: echoed, not answered";
    EXPECT_EQ(ok(2).size(), 7u);
}
