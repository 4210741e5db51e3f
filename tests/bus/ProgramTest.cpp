// Firmware programming of the current slave: every result number, progress,
// cancelling, retries over the whole file, and the stream entry.

#include "BusHarness.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

using namespace qzbustest;
using qzsim::bus::Bytes;
using qzsim::bus::Fault;
using qzsim::bus::ProgrammedLine;
using qzsim::bus::SimBusSlave;
using qzsim::bus::SlaveConfig;

namespace {

// Records every progress callback as a (phase, amount) pair. Returning false cancels programming,
// which happens only when the phase equals stopAtPhase, and the default of -1 never matches.
// onLine runs on each phase-1 call, so a test can change the slave partway through programming.
struct Progress {
    std::vector<std::pair<int, int>> calls;
    int stopAtPhase = -1;
    std::function<void()> onLine;
    // A static function, so it can be passed as a plain callback with the Progress object as its
    // context.
    static bool step(void* ctx, std::int32_t phase, std::int32_t amount)
    {
        auto* p = static_cast<Progress*>(ctx);
        p->calls.emplace_back(phase, amount);
        if (phase == 1 && p->onLine)
            p->onLine();
        return phase != p->stopAtPhase;
    }
};

class StringStream : public BusReadStream {
public:
    // Starts positioned at the end, so a library that read without rewinding would see an empty
    // text.
    explicit StringStream(const std::string& s) : in_(s) { in_.seekg(0, std::ios::end); }
    bool rewindToStart() override
    {
        // The end-of-file flag must be cleared, or the seek would fail.
        in_.clear();
        in_.seekg(0);
        return bool(in_);
    }
    std::int32_t readSome(std::uint8_t* buffer, std::int32_t count) override
    {
        in_.read(reinterpret_cast<char*>(buffer), count);
        // May return fewer bytes than asked for, and 0 once the text is used up.
        return static_cast<std::int32_t>(in_.gcount());
    }

private:
    std::istringstream in_;
};

struct ProgramRig : Rig {
    std::shared_ptr<SimBusSlave> slave;
    explicit ProgramRig(SlaveConfig c = {})
    {
        slave = addSlave(c);
        // The result is kept rather than asserted, so each test checks it with its own message.
        connected = connect(c.address, c.address);
    }
    std::int32_t program(const std::string& source, bool restart = false, Progress* p = nullptr)
    {
        // A missing Progress is passed as a typed null callback, so the variadic call sees the
        // right argument types.
        return bus.call<std::int32_t>(ProgramFile, source.c_str(), restart,
                                      p ? &Progress::step : static_cast<ProgressCallback>(nullptr),
                                      static_cast<void*>(p));
    }
    bool connected = false;
};

// Lines starting with ':', '>' and '@' are programmed, the other two are skipped, and hex digits
// may be in either case.
const std::vector<std::string> kLines = {":0A1B", ">0102", "x skipped", "", "@ffEE", ":0A"};

TEST(BusProgram, ProgramsEveryDataLineWithProgress)
{
    ProgramRig rig;
    ASSERT_TRUE(rig.connected);
    const int scansBefore = rig.inspect([&] { return rig.slave->scans(); });
    Progress p;
    EXPECT_EQ(rig.program(firmwareText(kLines, true), true, &p), 0);
    const auto lines = rig.inspect([&] { return rig.slave->programmed(); });
    ASSERT_EQ(lines.size(), 4u);
    const std::vector<std::pair<std::uint8_t, Bytes>> expected = {
        {34, {0x0A, 0x1B}}, {32, {0x01, 0x02}}, {33, {0xFF, 0xEE}}, {34, {0x0A}}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(lines[i].command, expected[i].first) << i;
        EXPECT_EQ(lines[i].data, expected[i].second) << i;
    }
    // One phase-0 call, then one phase-1 call per programmed line, whose amount is the line's
    // length: 5 for ":0A1B", ">0102" and "@ffEE", and 3 for ":0A".
    EXPECT_EQ(p.calls, (std::vector<std::pair<int, int>>{{0, 0}, {1, 5}, {1, 5}, {1, 5}, {1, 3}}));
    // The boot loader at address 0 is neither sent command 2 nor rescanned.
    EXPECT_FALSE(rig.inspect([&] { return rig.slave->leftForBootLoader(); }));
    EXPECT_EQ(rig.inspect([&] { return rig.slave->scans(); }), scansBefore);
    // Programming mode is off again once programming ends.
    EXPECT_FALSE(rig.bus.call<bool>(GetProgMode));
}

TEST(BusProgram, FileAndStreamSourcesReadFromTheirStart)
{
    ProgramRig rig;
    ASSERT_TRUE(rig.connected);
    const std::string path = rig.ports.dir() + "/fw.txt";
    std::ofstream(path) << firmwareText(kLines);
    EXPECT_EQ(rig.program(path), 0);
    EXPECT_EQ(rig.inspect([&] { return rig.slave->programmed().size(); }), 4u);

    // The stream starts at its end, so getting C0 DE programmed shows that the library rewinds it
    // first.
    StringStream atEnd(firmwareText({":C0DE"}));
    EXPECT_EQ(rig.bus.call<std::int32_t>(ProgramStream, static_cast<BusReadStream*>(&atEnd), false,
                                         static_cast<ProgressCallback>(nullptr), static_cast<void*>(nullptr)),
              0);
    EXPECT_EQ(rig.inspect([&] { return rig.slave->programmed().front().data; }), (Bytes{0xC0, 0xDE}));
}

// The three ways a firmware text is handed over, for tables of texts.
enum class Source { Memory, File, Stream };
const Source kSources[] = {Source::Memory, Source::File, Source::Stream};
const char* name(Source s)
{
    return s == Source::Memory ? "memory" : s == Source::File ? "file" : "stream";
}

// Writes the file in binary mode, so the chosen line ends reach the library unchanged.
std::int32_t programFrom(ProgramRig& rig, Source how, const std::string& text)
{
    if (how == Source::Memory)
        return rig.program(text);
    if (how == Source::File) {
        const std::string path = rig.ports.dir() + "/fw.txt";
        std::ofstream(path, std::ios::binary) << text;
        return rig.program(path);
    }
    StringStream stream(text);
    return rig.bus.call<std::int32_t>(ProgramStream, static_cast<BusReadStream*>(&stream), false,
                                      static_cast<ProgressCallback>(nullptr), static_cast<void*>(nullptr));
}

// Removes the CR LF that ends the header, then puts the chosen end before every line and once more
// at the end. This requires the header text to end in CR LF.
std::string withEnds(const std::vector<std::string>& lines, const std::string& end)
{
    std::string text = firmwareText({});
    text.resize(text.size() - 2); // the header's own CR LF
    for (const auto& l : lines)
        text += end + l;
    return text + end;
}

TEST(BusProgram, CrOrLfOrCrLfEndsALineInEverySource)
{
    const std::vector<std::string> lines = {":0A1B", ">0102", ":C0DE", "@ffEE", ":00"};
    const std::vector<Bytes> data = {{0x0A, 0x1B}, {0x01, 0x02}, {0xC0, 0xDE}, {0xFF, 0xEE}, {0x00}};
    for (const char* end : {"\r", "\n", "\r\n"}) {
        for (Source how : kSources) {
            ProgramRig rig;
            ASSERT_TRUE(rig.connected);
            // A leading '\n' means LF, a second character means CR LF, and anything else is a lone
            // CR.
            const std::string where = std::string(name(how)) + (end[0] == '\n' ? " LF" : end[1] ? " CRLF" : " CR");
            EXPECT_EQ(programFrom(rig, how, withEnds(lines, end)), 0) << where;
            const auto got = rig.inspect([&] { return rig.slave->programmed(); });
            ASSERT_EQ(got.size(), lines.size()) << where;
            for (std::size_t i = 0; i < got.size(); ++i)
                EXPECT_EQ(got[i].data, data[i]) << where << " line " << i;
        }
    }
}

// A damaged text is refused whole, each damage with its own result number,
// before a single byte reaches the slave.
TEST(BusProgram, DamagedTextIsRefusedBeforeTheSlaveHearsOfIt)
{
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        std::int32_t result;
        bool inMemoryToo; // a zero byte cannot be inside a zero-terminated text
    };
    const Case cases[] = {
        {"zero byte after the first line", {":0A1B", std::string("\0:0A", 4), ":0C"}, 15, false},
        {"zero byte in a data line", {":0A1B", std::string(":0\0", 3)}, 15, false},
        {"not a hex digit", {":0A1B", ":0G1B", ":0C"}, 16, true},
        {"space after the digits", {":0A1B "}, 16, true},
        {"odd digit count", {":0A1B", ":0A1", ":0C"}, 17, true},
        {"line too long", {":0A", ":" + std::string(300, '0')}, 14, true},
    };
    for (const Case& c : cases) {
        for (Source how : kSources) {
            // The zero-byte texts are skipped for memory, because the zero would end the text
            // there.
            if (how == Source::Memory && !c.inMemoryToo)
                continue;
            ProgramRig rig;
            ASSERT_TRUE(rig.connected);
            rig.line.clearLog();
            EXPECT_EQ(programFrom(rig, how, firmwareText(c.lines)), c.result) << c.what << ", " << name(how);
            // Nothing was sent and no programming begin reached the slave.
            EXPECT_TRUE(rig.line.fromLibrary().empty()) << c.what << ", " << name(how);
            EXPECT_EQ(rig.inspect([&] { return rig.slave->begins(); }), 0) << c.what << ", " << name(how);
        }
    }
}

