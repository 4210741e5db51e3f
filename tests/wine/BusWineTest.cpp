// QZBUS.dll under Wine: the Windows case program calls the library by slot
// while the simulated bus nodes run here, on pseudo-terminals that the
// private prefix maps to COM ports. Each test arranges the nodes, runs one
// case and compares what the program printed with what the nodes saw.

#include "SimBusSlave.h"
#include "SimForeignMaster.h"
#include "TempDir.h"
#include "WineRun.h"

#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <termios.h>
#include <unistd.h>

using namespace qzwinetest;
using qzsim::bus::Bytes;
using qzsim::bus::Fault;
using qzsim::bus::SimBusLine;
using qzsim::bus::SimBusSlave;
using qzsim::bus::SlaveConfig;

namespace {

// Reads the output speed the far end of a pseudo-terminal currently has, as the Linux side sees it
// after the Windows program set the rate.
speed_t lineSpeed(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios tio{};
    ::tcgetattr(fd, &tio);
    ::close(fd);
    // Returns one of the termios B* constants, which the tests compare against B19200 and B38400.
    return cfgetospeed(&tio);
}

// Builds the checksum byte that makes the given bytes sum to zero modulo 256.
std::uint8_t negSum(std::initializer_list<unsigned> bytes)
{
    unsigned s = 0;
    for (unsigned b : bytes)
        s += b;
    // For example {251, 3, 2} sums to 256, 256 & 0xFF is 0, and 0x100 - 0 = 256 casts to 0. {1, 2}
    // gives 0x100 - 3 = 253, or 0xFD.
    return static_cast<std::uint8_t>(0x100 - (s & 0xFF));
}

// One line with one slave, served as COM<number>.
struct Rig {
    // Declared before slave and port, so the line exists when the slave is added and when the port
    // is built on it.
    SimBusLine line;
    std::shared_ptr<SimBusSlave> slave;
    ComPort port;
    // The comma operator adds the slave to the line before ComPort is built from that line, so the
    // slave is already on the bus when the port appears.
    explicit Rig(SlaveConfig c = {}, int number = 4)
        : slave(std::make_shared<SimBusSlave>(c)), port((line.addNode(slave), line), number)
    {
    }
    // Runs f under the line's lock and copies its result out, so slave state is read consistently
    // while the Wine program may still be talking. The result type must be default-constructible.
    template <typename F> auto inspect(F f)
    {
        decltype(f()) r{};
        line.withLock([&] { r = f(); });
        return r;
    }
};

// The version the library reports must equal the four version macros joined with dots.
TEST(BusWine, ExportsDefaultsAndRefusals)
{
    const WineRun run = runCase({"contract"});
    ASSERT_TRUE(run.passed()) << run.output;
    EXPECT_EQ(run["version"], std::to_string(QZ_VERSION_MAJOR) + "." + std::to_string(QZ_VERSION_MINOR) + "." +
                                  std::to_string(QZ_VERSION_RELEASE) + "." + std::to_string(QZ_VERSION_BUILD));
}

TEST(BusWine, PlatformRulesHaveTheirWindowsForms)
{
    const WineRun run = runCase({"platform"});
    ASSERT_TRUE(run.passed()) << run.output;
    // The config folder must be a fixed subfolder of the appdata path, joined with a Windows
    // backslash.
    EXPECT_EQ(run["config"], run["appdata"] + "\\QZControlPanel");
}

// COM12 and COM3 are served from separate lines while 9 has none. The case program checks each
// open itself, so only its pass is tested here.
TEST(BusWine, OpensByNumberByNameAndExclusively)
{
    SimBusLine high;
    SimBusLine low;
    ComPort com12(high, 12);
    ComPort com3(low, 3);
    // Two ports are used so that both a one-digit and a two-digit port number are tried.
    const WineRun run = runCase({"open", "12", "3", "9"});
    EXPECT_TRUE(run.passed()) << run.output;
}

// The second program runs inside the holder's callback, so it tries the port while the holder
// still has it open.
TEST(BusWine, APortHeldByAnotherProgramIsRefusedUntilItLetsGo)
{
    SimBusLine line;
    ComPort com8(line, 8);
    WineRun second;
    // The second attempt uses the "\\.\" device-namespace form of the name, and the one after the
    // holder exits uses the plain name.
    const WineRun holder =
        runCase({"hold", com8.name()}, [&](const std::string&) { second = runCase({"try", "\\\\.\\" + com8.name()}); });
    ASSERT_TRUE(holder.passed()) << holder.output;
    ASSERT_TRUE(second.passed()) << second.output;
    EXPECT_EQ(second["opened"], "0");
    EXPECT_EQ(second.number("error"), 1);
    // By now the holder has exited, so the same port opens.
    const WineRun after = runCase({"try", com8.name()});
    ASSERT_TRUE(after.passed()) << after.output;
    EXPECT_EQ(after["opened"], "1");
}

// The callback runs at the program's "opened" and "changed" marks and checks the real rate on the
// Linux end at each step.
TEST(BusWine, RatesAreExactOrRefused)
{
    SimBusLine line;
    ComPort com5(line, 5);
    const WineRun run = runCase({"rates", com5.name()}, [&](const std::string& tag) {
        if (tag == "opened") {
            EXPECT_EQ(lineSpeed(line.path()), static_cast<speed_t>(B19200));
        } else if (tag == "changed") {
            EXPECT_EQ(lineSpeed(line.path()), static_cast<speed_t>(B38400));
        }
    });
    EXPECT_TRUE(run.passed()) << run.output;
    // Refused rates left the line as it was; closing does not restore it.
    EXPECT_EQ(lineSpeed(line.path()), static_cast<speed_t>(B38400));
}

TEST(BusWine, NonStandardRateIsSetExactly)
{
    GTEST_SKIP() << "NonStandardRateIsSetExactly: Wine sets only the termios table's rates on a pseudo-terminal "
                    "(SetCommState reports success for 14400 and keeps the old rate), so no exact non-standard "
                    "rate can be observed; the refusal is checked in RatesAreExactOrRefused";
}

TEST(BusWine, BreakReachesTheLine)
{
    GTEST_SKIP() << "BreakReachesTheLine: a break does not cross a pseudo-terminal (Wine's SetCommBreak succeeds "
                    "and the other side sees nothing); SendBreak opening the port is checked in "
                    "OpensByNumberByNameAndExclusively";
}

// Only the line behind COM2 carries traffic. The foreign master there keeps the bus and resends
// every 20 ms, and never hands over.
TEST(BusWine, FindPortPicksTheTalkingLineOrRestoresTheChoice)
{
    SimBusLine quiet;
    SimBusLine talking;
    ComPort com1(quiet, 1);
    ComPort com2(talking, 2);
    talking.addNode(std::make_shared<qzsim::bus::SimForeignMaster>(
        qzsim::bus::ForeignMasterConfig{.handOver = false, .resendAfter = std::chrono::milliseconds(20)}));
    const WineRun run = runCase({"findport", "1", "2"});
    EXPECT_TRUE(run.passed()) << run.output;
}

TEST(BusWine, ScanLoginAndKeyScheduleMatchTheSlave)
{
    // Gives the slave a known address, serial and identity bytes, so each value the program
    // reports can be compared with them.
    Rig rig({.address = 2, .serial = 0x1234, .identity = {250, 0, 7, 8, 9}});
    const WineRun run = runCase({"connect", rig.port.name(), "2", "2"});
    ASSERT_TRUE(run.passed()) << run.output;
    ASSERT_EQ(run["connected"], "1") << run.output;
    EXPECT_EQ(run.number("slaves"), 1);
    EXPECT_EQ(run.number("address"), 2);
    EXPECT_EQ(run.number("serial"), 0x1234);
    EXPECT_EQ(run.number("kind"), 250);
    EXPECT_EQ(run.number("b4"), 7);
    EXPECT_EQ(run.number("b5"), 8);
    EXPECT_EQ(run.number("b6"), 9);
    EXPECT_EQ(run["loggedIn"], "1");
    // The session key the library derived must equal the one the simulated slave holds, which is
    // read under the lock.
    EXPECT_EQ(run.number("key"), rig.inspect([&] { return static_cast<int>(rig.slave->key()); }));
    const Bytes wire = rig.line.fromLibrary();
    // The first frame on the wire is the scan. After 0xF0 its checksum is negSum of the three
    // bytes that follow, which is 0 here.
    const Bytes scan{0xF0, 251, 3, 2, negSum({251, 3, 2})};
    ASSERT_GE(wire.size(), scan.size());
    EXPECT_EQ(Bytes(wire.begin(), wire.begin() + 5), scan);
}

// Each memory call in the case maps to one request that the slave received. The printed value is
// compared with a count, and the request with an exact byte layout.
TEST(BusWine, MemoryOperationLayouts)
{
    Rig rig({.address = 1, .wide = true});
    const WineRun run = runCase({"memory", rig.port.name()});
    ASSERT_TRUE(run.passed()) << run.output;
    // The order matches the order of calls in the case program, because the requests are paired
    // with the entries in sequence.
    const std::pair<const char*, std::pair<int, Bytes>> cases[] = {
        {"ReadMem", {4, {0x10, 0x34}}},
        {"ReadMemWide", {4, {0x10, 0x34, 0x12, 7}}},
        {"WriteMem", {2, {0x18, 0x34, 0x12, 7, 0xAA, 0xBB}}},
        {"ReadMemSel1", {4, {0x10, 0x34, 0x78, 0x56}}},
        {"ReadMemSel3", {4, {0x12, 0x34, 0x78, 0x56, 3}}},
        {"WriteMemSel", {1, {0x1A, 0x34, 0x78, 0x56, 2, 0xAA}}},
        {"ReadMemExt", {4, {0x10, 0x34, 9, 0x78, 0x56}}},
        {"WriteMemExt", {1, {0x18, 0x34, 0x78, 0x56, 0xAA}}},
        {"ReadMemPair", {4, {0x10, 0x34, 1, 2}}},
        {"WriteMemPair", {1, {0x18, 0x34, 5, 1, 2, 0xAA}}},
        {"ReadMemAlt", {4, {0x12, 0x34, 6}}},
        {"WriteMemAlt", {1, {0x1A, 0x34, 6, 0xAA}}},
        {"ReadBlock", {4, {0x02, 9}}},
        {"ReadMemLong", {4, {0x14, 5, 8, 4, 3, 2, 1}}},
        {"WriteMemLong", {1, {0x1C, 5, 1, 4, 3, 2, 1, 0xAA}}},
    };
    const auto requests = rig.inspect([&] { return rig.slave->requests(); });
    ASSERT_GE(requests.size(), std::size(cases));
    // Earlier requests from connecting and logging in are skipped. The last std::size(cases)
    // requests are taken as the memory operations.
    auto request = requests.end() - static_cast<std::ptrdiff_t>(std::size(cases));
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(run.number(name), expected.first) << name;
        EXPECT_EQ(*request++, expected.second) << name;
    }
    EXPECT_EQ(run.number("lastByte"), 4);
}

