// Line faults, the hand-over to another protocol, and the unit's life cycle.

#include "SimFixture.h"

#include <TempDir.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <signal.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>

using namespace qzsim;
using namespace qzsim::test;
using namespace std::chrono_literals;

namespace {

// What the PC side saw for one request: a good reply, a reply with a wrong checksum, a refusal, or
// no reply within the wait.
enum class Seen { Reply, BadChecksum, Refusal, Nothing };

// Reads one reply and checks the acknowledgement before the checksum, so a refused reply counts as
// a refusal whatever its checksum.
Seen outcome(WireClient& pc, std::chrono::milliseconds wait = 1000ms)
{
    auto r = pc.readReply(wait);
    if (!r)
        return Seen::Nothing;
    if (!r->acknowledged)
        return Seen::Refusal;
    return r->checksumOk ? Seen::Reply : Seen::BadChecksum;
}

} // namespace

TEST_F(SimTest, InjectedFaultsHitOnlyTheRequestedReplies)
{
    startWith(options());
    struct Case {
        const char* name;
        std::function<void()> inject;
        Seen first;
        bool applied; // whether the faulted write took effect
    };
    // Each fault is armed for a single reply. A dropped or corrupted reply still lets the write
    // apply, but a refused request does not.
    const Case cases[] = {
        {"drop", [&] { unit->dropNextReplies(1); }, Seen::Nothing, true},
        {"corrupt", [&] { unit->corruptNextReplies(1); }, Seen::BadChecksum, true},
        {"refuse", [&] { unit->refuseNextRequests(1, 9); }, Seen::Refusal, false},
    };
    // A new value for each case, so the applied check cannot pass on a value left by an earlier
    // case.
    std::uint8_t value = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.inject();
        ++value;
        ASSERT_TRUE(pc->send(requestFrame(131, {code::semiCircle, value})));
        EXPECT_TRUE(pc->lastEchoOk()) << "echo is unaffected";
        // An absent reply is awaited only 100 ms, which keeps the drop case short.
        EXPECT_EQ(outcome(*pc, c.first == Seen::Nothing ? 100ms : 1000ms), c.first);
        EXPECT_EQ(unit->parameter("semiCircle_rotator") == value, c.applied);
        // The following identify request gets a normal reply, which shows the fault was spent
        // after one.
        ASSERT_TRUE(pc->send(requestFrame(2)));
        EXPECT_EQ(outcome(*pc), Seen::Reply) << "only one reply is hit";
    }
}

TEST_F(SimTest, PeriodicFaultsFromOptions)
{
    struct Case {
        // A pointer to the Options field to set, so one loop covers drops, corruption and refusals
        // alike.
        int Options::*every;
        Seen hit;
    };
    for (Case c : {Case{&Options::dropEvery, Seen::Nothing}, Case{&Options::corruptEvery, Seen::BadChecksum},
                   Case{&Options::refuseEvery, Seen::Refusal}}) {
        Options o = options();
        // Every second reply is hit, so replies 2 and 4 out of 4 show the fault.
        o.*c.every = 2;
        startWith(o);
        std::vector<Seen> seen;
        for (int i = 0; i < 4; ++i) {
            ASSERT_TRUE(pc->send(requestFrame(2)));
            seen.push_back(outcome(*pc, c.hit == Seen::Nothing ? 100ms : 1000ms));
        }
        EXPECT_EQ(seen, (std::vector<Seen>{Seen::Reply, c.hit, Seen::Reply, c.hit}));
        // The client goes before the unit, and each case then starts a fresh unit without the
        // previous option.
        pc.reset();
        unit.reset();
    }
}

