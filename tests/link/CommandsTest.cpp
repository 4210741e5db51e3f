/*
 * Runs CommObjClass value coding and its commands against a pty peer: the identity record,
 * disconnect, firmware update, factory reset, leaving transparent mode and the named single-code
 * commands. Each fixture test scripts the peer with scriptFrames, whose listed frames answer
 * requests in turn and whose last argument answers the requests after them. It then checks the
 * bytes the peer received, the request count, the link's fields and the pauses the link recorded.
 * ack() builds well-formed replies, so the framing is exercised in both directions.
 */
#include "LinkFixture.h"

using namespace std::chrono_literals;
using qz::CommObjClass;
using qz::test::Bytes;
using qz::test::PtyPeer;

namespace {

// Reply frame for the given data, checksum and escapes included.
Bytes ack(const Bytes& data)
{
    // The reply opens with 0x64 and the count of unescaped data bytes; the length byte is never
    // escaped, and both bytes start the checksum.
    Bytes out = {0x64, static_cast<std::uint8_t>(data.size())};
    unsigned sum = 0x64 + static_cast<unsigned>(data.size());
    // 0xEF and 0xF0 go out as 0xEF followed by 0x00 or 0x01, while the checksum adds the raw byte;
    // ack({1, 0, 3}) gives 64 03 01 00 03 6B, as 0x64 + 3 + 1 + 0 + 3 = 0x6B.
    auto put = [&](std::uint8_t b) {
        if (b == 0xEF || b == 0xF0) {
            out.push_back(0xEF);
            out.push_back(b == 0xF0 ? 0x01 : 0x00);
        } else {
            out.push_back(b);
        }
    };
    for (auto b : data) {
        put(b);
        sum += b;
    }
    put(static_cast<std::uint8_t>(sum));
    return out;
}

// Keeps only pauses of 10 ms or more, so the expected lists below name just the long waits.
std::vector<std::chrono::microseconds> longPauses(const qz::test::PauseRecorder& c)
{
    std::vector<std::chrono::microseconds> out;
    for (auto p : c.pauses)
        if (p >= 10ms)
            out.push_back(p);
    return out;
}

TEST(ValueCodec, EncodeIsBigEndianInTheGivenSize)
{
    struct Case {
        std::int32_t value;
        int size;
        Bytes bytes;
    };
    // The value is cut to its low bytes, so 300 (0x12C) in one byte is 0x2C. Sizes 3 and 0 give no
    // bytes, and the sign flag does not change the encoding.
    const Case cases[] = {{-2, 2, {0xFF, 0xFE}},
                          {300, 1, {0x2C}},
                          {5, 3, {}},
                          {5, 0, {}},
                          {0x12345678, 4, {0x12, 0x34, 0x56, 0x78}},
                          {-1, 4, {0xFF, 0xFF, 0xFF, 0xFF}},
                          {INT32_MIN, 4, {0x80, 0x00, 0x00, 0x00}}};
    for (const auto& c : cases) {
        EXPECT_EQ(CommObjClass::EncodeValue(c.value, c.size, true), c.bytes) << c.value << "/" << c.size;
        EXPECT_EQ(CommObjClass::EncodeValue(c.value, c.size, false), c.bytes) << c.value << "/" << c.size;
    }
}

TEST(ValueCodec, DecodeSignExtendsAndMarksMissingValues)
{
    struct Case {
        Bytes bytes;
        int size;
        std::int32_t asSigned, asUnsigned;
    };
    // DecodeValue reads size bytes from the n given. Extra bytes are ignored (0x7F, 0x99 at size 1
    // gives 127), and too few bytes, size 3 or no bytes give kMissingValue. Signedness shows only
    // below four bytes: 0x80 is -128 signed and 128 unsigned.
    const Case cases[] = {
        {{0xFF, 0xFE}, 2, -2, 65534},
        {{0x80}, 1, -128, 128},
        {{0x7F, 0x99}, 1, 127, 127},
        {{0x00, 0x00, 0x01}, 4, qz::kMissingValue, qz::kMissingValue},
        {{0xFF, 0xFF, 0xFF, 0xFE}, 4, -2, -2},
        {{0x01, 0x02, 0x03}, 3, qz::kMissingValue, qz::kMissingValue},
        {{}, 1, qz::kMissingValue, qz::kMissingValue},
    };
    for (const auto& c : cases) {
        const int n = static_cast<int>(c.bytes.size());
        EXPECT_EQ(CommObjClass::DecodeValue(c.bytes.data(), n, c.size, true), c.asSigned);
        EXPECT_EQ(CommObjClass::DecodeValue(c.bytes.data(), n, c.size, false), c.asUnsigned);
    }
    EXPECT_EQ(CommObjClass::DecodeValue(nullptr, 4, 4, true), qz::kMissingValue);
}

using Commands = qz::test::LinkTest;

TEST_F(Commands, IdentityRecordIsDecodedByItsLength)
{
    struct Case {
        Bytes record;
        bool identified;
        std::uint16_t m;
        int c, major, minor, ms, plug;
    };
    // Bytes 0 and 1 are M, low byte first (0x34, 0x12 gives 0x1234), then C, major, minor, MS and
    // the plug check. Six bytes leave the plug check at 255 and three fill only M and C. Four
    // bytes are no identity: every field becomes 255 and the link stays unidentified, though
    // Identify still returns true.
    const Case cases[] = {
        {{0x34, 0x12, 0x05, 0x02, 0x07, 0x09}, true, 0x1234, 5, 2, 7, 9, 255},
        {{0x34, 0x12, 0x05, 0x02, 0x07, 0x09, 0x00}, true, 0x1234, 5, 2, 7, 9, 0},
        {{0x01, 0x00, 0x03}, true, 1, 3, 255, 255, 255, 255},
        {{0x01, 0x02, 0x03, 0x04}, false, 255, 255, 255, 255, 255, 255},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.record.size() << " bytes");
        peer.scriptFrames({{PtyPeer::Echo::All, ack(c.record)}});
        EXPECT_TRUE(link.Identify());
        EXPECT_EQ(link.IsIdentified(), c.identified);
        EXPECT_EQ(link.IsConnected(), c.identified);
        EXPECT_EQ(link.ident_m, c.m);
        EXPECT_EQ(link.ident_c, c.c);
        EXPECT_EQ(link.version_major, c.major);
        EXPECT_EQ(link.version_minor, c.minor);
        EXPECT_EQ(link.ident_ms, c.ms);
        EXPECT_EQ(link.plug_check, c.plug);
    }
    peer.scriptFrames({{PtyPeer::Echo::All, ack({0x34, 0x12, 0x05, 0x02, 0x07, 0x09})}});
    ASSERT_TRUE(link.Identify());
    EXPECT_EQ(link.IdentityText(), "2.7 (M:4660 C:5 MS:9)");