// Each row injects one fault once. With enough retries the read recovers; with too few it ends in
// the row's error number.
TEST(BusWine, FaultsEndInTheirErrorOrRecover)
{
    struct Case {
        Fault fault;
        std::uint32_t retries;
        bool ok;
        int error;
    };
    const Case cases[] = {
        {Fault::Busy, 3, true, 0},          {Fault::Busy, 1, false, 14},      {Fault::UnknownCode, 3, true, 0},
        {Fault::UnknownCode, 1, false, 18}, {Fault::Reject, 3, false, 15},    {Fault::Refuse147, 3, false, 16},
        {Fault::Refuse215, 3, false, 17},   {Fault::BadChecksum, 3, true, 0}, {Fault::BadChecksum, 1, false, 8},
        {Fault::Silent, 3, true, 0},        {Fault::Silent, 1, false, 8},     {Fault::Truncated, 3, true, 0},
        {Fault::Garbage, 3, true, 0},
    };
    // A new Rig for each row, so no fault, key or request history carries over.
    for (const Case& c : cases) {
        const std::string label = std::to_string(static_cast<int>(c.fault)) + "/" + std::to_string(c.retries);
        Rig rig({.address = 1});
        const WineRun run = runCase({"fault", rig.port.name(), std::to_string(c.retries)}, [&](const std::string&) {
            // The fault is armed at the program's marks, which is after connecting, so it hits the
            // operation under test rather than the login.
            rig.line.withLock([&] { rig.slave->injectFaults(c.fault, 1); });
        });
        ASSERT_TRUE(run.passed()) << label << run.output;
        // A successful read reports 4 and a failed one reports 0.
        EXPECT_EQ(run.number("read"), c.ok ? 4 : 0) << label;
        EXPECT_EQ(run.number("error"), c.error) << label;
        if (c.ok) {
            EXPECT_EQ(run.number("lastByte"), 4) << label;
            EXPECT_EQ(run.number("again"), 4) << label; // both ends still agree on the key
        }
    }
}