TEST_F(SimTest, NoEchoAndSilence)
{
    startWith(options());
    unit->setEcho(false);
    // With echo off, the first byte read is the reply's leading 0x64 rather than the echoed
    // request.
    ASSERT_TRUE(pc->send(requestFrame(2), false));
    Bytes got = pc->drain(100ms);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0], 0x64) << "the reply comes without the echo";
    unit->setEcho(true);

    unit->setSilent(true);
    // While silent the unit neither answers nor acts, so the parameter keeps its 0.
    ASSERT_TRUE(pc->send(requestFrame(131, {code::semiCircle, 9}), false));
    EXPECT_TRUE(pc->drain(100ms).empty());
    EXPECT_EQ(unit->parameter("semiCircle_rotator"), 0) << "a silent unit hears nothing either";
    unit->setSilent(false);
    EXPECT_EQ(ok(2).size(), 7u);
}

TEST_F(SimTest, LatencyAndPacingCostRealTime)
{
    startWith(options());
    struct Case {
        std::function<void()> set;
        std::chrono::milliseconds atLeast;
    };
    // Identify reply: 10 bytes; at 1200 baud each byte costs 8.3 ms.
    const Case cases[] = {{[&] { unit->setLatency(120ms); }, 120ms},
                          {[&] { unit->setLatency(0ms), unit->setPacing(1200); }, 80ms}};
    for (const auto& c : cases) {
        c.set();
        auto t0 = std::chrono::steady_clock::now();
        ASSERT_TRUE(pc->send(requestFrame(2), false));
        Bytes got = pc->read(14); // 4 echoes + 10 reply bytes
        EXPECT_EQ(got.size(), 14u);
        // Only a lower bound is checked, since scheduling can only add time.
        EXPECT_GE(std::chrono::steady_clock::now() - t0, c.atLeast);
    }
}

TEST_F(SimTest, UnplugClosesTheTerminalAndReplugOpensANewOne)
{
    startWith(options());
    // The path is kept before unplugging to check that the terminal's file goes with it.
    std::string path = unit->portPath();
    unit->unplug();
    EXPECT_TRUE(unit->portPath().empty());
    EXPECT_FALSE(std::filesystem::exists(path));
    std::uint8_t b = 0xF0;
    // The combined expression must be false: either the send fails or nothing arrives within 50
    // ms.
    EXPECT_LT(pc->send({b}) && !pc->read(1, 50ms).empty(), 1) << "nothing comes back from an unplugged unit";
    pc.reset();

    ASSERT_TRUE(unit->replug());
    // Replugging may give a different terminal path, so a new client is opened on it.
    pc = std::make_unique<WireClient>(unit->portPath());
    ASSERT_TRUE(pc->isOpen());
    EXPECT_EQ(ok(2).size(), 7u);
}

namespace {

// A stand-in boot loader: answers every byte with the byte plus one and
// finishes on the byte 0x55.
class Loopback : public LineHandler {
public:
    // Counts each hand-over and clears the finished flag, so the same handler can serve a later
    // session.
    void begin() override
    {
        std::lock_guard lock(m);
        ++begun;
        done = false;
    }
    // Records the bytes and answers each one plus one, wrapping 0xFF to 0x00; 0x01 0x02 comes back
    // as 0x02 0x03. It finishes once the last byte received so far is 0x55.
    void onBytes(const std::uint8_t* data, std::size_t n, const Send& send) override
    {
        std::lock_guard lock(m);
        Bytes r(data, data + n);
        received.insert(received.end(), r.begin(), r.end());
        for (auto& b : r)
            ++b;
        send(r.data(), r.size());
        if (received.back() == 0x55)
            done = true;
    }
    bool finished() const override
    {
        std::lock_guard lock(m);
        return done;
    }
    int begunCount() const
    {
        std::lock_guard lock(m);
        return begun;
    }
    Bytes receivedBytes() const
    {
        std::lock_guard lock(m);
        return received;
    }

private:
    // Guards every field; mutable so the const readers can lock it too.
    mutable std::mutex m;
    int begun = 0;
    bool done = false;
    Bytes received;
};

} // namespace

