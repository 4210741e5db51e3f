/*
 * Drives CommunicationMACLayer::Transact and the request helpers against a pty peer, checking the
 * exact bytes sent, each fault in a reply and the retry policy. A request is F0, address 1, a
 * length counting command and payload before escaping, the command, the payload and the low byte
 * of the sum from address to payload. 0xEF and 0xF0 after the start go out as 0xEF 0x00 and 0xEF
 * 0x01. A failed attempt reports its code to the fixture's callback list and pauses 200 ms before
 * the single retry. The Trickle test and the vanishing-port test check that time limits hold.
 */
#include "LinkFixture.h"

#include <functional>
#include <thread>

using namespace std::chrono_literals;
using qz::test::Bytes;
using qz::test::PtyPeer;

namespace {

// Start 0x64, no data, and checksum 0x64, the sum of the first two bytes.
const Bytes kEmptyAck = {0x64, 0x00, 0x64};

Bytes repeat(const Bytes& b, int times)
{
    Bytes out;
    for (int i = 0; i < times; ++i)
        out.insert(out.end(), b.begin(), b.end());
    return out;
}

int countPauses(const qz::test::PauseRecorder& c, std::chrono::microseconds d)
{
    int n = 0;
    for (auto p : c.pauses)
        n += p == d ? 1 : 0;
    return n;
}

class FrameLayer : public qz::test::LinkTest {
protected:
    // Waits up to 2 s for the expected count but returns whatever arrived, so a short frame fails
    // the comparison instead of hanging.
    Bytes wire(std::size_t expected)
    {
        peer.waitForReceived(expected, 2s);
        return peer.received();
    }
};

struct RequestCase {
    const char* what;
    std::function<bool(qz::CommObjClass&)> send;
    Bytes expected;
};

TEST_F(FrameLayer, RequestsAreFramedEscapedAndChecksummedByteForByte)
{
    const Bytes f0 = {0xF0};
    const Bytes ef = {0xEF};
    const Bytes value = {0x00, 0x64};
    // An F0 payload gives 1 + 2 + 0x83 + 0xF0 = 0x176, sent as 0x76, with length 2 counting the
    // escaped byte once. Commands 0xED and 0xEE make the checksum 0xEF or 0xF0, so it is escaped
    // too. Read single 37 sums 1 + 2 + 0x84 + 0x25 = 0xAC.
    const RequestCase cases[] = {
        {"identify", [](auto& l) { return l.Transact(2); }, {0xF0, 0x01, 0x01, 0x02, 0x04}},
        {"payload F0 escaped, counted once",
         [&](auto& l) { return l.Transact(131, f0.data(), 1); },
         {0xF0, 0x01, 0x02, 0x83, 0xEF, 0x01, 0x76}},
        {"payload EF escaped, counted once",
         [&](auto& l) { return l.Transact(131, ef.data(), 1); },
         {0xF0, 0x01, 0x02, 0x83, 0xEF, 0x00, 0x75}},
        {"checksum EF escaped", [](auto& l) { return l.Transact(0xED); }, {0xF0, 0x01, 0x01, 0xED, 0xEF, 0x00}},
        {"checksum F0 escaped", [](auto& l) { return l.Transact(0xEE); }, {0xF0, 0x01, 0x01, 0xEE, 0xEF, 0x01}},
        {"read single", [](auto& l) { return l.ReadSingle(37); }, {0xF0, 0x01, 0x02, 0x84, 0x25, 0xAC}},
        {"read vector element",
         [](auto& l) { return l.ReadVectorElement(37, 1); },
         {0xF0, 0x01, 0x03, 0x80, 0x25, 0x01, 0xAA}},
        {"write vector element",
         [&](auto& l) { return l.WriteVectorElement(37, 1, value.data(), 2); },
         {0xF0, 0x01, 0x05, 0x81, 0x25, 0x01, 0x00, 0x64, 0x11}},
        {"read matrix element",
         [](auto& l) { return l.ReadMatrixElement(3, 1, 2); },
         {0xF0, 0x01, 0x04, 0x85, 0x03, 0x01, 0x02, 0x90}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        peer.clearReceived();
        peer.scriptFrames({}, {PtyPeer::Echo::All, kEmptyAck});
        EXPECT_TRUE(c.send(link));
        EXPECT_EQ(wire(c.expected.size()), c.expected);
    }
    EXPECT_TRUE(callbacks.empty());
}

TEST_F(FrameLayer, FrameCapacityCountsEscapesAndChecksum)
{
    struct Case {
        int zeros;
        bool withF0;
        bool fits;
    };
    // Start, address, length, command and checksum leave 104 plain payload bytes.
    const Case cases[] = {{104, false, true}, {105, false, false}, {102, true, true}, {103, true, false}};
    // The limit is 109 bytes on the wire: 102 zeros plus an escaped F0 reach it just as 104 zeros
    // do, and one byte more of either kind is refused.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.zeros << " zeros" << (c.withF0 ? " + F0" : ""));
        Bytes payload(static_cast<std::size_t>(c.zeros), 0x00);
        if (c.withF0)
            payload.push_back(0xF0);
        peer.clearReceived();
        pauses.pauses.clear();
        peer.scriptFrames({}, {PtyPeer::Echo::All, kEmptyAck});
        EXPECT_EQ(link.Transact(131, payload.data(), static_cast<int>(payload.size())), c.fits);
        if (c.fits) {
            EXPECT_EQ(link.GetTxCount(), 109);
            EXPECT_EQ(wire(109).size(), 109u);
        } else {
            EXPECT_EQ(link.GetLastError(), qz::kLinkRequestTooLong);
            EXPECT_TRUE(pauses.pauses.empty()) << "the port must not be touched";
        }
    }
    // 110 plain bytes and a null payload are refused the same way, before anything is sent.
    const Bytes tooLong(110, 0x01);
    EXPECT_FALSE(link.Transact(131, tooLong.data(), 110));
    EXPECT_EQ(link.GetLastError(), qz::kLinkRequestTooLong);
    EXPECT_FALSE(link.Transact(131, nullptr, 3));
    EXPECT_EQ(link.GetLastError(), qz::kLinkRequestTooLong);
    EXPECT_TRUE(callbacks.empty());
    EXPECT_FALSE(peer.waitForReceived(109 * 2 + 1, 50ms)) << "a refused request reached the line";
}

struct ReplyCase {
    const char* what;
    Bytes reply;
    int error;
    Bytes data;
    int deviceError;
};

TEST_F(FrameLayer, RepliesAreVerifiedAndEveryFaultHasItsCode)
{
    // In data, 0xEF 0x00 and 0xEF 0x01 decode to 0xEF and 0xF0, and 0xEF before any other byte
    // also gives 0xEF. The checksum covers decoded bytes: 0x64 + 2 + 0xF0 + 5 = 0x15B, sent as
    // 0x5B. A first byte other than 0x64 is a refusal, with a device code only after 0x65, 0x01.
    // Lengths above 110 are rejected, and a short reply is told apart by which byte is missing.
    const ReplyCase cases[] = {
        {"empty ack", kEmptyAck, 0, {}, 0},
        {"escaped F0 in data", {0x64, 0x02, 0xEF, 0x01, 0x05, 0x5B}, 0, {0xF0, 0x05}, 0},
        {"escaped EF in data", {0x64, 0x01, 0xEF, 0x00, 0x54}, 0, {0xEF}, 0},
        {"escape then other byte is EF", {0x64, 0x01, 0xEF, 0x07, 0x54}, 0, {0xEF}, 0},
        {"escaped checksum", {0x64, 0x01, 0x8B, 0xEF, 0x01}, 0, {0x8B}, 0},
        {"silence", {}, qz::kLinkNoReply, {}, 0},
        {"refusal", {0x65, 0x01, 0x07}, qz::kLinkRefused, {}, 7},
        {"refusal without marker", {0x65, 0x02, 0x07}, qz::kLinkRefused, {}, 0},
        {"refusal cut short", {0x00}, qz::kLinkRefused, {}, 0},
        {"length 111", {0x64, 0x6F}, qz::kLinkReplyTooLong, {}, 0},
        {"length byte missing", {0x64}, qz::kLinkNoLength, {}, 0},
        {"data byte missing", {0x64, 0x02, 0x01}, qz::kLinkReplyTruncated, {}, 0},
        {"escape follow-up missing", {0x64, 0x01, 0xEF}, qz::kLinkReplyTruncated, {}, 0},
        {"checksum missing", {0x64, 0x01, 0x01}, qz::kLinkReplyTruncated, {}, 0},
        {"checksum wrong", {0x64, 0x01, 0x01, 0x00}, qz::kLinkBadChecksum, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        callbacks.clear();
        peer.scriptFrames({}, {PtyPeer::Echo::All, c.reply});
        const bool ok = link.Transact(2);
        EXPECT_EQ(ok, c.error == 0);
        EXPECT_EQ(link.GetLastError(), c.error);
        EXPECT_EQ(link.GetDeviceError(), c.deviceError);
        if (ok) {
            EXPECT_EQ(Bytes(link.GetReplyData(), link.GetReplyData() + link.GetReplyLength()), c.data);
        }
        // A failed attempt closes, pauses, reports and reopens, then tries once more.
        EXPECT_EQ(callbacks, (ok ? std::vector<int>{} : std::vector<int>{c.error, c.error}));
        // The port ends open even after two failed attempts, since each failure reopens it.
        EXPECT_TRUE(port->IsOpen());
    }
}

TEST_F(FrameLayer, LongestReplyFillsTheBuffer)
{
    // The longest allowed reply: 110 data bytes 0 to 109, none needing an escape, checksum the low
    // byte of 0x64 + 110 + 5995.
    Bytes reply = {0x64, 110};
    unsigned sum = 0x64 + 110;
    for (int i = 0; i < 110; ++i) {
        reply.push_back(static_cast<std::uint8_t>(i));
        sum += static_cast<unsigned>(i);
    }
    reply.push_back(static_cast<std::uint8_t>(sum));
    peer.scriptFrames({}, {PtyPeer::Echo::All, reply});
    port->SetReadTimeout(200);
    ASSERT_TRUE(link.Transact(2));
    EXPECT_EQ(link.GetReplyLength(), 110);
    EXPECT_EQ(link.GetReplyData()[109], 109);
}

TEST_F(FrameLayer, RefusalReopensThePortAndSendsOnceMore)
{
    // The first request is refused with code 7 and the retry answered, so the transaction succeeds
    // and both error values are cleared.
    peer.scriptFrames({{PtyPeer::Echo::All, {0x65, 0x01, 0x07}}}, {PtyPeer::Echo::All, kEmptyAck});
    EXPECT_TRUE(link.Transact(2));
    EXPECT_EQ(link.GetLastError(), 0);
    EXPECT_EQ(link.GetDeviceError(), 0);
    EXPECT_EQ(peer.requestCount(), 2);
    EXPECT_EQ(wire(10), repeat({0xF0, 0x01, 0x01, 0x02, 0x04}, 2));
    EXPECT_EQ(callbacks, std::vector<int>{7});
    EXPECT_EQ(callbackTexts, std::vector<std::string>{"COM ERROR"});
    EXPECT_EQ(opensAtCallback, std::vector<bool>{false}) << "the callback runs between close and reopen";
    EXPECT_EQ(countPauses(pauses, 200ms), 1);
    EXPECT_TRUE(port->IsOpen());
}

TEST_F(FrameLayer, UnitWithoutEchoGetsThreeStartsPerAttempt)
{
    // Without echo each attempt sends start and address three times and gives up before the
    // length, so two attempts put 12 bytes on the line and report code 3 twice.
    peer.scriptFrames({}, {PtyPeer::Echo::None, kEmptyAck});
    EXPECT_FALSE(link.Transact(2));
    EXPECT_EQ(link.GetLastError(), qz::kLinkNoEcho);
    EXPECT_EQ(wire(12), repeat({0xF0, 0x01}, 6));
    EXPECT_EQ(callbacks, (std::vector<int>{3, 3}));
    EXPECT_EQ(countPauses(pauses, 200ms), 2);

    peer.clearReceived();
    callbacks.clear();
    peer.scriptFrames({}, {PtyPeer::Echo::Wrong, kEmptyAck});
    EXPECT_FALSE(link.Transact(2));
    EXPECT_EQ(link.GetLastError(), qz::kLinkEchoMismatch);
    EXPECT_EQ(wire(12), repeat({0xF0, 0x01}, 6));
}

TEST_F(FrameLayer, SuccessAfterAStartWithoutEchoClearsTheLastError)
{
    // The first address byte goes unanswered; the second start gets through.
    int seen = 0;
    // Bytes 1 to 3 (start, address, start) get no echo, bytes 4 to 6 are echoed, and the
    // checksum's echo arrives with an empty ack; the second start's address echo lets the request
    // go on.
    peer.setHandler([&seen](std::uint8_t b) -> Bytes {
        ++seen;
        if (seen <= 3)
            return {};
        if (seen < 7)
            return {b};
        return {b, 0x64, 0x00, 0x64};
    });
    EXPECT_TRUE(link.Transact(2));
    EXPECT_EQ(link.GetLastError(), qz::kLinkOk);
    EXPECT_EQ(wire(7), (Bytes{0xF0, 0x01, 0xF0, 0x01, 0x01, 0x02, 0x04}));
    EXPECT_TRUE(callbacks.empty());
}

// A unit that answers one byte every 450 ms, inside the per-byte time-out,
// with the longest reply there is. Each reply byte is sent when the link has
// read the one before, and the clock moves 450 ms per byte, so the test runs
// in real time as fast as the pty carries bytes.
struct Trickle {
    qz::ManualClock clock;
    PtyPeer* peer = nullptr;
    Bytes frame;
    // The link's attempt bound; no reply byte is sent once this much manual time has passed since
    // the last start byte.
    std::chrono::milliseconds bound{};
    qz::Clock::time_point attemptStart{};
    std::size_t next = 0;
    // Reads in the current attempt; the first requestEchoes of them are the request's echoes.
    int reads = 0;
    int sent = 0;
    int requestEchoes = 4; // address, length, command, checksum of Transact(2)

    // Runs before each write; a lone 0xF0 marks a new attempt, so the reply starts over and the
    // bound is measured from there.
    static void preWrite(void* ctx, const std::uint8_t* b, int n)
    {
        auto* t = static_cast<Trickle*>(ctx);
        if (n == 1 && b[0] == 0xF0) {
            t->attemptStart = t->clock.now();
            t->reads = 0;
            t->next = 0;
        }
    }
    // Runs on each read; past the echoes, each read moves the clock 450 ms and sends the next
    // reply byte, so the link never waits on the pty.
    static void read(void* ctx, const std::uint8_t*, int)
    {
        auto* t = static_cast<Trickle*>(ctx);
        if (++t->reads < t->requestEchoes)
            return;
        // The link gives up on the first byte it reads past its bound; a byte
        // sent after that one would be left on the line.
        if (t->clock.now() - t->attemptStart < t->bound && t->next < t->frame.size()) {
            t->clock.advance(450ms);
            t->peer->send({t->frame[t->next++]});
            ++t->sent;
        }
    }
};

TEST_F(FrameLayer, TricklingUnitCannotHoldATransactionPastItsBound)
{
    port->SetReadTimeout(500);
    EXPECT_EQ(link.AttemptBound(), 4829ms) << "500 ms + (109 + 224) bytes x (10 ms + 2 byte-times at 9600)";
    EXPECT_EQ(link.TransactionBound(), 2 * (4829ms + 501ms) + 200ms);

    Trickle t;
    t.peer = &peer;
    t.bound = link.AttemptBound();
    // 110 data bytes of 0xF0, each sent as two bytes, give 2 + 220 + 1 = 223 bytes, one short of
    // kLongestReply.
    t.frame = {0x64, 110};
    unsigned sum = 0x64 + 110;
    for (int i = 0; i < 110; ++i) {
        t.frame.insert(t.frame.end(), {0xEF, 0x01});
        sum += 0xF0;
    }
    t.frame.push_back(static_cast<std::uint8_t>(sum));
    ASSERT_EQ(t.frame.size(), std::size_t{qz::CommunicationMACLayer::kLongestReply - 1});

    // From here the link reads t.clock, which moves only through the read monitor and the link's
    // own sleeps.
    qz::ScopedClock useTrickleClock(t.clock);
    peer.scriptFrames({}, {PtyPeer::Echo::All, {}});
    port->SetPreWriteMonitor(&Trickle::preWrite, &t);
    port->SetReadMonitor(&Trickle::read, &t);
    const auto t0 = t.clock.now();
    EXPECT_FALSE(link.Transact(2));
    EXPECT_EQ(link.GetLastError(), qz::kLinkNoReply);
    EXPECT_EQ(callbacks, (std::vector<int>{qz::kLinkNoReply, qz::kLinkNoReply}));
    EXPECT_LE(t.clock.now() - t0, link.TransactionBound());
    // At 450 ms a byte, a 4829 ms bound lets at most eleven bytes through per attempt.
    EXPECT_LT(t.sent, 2 * 12) << "each attempt must end after about ten trickled bytes";
    // The monitors point at t, which goes away when the test returns.
    port->SetPreWriteMonitor(nullptr, nullptr);
    port->SetReadMonitor(nullptr, nullptr);
}

TEST_F(FrameLayer, NoPortClosedPortAndOversizeNeverTouchTheLine)
{
    qz::CommunicationMACLayer bare;
    EXPECT_FALSE(bare.Transact(2));
    EXPECT_EQ(bare.GetLastError(), qz::kLinkNoPort);

    peer.scriptFrames({{PtyPeer::Echo::All, {0x64, 0x01, 0x05, 0x6A}}});
    ASSERT_TRUE(link.Transact(2));
    ASSERT_TRUE(peer.waitForReceived(5, 1s));
    peer.clearReceived();
    // After a success, a closed port must stop the next request before it sends, pauses or
    // reports.
    port->SetOpen(false);
    pauses.pauses.clear();
    EXPECT_FALSE(link.Transact(2));
    EXPECT_EQ(link.GetLastError(), qz::kLinkPortClosed);
    EXPECT_EQ(link.GetReplyLength(), 0) << "the previous reply must not pass for this one's";
    EXPECT_TRUE(callbacks.empty());
    EXPECT_TRUE(pauses.pauses.empty());
    EXPECT_FALSE(port->IsOpen());
    EXPECT_FALSE(peer.waitForReceived(1, 30ms));
}

TEST_F(FrameLayer, BytesAfterAReplyDoNotLeakIntoTheNextOne)
{
    // The first answer carries a second frame behind it; the next transaction must drop it and
    // read the 0x06 frame.
    peer.scriptFrames({{PtyPeer::Echo::All, {0x64, 0x01, 0x05, 0x6A, 0x64, 0x01, 0x09, 0x6E}},
                       {PtyPeer::Echo::All, {0x64, 0x01, 0x06, 0x6B}}});
    ASSERT_TRUE(link.Transact(2));
    EXPECT_EQ(link.GetReplyData()[0], 0x05);
    ASSERT_TRUE(link.Transact(2));
    EXPECT_EQ(link.GetReplyLength(), 1);
    EXPECT_EQ(link.GetReplyData()[0], 0x06);
    EXPECT_TRUE(callbacks.empty());
}

TEST_F(FrameLayer, PortThatVanishesMidTransferFailsAndStaysClosed)
{
    // A long time-out, so the bound below tells the two behaviours apart even
    // on a loaded machine.
    port->SetReadTimeout(20000);
    peer.scriptFrames({}, {PtyPeer::Echo::All, {}});
    // Hangs up once the whole five-byte identify frame has arrived, while the link waits for the
    // reply.
    std::thread unplug([&] {
        if (peer.waitForReceived(5, 10s))
            peer.hangUp();
    });
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(link.Transact(2));
    const auto elapsed = std::chrono::steady_clock::now() - t0;
    unplug.join();
    EXPECT_LT(elapsed, 10s) << "a vanished line must not wait out the read time-out";
    EXPECT_EQ(link.GetLastError(), qz::kLinkPortClosed) << "the reopen must have failed";
    // Whether the last echo was still in the queue when the line went is a race.
    ASSERT_EQ(callbacks.size(), 1u);
    EXPECT_TRUE(callbacks[0] == qz::kLinkNoReply || callbacks[0] == qz::kLinkNoEcho) << callbacks[0];
    EXPECT_FALSE(port->IsOpen());
    EXPECT_EQ(port->GetStatus(), -1);
}

} // namespace