// After a failed rescan the program must report the fault's own error number and not be logged in.
// These numbers differ from those that the same faults give in FaultsEndInTheirErrorOrRecover.
TEST(BusWine, RescanKeepsTheFaultsError)
{
    const std::pair<Fault, int> cases[] = {
        {Fault::BadChecksum, 11}, {Fault::Silent, 9}, {Fault::Busy, 14}, {Fault::Reject, 15}};
    for (const auto& [fault, error] : cases) {
        Rig rig({.address = 1});
        const WineRun run = runCase({"rescan", rig.port.name()}, [&](const std::string&) {
            rig.line.withLock([&] { rig.slave->injectFaults(fault, 1); });
        });
        ASSERT_TRUE(run.passed()) << run.output;
        EXPECT_EQ(run["rescan"], "0");
        EXPECT_EQ(run.number("error"), error) << static_cast<int>(fault);
        EXPECT_EQ(run["loggedIn"], "0");
    }
}

// The callback runs at every mark and overwrites scansBefore each time, so it holds the scan count
// from the last mark.
TEST(BusWine, ProgramsEveryDataLineWithProgress)
{
    Rig rig;
    int scansBefore = 0;
    const WineRun run = runCase({"program", rig.port.name(), "0", "text", "restart"},
                                [&](const std::string&) { scansBefore = rig.inspect([&] { return rig.slave->scans(); }); });
    ASSERT_TRUE(run.passed()) << run.output;
    EXPECT_EQ(run.number("result"), 0);
    // The expected sequence of callback values that the case program printed while programming.
    EXPECT_EQ(run["progress"], "0:0,1:5,1:5,1:5,1:3");
    EXPECT_EQ(run["progMode"], "0");
    const auto lines = rig.inspect([&] { return rig.slave->programmed(); });
    // Command number and data for each programmed line, in the order the slave received them.
    const std::vector<std::pair<std::uint8_t, Bytes>> expected = {
        {34, {0x0A, 0x1B}}, {32, {0x01, 0x02}}, {33, {0xFF, 0xEE}}, {34, {0x0A}}};
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(lines[i].command, expected[i].first) << i;
        EXPECT_EQ(lines[i].data, expected[i].second) << i;
    }
    // The boot loader is neither sent command 2 nor rescanned.
    EXPECT_FALSE(rig.inspect([&] { return rig.slave->leftForBootLoader(); }));
    // No further scan followed the last mark.
    EXPECT_EQ(rig.inspect([&] { return rig.slave->scans(); }), scansBefore);
}