    port->SetOpen(false);
    EXPECT_FALSE(link.IsConnected());
    port->SetOpen(true);
    EXPECT_FALSE(link.IsConnected()) << "a closed port must have cleared the identification";

    peer.scriptFrames({}, {PtyPeer::Echo::All, {0x65, 0x01, 0x02}});
    EXPECT_FALSE(link.Identify());
    EXPECT_FALSE(link.IsIdentified());
    EXPECT_EQ(link.ident_m, 0x1234) << "a failed identification keeps the last identity";
}

TEST_F(Commands, DisconnectForgetsTheIdentificationWhateverHappens)
{
    // Identify succeeds, then Disconnect meets silence and fails; the identification is cleared
    // anyway, while fields read earlier stay.
    peer.scriptFrames({{PtyPeer::Echo::All, ack({1, 0, 3})}}, {PtyPeer::Echo::All, {}});
    ASSERT_TRUE(link.Identify());
    EXPECT_FALSE(link.Disconnect());
    EXPECT_FALSE(link.IsIdentified());
    EXPECT_EQ(link.ident_c, 3);
}

TEST_F(Commands, FirmwareUpdateStartsOnlyAfterIdentification)
{
    peer.scriptFrames({{PtyPeer::Echo::All, ack({1, 0, 3})}, {PtyPeer::Echo::All, ack({})}});
    link.StartFirmwareUpdate();
    ASSERT_TRUE(peer.waitForReceived(10, 1s));
    // Identification goes first (command 2, checksum 1 + 1 + 2 = 4), and only after its reply
    // comes command 0 with checksum 2.
    EXPECT_EQ(peer.received(), (Bytes{0xF0, 0x01, 0x01, 0x02, 0x04, 0xF0, 0x01, 0x01, 0x00, 0x02}));

    peer.clearReceived();
    peer.scriptFrames({}, {PtyPeer::Echo::All, {0x65, 0x01, 0x01}});
    link.StartFirmwareUpdate();
    EXPECT_EQ(peer.requestCount(), 2) << "only the two identification attempts";
}

