// The line modelled both ways on its own clock, stopping in the middle of a
// paced wait, and qzsim's refusal of numbers outside their ranges.

#include "CommandLine.h"
#include "LineClock.h"
#include "ManualLineClock.h"
#include "SimFixture.h"

#include <cstdlib>
#include <fstream>
#include <sys/wait.h>
#include <thread>

using namespace std::chrono_literals;

namespace qzsim::test {
namespace {

using qz::test::ManualLineClock;

TEST(LinePacing, EachDirectionQueuesItsBytesAtTenBitsEach)
{
    const LineClock::time_point t0{std::chrono::seconds(5)};
    const auto byte = WirePacer::byteTime(9600);
    EXPECT_EQ(byte, 1'041'666ns);
    EXPECT_EQ(WirePacer::byteTime(50), 200ms);
    WirePacer out;
    WirePacer in;
    EXPECT_EQ(out.reserve(3, 9600, t0), t0 + 3 * byte);
    EXPECT_EQ(out.reserve(2, 9600, t0 + byte), t0 + 5 * byte) << "queued behind the bytes still on the wire";
    EXPECT_EQ(in.reserve(1, 9600, t0), t0 + byte) << "the other direction is free";
    EXPECT_EQ(out.reserve(1, 9600, t0 + 1s), t0 + 1s + byte) << "an idle wire starts at the hand-over";
}

class PacedUnit : public SimTest {
protected:
    void startPaced(int baud)
    {
        Options o = options();
        o.pacingBaud = baud;
        o.lineClock = &line;
        startWith(o);
    }
    // The line clock is ours and dies before the base's unit: stop its thread first.
    void TearDown() override
    {
        if (unit)
            unit->stop();
    }
    // Real time may pass before the unit's thread takes the first bytes; the
    // line clock must not move before it has, or the hand-over would come late.
    // The terminal may hand the request over in pieces: the rest queue behind.
    void waitHeard()
    {
        for (int i = 0; i < 5000 && unit->lineCount().heard == 0; ++i)
            std::this_thread::sleep_for(1ms);
        ASSERT_GT(unit->lineCount().heard, 0u);
    }
    ManualLineClock line;
};

// Identify (F0 01 01 02 04): 5 request bytes in; 4 echo bytes and a 10-byte reply out. The
// unit hears the request once it has crossed (5 byte times), and its 14
// bytes then take 14 byte times: the last one is there at 19, not before.
TEST_F(PacedUnit, TheLineIsModelledBothWays)
{
    startPaced(9600);
    const auto byte = WirePacer::byteTime(9600);
    ASSERT_TRUE(pc->send({0xF0, 0x01, 0x01, 0x02, 0x04}, false));
    waitHeard();
    EXPECT_TRUE(pc->drain(50ms).empty()) << "nothing is heard before the request has crossed";
    line.advance(5 * byte - 1ns);
    EXPECT_TRUE(pc->drain(50ms).empty());
    line.advance(1ns + 13 * byte);
    EXPECT_EQ(pc->read(13).size(), 13u);
    EXPECT_TRUE(pc->drain(50ms).empty()) << "the last byte is still on the wire";
    line.advance(byte);
    EXPECT_EQ(pc->read(1).size(), 1u);
}

// At 50 baud a reply lasts seconds; stopping (SIGTERM in qzsim) must not sit
// it out. The line clock never moves here, so only a cut wait lets stop() end.
TEST_F(PacedUnit, StopCutsAPacedWaitShort)
{
    startPaced(50);
    ASSERT_TRUE(pc->send(requestFrame(1), false));
    waitHeard();
    line.advance(5 * WirePacer::byteTime(50)); // heard; the echo is now being paced
    unit->stop();
    EXPECT_FALSE(unit->running());
}

TEST(QzsimOptions, NumbersOutsideTheirRangeEndWithOneLineAndExitCodeTwo)
{
    struct Case {
        std::vector<std::string> args;
        bool ok;
    };
    const Case cases[] = {
        {{"--baud", "49"}, false},
        {{"--baud", "50"}, true},
        {{"--baud", "4000001"}, false},
        {{"--latency", "-1"}, false},
        {{"--latency", "60001"}, false},
        {{"--speed", "0"}, false},
        {{"--sleep-after", "-2"}, false},
        {{"--sleep-after", "-1"}, true},
        {{"--drop-every", "99999999999999999999"}, false},
        {{"--semicircle", "2147483648"}, false},
        {{"--semicircle", "-2147483648"}, true},
        {{"--unplug-after", "0"}, false},
        {{"--identity-size", "5"}, false},
        {{"--transparent-timeout", "86400001"}, false},
    };
    for (const Case& c : cases) {
        const CommandLine cl = parseCommandLine(c.args);
        EXPECT_EQ(cl.error.empty(), c.ok) << c.args[0] << " " << c.args[1] << ": " << cl.error;
        EXPECT_EQ(cl.error.find('\n'), std::string::npos);
    }

    const std::string err = ::testing::TempDir() + "/qzsim-err.txt";
    const std::string cmd = std::string(QZ_PROGRAM_DIR "/qzsim --baud 7 2>") + err;
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    std::ifstream in(err);
    std::string first;
    std::string rest;
    std::getline(in, first);
    EXPECT_NE(first.find("--baud"), std::string::npos) << first;
    EXPECT_FALSE(std::getline(in, rest)) << "one line only, got also: " << rest;
}

} // namespace
} // namespace qzsim::test