// A file source and a stream source must both be read from their first line.
TEST(BusWine, FileAndStreamSourcesReadFromTheirStart)
{
    qz::test::TempDir dir;
    const std::string path = dir.str() + "/fw.txt";
    // A header line followed by two data lines, each line ending in CR LF.
    std::ofstream(path) << ">454E435259505445445F4543555F46494C4520562E30322E3030\r\n:0A1B\r\n>0102\r\n";
    {
        Rig rig;
        const WineRun run = runCase({"program", rig.port.name(), "0", windowsPath(path)});
        ASSERT_TRUE(run.passed()) << run.output;
        EXPECT_EQ(run.number("result"), 0);
        // Both lines after the header are programmed, the one starting with '>' included.
        EXPECT_EQ(rig.inspect([&] { return rig.slave->programmed().size(); }), 2u);
    }
    Rig rig;
    const WineRun run = runCase({"program", rig.port.name(), "0", "stream"});
    ASSERT_TRUE(run.passed()) << run.output;
    EXPECT_EQ(run.number("result"), 0);
    // The stream source's first data line carries C0 DE.
    EXPECT_EQ(rig.inspect([&] { return rig.slave->programmed().front().data; }), (Bytes{0xC0, 0xDE}));
}

// This slave's identity makes the program first send it to its boot loader and then connect again.
TEST(BusWine, ApplicationIsSentToItsBootLoaderFirst)
{
    Rig rig({.address = 3, .identity = {1, 0x0203, 0, 0, 0}});
    const WineRun run = runCase({"program", rig.port.name(), "3", "text", "restart"});
    ASSERT_TRUE(run.passed()) << run.output;
    EXPECT_EQ(run.number("result"), 0);
    EXPECT_TRUE(rig.inspect([&] { return rig.slave->leftForBootLoader(); }));
    EXPECT_EQ(rig.inspect([&] { return rig.slave->scans(); }), 3); // connect, after command 2, after programming
    EXPECT_EQ(run.number("version"), 0);
    EXPECT_EQ(run["loggedIn"], "1");
}