TEST_F(SimTest, BootAndTransparentModesHandTheLineOver)
{
    startWith(options());
    auto boot = std::make_shared<Loopback>();
    auto display = std::make_shared<Loopback>();
    unit->setBootLoader(boot);
    unit->setDisplayBootLoader(display);

    ok(131, {code::semiCircle, 3}); // not stored: the restart after programming loses it
    // Command 0 hands the line to the boot loader: bytes go raw to the handler until it reports
    // finished, after which the unit restarts.
    ok(0);
    EXPECT_EQ(unit->lineMode(), LineMode::Boot);
    ASSERT_TRUE(pc->send({0x01, 0x02}, false));
    EXPECT_EQ(pc->read(2), (Bytes{0x02, 0x03})) << "raw bytes, no echo of the driver";
    ASSERT_TRUE(pc->send({0x55}, false));
    EXPECT_EQ(pc->read(1), Bytes{0x56});
    EXPECT_EQ(ok(2).size(), 7u) << "the handler finished: the driver answers again";
    EXPECT_EQ(read(code::semiCircle), 0);
    EXPECT_EQ(boot->begunCount(), 1);

    // Command 10 hands the line to the display's handler, which returns the 5-byte request frame
    // incremented.
    ok(10);
    EXPECT_EQ(unit->lineMode(), LineMode::Transparent);
    ASSERT_TRUE(pc->send(requestFrame(2), false));
    EXPECT_EQ(pc->read(5).size(), 5u) << "a driver frame reaches the display untouched";
    EXPECT_EQ(display->receivedBytes(), requestFrame(2));
    unit->leaveTransparentMode();
    EXPECT_EQ(ok(2).size(), 7u);

    // A second unit with a 500 ms quiet limit, and its boot loader set to none.
    unit.reset();
    Options o = options();
    o.transparentExitAfter = 500ms;
    startWith(o);
    unit->setBootLoader(nullptr);
    ok(10);
    ASSERT_TRUE(pc->send(requestFrame(2), false));
    clock.advance(400ms);
    // This second frame comes 400 ms in, still inside the limit, so it is swallowed by transparent
    // mode.
    ASSERT_TRUE(pc->send(requestFrame(2), false));
    EXPECT_TRUE(pc->drain(50ms).empty()) << "no display boot loader: the line is swallowed";
    clock.advance(500ms);
    EXPECT_EQ(ok(2).size(), 7u) << "a quiet line ends transparent mode";

    ok(0);
    ASSERT_TRUE(pc->send(requestFrame(2), false));
    EXPECT_TRUE(pc->drain(50ms).empty()) << "no boot loader: the line is swallowed";
    // With no handler to finish boot mode, restartFromBoot is what returns the line to the driver.
    unit->restartFromBoot();
    EXPECT_EQ(ok(2).size(), 7u);
}

TEST(SimLifecycle, StartFailuresAndManyQuickStarts)
{
    // A missing configuration file makes start fail with that path in the error and no port; stop
    // must still be callable on the unit.
    Options bad;
    bad.configFile = "/nonexistent/config.xml";
    Unit missing(bad);
    EXPECT_FALSE(missing.start());
    EXPECT_NE(missing.lastError().find("/nonexistent/config.xml"), std::string::npos);
    EXPECT_TRUE(missing.portPath().empty());
    missing.stop();

    // Empty path: the program folder's parameter file.
    setenv("QZ_PROGRAM_DIR", QZ_PROGRAM_DIR, 0);
    // Twenty start/stop rounds also repeat start and stop to check both are harmless, and every
    // fifth round exchanges one request with the unit.
    for (int i = 0; i < 20; ++i) {
        Unit u;
        ASSERT_TRUE(u.start()) << u.lastError();
        ASSERT_TRUE(u.start()) << "a second start is harmless";
        if (i % 5 == 0) {
            WireClient pc(u.portPath());
            ASSERT_TRUE(pc.send(requestFrame(2)));
            EXPECT_TRUE(pc.readReply());
        }
        u.stop();
        u.stop();
        EXPECT_FALSE(u.running());
    }
}