TEST(BusProgram, ApplicationIsSentToItsBootLoaderFirst)
{
    // The identity's second value is nonzero here, and the slave is then sent to its boot loader
    // before programming.
    ProgramRig rig({.address = 3, .identity = {1, 0x0203, 0, 0, 0}});
    ASSERT_TRUE(rig.connected);
    EXPECT_EQ(rig.program(firmwareText(kLines), true), 0);
    EXPECT_TRUE(rig.inspect([&] { return rig.slave->leftForBootLoader(); }));
    EXPECT_EQ(rig.inspect([&] { return rig.slave->scans(); }), 3); // connect, after command 2, after programming
    // The rescan after programming reports version 0.
    EXPECT_EQ(rig.bus.slave()->identity.version, 0);
    EXPECT_TRUE(rig.bus.slave()->loggedIn);
}

TEST(BusProgram, EachFailureHasItsResultNumber)
{
    struct Case {
        const char* name;
        SlaveConfig config;
        std::function<void(ProgramRig&)> arrange;
        std::string source; // empty: the standard text
        std::int32_t result;
    };
    const std::string longLine = ":" + std::string(300, '0');
    const Case cases[] = {
        {"missing file", {}, nullptr, "/nonexistent/fw.txt", 2},
        {"no header", {}, nullptr, "@", 3},
        {"identify fails",
         {},
         [](ProgramRig& r) {
             r.bus.call<void>(SetRetries, 1u);
             // Fifty silent answers exceed the single retry, so the identify fails and the result
             // is 5.
             r.line.withLock([&] { r.slave->injectFaults(Fault::Silent, 50); });
         },
         "",
         5},
        {"command 2 refused",
         {.address = 3, .identity = {1, 2, 0, 0, 0}},
         [](ProgramRig& r) { r.line.withLock([&] { r.slave->failCommand(2, 9, Fault::Reject); }); },
         "",
         6},
        {"begin refused",
         {},
         [](ProgramRig& r) { r.line.withLock([&] { r.slave->failCommand(31, 9, Fault::Reject); }); },
         "",
         7},
        {"end refused",
         {},
         [](ProgramRig& r) { r.line.withLock([&] { r.slave->failCommand(35, 9, Fault::Reject); }); },
         "",
         8},
        {"no rescan after command 2",
         {.address = 3, .identity = {1, 2, 0, 0, 0}},
         [](ProgramRig& r) { r.line.withLock([&] { r.slave->ignoreScans(1); }); },
         "",
         10},
        {"echo not switched",
         {.lineEchoes = false},
         [](ProgramRig& r) {
             r.bus.call<void>(SetProgEcho, true);
             r.line.withLock([&] { r.slave->failCommand(11, 9, Fault::Reject); });
         },
         "",
         12},
        {"line too long", {}, nullptr, "long", 14},
        {"line fails every pass",
         {},
         [](ProgramRig& r) { r.line.withLock([&] { r.slave->failDataLine(2, 9, Fault::Reject); }); },
         "",
         102},
    };
    for (const Case& c : cases) {
        ProgramRig rig(c.config);
        ASSERT_TRUE(rig.connected) << c.name;
        if (c.arrange)
            c.arrange(rig);
        rig.line.clearLog();
        std::string source = firmwareText(kLines);
        // "long" and "@" are markers, not paths: "@" writes a file whose text does not start with
        // a header.
        if (c.source == "long") {
            source = firmwareText({":0A", longLine});
        } else if (c.source == "@") {
            source = rig.ports.dir() + "/bad.txt";
            std::ofstream(source) << ">454E4352\n:0A1B\n";
        } else if (!c.source.empty()) {
            source = c.source;
        }
        EXPECT_EQ(rig.program(source), c.result) << c.name;
        // A missing file or header is refused before any byte goes on the line.
        if (c.result == 2 || c.result == 3) {
            EXPECT_TRUE(rig.line.fromLibrary().empty()) << c.name;
        }
        // Programming mode is off after every failure.
        EXPECT_FALSE(rig.bus.call<bool>(GetProgMode)) << c.name;
    }
    Rig unconnected;
    unconnected.addSlave({});
    // A rig that never connected gives 1.
    EXPECT_EQ(unconnected.bus.call<std::int32_t>(ProgramFile, firmwareText(kLines).c_str(), false,
                                                 static_cast<ProgressCallback>(nullptr), static_cast<void*>(nullptr)),
              1);
}