// Each failure path must end with its own result number and with programming mode off.
TEST(BusWine, EachFailureHasItsResultNumber)
{
    qz::test::TempDir dir;
    const std::string noHeader = dir.str() + "/bad.txt";
    // A header that is too short, so this file fails with result 3.
    std::ofstream(noHeader) << ">454E4352\n:0A1B\n";
    struct Case {
        const char* name;
        SlaveConfig config;
        std::function<void(SimBusSlave&)> arrange;
        std::string source;
        std::string mode;
        int result;
    };
    // An empty mode runs the defaults. Where config.address is left out, the SlaveConfig default
    // is passed as the target address.
    const Case cases[] = {
        {"missing file", {}, nullptr, "Z:\\nonexistent\\fw.txt", "", 2},
        {"no header", {}, nullptr, windowsPath(noHeader), "", 3},
        {"identify fails", {}, [](SimBusSlave& s) { s.injectFaults(Fault::Silent, 50); }, "text", "retries1", 5},
        {"command 2 refused",
         {.address = 3, .identity = {1, 2, 0, 0, 0}},
         [](SimBusSlave& s) { s.failCommand(2, 9, Fault::Reject); },
         "text",
         "",
         6},
        {"begin refused", {}, [](SimBusSlave& s) { s.failCommand(31, 9, Fault::Reject); }, "text", "", 7},
        {"end refused", {}, [](SimBusSlave& s) { s.failCommand(35, 9, Fault::Reject); }, "text", "", 8},
        {"no rescan after command 2",
         {.address = 3, .identity = {1, 2, 0, 0, 0}},
         [](SimBusSlave& s) { s.ignoreScans(1); },
         "text",
         "",
         10},
        {"no rescan after programming",
         {.address = 4},
         nullptr,
         "text",
         "restart,sync-line",
         11},
        {"echo not switched",
         {.lineEchoes = false},
         [](SimBusSlave& s) { s.failCommand(11, 9, Fault::Reject); },
         "text",
         "progecho",
         12},
        {"line too long", {}, nullptr, "long", "", 14},
        {"line fails every pass", {}, [](SimBusSlave& s) { s.failDataLine(2, 9, Fault::Reject); }, "text", "", 102},
    };
    for (const Case& c : cases) {
        Rig rig(c.config);
        const WineRun run =
            runCase({"program", rig.port.name(), std::to_string(c.config.address), c.source, c.mode},
                    [&](const std::string& tag) {
                        // The arrange step runs under the lock at the "connected" mark, so the
                        // fault applies only to what comes after connecting.
                        rig.line.withLock([&] {
                            if (tag == "connected" && c.arrange)
                                c.arrange(*rig.slave);
                            // Each "line" mark makes the slave ignore one scan.
                            if (tag == "line")
                                rig.slave->ignoreScans(1);
                        });
                        // Clearing the log at "connected" means that fromLibrary only shows bytes
                        // sent after connecting.
                        if (tag == "connected")
                            rig.line.clearLog();
                    });
        ASSERT_TRUE(run.passed()) << c.name << run.output;
        EXPECT_EQ(run.number("result"), c.result) << c.name;
        EXPECT_EQ(run["progMode"], "0") << c.name;
        // These three results come from reading the source, so the test expects nothing sent to
        // the line after connecting and nothing programmed.
        if (c.result == 2 || c.result == 3 || c.result == 14) {
            EXPECT_TRUE(rig.line.fromLibrary().empty()) << c.name;
            EXPECT_TRUE(rig.inspect([&] { return rig.slave->programmed().empty(); })) << c.name;
        }
    }
}