TEST_F(Commands, FactoryResetPollsTheIdentityTenTimes)
{
    peer.scriptFrames({}, {PtyPeer::Echo::All, {}});
    EXPECT_FALSE(link.FactoryReset());
    // Under silence each failed transaction pauses 200 ms after each of its two attempts. The
    // reset gives two, then 1000 ms, then ten polls, each a 100 ms wait and a failed
    // identification with its two pauses: 2 + 10 × 2 = 22 requests.
    std::vector<std::chrono::microseconds> expected = {200ms, 200ms, 1000ms};
    for (int i = 0; i < 10; ++i)
        expected.insert(expected.end(), {100ms, 200ms, 200ms});
    EXPECT_EQ(longPauses(pauses), expected);
    EXPECT_EQ(peer.requestCount(), 22);

    pauses.pauses.clear();
    // The reset is refused twice, yet the first poll finds the identity, so one 100 ms wait is
    // enough.
    peer.scriptFrames({{PtyPeer::Echo::All, {0x65, 0x01, 0x09}},
                       {PtyPeer::Echo::All, {0x65, 0x01, 0x09}},
                       {PtyPeer::Echo::All, ack({1, 0, 3})}});
    EXPECT_TRUE(link.FactoryReset()) << "the reset's own result does not count";
    EXPECT_EQ(longPauses(pauses), (std::vector<std::chrono::microseconds>{200ms, 200ms, 1000ms, 100ms}));
}

TEST_F(Commands, LeaveTransparentModeOpensBreaksPausesAndIdentifies)
{
    port->SetOpen(false);
    peer.scriptFrames({{PtyPeer::Echo::All, ack({1, 0, 3})}});
    EXPECT_TRUE(link.LeaveTransparentMode(true, 1000));
    EXPECT_TRUE(port->IsOpen());
    EXPECT_TRUE(link.IsConnected());
    EXPECT_EQ(longPauses(pauses), (std::vector<std::chrono::microseconds>{10ms, 1000ms}));
}

TEST_F(Commands, NamedCommandsSendTheirCodes)
{
    struct Case {
        bool (CommObjClass::*op)();
        std::uint8_t code;
    };
    // A command frame is F0, address 1, length 1, the code and a checksum of 2 plus the code.
    const Case cases[] = {{&CommObjClass::EnterTransparentMode, 10},
                          {&CommObjClass::StoreParameters, 11},
                          {&CommObjClass::Disconnect, 3}};
    for (const auto& c : cases) {
        peer.clearReceived();
        peer.scriptFrames({{PtyPeer::Echo::All, ack({})}});
        EXPECT_TRUE((link.*c.op)());
        ASSERT_TRUE(peer.waitForReceived(5, 1s));
        EXPECT_EQ(peer.received(), (Bytes{0xF0, 0x01, 0x01, c.code, static_cast<std::uint8_t>(2 + c.code)}));
    }
    const std::uint8_t v[] = {0x01, 0x02};
    peer.clearReceived();
    peer.scriptFrames({{PtyPeer::Echo::All, ack({})}});
    EXPECT_TRUE(link.WriteSingle(9, v, 2));
    ASSERT_TRUE(peer.waitForReceived(8, 1s));
    // Length 4 covers command 0x83, id 9 and two value bytes; checksum 1 + 4 + 0x83 + 9 + 1 + 2 =
    // 0x94.
    EXPECT_EQ(peer.received(), (Bytes{0xF0, 0x01, 0x04, 0x83, 0x09, 0x01, 0x02, 0x94}));
    EXPECT_FALSE(link.WriteSingle(9, nullptr, 2));
    EXPECT_EQ(link.GetLastError(), qz::kLinkRequestTooLong);
    // A success in between, so the error below is the vector write's own.
    peer.scriptFrames({{PtyPeer::Echo::All, ack({})}});
    ASSERT_TRUE(link.StoreParameters());
    EXPECT_FALSE(link.WriteVectorElement(9, 0, nullptr, 2));
    EXPECT_EQ(link.GetLastError(), qz::kLinkRequestTooLong);
}

} // namespace