TEST(BusProgram, NoRescanAnswerAfterProgrammingGivesEleven)
{
    ProgramRig rig({.address = 4});
    ASSERT_TRUE(rig.connected);
    Progress p;
    // At the first data line, the slave is set to ignore one scan, so the rescan after programming
    // goes unanswered.
    p.onLine = [&] { rig.line.withLock([&] { rig.slave->ignoreScans(1); }); };
    EXPECT_EQ(rig.program(firmwareText({":0A"}), true, &p), 11);
}

TEST(BusProgram, CancelFromTheCallback)
{
    for (int phase : {0, 1}) {
        ProgramRig rig;
        ASSERT_TRUE(rig.connected);
        Progress p;
        p.stopAtPhase = phase;
        // Cancelling at phase 0 or 1 gives 9, with one begin sent and nothing kept from the
        // cancelled pass.
        EXPECT_EQ(rig.program(firmwareText(kLines), false, &p), 9);
        EXPECT_EQ(rig.inspect([&] { return rig.slave->begins(); }), 1) << phase;
        EXPECT_EQ(rig.inspect([&] { return rig.slave->currentPass().size(); }), 0u) << phase;
    }
    // A registered callback is used when the call brings none.
    ProgramRig rig;
    Progress p;
    p.stopAtPhase = 0;
    rig.bus.call<void>(SetProgressCallback, &Progress::step, static_cast<void*>(&p));
    EXPECT_EQ(rig.program(firmwareText(kLines)), 9);
}

TEST(BusProgram, FailedLineSendsTheWholeFileAgain)
{
    ProgramRig rig;
    ASSERT_TRUE(rig.connected);
    // The second data line fails twice, and each failure sends the whole file again.
    rig.line.withLock([&] { rig.slave->failDataLine(1, 2, Fault::Reject); });
    EXPECT_EQ(rig.program(firmwareText(kLines)), 0);
    // Two failed passes plus the good one make three begins, and the last pass programs all four
    // lines.
    EXPECT_EQ(rig.inspect([&] { return rig.slave->begins(); }), 3);
    EXPECT_EQ(rig.inspect([&] { return rig.slave->programmed().size(); }), 4u);
}

} // namespace