// Texts read from a file through the Windows C runtime: every line end
// counts, and a damaged text is refused whole before the slave hears of it.
TEST(BusWine, FileTextsAreReadWholeAndDamageIsRefusedBeforeSending)
{
    // A header line that the program accepts, reused in front of each test text.
    const std::string header = ">454E435259505445445F4543555F46494C4520562E30322E3030";
    struct Case {
        const char* what;
        std::string text;
        int result;
        std::size_t programmed;
    };
    // The first three rows are accepted and programmed. The last three each have one damaged line,
    // and each must fail with its own result before any line is sent.
    const Case cases[] = {
        {"CR line ends", header + "\r:0A1B\r:0C\r:0D", 0, 3},
        {"LF line ends", header + "\n:0A1B\n:0C\n:0D\n", 0, 3},
        {"a Ctrl-Z is data", header + "\r\n@1A\r\n:0C\r\n", 0, 2},
        {"zero byte", header + "\r\n:0A1B\r\n" + std::string("\0:0A", 4) + "\r\n", 15, 0},
        {"not a hex digit", header + "\r\n:0A1B\r\n:0G1B\r\n", 16, 0},
        {"odd digit count", header + "\r\n:0A1B\r\n:0A1\r\n", 17, 0},
    };
    qz::test::TempDir dir;
    for (const Case& c : cases) {
        const std::string path = dir.str() + "/fw.txt";
        // Written in binary mode so the host C++ library keeps the CR, LF and zero bytes exactly
        // as given.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
        Rig rig;
        const WineRun run = runCase({"program", rig.port.name(), "0", windowsPath(path)},
                                    [&](const std::string&) { rig.line.clearLog(); });
        ASSERT_TRUE(run.passed()) << c.what << run.output;
        EXPECT_EQ(run.number("result"), c.result) << c.what;
        EXPECT_EQ(rig.inspect([&] { return rig.slave->programmed().size(); }), c.programmed) << c.what;
        // A rejected text must leave the line silent after the log is cleared, and the slave must
        // not have been told to begin.
        if (c.result != 0) {
            EXPECT_TRUE(rig.line.fromLibrary().empty()) << c.what;
            EXPECT_EQ(rig.inspect([&] { return rig.slave->begins(); }), 0) << c.what;
        }
    }
}

// Each mode cancels from the progress callback. Programming must stop with result 9 after exactly
// one begin and with no line in the current pass.
TEST(BusWine, CancelFromTheCallback)
{
    for (const char* mode : {"cancel0", "cancel1", "registered,cancel0"}) {
        Rig rig;
        const WineRun run = runCase({"program", rig.port.name(), "0", "text", mode});
        ASSERT_TRUE(run.passed()) << mode << run.output;
        EXPECT_EQ(run.number("result"), 9) << mode;
        EXPECT_EQ(rig.inspect([&] { return rig.slave->begins(); }), 1) << mode;
        EXPECT_EQ(rig.inspect([&] { return rig.slave->currentPass().size(); }), 0u) << mode;
    }
}

// The first data line fails twice. Every failure restarts the whole file, so the third pass
// succeeds.
TEST(BusWine, FailedLineSendsTheWholeFileAgain)
{
    Rig rig;
    const WineRun run = runCase({"program", rig.port.name(), "0", "text"}, [&](const std::string&) {
        rig.line.withLock([&] { rig.slave->failDataLine(1, 2, Fault::Reject); });
    });
    ASSERT_TRUE(run.passed()) << run.output;
    EXPECT_EQ(run.number("result"), 0);
    // Two failed passes and the final one give three begins, and the four lines are expected once
    // in all.
    EXPECT_EQ(rig.inspect([&] { return rig.slave->begins(); }), 3);
    EXPECT_EQ(rig.inspect([&] { return rig.slave->programmed().size(); }), 4u);
}

// The adapter is pulled while the first data line is on its way: programming
// ends with a failure instead of waiting, and the port is gone for good.
TEST(BusWine, PortVanishingDuringProgrammingEndsInAnError)
{
    // Held in a unique_ptr so the line can be destroyed at the "line" mark, which removes the
    // pseudo-terminal while programming runs.
    auto line = std::make_unique<SimBusLine>();
    line->addNode(std::make_shared<SimBusSlave>());
    ComPort com6(*line, 6);
    const WineRun run = runCase({"program", com6.name(), "0", "big", "sync-line,reopen"}, [&](const std::string& tag) {
        // Dropping the line takes away the port's other end, so the library's next transfer must
        // fail instead of waiting.
        if (tag == "line")
            line.reset();
    });
    ASSERT_TRUE(run.passed()) << run.output;
    EXPECT_NE(run.number("result"), 0);
    EXPECT_EQ(run["reopened"], "0");
    EXPECT_EQ(run.number("reopenError"), 1);
}

} // namespace
