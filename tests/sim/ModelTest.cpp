// The simulator's pieces on their own: frame receiver, parameter table,
// axis model and command line.

#include "Axis.h"
#include "CommandLine.h"
#include "Framing.h"
#include "ParameterTable.h"

#include <gtest/gtest.h>

using namespace qzsim;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Echoes and frame results from one feedAll run, in arrival order.
struct Fed {
    Bytes echoed;
    std::vector<FrameResult> results;
};

// The receiver keeps its state between calls, so a later feedAll on the same receiver continues
// the stream.
Fed feedAll(FrameReceiver& rx, const Bytes& bytes)
{
    Fed f;
    for (auto b : bytes) {
        auto step = rx.feed(b);
        if (step.echo)
            f.echoed.push_back(b);
        if (step.result)
            f.results.push_back(*step.result);
    }
    return f;
}

} // namespace

TEST(FrameReceiver, DecodesEscapesAndResynchronises)
{
    // lastPayload is checked only when the last result is Ok.
    struct Case {
        const char* name;
        Bytes wire;
        std::size_t echoed;
        std::vector<FrameResult::Kind> kinds;
        Bytes lastPayload;
    };
    // Every byte after a start byte is echoed, checksum included; bytes before one are not. The
    // checksum is address + length + command + unescaped payload modulo 256: 1 + 3 + 132 + 0xF0 +
    // 0xEF = 0x267, so 0x67. A start byte inside a frame, even right after EF, drops that frame
    // without a result, hence 8 echoes and one Ok in the broken cases.
    const Case cases[] = {
        {"identify", {0xF0, 1, 1, 2, 4}, 4, {FrameResult::Kind::Ok}, {}},
        {"escaped payload", {0xF0, 1, 3, 132, 0xEF, 0x01, 0xEF, 0x00, 0x67}, 8, {FrameResult::Kind::Ok}, {0xF0, 0xEF}},
        // Any follow-up other than 01 after EF reads as EF.
        {"lenient escape", {0xF0, 1, 2, 132, 0xEF, 0x05, 0x76}, 6, {FrameResult::Kind::Ok}, {0xEF}},
        // 1 + 2 + 132 + 0x69 = 0xF0: the checksum itself arrives escaped.
        {"escaped checksum", {0xF0, 1, 2, 132, 0x69, 0xEF, 0x01}, 6, {FrameResult::Kind::Ok}, {0x69}},
        {"garbage first", {0x00, 0x64, 0xEF, 0xF0, 1, 1, 2, 4}, 4, {FrameResult::Kind::Ok}, {}},
        {"broken frame then a good one", {0xF0, 1, 5, 129, 3, 0xF0, 1, 1, 2, 4}, 8, {FrameResult::Kind::Ok}, {}},
        {"escape then start", {0xF0, 1, 2, 132, 0xEF, 0xF0, 1, 1, 2, 4}, 8, {FrameResult::Kind::Ok}, {}},
        {"bad checksum", {0xF0, 1, 1, 2, 5}, 4, {FrameResult::Kind::BadChecksum}, {}},
        {"empty body", {0xF0, 1, 0, 1}, 3, {FrameResult::Kind::BadLength}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FrameReceiver rx;
        Fed f = feedAll(rx, c.wire);
        EXPECT_EQ(f.echoed.size(), c.echoed);
        ASSERT_EQ(f.results.size(), c.kinds.size());
        for (std::size_t i = 0; i < c.kinds.size(); ++i)
            EXPECT_EQ(f.results[i].kind, c.kinds[i]);
        if (!f.results.empty() && f.results.back().kind == FrameResult::Kind::Ok) {
            EXPECT_EQ(f.results.back().request.payload, c.lastPayload);
        }
        // Complete, failed or dropped, every frame leaves the receiver outside a frame.
        EXPECT_FALSE(rx.inFrame());
    }
}

TEST(FrameReceiver, OversizedFrameIsCountedThroughNotStored)
{
    FrameReceiver rx;
    // Length 250 is more than the receiver stores, yet the body is counted so the frame still ends
    // at its checksum.
    Bytes wire{0xF0, 1, 250};
    std::uint8_t sum = 1 + 250;
    for (int i = 0; i < 250; ++i) {
        wire.push_back(0x11);
        sum = static_cast<std::uint8_t>(sum + 0x11);
    }
    wire.push_back(sum);
    Fed f = feedAll(rx, wire);
    ASSERT_EQ(f.results.size(), 1u);
    EXPECT_EQ(f.results[0].kind, FrameResult::Kind::BadLength);
    // All 254 bytes but the start byte are echoed, and the same receiver then decodes a normal
    // frame.
    EXPECT_EQ(f.echoed.size(), wire.size() - 1);
    f = feedAll(rx, {0xF0, 1, 1, 2, 4});
    ASSERT_EQ(f.results.size(), 1u);
    EXPECT_EQ(f.results[0].kind, FrameResult::Kind::Ok);
}

TEST(FrameEncoding, RepliesAndRefusals)
{
    // A reply is 64, length, escaped data and 64 + length + data modulo 256.
    EXPECT_EQ(encodeReply({}), (Bytes{0x64, 0x00, 0x64}));
    // 0x64 + 2 + 0xF0 + 5 = 0x15B gives 0x5B; F0 goes out as EF 01 but the length counts it once.
    EXPECT_EQ(encodeReply({0xF0, 0x05}), (Bytes{0x64, 0x02, 0xEF, 0x01, 0x05, 0x5B}));
    // 0x64 + 1 + 0x8A = 0xEF: a checksum that needs escaping.
    EXPECT_EQ(encodeReply({0x8A}), (Bytes{0x64, 0x01, 0x8A, 0xEF, 0x00}));
    // With true the last byte differs from the plain encoding of the same data.
    EXPECT_NE(encodeReply({1}, true).back(), encodeReply({1}).back());
    EXPECT_EQ(encodeRefusal(7), (Bytes{0x65, 0x01, 0x07}));
}

TEST(ParameterTable, LoadsCellsFormatsAndFlags)
{
    std::string error;
    auto t = ParameterTable::load(QZ_TEST_DATA_DIR "/small.xml", error);
    ASSERT_TRUE(t) << error;
    EXPECT_EQ(t->all().size(), 3u) << "only device QZ counts";
    EXPECT_EQ(t->get("ALPHA"), -2);
    // Element 1 of beta reads back as 300 & 0xFF = 44.
    EXPECT_EQ(t->get("beta", 1), 300 & 0xFF);
    EXPECT_EQ(t->get("beta", 2), 0xF0);
    EXPECT_EQ(t->get("grid", 1, 1), 4);
    EXPECT_EQ(t->get("grid", 0, 1), -3);
    // An index past the end and an unknown name give no value.
    EXPECT_FALSE(t->get("beta", 3));
    EXPECT_FALSE(t->get("ignored"));
    const Parameter* alpha = t->byName("alpha");
    ASSERT_TRUE(alpha);
    EXPECT_TRUE(alpha->persistent);
    EXPECT_TRUE(alpha->isSigned);
    EXPECT_EQ(alpha->size, 2);
    EXPECT_FALSE(t->byName("grid")->persistent) << "no attribute: not stored";

    for (const char* bad : {"/badformat.xml", "/missing.xml"}) {
        error.clear();
        EXPECT_FALSE(ParameterTable::load(std::string(QZ_TEST_DATA_DIR) + bad, error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(ParameterTable, ValuesOnTheLine)
{
    struct Case {
        int size;
        bool isSigned;
        std::int64_t value;
        Bytes bytes;
        std::int32_t back;
    };
    // normalise wraps to size bytes, 300 in one byte being 300 - 256 = 44; decode sign-extends
    // only signed parameters, so FF FE is -2 or 65534.
    const Case cases[] = {
        {1, false, 300, {0x2C}, 44},
        {1, true, 0x80, {0x80}, -128},
        {2, true, -2, {0xFF, 0xFE}, -2},
        {2, false, -2, {0xFF, 0xFE}, 65534},
        {4, true, -2, {0xFF, 0xFF, 0xFF, 0xFE}, -2},
        {4, false, 0x12345678, {0x12, 0x34, 0x56, 0x78}, 0x12345678},
    };
    for (const auto& c : cases) {
        Parameter p;
        p.size = c.size;
        p.isSigned = c.isSigned;
        std::int32_t v = p.normalise(c.value);
        EXPECT_EQ(p.encode(v), c.bytes) << c.value;
        EXPECT_EQ(p.decode(c.bytes.data()), c.back) << c.value;
    }
    // Spaces and an x prefix for hex are allowed, 0x1F = 31; trailing letters or a bare x give
    // nothing.
    EXPECT_EQ(parseCell(" x0000001F "), 31);
    EXPECT_EQ(parseCell("-15"), -15);
    EXPECT_FALSE(parseCell("12a"));
    EXPECT_FALSE(parseCell("x"));
}

// Without store a power cycle loses set values; after store only persistent alpha survives, and
// factoryReset makes the next cycle bring back the file's -2.
TEST(ParameterTable, StorePowerCycleAndFactoryReset)
{
    std::string error;
    auto t = ParameterTable::load(QZ_TEST_DATA_DIR "/small.xml", error);
    ASSERT_TRUE(t);
    t->set("alpha", 0, 7);
    t->set("beta", 0, 8);
    t->powerCycle();
    EXPECT_EQ(t->get("alpha"), -2) << "not stored: lost";
    t->set("alpha", 0, 7);
    t->set("beta", 0, 8);
    t->store();
    t->powerCycle();
    EXPECT_EQ(t->get("alpha"), 7);
    EXPECT_EQ(t->get("beta"), 1) << "not persistent: back to the file's value";
    t->factoryReset();
    t->powerCycle();
    EXPECT_EQ(t->get("alpha"), -2);
}

// At 100 per second the axis is at 300 after 3 s; target 1000 is held to limit 600, reached at 6
// s.
TEST(Axis, MovesAtItsSpeedAndClampsToLimits)
{
    Axis::Clock::time_point t0{};
    Axis a;
    a.powerUp(0, t0);
    a.moveTo(1000, 100, Axis::Limits{-50, 600}, t0);
    EXPECT_TRUE(a.moving());
    EXPECT_TRUE(a.awake());
    a.advance(t0 + 3s);
    EXPECT_EQ(a.position(), 300);
    EXPECT_TRUE(a.moving());
    a.advance(t0 + 6s);
    EXPECT_EQ(a.position(), 600);
    EXPECT_FALSE(a.moving());

    // Jogging down at 50 per second from 600 gives 500 after 2 s; stop holds it there.
    a.jog(-1, 50, Axis::Limits{-50, 600}, t0 + 6s);
    a.advance(t0 + 8s);
    EXPECT_EQ(a.position(), 500);
    a.stop(t0 + 8s);
    a.advance(t0 + 20s);
    EXPECT_EQ(a.position(), 500);
    EXPECT_FALSE(a.moving());

    // Ten seconds at 1000 per second would pass -50 by far; the jog halts there.
    a.jog(-1, 1000, Axis::Limits{-50, 600}, t0 + 20s);
    a.advance(t0 + 30s);
    EXPECT_EQ(a.position(), -50) << "a jog ends at the limit";
    EXPECT_FALSE(a.moving());
}

TEST(Axis, HomingSleepAndOrigin)
{
    Axis::Clock::time_point t0{};
    Axis a;
    a.setSleepAfter(10s);
    a.powerUp(200, t0);
    EXPECT_FALSE(a.originAcquired());
    // From 200 at 100 per second homing reaches 0 at 2 s, only then acquiring the origin.
    a.home(100, t0);
    a.advance(t0 + 1s);
    EXPECT_TRUE(a.moving());
    EXPECT_FALSE(a.originAcquired());
    a.advance(t0 + 2s);
    EXPECT_EQ(a.position(), 0);
    EXPECT_TRUE(a.originAcquired());
    // Motion ended at 2 s, so with sleep after 10 s the axis is awake at 11 s and asleep at 12 s.
    a.advance(t0 + 11s);
    EXPECT_TRUE(a.awake()) << "idle time counts from the end of the motion";
    a.advance(t0 + 12s);
    EXPECT_FALSE(a.awake());

    a.moveTo(50, 100, std::nullopt, t0 + 12s);
    // forceOrigin sets position 0 and ends the move begun at the same instant.
    a.forceOrigin(t0 + 12s);
    EXPECT_EQ(a.position(), 0);
    EXPECT_FALSE(a.moving());
    a.powerUp(0, t0 + 13s);
    EXPECT_FALSE(a.originAcquired());
}

TEST(CommandLine, ReadsOptionsAndRejectsBadOnes)
{
    // --pacing takes no value and gives 9600 baud; latency and sleep-after are in milliseconds.
    auto cl = parseCommandLine({"--config", "/x.xml", "--register", "COM7", "--identity-size", "3", "--pacing",
                                "--latency", "40", "--drop-every", "5", "--no-display", "--sleep-after", "-1"});
    EXPECT_TRUE(cl.error.empty()) << cl.error;
    EXPECT_EQ(cl.options.configFile, "/x.xml");
    EXPECT_EQ(cl.registerName, "COM7");
    EXPECT_EQ(cl.options.identitySize, 3);
    EXPECT_EQ(cl.options.pacingBaud, 9600);
    EXPECT_EQ(cl.options.latency, 40ms);
    EXPECT_EQ(cl.options.dropEvery, 5);
    EXPECT_FALSE(cl.options.displayPresent);
    EXPECT_EQ(cl.options.sleepAfter, -1ms);

    // Refused: identity size 5, a missing value, trailing letters, COM0, a device path as
    // register, an unknown option.
    for (std::vector<std::string> bad : std::vector<std::vector<std::string>>{{"--identity-size", "5"},
                                                                              {"--latency"},
                                                                              {"--latency", "1x"},
                                                                              {"--register", "COM0"},
                                                                              {"--register", "/dev/ttyS0"},
                                                                              {"--frobnicate"}})
        EXPECT_FALSE(parseCommandLine(bad).error.empty()) << bad[0];
    EXPECT_TRUE(parseCommandLine({"--help"}).help);
    EXPECT_NE(usage().find("--unplug-after"), std::string::npos);

    // Fractions are accepted; out of range, trailing letters, nan or a missing value are refused
    // with an error naming the option.
    cl = parseCommandLine({"--temp-drift", "-0.0333", "--temp-noise", "0.2"});
    EXPECT_TRUE(cl.error.empty()) << cl.error;
    EXPECT_DOUBLE_EQ(cl.options.temperatureDriftPerMinute, -0.0333);
    EXPECT_DOUBLE_EQ(cl.options.temperatureNoise, 0.2);
    for (std::vector<std::string> bad : std::vector<std::vector<std::string>>{
             {"--temp-drift", "2"}, {"--temp-drift", "0.1x"}, {"--temp-noise", "-1"}, {"--temp-noise", "nan"}, {"--temp-noise"}})
        EXPECT_NE(parseCommandLine(bad).error.find(bad[0]), std::string::npos) << bad[0] << " " << bad.back();
}