TEST(SimLifecycle, IdleUnitUsesNoCpuAfterThePcClosedItsEnd)
{
    Options o;
    o.configFile = QZ_SOURCE_DIR "/data/config/default/config.xml";
    Unit u(o);
    ASSERT_TRUE(u.start());
    {
        WireClient pc(u.portPath());
        ASSERT_TRUE(pc.send(requestFrame(2)));
        ASSERT_TRUE(pc.readReply());
    } // closed: a master without a slave would report a hang-up on every poll
    auto cpu = [] {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
    };
    auto before = cpu();
    // Idleness can only be shown over real time; this thread sleeps meanwhile.
    std::this_thread::sleep_for(200ms);
    // Under 20 ms of CPU in 200 ms of wall time: the idle unit must wait for the next opener
    // rather than spin on the closed terminal.
    EXPECT_LT(cpu() - before, 20ms);
    WireClient again(u.portPath());
    ASSERT_TRUE(again.send(requestFrame(2)));
    EXPECT_TRUE(again.readReply()) << "the next opener is served";
}

TEST(SimProgram, ServesRegistersAndCleansUpOnSigterm)
{
    qz::test::TempDir dir;
    // Puts the port links in the temporary folder; overwrite 1 replaces any value already set.
    setenv("QZ_PORTS_DIR", dir.str().c_str(), 1);
    std::string cmd = std::string(QZ_PROGRAM_DIR "/qzsim --register COM9 --config ") + QZ_SOURCE_DIR +
                      "/data/config/default/config.xml";
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    // The child's stdout goes into the pipe, and sh's exec replaces the shell, so the pid
    // signalled later is the simulator itself; 127 reports a failed exec.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        execl("/bin/sh", "sh", "-c", ("exec " + cmd).c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    FILE* f = fdopen(out[0], "r");
    char line[256] = {};
    // The program's first output line is the terminal path it serves, and the COM9 link in the
    // ports folder must point to it.
    ASSERT_TRUE(fgets(line, sizeof line, f));
    std::string path(line);
    while (!path.empty() && path.back() == '\n')
        path.pop_back();
    EXPECT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
    auto link = dir / "COM9";
    EXPECT_EQ(std::filesystem::read_symlink(link).string(), path);

    {
        WireClient pc(link.string());
        ASSERT_TRUE(pc.isOpen());
        ASSERT_TRUE(pc.send(requestFrame(2)));
        auto r = pc.readReply();
        EXPECT_TRUE(r && r->acknowledged);
    }
    // SIGTERM must end it with exit status 0 and remove the link; symlink_status checks the link
    // itself, not its target.
    kill(pid, SIGTERM);
    int st = 0;
    waitpid(pid, &st, 0);
    fclose(f);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
    unsetenv("QZ_PORTS_DIR");
}

TEST(SimLifecycle, AnUnpluggedLinesNumberIsNotHandedToAnotherLine)
{
    // A PC side that reopens the path of an unplugged unit (a link repair
    // does) must find nothing there, not the next terminal made on the machine.
    setenv("QZ_PROGRAM_DIR", QZ_PROGRAM_DIR, 0);
    Unit u;
    ASSERT_TRUE(u.start()) << u.lastError();
    const std::string old = u.portPath();
    u.unplug();
    EXPECT_FALSE(std::filesystem::exists(old));

    // A new pseudo-terminal opened right after the unplug must get a different name, and the old
    // path must stay absent.
    const int other = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(other, 0);
    ASSERT_EQ(grantpt(other), 0);
    ASSERT_EQ(unlockpt(other), 0);
    char name[64];
    ASSERT_EQ(ptsname_r(other, name, sizeof name), 0);
    EXPECT_NE(std::string(name), old);
    EXPECT_FALSE(std::filesystem::exists(old));
    close(other);

    // Replugging serves requests again on a new terminal.
    ASSERT_TRUE(u.replug());
    WireClient pc(u.portPath());
    ASSERT_TRUE(pc.send(requestFrame(2)));
    EXPECT_TRUE(pc.readReply());
    u.stop();
}
